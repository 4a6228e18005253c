// The quick panel's controller on the fake hot keys and the virtual clock: the shortcut's storage and
// roll-back, the panel's size, placement, fades, generation and outside clicks.

#include "progress/panel/daily_tasks_quick_panel_controller.h"

#include "fakes/fake_hot_keys.h"
#include "fakes/test_world.h"
#include "platform/preferences.h"
#include "platform/ui/mouse_monitor.h"
#include "progress/tasks/daily_tasks_store.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

// The modifiers of the default shortcut: with nothing stored, start() registers key code 2, shown
// as D, under exactly these bits. Key code 17 is T, the key the tests change to.
constexpr std::uint32_t kControlOption = modifier_flag::control | modifier_flag::option;
constexpr std::uint32_t kKeyD = 2, kKeyT = 17;

class QuickPanelControllerTest : public WorldTest {
protected:
    // Members are initialized before a test body runs, so the fake is in place by the time a test
    // first calls start(). Both references point at process-wide objects the fixture does not own.
    FakeHotKeys& hotKeys = FakeHotKeys::install();
    Preferences& prefs = Preferences::standard();
};

}  // namespace

// The key code and the modifiers are judged as a pair: if either is missing or unusable, load()
// gives up both and returns the whole default instead of mixing a stored half with a default half.
TEST_F(QuickPanelControllerTest, TheStoredShortcutLoadsWithItsSupportedBitsOrTheDefault) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> keyCode, modifiers;
        DailyTasksShortcut loaded;
    };
    // The last two rows guard the order of checking and narrowing. -1 has every bit set, so
    // masking it before testing the sign would yield all the supported modifiers. 0x100000000 is
    // 2^32, so cutting it to 32 bits would leave 0, which is the A key, and with Control that
    // would pass for a real shortcut.
    Case cases[] = {
        {"nothing stored", {}, {}, {}},
        {"the key code alone", 17, {}, {}},
        {"extra bits dropped", 17, 0x10000 | 0x800000 | modifier_flag::command, {17, modifier_flag::command}},
        {"shift alone: the default", 0, modifier_flag::shift, {}},
        {"no modifier: the default", 0, 0, {}},
        {"a negative modifier value", 0, -1, {}},
        {"a key code beyond 32 bits", 0x100000000, modifier_flag::control, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The preferences carry over from one case to the next, so both keys are cleared before a
        // case writes the ones it has.
        prefs.remove(DailyTasksShortcut::keyCodeKey);
        prefs.remove(DailyTasksShortcut::modifiersKey);
        if (c.keyCode) prefs.set(DailyTasksShortcut::keyCodeKey, *c.keyCode);
        if (c.modifiers) prefs.set(DailyTasksShortcut::modifiersKey, *c.modifiers);
        auto keys = prefs.keys();
        EXPECT_EQ(DailyTasksShortcut::load(), c.loaded);
        EXPECT_EQ(prefs.keys(), keys) << "loading writes nothing";
    }
}

// Key code 0 is a real key, A, and not a mark for "no key". A code without a known name falls back
// to "Key" and its number, as 53, 10 and 83 do here.
TEST_F(QuickPanelControllerTest, DisplayNamesShowTheGlyphsInOrderThenTheKey) {
    struct Case {
        DailyTasksShortcut shortcut;
        const char* name;
    };
    for (auto c : {Case{{}, "Ctrl+Alt+D"}, Case{{53, modifier_flag::command}, "Super+Key 53"}, Case{{0, modifier_flag::supported}, "Ctrl+Alt+Shift+Super+A"},
                   Case{{27, modifier_flag::control}, "Ctrl+-"}, Case{{10, modifier_flag::control}, "Ctrl+Key 10"},
                   Case{{83, kControlOption}, "Ctrl+Alt+Key 83"}, Case{{49, modifier_flag::option}, "Alt+Space"}})
        EXPECT_EQ(c.shortcut.displayName(), c.name);
}

