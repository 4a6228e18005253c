// The veil and the nudge on a fake desktop with the virtual clock: panels per display, the dead band, the
// clamp, the dimming, fades that end after the level came back, display changes, no compositing, the pill's
// place under the pointer, its six seconds restarted by each nudge, and its sound.

#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "wellbeing/posture/ui/fake_posture_desktop.h"
#include "wellbeing/posture/engine/posture_evaluator.h"
#include "wellbeing/posture/ui/posture_nudge.h"
#include "wellbeing/posture/ui/posture_veil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane {
namespace {

using test::FakePosturePanel;

class PostureVeilTest : public test::WorldTest {
protected:
    // Lets the fades end and their completions run.
    void settle(double seconds = 1) {
        world.advance(seconds);
        world.loop().runPending();
    }
    bool allShown() const {
        for (auto& p : veil.panels())
            if (!p->isVisible() || p->alpha() != 1) return false;
        return !veil.panels().empty();
    }
    bool allHidden() const {
        for (auto& p : veil.panels())
            if (p->isVisible()) return false;
        return true;
    }

    std::shared_ptr<test::FakePostureDesktop> desktop = std::make_shared<test::FakePostureDesktop>();
    DesktopPostureVeil veil{desktop};
};

TEST_F(PostureVeilTest, ComingOnBuildsAPanelPerDisplayAndFadesThemIn) {
    EXPECT_TRUE(desktop->made.empty());  // nothing before the first showing
    veil.set(0.85, "Sit back.");
    ASSERT_EQ(veil.panels().size(), 2u);
    EXPECT_EQ(veil.panels()[0]->frame(), desktop->screenList[0].frame);
    EXPECT_EQ(veil.panels()[1]->frame(), desktop->screenList[1].frame);
    for (auto* p : desktop->made) {
        EXPECT_EQ(p->kind, PostureDesktop::PanelKind::veil);
        EXPECT_TRUE(p->isVisible());
        EXPECT_EQ(p->lastDuration, 0.5);
    }
    EXPECT_DOUBLE_EQ(veil.model().dim.get(), 0.85 * 0.4 + 0.22);
    EXPECT_EQ(veil.model().message.get(), "Sit back.");
    world.advance(0.25);
    EXPECT_NEAR(veil.panels()[0]->alpha(), 0.5, 1e-9);
    settle();
    EXPECT_TRUE(allShown());

    // Off: a fade of 0.35 s, then the panels go, kept for the next showing.
    veil.set(0, "");
    EXPECT_EQ(desktop->made[0]->lastDuration, 0.35);
    EXPECT_TRUE(desktop->made[0]->isVisible());
    settle();
    EXPECT_TRUE(allHidden());
    EXPECT_DOUBLE_EQ(veil.model().dim.get(), 0.85 * 0.4 + 0.22);  // it faded with its last strength
    veil.set(0.3, "");
    EXPECT_EQ(desktop->made.size(), 2u);
    settle();
    EXPECT_TRUE(allShown());
    EXPECT_EQ(veil.model().message.get(), "Sit back.");  // an empty message keeps the text
}

TEST_F(PostureVeilTest, LevelsAreClampedAndSmallChangesIgnored) {
    struct Case {
        double level;
        double stored;
        double dim;
    };
    const Case cases[] = {
        {1.7, 1, 0.62},      // above 1 is full
        {1.0, 1, 0.62},      // the same level: nothing
        {0.995, 1, 0.62},    // within the dead band
        {0.5, 0.5, 0.42},    // a change while up only dims
        {0.509, 0.5, 0.42},  // within the dead band
        {0.52, 0.52, 0.428},
        {std::numeric_limits<double>::quiet_NaN(), 0.52, 0.428},  // not a number: ignored
        {-3, 0, 0.428},      // below 0 is off; the dim stays
        {0.005, 0, 0.428},   // too small to start
    };
    for (const Case& c : cases) {
        veil.set(c.level, "");
        EXPECT_DOUBLE_EQ(veil.level(), c.stored) << c.level;
        EXPECT_NEAR(veil.model().dim.get(), c.dim, 1e-9) << c.level;
    }
    // Only the first showing and the final off animated the panels.
    EXPECT_EQ(desktop->made[0]->animations, 2);
}

TEST_F(PostureVeilTest, ANewMessageIsTakenEvenWhenTheLevelDoesNotMove) {
    EXPECT_EQ(veil.model().message.get(), cue(PostureIssue::sinking));
    veil.set(0, "Level your head.");
    EXPECT_EQ(veil.model().message.get(), "Level your head.");
    EXPECT_TRUE(desktop->made.empty());
}

TEST_F(PostureVeilTest, AFadeOutThatEndsAfterTheVeilCameBackLeavesItUp) {
    veil.set(0.8, "");
    settle();
    veil.set(0, "");
    world.advance(0.2);
    veil.set(0.6, "");  // takes over the fade-out, whose completion finds the level up
    settle();
    EXPECT_TRUE(allShown());

    // Off, then on again after the fade ended: shown again on the same panels.
    veil.set(0, "");
    settle();
    EXPECT_TRUE(allHidden());
    veil.set(0.6, "");
    settle();
    EXPECT_TRUE(allShown());
    EXPECT_EQ(desktop->made.size(), 2u);
}

TEST_F(PostureVeilTest, ADisplayChangeReplacesThePanels) {
    veil.set(0.8, "");
    settle();
    desktop->screenList.pop_back();
    desktop->changed.emit();
    world.loop().runPending();
    // Up: one new panel for the one display, shown at once.
    ASSERT_EQ(veil.panels().size(), 1u);
    EXPECT_EQ(desktop->livePanels(), 1);
    EXPECT_TRUE(allShown());
    EXPECT_EQ(veil.panels()[0]->frame(), desktop->screenList[0].frame);

    // Off: the change only drops the panels; the next showing builds them for the displays then attached.
    veil.set(0, "");
    settle();
    desktop->screenList.push_back({"DP-2", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 1, false});
    desktop->changed.emit();
    world.loop().runPending();
    EXPECT_TRUE(veil.panels().empty());
    EXPECT_EQ(desktop->livePanels(), 0);
    veil.set(0.4, "");
    ASSERT_EQ(veil.panels().size(), 2u);
    EXPECT_EQ(veil.panels()[1]->frame(), (ui::Rect{1920, 0, 2560, 1440}));
}

TEST_F(PostureVeilTest, WithoutCompositingOrDisplaysNothingShowsButTheLevelIsKept) {
    desktop->compositing = false;
    veil.set(0.8, "");
    EXPECT_DOUBLE_EQ(veil.level(), 0.8);
    EXPECT_TRUE(desktop->made.empty());

    veil.set(0, "");
    desktop->compositing = true;
    desktop->screenList.clear();
    veil.set(0.8, "");
    EXPECT_TRUE(veil.panels().empty());
    // A display arrives while the level is up: its panel shows at once.
    desktop->screenList.push_back({"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, true});
    desktop->changed.emit();
    world.loop().runPending();
    EXPECT_TRUE(allShown());
}

TEST_F(PostureVeilTest, ADisplayChangeAfterTheVeilIsGoneDoesNothing) {
    auto other = std::make_unique<DesktopPostureVeil>(desktop);
    other->set(0.8, "");
    other.reset();
    desktop->changed.emit();
    world.loop().runPending();
    SUCCEED();
}

class PostureNudgeTest : public test::WorldTest {
protected:
    const FakePosturePanel* panel() const { return static_cast<const FakePosturePanel*>(nudge.panel()); }

    std::shared_ptr<test::FakePostureDesktop> desktop = std::make_shared<test::FakePostureDesktop>();
    test::FakeSystemSound& sound = test::FakeSystemSound::install();
    DesktopPostureNudge nudge{desktop};
};

TEST_F(PostureNudgeTest, ThePillSitsAtTheTopCentreOfTheDisplayUnderThePointer) {
    struct Case {
        ui::Point pointer;
        ui::Rect frame;
    };
    const Case cases[] = {
        {{400, 400}, {730, 46, 460, 64}},     // the main display, below its panel
        {{2000, 300}, {2330, 14, 460, 64}},   // the second display
        {{-50, 5000}, {730, 46, 460, 64}},    // outside every display: the main one
    };
    for (const Case& c : cases) {
        desktop->pointer = c.pointer;
        nudge.show("Sit tall.", false);
        EXPECT_EQ(panel()->frame(), c.frame);
    }
    EXPECT_EQ(desktop->made.size(), 1u);  // one panel for all nudges
    EXPECT_EQ(panel()->kind, PostureDesktop::PanelKind::nudge);
    EXPECT_TRUE(sound.played.empty());
}

TEST_F(PostureNudgeTest, EachNudgeRestartsTheSixSecondsAndPlaysGlass) {
    nudge.show("Sit tall.", true);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_DOUBLE_EQ(panel()->alpha(), 0);  // fading in from nothing
    world.advance(3);
    EXPECT_DOUBLE_EQ(panel()->alpha(), 1);
    nudge.show("Level your head.", true);
    EXPECT_DOUBLE_EQ(panel()->alpha(), 1);  // still up: no new fade from 0
    EXPECT_EQ(panel()->contentSets, 2);
    world.advance(3.5);  // 6.5 s after the first
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_DOUBLE_EQ(panel()->alpha(), 1);
    world.advance(3);  // 6.5 s after the second: faded out
    world.loop().runPending();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(sound.played, (std::vector<std::string>{"Glass", "Glass"}));
    EXPECT_EQ(sound.volumes, (std::vector<double>{0.35, 0.35}));
}

TEST_F(PostureNudgeTest, ANudgeDuringTheFadeOutBringsThePillBack) {
    nudge.show("Sit tall.", false);
    world.advance(6.2);  // halfway through the 0.4 s fade-out
    const double mid = panel()->alpha();
    EXPECT_GT(mid, 0.3);
    EXPECT_LT(mid, 0.7);
    nudge.show("Sit tall.", false);
    world.loop().runPending();  // the old fade's completion: alpha is not below 0.01
    EXPECT_TRUE(panel()->isVisible());
    world.advance(0.1);
    EXPECT_GT(panel()->alpha(), mid);  // climbing from where it was
    world.advance(1);
    EXPECT_DOUBLE_EQ(panel()->alpha(), 1);
    EXPECT_TRUE(panel()->isVisible());
}

TEST_F(PostureNudgeTest, NoDisplayShowsNothing) {
    desktop->screenList.clear();
    nudge.show("Sit tall.", true);
    EXPECT_EQ(nudge.panel(), nullptr);
    EXPECT_TRUE(sound.played.empty());
}

}  // namespace
}  // namespace morvane
