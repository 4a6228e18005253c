// The gate, its cards, the HUD and the mission card as views: built for a state, their trees and layout
// inspected, and clicked and typed on, on the virtual clock.

#include "screens/gate/focus_gate.h"
#include "screens/gate/focus_gate_view.h"
#include "screens/gate/focus_hud_view.h"
#include "screens/gate/preset_card_view.h"
#include "screens/gate/transition_card.h"
#include "screens/gate/transition_card_view.h"

#include "platform/ui/harness.h"
#include "platform/ui/pixels.h"
#include "screens_test_support.h"
#include "session/focus_session_coordinator.h"

#include <algorithm>
#include <set>

using namespace morvane;
using namespace morvane::ui;

namespace {

class GateViewTest : public test::ScreensTest {
protected:
    FocusSessionCoordinator& coordinator() { return FocusSessionCoordinator::shared(); }
    const std::vector<FocusPreset>& list() { return presets().presets.get(); }
    // The gate as its window hosts it, at a full-HD screen.
    std::unique_ptr<Harness> gate(bool interactive, Size size = {1920, 1080}) {
        auto h = std::make_unique<Harness>(FocusGateView{"Choose your next focus", interactive}, size);
        h->environment().provide(presets());
        h->environment().provide<TimerService>(engine());
        h->environment().provide(coordinator());
        h->settle();
        return h;
    }
    static std::vector<const Node*> cards(Harness& h) {
        std::vector<const Node*> out;
        for (auto* n : h.findAll("Component"))
            if (std::get<std::string>(n->property("component")).find("FocusPresetCard") != std::string::npos) out.push_back(n);
        return out;
    }
};

}  // namespace

TEST_F(GateViewTest, PresetIconDrawsTextOrASymbol) {
    struct Case {
        std::string name;
        const char* type;
        std::string shown;
        double size;
    };
    const Case cases[] = {
        {"\U0001F3AC", "Text", "\U0001F3AC", 18},
        {"ab", "Text", "ab", 18},
        {"bolt.fill", "Image", "bolt.fill", 15},
        {"a.", "Image", "scope", 15},
        {"", "Image", "scope", 15},
    };
    for (const auto& c : cases) {
        Harness h(PresetIcon{c.name, 15, PresetIconUse::gateCard}, {100, 100});
        const Node& n = h.get(c.type);
        EXPECT_EQ(n.text(), c.shown) << c.name;
        auto font = std::get<Font>(n.property("font"));
        EXPECT_EQ(font.size, c.size) << c.name;
        EXPECT_EQ(font.weight, std::string(c.type) == "Text" ? Weight::bold : Weight::semibold) << c.name;
    }
}

TEST_F(GateViewTest, PresetCardSelectionHoverAndPress) {
    FocusPreset p = list().front();
    int presses = 0;
    for (bool selected : {false, true}) {
        Harness h(VStack({View(FocusPresetCard{p, selected, [&] { ++presses; }}).frame(300, {}), Spacer()}), {400, 300});
        const Node& name = h.byText(p.name);
        EXPECT_EQ(h.find("Image", "checkmark") != nullptr, selected);
        const Node& button = *name.ancestor("Button");
        EXPECT_DOUBLE_EQ(button.frame().height, FocusPresetCard::height);
        EXPECT_DOUBLE_EQ(button.frame().width, 300);
        const double top = h.center(name).y;
        h.hover(button);
        world.advance(0.5);
        // Only an unselected card lifts under the pointer.
        EXPECT_DOUBLE_EQ(h.center(h.byText(p.name)).y, selected ? top : top - 2) << selected;
        h.click(h.byText(p.name));
        h.click(h.byText(presetCardChips(p).front()));  // the chips are part of the card too
    }
    EXPECT_EQ(presses, 4);
}

