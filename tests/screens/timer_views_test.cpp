// The timer page and the immersion view drawn for a state and clicked through: the ring's size and texts,
// the control rows per state, each click reaching the engine once, the countdown's length typed on the
// ring, the immersion controls fading with the pointer and the orb fading to a new palette on the virtual
// clock.

#include "design/orb/neon_particles.h"
#include "screens/immersion/immersion_views.h"
#include "screens/timer/pomodoro_page.h"
#include "screens/timer/pomodoro_view.h"
#include "screens/timer/timer_views.h"

#include "model/blocklist_store.h"
#include "platform/ui/harness.h"
#include "screens_test_support.h"
#include "platform/ui/pixels.h"

#include <memory>

using namespace morvane;
using namespace morvane::ui;

namespace {

// The labels of the control-row buttons, in the order they are drawn.
const std::vector<std::string> kControlLabels = {
    "Reset",           "Start",           "Pause",           "Skip to next session", "Reset stopwatch",
    "Start stopwatch", "Pause stopwatch", "Reset countdown", "Start countdown",      "Pause countdown",
    "Restart countdown"};

class TimerViewsTest : public test::ScreensTest {
protected:
    std::unique_ptr<Harness> h;

    void show(View root, Size size = {860, 720}) {
        h = std::make_unique<Harness>(View(), size);
        h->environment().provide<TimerService>(engine());
        h->environment().provide(presets());
        h->environment().provide(BlocklistStore::shared());
        h->environment().setRequiresProvidedObjects();
        h->setRoot(std::move(root));
        settle();
    }
    void settle() {
        world.advance(0);
        h->settle();
    }
    const Node* component(std::string_view type) {
        for (const Node* n : h->findAll("Component"))
            if (n->property("component") == Property(std::string(type))) return n;
        return nullptr;
    }
    std::vector<std::string> controls() {
        std::vector<std::string> out;
        for (const Node* b : h->findAll("Button"))
            if (std::find(kControlLabels.begin(), kControlLabels.end(), b->accessibilityLabel()) != kControlLabels.end())
                out.push_back(b->accessibilityLabel() + (b->isEnabled() ? "" : " (off)"));
        return out;
    }
    // The button labelled `label` for assistive technology, or else the one showing it as its text.
    const Node& button(std::string_view label) {
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label) return *b;
        return *h->get("Text", label).ancestor("Button");
    }
    void press(std::string_view label) {
        h->click(button(label));
        settle();
    }
    bool shows(std::string_view text) { return h->find("Text", text) != nullptr; }
};

}  // namespace

TEST_F(TimerViewsTest, TheRingTakesThePagesDiameter) {
    struct Case {
        Size page;
        double diameter;
    };
    for (const Case& c : {Case{{600, 700}, 400}, Case{{800, 900}, 440}, Case{{360, 900}, 240}}) {
        show(PomodoroView{}, c.page);
        const Node* orb = component("NeonOrb");
        ASSERT_NE(orb, nullptr);
        EXPECT_DOUBLE_EQ(orb->frame().width, c.diameter) << c.page.width << " x " << c.page.height;
    }
}

TEST_F(TimerViewsTest, TheRingSaysWhereTheBlockStands) {
    PomodoroSettings s = engine().settings;
    s.focusSessionLimit = 6;
    engine().settings = s;
    engine().focusSessionsInBlock = 2;
    show(PomodoroView{}, {544, 720});  // a ring of 384: the time at 88 pt
    EXPECT_TRUE(shows("FOCUS 3 OF 6"));
    EXPECT_EQ(h->get("Text", "25:00").property("font"), Property(Font::system(88, Weight::thin).monospacedDigit()));

    engine().switchSession(SessionType::shortBreak);
    settle();
    EXPECT_TRUE(shows("2 OF 6 FOCUS DONE"));
    EXPECT_TRUE(shows("SHORT BREAK"));

    engine().timeRemaining = 3600;  // with hours the time is smaller
    settle();
    EXPECT_EQ(h->get("Text", "1:00:00").property("font"), Property(Font::system(62, Weight::thin).monospacedDigit()));
}