// The steps build on each other: the controller keeps its registered key and its last message from
// one block to the next, so their order matters.
TEST_F(QuickPanelControllerTest, AChangeRegistersTheNewKeyOrRollsBackAndSaysWhy) {
    auto& controller = DailyTasksQuickPanelController::shared();
    controller.start();
    EXPECT_TRUE(hotKeys.isRegistered(kKeyD, kControlOption));
    EXPECT_FALSE(controller.registrationError.get());

    // Shift alone is refused for its modifiers, with a message of its own, and the default key is
    // still registered afterwards.
    controller.updateShortcut(kKeyT, modifier_flag::shift);
    EXPECT_EQ(controller.registrationError.get(), DailyTasksQuickPanelController::modifierMessage);
    EXPECT_TRUE(hotKeys.isRegistered(kKeyD, kControlOption));

    hotKeys.taken.insert({kKeyT, kControlOption});
    // The fake refuses the plain Control-Option pair. That the taken message appears shows that
    // the extra 0x10000 was stripped before the key was registered.
    controller.updateShortcut(kKeyT, kControlOption | 0x10000);
    EXPECT_EQ(controller.registrationError.get(), DailyTasksQuickPanelController::takenMessage);
    EXPECT_TRUE(hotKeys.isRegistered(kKeyD, kControlOption)) << "the old key still works";
    // The published value and the preferences change after a successful registration, so a refused
    // key leaves neither a new shortcut on screen nor one that would load at the next start.
    EXPECT_EQ(controller.shortcut.get(), DailyTasksShortcut{});
    EXPECT_FALSE(prefs.contains(DailyTasksShortcut::keyCodeKey));

    hotKeys.taken.clear();
    controller.updateShortcut(kKeyT, kControlOption);
    // A change that works also clears the message the failed one left.
    EXPECT_FALSE(controller.registrationError.get());
    EXPECT_TRUE(hotKeys.isRegistered(kKeyT, kControlOption));
    EXPECT_FALSE(hotKeys.isRegistered(kKeyD, kControlOption));
    EXPECT_EQ(prefs.integer(DailyTasksShortcut::keyCodeKey), kKeyT);
    EXPECT_EQ(prefs.integer(DailyTasksShortcut::modifiersKey), kControlOption);

    // Reset while the default is taken: the custom key stays.
    hotKeys.taken.insert({kKeyD, kControlOption});
    // A reset takes the same road as a change: the default has to be registered before the custom
    // key is let go, so it can fail in the same way.
    controller.resetShortcut();
    EXPECT_EQ(controller.registrationError.get(), DailyTasksQuickPanelController::takenMessage);
    EXPECT_TRUE(hotKeys.isRegistered(kKeyT, kControlOption));
    // One registration in all: the failed attempt left nothing beside the custom key.
    EXPECT_EQ(hotKeys.registered.size(), 1u);
}

TEST_F(QuickPanelControllerTest, WithoutGlobalShortcutsStartSaysSoAndKeepsTheStoredKeys) {
    hotKeys.available = false;
    prefs.set(DailyTasksShortcut::keyCodeKey, std::int64_t{kKeyT});
    prefs.set(DailyTasksShortcut::modifiersKey, std::int64_t{modifier_flag::command});
    auto& controller = DailyTasksQuickPanelController::shared();
    // The stored pair is loaded and published even though nothing can be registered. A failed
    // start must not fall back to the default or erase the user's choice.
    controller.start();
    EXPECT_EQ(controller.registrationError.get(), DailyTasksQuickPanelController::unavailableMessage);
    EXPECT_EQ(prefs.integer(DailyTasksShortcut::keyCodeKey), kKeyT);
    EXPECT_EQ(controller.shortcut.get(), (DailyTasksShortcut{kKeyT, modifier_flag::command}));
}

TEST_F(QuickPanelControllerTest, EachPressTogglesThePanel) {
    auto& controller = DailyTasksQuickPanelController::shared();
    controller.start();
    // Two presses before the loop runs queue two toggles. They are not merged into one, so the
    // pair ends with the panel hidden.
    hotKeys.press(kKeyD, kControlOption);
    hotKeys.press(kKeyD, kControlOption);
    EXPECT_FALSE(controller.isPresented()) << "the toggles wait for the main queue";
    world.loop().runPending();
    EXPECT_FALSE(controller.isPresented()) << "shown, then hidden";
    // The show and the hide each advance the generation by one, so it counts changes of
    // presentation and not just shows.
    EXPECT_EQ(controller.presentationGeneration(), 2u);
    hotKeys.press(kKeyD, kControlOption);
    world.loop().runPending();
    EXPECT_TRUE(controller.isPresented());
    EXPECT_FALSE(controller.panel()->canBecomeKey()) << "a click inside leaves the keyboard where it is";
}