TEST_F(GateViewTest, PresetCardKeepsItsChipsWholeAndInside) {
    FocusPreset p = list().front();
    p.note = "Papers, notes and the library, for the literature review of the second chapter.";
    p.allowedApps.assign(12, BlockedApp{.name = "App", .bundleID = "app"});
    p.allowedSites.clear();
    for (const char* site : {"scholar.google.com", "semanticscholar.org", "arxiv.org", "jstor.org"})
        p.allowedSites.push_back(BlockedSite{.domain = site});
    for (const double width : {270.0, 330.0, 420.0}) {
        Harness h(VStack({View(FocusPresetCard{p, false, [] {}}).frame(width, {}), Spacer()}), {500, 300});
        const Rect card = h.byText(p.name).ancestor("Button")->frame();
        std::vector<std::string> shown;
        int left = 0;
        for (const Node* t : h.findAll("Text")) {
            const std::string text = t->text();
            if (text == p.name || text == p.note) continue;
            shown.push_back(text);
            const Rect f = t->frame();
            // Whole: as wide as its text needs, inside the card's inset on every side.
            EXPECT_GE(f.x, card.x + 20 + 7 - 0.5) << text << " at " << width;
            EXPECT_LE(f.maxX(), card.maxX() - 20 - 7 + 0.5) << text << " at " << width;
            EXPECT_LE(f.maxY(), card.maxY() - 20 + 0.5) << text << " at " << width;
            if (text.starts_with("+")) left = std::stoi(text.substr(1));
        }
        ASSERT_GE(shown.size(), 2u) << width;
        EXPECT_EQ(shown.front(), "12 apps");
        // Every domain is shown or counted.
        EXPECT_EQ(int(shown.size()) - 1 - (left > 0 ? 1 : 0) + left, 4) << width;
        EXPECT_LE(h.byText(p.note).frame().maxY(), card.maxY() - 20) << "the note stays above the chips";
    }
}

TEST_F(GateViewTest, InteractiveGateLaysOutTheLanesAndStartsInOrder) {
    auto h = gate(true);
    for (auto* text : {"VESK MODE", "Choose your next focus", FocusGateText::prompt, "Start focus", "25:00"})
        EXPECT_NE(h->find("Text", text), nullptr) << text;
    // The grid: three columns of at least 250 points at the gate's full width, one card per lane.
    auto all = cards(*h);
    ASSERT_EQ(all.size(), list().size());
    std::set<double> columns;
    for (auto* c : all) {
        EXPECT_GE(c->frame().width, 250);
        columns.insert(c->frame().x);
    }
    EXPECT_EQ(columns.size(), std::min<std::size_t>(3, all.size()));
    // The first lane is chosen and its name is in the field, which has the keyboard.
    EXPECT_NE(h->find("Text", focusGateSummary(list().front())), nullptr);
    ASSERT_NE(h->focused(), nullptr);
    EXPECT_EQ(h->focused()->type(), "TextField");

    // Choosing another lane replaces the typed text; typing then Return starts past the gate.
    h->click(h->byText(list()[1].name));
    h->settle();
    EXPECT_NE(h->find("Text", focusGateSummary(list()[1])), nullptr);
    engine().toggleTimer();
    ASSERT_TRUE(coordinator().isGateShowing());
    engine().calls.clear();
    h->click(h->byId("task"));
    h->type(" draft");
    EXPECT_FALSE(engine().isRunning);
    h->key(Key::returnKey);
    EXPECT_FALSE(coordinator().isGateShowing());
    EXPECT_EQ(engine().calls["start(true)"], 1);
    EXPECT_TRUE(engine().isRunning);
    ASSERT_TRUE(presets().activeContext.get());
    EXPECT_EQ(presets().activeContext.get()->presetName, list()[1].name);
    EXPECT_EQ(presets().activeContext.get()->taskName, list()[1].name + " draft");
}

