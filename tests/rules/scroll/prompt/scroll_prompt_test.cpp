// The scroll guard's question panel offscreen on the virtual clock: where it goes, its fades, the settle
// after a quit, what a repeated show changes, and the card's texts and buttons.

#include "fakes/test_world.h"
#include "platform/ui/harness.h"
#include "rules/scroll/prompt/scroll_prompt.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

const ScrollGuard::Prompt sevenMinutes{"reddit.com", 7};

class ScrollPromptTest : public WorldTest {
protected:
    // Each call wraps the counters in new callbacks and passes a break of 30 minutes, so a
    // repeated show brings the same question with different function objects. The callbacks
    // capture the fixture, which outlives the prompts made in the test bodies.
    void show(ScrollPrompt& p, std::optional<ScreenRect> frame = ScreenRect{100, 50, 1200, 800},
              ScrollGuard::Prompt question = sevenMinutes) {
        p.show(question, frame, 30, [this] { ++keeps; }, [this] { ++quits; });
    }
    int keeps = 0, quits = 0;
};

TEST_F(ScrollPromptTest, TheHeadlineCountsMinutesAndTheFootnoteNamesTheBreak) {
    EXPECT_EQ(ScrollPromptText::headline(1), "You've been here 1 minute.");
    EXPECT_EQ(ScrollPromptText::headline(7), "You've been here 7 minutes.");
    EXPECT_EQ(ScrollPromptText::footnote("reddit.com", 30), "Quitting closes reddit.com for 30 min.");
}

TEST_F(ScrollPromptTest, ThePanelCoversTheWindowAsGivenOrTheScreenUnderThePointer) {
    const std::vector<Screen> screens = {{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true},
                                         {"right", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1, false}};
    // x 2000 falls within the right screen, which spans 1920 to 3200, so a case that falls back to
    // a screen must pick the second entry and cannot pass by taking the first.
    const Point onRight{2000, 500};
    struct Case {
        const char* what;
        std::optional<ScreenRect> frame;
        std::optional<Rect> target;
    };
    const Case cases[] = {
        {"a browser window, already top-left", ScreenRect{100, 50, 1200, 800}, Rect{100, 50, 1200, 800}},
        {"40 points wide is too small", ScreenRect{100, 50, 40, 800}, screens[1].frame},
        {"41 by 41 is enough", ScreenRect{10, 10, 41, 41}, Rect{10, 10, 41, 41}},
        {"no frame", std::nullopt, screens[1].frame},
    };
    for (auto& c : cases) EXPECT_EQ(ScrollPrompt::targetFrame(c.frame, screens, onRight), c.target) << c.what;
    // (-50, -50) lies on neither screen, which leaves the first one in the list as the answer.
    EXPECT_EQ(ScrollPrompt::targetFrame(std::nullopt, screens, {-50, -50}), screens[0].frame) << "off every screen";
    EXPECT_EQ(ScrollPrompt::targetFrame(std::nullopt, {}, onRight), std::nullopt) << "no screen: no panel";
}

TEST_F(ScrollPromptTest, ItFadesInOnceFollowsTheWindowAndFadesOut) {
    ScrollPrompt prompt(true);
    EXPECT_FALSE(prompt.panel());
    prompt.hide();  // nothing to hide yet
    show(prompt);
    // The reference is kept across every hide and show below. That holds because the prompt reuses
    // one window, which the last check confirms by address.
    const Window& panel = *prompt.panel();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.canBecomeKey());
    EXPECT_FALSE(panel.isKey());
    EXPECT_EQ(panel.level(), WindowLevel::floating);
    EXPECT_EQ(panel.frame(), (Rect{100, 50, 1200, 800}));
    // About halfway through the fade. The wide bounds only ask that it is under way and not
    // finished, whatever its curve; at 0.29 s in all it must have ended.
    world.advance(0.14);
    EXPECT_GT(panel.opacity(), 0.05);
    EXPECT_LT(panel.opacity(), 0.95);
    world.advance(0.15);
    EXPECT_DOUBLE_EQ(panel.opacity(), 1);

    // No time passes between this show and the checks, so the move is immediate and the opacity is
    // not restarted.
    show(prompt, ScreenRect{300, 60, 1200, 800});
    EXPECT_EQ(panel.frame(), (Rect{300, 60, 1200, 800})) << "the next poll moves it along";
    EXPECT_DOUBLE_EQ(panel.opacity(), 1) << "without fading again";

    prompt.hide();
    world.advance(0.1);
    EXPECT_TRUE(panel.isVisible());
    show(prompt);  // back before the fade-out ends
    // Far longer than the fade-out that was cut short: if its ending were still pending, it would
    // take the panel off the screen within this time.
    world.advance(0.5);
    EXPECT_TRUE(panel.isVisible()) << "the end of the fade-out leaves a shown panel on screen";
    EXPECT_TRUE(prompt.model().question.get());
    EXPECT_DOUBLE_EQ(panel.opacity(), 1);

    prompt.hide();
    world.advance(0.21);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(prompt.model().question.get());
    show(prompt);
    EXPECT_EQ(prompt.panel(), &panel) << "one panel for the prompt's life";
}