TEST_F(TimerViewsTest, TheControlRowsFollowTheState) {
    struct Case {
        const char* state;
        std::function<void()> setUp;
        std::vector<std::string> controls;
        std::vector<std::string> texts;  // also on the page
    };
    const Case cases[] = {
        {"idle", [] {}, {"Reset", "Start", "Skip to next session"}, {"Immersion", "Emergency pass", "Vesk mode"}},
        {"running", [&] { chooseLane(); engine().start(false); }, {"Reset", "Pause", "Skip to next session"}, {}},
        {"hardcore, running",
         [&] { chooseLane(); useHardcore(true); engine().start(false); },
         {},
         {"HARDCORE — STAY FOCUSED"}},
        {"hardcore, between two phases (a pause is refused)",
         [&] {
             chooseLane();
             useHardcore(true);
             engine().start(false);
             engine().pause();
             world.advance(static_cast<double>(engine().timeRemaining.get()) + 1);
         },
         {"Start"},
         {}},
        {"break", [&] { engine().switchSession(SessionType::shortBreak); engine().start(false); },
         {"Reset", "Pause", "Skip to next session"}, {"Breathe. Next focus soon."}},
        {"stopwatch", [&] { engine().isStopwatchMode = true; }, {"Reset stopwatch", "Start stopwatch"}, {"CHRONO"}},
        {"countdown",
         [&] { engine().isStopwatchMode = true; engine().isChronoCountdownMode = true; },
         {"Reset countdown", "Start countdown"},
         {"COUNTDOWN", "1H GOAL"}},
        {"hardcore countdown",
         [&] {
             engine().isStopwatchMode = true;
             engine().isChronoCountdownMode = true;
             useHardcore(true);
             engine().toggleCountdown();
         },
         {},
         {"FOCUS — NO ESCAPE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        freshStart();
        installCounting();
        c.setUp();
        show(PomodoroView{});
        EXPECT_EQ(controls(), c.controls);
        for (const auto& text : c.texts) EXPECT_TRUE(shows(text)) << text;
        EXPECT_EQ(shows("Immersion"), !engine().isStopwatchMode);
    }
}

TEST_F(TimerViewsTest, EachClickReachesTheEngineOnce) {
    chooseLane();
    show(PomodoroView{});
    press("Start");
    EXPECT_EQ(engine().calls["toggleTimer"], 1);
    EXPECT_TRUE(engine().isRunning);
    press("Pause");
    press("Skip to next session");
    press("Reset");
    EXPECT_EQ(engine().calls["toggleTimer"], 2);
    EXPECT_EQ(engine().calls["skipSession"], 1);
    EXPECT_EQ(engine().calls["reset"], 1);

    press("Stopwatch");  // the mode toggle
    EXPECT_TRUE(engine().isStopwatchMode);
    press("Start stopwatch");
    EXPECT_EQ(engine().calls["toggleStopwatch"], 1);
    EXPECT_TRUE(engine().stopwatchRunning);
}

TEST_F(TimerViewsTest, TheSessionDotsFollowAPhaseThatEnds) {
    struct Dot {
        double x, width;
        Color fill;
    };
    // The dots as drawn now, left to right (a running bar by its track, the first of its two capsules).
    auto dots = [&] {
        std::vector<Dot> out;
        for (const Node* c : h->findAll("Capsule")) {
            const double x = h->center(*c).x - c->frame().width / 2;
            if (!out.empty() && std::abs(out.back().x - x) < 0.01) continue;
            out.push_back({x, c->frame().width, *c->color("fill")});
        }
        return out;
    };
    auto expectRow = [&](double left, std::vector<std::pair<double, Color>> expected) {
        const auto row = dots();
        ASSERT_EQ(row.size(), expected.size());
        double x = left;
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_NEAR(row[i].x, x, 0.01) << i;
            EXPECT_NEAR(row[i].width, expected[i].first, 0.01) << i;
            EXPECT_EQ(row[i].fill, expected[i].second) << i;
            x += expected[i].first + 8;
        }
    };
    const Color done = NeonPalette::violet.core, toCome = Color::white(0.14), track = Color::white(0.13);
    chooseLane();
    show(SessionDotsView{}, {200, 40});
    expectRow(100 - 24, {{6, toCome}, {6, toCome}, {6, toCome}, {6, toCome}});
    engine().start(false);
    settle();
    world.advance(1);
    expectRow(100 - 34, {{26, track}, {6, toCome}, {6, toCome}, {6, toCome}});

    finishPhase();  // the focus phase ends: one done, the break next
    ASSERT_EQ(engine().focusSessionsInBlock, 1);
    for (int frame = 0; frame < 6; ++frame) world.advance(1.0 / 60);
    const double moving = dots().at(1).x;  // on its way with the row's spring
    EXPECT_LT(moving, 100 - 0.5);
    EXPECT_GT(moving, 90 + 0.5);
    for (int frame = 6; frame < 90; ++frame) world.advance(1.0 / 60);
    h->settle();
    expectRow(100 - 24, {{6, done}, {6, toCome}, {6, toCome}, {6, toCome}});
}

TEST_F(TimerViewsTest, ALongLaneNameStopsBeforeTheModeToggle) {
    presets().addPreset("Deep work on the quarterly report for the board, with every appendix");
    presets().beginFocus(presets().presets.get().back(), "Write");
    for (const Size page : {Size{860, 720}, Size{700, 640}, Size{1400, 900}}) {
        show(PomodoroView{}, page);
        const Node* toggle = component("TimerModeToggle");
        ASSERT_NE(toggle, nullptr);
        EXPECT_NEAR(toggle->frame().midX(), page.width / 2, 0.5) << page.width;  // centred on the bar
        const Node& name = h->byText(presets().presets.get().back().name);
        EXPECT_LE(name.frame().maxX(), toggle->frame().x - 12 + 0.5) << page.width;
        EXPECT_GE(h->byText("Immersion").ancestor("Button")->frame().x, toggle->frame().maxX() + 12 - 0.5);
    }
}

// The page from the keyboard alone: Tab goes through its controls in reading order, starting on the first
// when it appears, Space presses, and the arrows go along the rows of options.
TEST_F(TimerViewsTest, TheTimerPageIsRunFromTheKeyboard) {
    chooseLane();
    show(View(PomodoroView{}).focusOnAppear());
    auto focusedName = [&] {
        for (const Node* n = h->focused(); n; n = n->parent())
            if (auto e = accessibleElement(*n)) return e->name;
        return std::string("none");
    };
    std::vector<std::string> order{focusedName()};
    for (int i = 0; i < 8; ++i) {
        h->key(Key::tab);
        order.push_back(focusedName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Pomodoro", "Stopwatch", "Immersion", "Focus", "Short Break", "Long Break",
                                                "Reset", "Start", "Skip to next session"}));
    // The pass cannot be used before a session: no stop for it; Tab goes round to the top.
    h->key(Key::tab);
    EXPECT_EQ(focusedName(), "Pomodoro");
    h->key(Key::right);
    EXPECT_EQ(focusedName(), "Stopwatch");
    for (int i = 0; i < 6; ++i) h->key(Key::tab);
    ASSERT_EQ(focusedName(), "Start");
    h->key(Key::space);
    settle();
    EXPECT_TRUE(engine().isRunning);
    EXPECT_EQ(engine().calls["toggleTimer"], 1);
    EXPECT_EQ(focusedName(), "Pause");  // the same button, now pausing
}