// From the keyboard alone: Shift+Tab from the field reaches the lanes, Left and Right go from lane to lane
// (and stay at either end), Space chooses the focused one, and Return in the field starts.
TEST_F(GateViewTest, TheLanesAreChosenFromTheKeyboard) {
    ASSERT_GE(list().size(), 3u);
    auto h = gate(true);
    auto focusedLane = [&]() -> std::string {
        const Node* f = h->focused();
        for (const auto& p : list())
            if (f && f->find("Text", p.name)) return p.name;
        return {};
    };
    h->key(Key::tab, Modifier::shift);
    EXPECT_EQ(focusedLane(), list().back().name);
    for (std::size_t i = 0; i < list().size(); ++i) h->key(Key::left);
    EXPECT_EQ(focusedLane(), list().front().name) << "the first lane keeps the focus";
    h->key(Key::right);
    EXPECT_EQ(focusedLane(), list()[1].name);
    h->key(Key::space);
    h->settle();
    EXPECT_NE(h->find("Text", focusGateSummary(list()[1])), nullptr);
    engine().toggleTimer();
    ASSERT_TRUE(coordinator().isGateShowing());
    for (int i = 0; i < 10 && h->focused() && h->focused()->type() != "TextField"; ++i) h->key(Key::tab);
    ASSERT_NE(h->focused(), nullptr);
    EXPECT_EQ(h->focused()->type(), "TextField");
    h->key(Key::returnKey);
    EXPECT_FALSE(coordinator().isGateShowing());
    ASSERT_TRUE(presets().activeContext.get());
    EXPECT_EQ(presets().activeContext.get()->presetName, list()[1].name);
}

TEST_F(GateViewTest, ManyLanesScrollAndStartFocusStaysOnScreen) {
    struct Case {
        int lanes;
        Size screen;
        bool scrolls;
    };
    for (const Case c : {Case{7, {1280, 800}, true}, Case{12, {1920, 1080}, true}, Case{3, {1920, 1080}, false},
                         Case{3, {1280, 800}, false}}) {
        presets().presets = {};
        for (int i = 0; i < c.lanes; ++i) presets().addPreset("Lane " + std::to_string(i + 1));
        auto h = gate(true, c.screen);
        const std::string label = std::to_string(c.lanes) + " lanes at " + std::to_string(int(c.screen.height));
        const Rect start = h->byId("start").frame();
        EXPECT_GE(start.y, 0) << label;
        EXPECT_LE(start.maxY(), c.screen.height) << label;
        EXPECT_NE(h->find("Text", focusGateSummary(list().front())), nullptr) << label;
        const Node& lanes = h->get("ScrollView");
        const Node& last = h->byText(list().back().name);
        // While everything fits the lanes are exactly as tall as their grid: the panel follows the last row.
        EXPECT_EQ(lanes.frame().maxY() < h->center(last).y, c.scrolls) << label;
        if (!c.scrolls) {
            EXPECT_NEAR(start.y - last.ancestor("Button")->frame().maxY(), 26, 0.5) << label;
            continue;
        }
        // The wheel brings the last lane into view; the panel does not move.
        h->scroll(h->center(lanes), 0, 2000);
        h->settle();
        const double y = h->center(h->byText(list().back().name)).y;
        EXPECT_GT(y, lanes.frame().y) << label;
        EXPECT_LT(y, lanes.frame().maxY()) << label;
        EXPECT_EQ(h->byId("start").frame(), start) << label;
    }
}

TEST_F(GateViewTest, WithoutLanesNothingStartsAndEscapeLeaves) {
    while (!list().empty()) presets().removePreset(list().front());
    coordinator().requireFocusSelection("Choose your next focus");
    auto h = gate(true);
    EXPECT_TRUE(cards(*h).empty());
    EXPECT_EQ(h->find("Text", " keeps "), nullptr);
    EXPECT_FALSE(h->byId("start").isEnabled());
    h->click(h->byId("start"));
    h->key(Key::returnKey);
    EXPECT_TRUE(coordinator().isGateShowing());
    EXPECT_FALSE(engine().isRunning);
    // The gate never locks the desktop: Escape takes it down while no session runs.
    EXPECT_TRUE(h->key(Key::escape));
    EXPECT_FALSE(coordinator().isGateShowing());
    EXPECT_FALSE(engine().isRunning);
}