TEST_F(ScrollPromptTest, AfterAQuitTheDimmedPanelStaysASettleThenFades) {
    ScrollPrompt prompt(true);
    prompt.settle();
    EXPECT_FALSE(prompt.panel()) << "settle while hidden does nothing";
    show(prompt);
    // Lets the fade-in end first, so that the settle starts from a fully shown panel.
    world.advance(0.3);
    prompt.settle();
    EXPECT_FALSE(prompt.model().question.get()) << "the card goes, the dim layer stays";
    world.advance(1.4);
    prompt.hide();
    // Another frame and another site, so that either one getting through would show in the checks
    // below.
    show(prompt, ScreenRect{0, 0, 500, 500}, {"x.com", 9});
    EXPECT_TRUE(prompt.isShown());
    EXPECT_FALSE(prompt.model().question.get()) << "show and hide are ignored while settling";
    EXPECT_EQ(prompt.panel()->frame(), (Rect{100, 50, 1200, 800}));
    world.advance(0.1);  // 1.5 s after the quit
    EXPECT_TRUE(prompt.isShown());
    // 1.4 + 0.1 + 0.03 = 1.53 s after the settle, just past the delayed hide. isShown() turns
    // false as the fade-out starts, while the window stays visible until its last frame.
    world.advance(0.03);  // the delayed hide, 1.52 s after
    EXPECT_FALSE(prompt.isShown());
    world.advance(0.25);  // the fade-out, to its last frame
    EXPECT_FALSE(prompt.panel()->isVisible());
}

TEST_F(ScrollPromptTest, WithoutACompositorItShowsAndGoesAtOnce) {
    ScrollPrompt prompt(false);
    show(prompt);
    EXPECT_DOUBLE_EQ(prompt.panel()->opacity(), 1);
    prompt.hide();
    // No time passes, only work already due can run, so a fade of any length would leave the panel
    // visible here.
    world.advance(0);
    EXPECT_FALSE(prompt.panel()->isVisible());
}

TEST_F(ScrollPromptTest, ARepeatedShowChangesNothingOnTheCard) {
    ScrollPrompt prompt(true);
    show(prompt);
    Harness h(View(), {900, 700});
    // The view reads the same model that show() writes, so the harness sees what the real panel's
    // card would.
    h.environment().provide(prompt.model());
    h.setRoot(ScrollPromptView{});
    h.root();
    world.advance(1);
    h.settle();
    // Taken after a second on the clock and a settle, so that renders from the first appearance
    // are not counted against the repeated shows.
    const int renders = h.renderCount();
    for (int i = 0; i < 3; ++i) show(prompt);
    h.settle();
    EXPECT_EQ(h.renderCount(), renders);
    // Only the minutes differ, 8 for 7. The new text proves that the view still follows the model,
    // and that the unchanged render count above was not a view cut off from it.
    show(prompt, ScreenRect{100, 50, 1200, 800}, {"reddit.com", 8});
    h.settle();
    EXPECT_TRUE(h.find("Text", "You've been here 8 minutes."));
}

TEST_F(ScrollPromptTest, TheAnswersSitSideBySideWhenTheyFitElseStackAndRunTheLatestActions) {
    ScrollPrompt prompt(false);
    show(prompt);
    // Each call lays the card out afresh at the given width and clicks "Keep scrolling" once, so
    // keeps grows by one per layout. The frames are returned as copies because the nodes go with
    // the local harness.
    auto layout = [&](double width) {
        Harness h(View(), {width, 600});
        h.environment().provide(prompt.model());
        h.setRoot(ScrollPromptView{});
        const Node& keep = *h.get("Text", ScrollPromptText::keep).ancestor("Button");
        const Node& quit = *h.get("Text", ScrollPromptText::quit).ancestor("Button");
        h.click(keep);
        return std::pair{keep.frame(), quit.frame()};
    };
    auto [keepWide, quitWide] = layout(900);
    EXPECT_DOUBLE_EQ(keepWide.y, quitWide.y);
    EXPECT_NEAR(quitWide.x - keepWide.maxX(), 12, 0.01) << "\"Keep scrolling\" first, 12 points apart";
    EXPECT_EQ(keeps, 1);
    auto [keepNarrow, quitNarrow] = layout(300);
    EXPECT_NEAR(quitNarrow.y - keepNarrow.maxY(), 10, 0.01) << "stacked on a narrow window";
    EXPECT_EQ(keeps, 2);
    EXPECT_EQ(quits, 0);
}

}  // namespace