// Starting a hardcore phase replaces the controls by the notice while their frame grows to it: each frame
// repainted through its damage alone is the frame a fresh render draws (the notice's line, laid out for the
// width it grows to, reaches past the frame on the way, and left its letters behind).
TEST_F(TimerViewsTest, TheHardcoreNoticeRepaintsFrameByFrameAsAFullRepaintDraws) {
    chooseLane();
    useHardcore(true);
    show(PomodoroView{}, {700, 640});
    auto screen = h->image();
    press("Start");
    h->repaintDamage(*screen);
    for (int frame = 0; frame < 30; ++frame) {
        SCOPED_TRACE(frame);
        world.advance(1.0 / 60);
        h->settle();
        h->repaintDamage(*screen);
        const auto full = h->freshImage();
        ASSERT_EQ(differingPixels(*screen, *full, 1), 0);
    }
    EXPECT_TRUE(shows("HARDCORE — STAY FOCUSED"));
}

TEST_F(TimerViewsTest, TheCountdownLengthIsTypedOnTheRing) {
    engine().isStopwatchMode = true;
    engine().isChronoCountdownMode = true;
    show(PomodoroView{});
    auto fields = h->findAll("TextField");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->text(), "01");
    EXPECT_EQ(fields[1]->text(), "00");

    h->click(*fields[0]);
    h->key("a", Modifier::control);
    h->type("0");  // 0 h 0 min: nothing is sent, and play would start a length the fields do not show
    settle();
    EXPECT_EQ(engine().countdownDuration, 3600);
    EXPECT_EQ(controls(), (std::vector<std::string>{"Reset countdown", "Start countdown (off)"}));

    h->click(*h->findAll("TextField")[1]);
    h->key("a", Modifier::control);
    h->type("45");
    settle();
    EXPECT_EQ(engine().countdownDuration, 2700);
    EXPECT_TRUE(shows("45MIN GOAL"));
    press("Start countdown");
    EXPECT_TRUE(engine().countdownRunning);
    EXPECT_TRUE(shows("00:45:00"));
    EXPECT_TRUE(h->findAll("TextField").empty());
}

TEST_F(TimerViewsTest, TheHoursStepWithTheArrowsAndStopAt23) {
    engine().isStopwatchMode = true;
    engine().isChronoCountdownMode = true;
    engine().setCountdownDuration(22 * 3600);
    show(PomodoroView{});
    h->click(*h->findAll("TextField")[0]);
    h->key(Key::up);
    h->key(Key::up);
    settle();
    EXPECT_EQ(engine().countdownDuration, 23 * 3600);
    EXPECT_EQ(h->findAll("TextField")[0]->text(), "23");
}