// The expected heights follow 150 + 64 per task, held between 250 and 520. Two tasks give 150 +
// 128 = 278; one would give 214 and is raised to 250; six would give 534 and are cut to 520.
TEST_F(QuickPanelControllerTest, TheHeightFollowsTodaysTasks) {
    struct Case {
        std::size_t tasks;
        double height;
    };
    for (auto c : {Case{0, 250}, Case{1, 250}, Case{2, 278}, Case{3, 342}, Case{4, 406}, Case{5, 470}, Case{6, 520}, Case{7, 520}})
        EXPECT_EQ(DailyTasksQuickPanelController::contentHeight(c.tasks), c.height) << c.tasks;
}

TEST_F(QuickPanelControllerTest, ThePanelGoesUnderThePointerOrToItsSavedCentreKept12PointsInside) {
    // A screen's second rectangle is the one the panel is fitted into. The left screen's starts at
    // y 25, so its centre lies at 25 + 875 / 2 = 462.5 and not at 450.
    const std::vector<Screen> screens{
        {"left", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 1, true},
        {"right", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}, 1, false},
    };
    const Size size{370, 250};
    struct Case {
        const char* name;
        Point pointer;
        std::optional<Point> saved;
        Point origin;
    };
    // Origins are the centre less half the size, 185 and 125. In the third case the centre (1430,
    // 890) asks for the origin (1245, 765), which the right and bottom limits pull back to (1058,
    // 638). In the last, no screen holds the saved centre, so the pointer's screen is used as on a
    // first show.
    Case cases[] = {
        {"first show: centred on the pointer's screen", {2000, 500}, {}, {2400 - 185, 520 - 125}},
        {"the saved centre on the other screen", {100, 100}, Point{2000, 600}, {2000 - 185, 600 - 125}},
        {"dragged partly off: pulled back inside", {100, 100}, Point{1430, 890}, {1440 - 370 - 12, 900 - 250 - 12}},
        {"the saved centre's screen is gone", {100, 100}, Point{5000, 600}, {720 - 185, 462.5 - 125}},
    };
    for (auto& c : cases)
        EXPECT_EQ(DailyTasksQuickPanelController::placement(size, screens, c.pointer, c.saved).value_or(Point{-1, -1}), c.origin)
            << c.name;
    // A screen too small: the top and right edges keep their margin.
    const std::vector<Screen> tiny{{"tiny", {0, 0, 300, 200}, {0, 0, 300, 200}, 1, true}};
    // Centring would put the origin at (150 - 185, 100 - 125) = (-35, -25). Both margins cannot
    // hold when the panel is larger than the screen: across, the right limit of -82 wins over the
    // left one of 12; down, the top limit of 12 wins over the bottom one of -62.
    EXPECT_EQ(DailyTasksQuickPanelController::placement(size, tiny, {10, 10}, {}), (Point{300 - 370 - 12, 12}));
    // With no screen there is nowhere to put the panel, and the result is empty rather than a
    // made-up point.
    EXPECT_FALSE(DailyTasksQuickPanelController::placement(size, {}, {10, 10}, {}));

    // The stored centre has its origin at the primary display's bottom-left corner, y up.
    EXPECT_EQ(DailyTasksQuickPanelController::storedFromGlobal({2000, 600}, screens), (Point{2000, 300}));
    // Both directions flip y about the primary display's height, 900 - 600 = 300, although the
    // point lies on the right screen, which is 1080 high. x is unchanged.
    EXPECT_EQ(DailyTasksQuickPanelController::globalFromStored({2000, 300}, screens), (Point{2000, 600}));
}