TEST_F(GateViewTest, AmbientGatePointsElsewhereAndTakesNoInput) {
    auto h = gate(false);
    EXPECT_NE(h->find("Text", FocusGateText::ambient), nullptr);
    EXPECT_EQ(h->find("Text", "Start focus"), nullptr);
    EXPECT_TRUE(cards(*h).empty());
    h->click(h->byText(FocusGateText::ambient));
    EXPECT_EQ(h->focused(), nullptr);
}

TEST_F(GateViewTest, OrbFollowsTheFocusLengthAndRipples) {
    PomodoroSettings s = engine().settings;
    s.focusDuration = 90;
    engine().settings = s;
    auto h = gate(true);
    EXPECT_NE(h->find("Text", "1:30:00"), nullptr);
    // The rings grow for as long as the gate shows: one leaves the orb every 3 s.
    world.advance(4.5);
    EXPECT_GT(h->runningAnimations(), 0);
}

// The rings ripple out behind the rows: each step repaints tiles along the rings alone, and those
// repainted draw what a full repaint draws.
TEST_F(GateViewTest, RipplesRepaintOnlyAlongTheRings) {
    auto h = gate(true, {1280, 800});
    world.advance(6.5);  // all three rings on their way
    h->settle();
    auto image = h->image();
    for (int step = 1; step <= 12; ++step) {
        SCOPED_TRACE(step);
        world.advance(1.0 / 60);
        h->settle();
        h->repaintDamage(*image);
        double area = 0;
        for (const Rect& r : h->damage()) area += r.width * r.height;
        EXPECT_LT(area, 0.5 * 1280 * 800);  // the rings' discs would take all of it
        if (step % 6 == 0) {
            // Qt resamples a scaled sprite (the orb's halo, a star's glow) from where a row of the repaint
            // starts, which may move a pixel by one level.
            EXPECT_EQ(differingPixels(*h->image(), *image, 1), 0);
        }
    }
}

TEST_F(GateViewTest, HudShowsTheSessionAndEndsThePhaseOnce) {
    presets().beginFocus(list().front(), "Essay");
    engine().toggleTimer();
    Harness h(FocusHUDView{}, {FocusHUDView::width, FocusHUDView::height});
    h.environment().provide(presets());
    h.environment().provide<TimerService>(engine());
    EXPECT_NE(h.find("Text", "Essay"), nullptr);
    EXPECT_NE(h.find("Text", list().front().name), nullptr);
    EXPECT_EQ(h.byId("time").find("Text")->text(), "25:00");
    world.advance(2);
    h.settle();
    EXPECT_EQ(h.byId("time").find("Text")->text(), "24:58");  // follows the engine's tick
    // The time and the button sit inside the capsule's 58 points, the button 34 tall.
    EXPECT_DOUBLE_EQ(h.byId("phase").frame().height, 34);
    EXPECT_LE(h.byId("phase").frame().maxX(), FocusHUDView::width - 12 + 0.01);
    engine().calls.clear();
    h.click(h.byId("phase"));
    EXPECT_EQ(engine().calls["skipSession"], 1);
    EXPECT_EQ(engine().total(), 1);

    useHardcore(true);
    engine().toggleTimer();
    h.settle();
    EXPECT_EQ(h.findId("phase"), nullptr);
}

TEST_F(GateViewTest, MissionCardCountsDownInItsOrb) {
    TransitionCardModel card("", "Deep Work", "09:00 \u2013 10:00 \u00b7 Nonstop", 5);
    Harness h(ScheduledMissionTransitionView{}, {1440, 900});
    h.environment().provide(card);
    EXPECT_NE(h.find("Text", "Focus"), nullptr);  // an empty mission name
    EXPECT_NE(h.find("Text", "SCHEDULED MISSION"), nullptr);
    EXPECT_NE(h.find("Text", "Deep Work"), nullptr);
    std::vector<std::string> counts{h.byId("count").find("Text")->text()};
    for (int i = 0; i < 5; ++i) {
        world.advance(1);
        h.settle();
        counts.push_back(h.byId("count").find("Text")->text());
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"5", "4", "3", "2", "1", "1"}));
}