// A new session type fades the orb to its palette over 0.4 s on an ease-in-out curve: the old orb, drawn
// in its own palette, fades out over the new one; its phase label's colour moves along with it.
TEST_F(TimerViewsTest, ANewSessionTypeFadesTheOrbToItsPalette) {
    show(PomodoroView{}, {544, 720});
    struct Orb {
        std::string glow;
        double opacity;
    };
    auto orbs = [&] {
        std::vector<Orb> out;
        for (const Node* n : h->findAll("LayerView"))
            if (auto* backdrop = dynamic_cast<NeonBackdropView*>(n->layerView()))
                out.push_back({backdrop->signature(), *n->ancestor(".transition")->number("opacity")});
        return out;
    };
    const std::string violet = neonColorKey(NeonPalette::violet.glow), teal = neonColorKey(NeonPalette::teal.glow);
    ASSERT_EQ(orbs().size(), 1u);
    engine().switchSession(SessionType::shortBreak);
    settle();
    const int runs = h->bodyRuns("NeonOrb");
    world.advance(0.2);
    auto mid = orbs();
    ASSERT_EQ(mid.size(), 2u);
    EXPECT_EQ(mid[0].glow, teal);
    EXPECT_EQ(mid[0].opacity, 1);
    EXPECT_EQ(mid[1].glow, violet);  // drawn after, over the new one
    EXPECT_NEAR(mid[1].opacity, 0.5, 0.05);
    const Color label = *h->get("Text", "SHORT BREAK").color("foreground");
    EXPECT_NEAR(label.green, (NeonPalette::violet.label.green + NeonPalette::teal.label.green) / 2, 0.03);
    EXPECT_EQ(h->bodyRuns("NeonOrb"), runs);
    world.advance(0.25);  // past the end, on the next frame
    auto end = orbs();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].glow, teal);
    EXPECT_EQ(*h->get("Text", "SHORT BREAK").color("foreground"), NeonPalette::teal.label);
}

TEST_F(TimerViewsTest, ImmersionControlsFadeWithThePointer) {
    show(ImmersionView{}, {1440, 900});
    const Node& ring = *component("NeonOrb");
    EXPECT_DOUBLE_EQ(ring.frame().width, 648);
    auto pill = [&] { return h->get("Text", "Start focus").effectiveOpacity(); };
    EXPECT_EQ(pill(), 0);
    world.advance(1.6);  // without a movement the pointer goes 1.5 s after the view shows
    EXPECT_TRUE(Cursor::isHidden());

    h->hover(Point{700, 300});
    world.advance(0.3);
    h->settle();
    EXPECT_EQ(pill(), 1);
    world.advance(2.3);  // 2.6 s after the movement: the fade has begun
    h->settle();
    world.advance(0.5);
    h->settle();
    EXPECT_EQ(pill(), 0);
    // Invisible controls take no clicks.
    EXPECT_EQ(h->get("Text", "Start focus").ancestor(".allowsHitTesting")->property("enabled"), Property(false));
    Cursor::setHiddenUntilMouseMoves(false);
}

TEST_F(TimerViewsTest, WithoutAPresetThePageSaysWhyAndLeadsToPresets) {
    for (auto p : std::vector<FocusPreset>(presets().presets.get())) presets().removePreset(p);
    int opened = 0;
    show(View(PomodoroView{}).environment<OpenPresetsActionKey>([&] { ++opened; }));
    EXPECT_TRUE(shows(MissingPresetNotice::title));
    press(MissingPresetNotice::actionTitle);
    EXPECT_EQ(opened, 1);

    engine().isStopwatchMode = true;  // the stopwatch needs no preset
    settle();
    EXPECT_FALSE(shows(MissingPresetNotice::title));
}

TEST_F(TimerViewsTest, TheEmergencyPassAsksFirstAndEndsTheCountdownToo) {
    chooseLane();
    engine().isStopwatchMode = true;
    engine().isChronoCountdownMode = true;
    engine().toggleCountdown();
    engine().toggleStopwatch();
    show(PomodoroView{});
    h->click(h->get("Text", "Emergency pass"));
    settle();
    ASSERT_TRUE(shows("Use your Emergency Pass?"));
    press("Cancel");
    EXPECT_FALSE(shows("Use your Emergency Pass?"));
    EXPECT_TRUE(engine().countdownRunning);

    h->click(h->get("Text", "Emergency pass"));
    settle();
    press("Cancel session");
    EXPECT_EQ(engine().calls["useEmergencyPass"], 1);
    EXPECT_FALSE(engine().isSessionActive);
    // No clock keeps counting on screen for a session that was lifted.
    EXPECT_FALSE(engine().countdownRunning);
    EXPECT_FALSE(engine().stopwatchRunning);
    EXPECT_EQ(engine().countdownRemaining, engine().countdownDuration);
    EXPECT_FALSE(shows("Emergency pass"));  // the footer is empty once the countdown stands
}