TEST_F(QuickPanelControllerTest, ItFadesInArmsTheClickWatchersALaterTurnAndAShowDuringTheFadeOutWins) {
    auto& controller = DailyTasksQuickPanelController::shared();
    controller.show();
    Window& panel = *controller.panel();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.isKey()) << "shown without taking the keyboard";
    EXPECT_EQ(panel.level(), WindowLevel::floating);
    EXPECT_EQ(panel.frame().size(), (Size{370, 250}));
    // The watchers are armed by work queued on the loop, so a press handled in the same turn as
    // show() cannot hide the panel again.
    EXPECT_FALSE(controller.watchesOutsideClicks());
    world.loop().runPending();
    EXPECT_TRUE(controller.watchesOutsideClicks());
    world.advance(0.05);
    EXPECT_GT(panel.opacity(), 0.05);
    EXPECT_LT(panel.opacity(), 0.99);
    // 0.12 seconds after the show the fade-in has ended and the opacity is exactly 1.
    world.advance(0.07);
    EXPECT_DOUBLE_EQ(panel.opacity(), 1);

    controller.hide(false);
    // Hiding drops the watchers at once, while the window itself stays up until its fade ends.
    EXPECT_FALSE(controller.watchesOutsideClicks());
    world.advance(0.05);
    controller.show();  // back before the fade-out ends
    // Half a second outlasts both the interrupted fade-out and the new fade-in, so an ending left
    // over from the first hide would have taken the window away by now.
    world.advance(0.5);
    EXPECT_TRUE(panel.isVisible()) << "the late end of the fade leaves the shown panel";

    // A click on another window of the application or anywhere else hides it; one on the panel does not.
    MouseMonitor::dispatchLocal(MouseButton::left, {10, 10}, &panel);
    EXPECT_TRUE(controller.isPresented());
    MouseMonitor::dispatchGlobal(MouseButton::left, {10, 10});
    world.loop().runPending();
    EXPECT_FALSE(controller.isPresented());
    world.advance(0.07);
    EXPECT_TRUE(panel.isVisible()) << "fading out";
    // 0.17 seconds after the hide the window is gone. At 0.07 it was still visible though
    // isPresented() was already false: the two answer different questions.
    world.advance(0.1);
    world.loop().runPending();
    EXPECT_FALSE(panel.isVisible());
    // The opacity is put back to 1 once the window is hidden, so no half-faded value is left on
    // the window that the next show reuses.
    EXPECT_DOUBLE_EQ(panel.opacity(), 1);

    // Hidden: no timer runs and no click is watched.
    EXPECT_EQ(world.loop().timerCount(), 0u);
    EXPECT_FALSE(controller.watchesOutsideClicks());
    EXPECT_FALSE(MouseMonitor::isSelectingGlobalPresses());
    EXPECT_EQ(controller.panel(), &panel) << "one panel for the process";
}

TEST_F(QuickPanelControllerTest, TheUsersMoveIsRememberedButNotTheControllersOwn) {
    auto& store = DailyTasksStore::shared();
    // Three tasks make the panel 342 high, which the centre worked out below depends on.
    for (auto title : {"a", "b", "c"}) store.addTask(title, 1, DailyTaskRecurrence::daily, world.loop().now());
    auto& controller = DailyTasksQuickPanelController::shared();
    controller.show();
    Window& panel = *controller.panel();
    EXPECT_EQ(panel.frame().height, 342);
    // show() has already sized and placed the window. Had that counted as a move, the panel would
    // be pinned to a place the user never chose.
    EXPECT_FALSE(prefs.contains(DailyTasksQuickPanelController::hasCustomPositionKey));
    world.loop().runPending();
    panel.setFrame({40, 60, 370, 342});  // the user drags it
    EXPECT_EQ(prefs.boolean(DailyTasksQuickPanelController::hasCustomPositionKey), true);
    // What is stored is the centre, not the origin: 40 + 370 / 2 = 225 and 60 + 342 / 2 = 231,
    // turned into the stored coordinates with y up. A centre keeps its meaning when the number of
    // tasks changes the height.
    auto stored = DailyTasksQuickPanelController::storedFromGlobal({225, 231}, Window::screens());
    EXPECT_EQ(prefs.number(DailyTasksQuickPanelController::centerXKey), stored.x);
    EXPECT_EQ(prefs.number(DailyTasksQuickPanelController::centerYKey), stored.y);
}
