// The quick panel's content and the shortcut's Settings row, built through ui::Harness on the virtual clock.

#include "progress/panel/daily_tasks_quick_panel_controller.h"
#include "progress/panel/daily_tasks_quick_panel_view.h"
#include "progress/panel/daily_tasks_shortcut_settings_row.h"

#include "fakes/fake_hot_keys.h"
#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "platform/ui/harness.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/window.h"
#include "progress/tasks/daily_tasks_store.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

// Builds the panel's view with callbacks that merely count, so the tests can tell what the view
// asks of its owner without a controller or a real window. The tests fill the store before
// build(), which makes the first rendering show the seeded tasks.
class QuickPanelViewTest : public WorldTest {
protected:
    void build() {
        h = std::make_unique<Harness>(View(DailyTasksQuickPanelView{.shortcutText = "Ctrl+Alt+D", .onDismiss = [this] { ++dismissals; },
                                                                    .onWantsKeyboard = [this] { ++keyboardWishes; },
                                                                    .onReleasesKeyboard = [this] { ++keyboardReleases; }}),
                                      Size{370, 406});
        h->root();
        settle();
    }
    // Advancing by zero runs the work already due without moving the clock, and the harness then
    // brings the tree up to date with its results. Sounds and animations set for later stay
    // pending, so the tests can look at the state before them.
    void settle() {
        world.advance(0);
        h->settle();
    }
    // The title must be on show inside a button, as the result is dereferenced. Look the row up
    // again for each use rather than holding the node across a settle().
    const Node& rowOf(std::string_view title) { return *h->get("Text", title).ancestor("Button"); }
    void clickRow(std::string_view title) {
        h->click(rowOf(title));
        settle();
    }
    // Finds buttons by accessibility label instead of visible text. It returns null when none
    // matches, so callers that dereference the result must expect the button to be there.
    const Node* buttonLabelled(std::string_view label) {
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label) return b;
        return nullptr;
    }
    // The score's text changes, so it is recognized by its font. A change of that font in the view
    // has to be made here too, or score() returns an empty string.
    std::string score() {
        for (const Node* t : h->findAll("Text"))
            if (t->property("font") == Property(Font::system(15, Weight::light).monospacedDigit())) return t->text();
        return {};
    }

    FakeSystemSound& sound = FakeSystemSound::install();
    DailyTasksStore& store = DailyTasksStore::shared();
    Date today = world.loop().now();
    std::unique_ptr<Harness> h;
    int dismissals = 0, keyboardWishes = 0, keyboardReleases = 0;
};

}  // namespace

TEST_F(QuickPanelViewTest, WithoutTasksItSaysSoAndTheScoreIsADash) {
    build();
    // An empty list shows a dash where a count such as 0/0 would otherwise stand.
    EXPECT_EQ(score(), "\u2014");
    EXPECT_TRUE(h->find("Text", QuickPanelText::emptyTitle));
    EXPECT_TRUE(h->find("Text", QuickPanelText::emptyHint));
    EXPECT_FALSE(h->find("ScrollView"));
    EXPECT_TRUE(h->find("Text", "Ctrl+Alt+D"));
    EXPECT_TRUE(h->find("Text", QuickPanelText::footer));
    h->click(*buttonLabelled(QuickPanelText::close));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(QuickPanelViewTest, AClickAddsOneCompletionAndTheSoundMarksReachingTheTarget) {
    store.addTask("Call", 1, DailyTaskRecurrence::once, today);
    store.addTask("Water", 3, DailyTaskRecurrence::daily, today);
    store.addTask("Stretch", 1, DailyTaskRecurrence::weekly, today);
    store.addTask("Done", 1, DailyTaskRecurrence::daily, today);
    // Indexes follow the order of adding: 3 is "Done", which reaches its target of 1, and 1 is
    // "Water", which gets to 1 of 3. This happens in the store before the view exists, so no sound
    // is played for it.
    store.advanceProgress(store.tasks.get()[3], today);
    store.advanceProgress(store.tasks.get()[1], today);
    build();
    // The score counts tasks that reached their target, not completions: "Done" counts, "Water" at
    // 1/3 does not.
    EXPECT_EQ(score(), "1/4");
    EXPECT_TRUE(h->find("Text", "ONE TIME"));
    EXPECT_TRUE(h->find("Text", "WEEKLY"));
    EXPECT_TRUE(h->find("Text", "1/3"));
    EXPECT_EQ(rowOf("Call").help(), QuickPanelText::rowTip);

    clickRow("Call");
    EXPECT_EQ(score(), "2/4");
    EXPECT_EQ(sound.played, std::vector<std::string>{"Pop"});
    // Pop comes with the click and Glass follows on a timer, which has fired once 0.085 seconds
    // have passed.
    world.advance(0.085);
    EXPECT_EQ(sound.played, (std::vector<std::string>{"Pop", "Glass"}));
    // A task with a target of 1 works as a check mark, so a second click takes the completion
    // back. "Water", with a target of 3, goes on to 4/3 below instead.
    clickRow("Call");  // undone: no sound
    EXPECT_EQ(score(), "1/4");
    EXPECT_EQ(sound.played.size(), 2u);

    clickRow("Water");
    EXPECT_TRUE(h->find("Text", "2/3"));
    EXPECT_EQ(sound.played.size(), 2u);
    // No time has passed yet, so just the Pop of this completion has been added to the two earlier
    // sounds. Its Glass is still pending while the fourth click is made.
    clickRow("Water");
    EXPECT_EQ(sound.played.size(), 3u) << "the third completion reaches the target";
    clickRow("Water");
    EXPECT_TRUE(h->find("Text", "4/3"));
    world.advance(0.2);
    EXPECT_EQ(sound.played.size(), 4u) << "Pop and Glass once, nothing for the fourth";
}

// Opening the row asks for the keyboard and closing it gives the keyboard back, one for one. The
// two counters check that on the three ways out: Return, Escape and the button that opened it.
TEST_F(QuickPanelViewTest, TheQuickAddRowAddsAOneTimeTaskForTodayWithATrimmedTitle) {
    build();
    h->click(*buttonLabelled(QuickPanelText::addTip));
    settle();
    EXPECT_EQ(keyboardWishes, 1);
    ASSERT_TRUE(h->find("TextField"));
    EXPECT_TRUE(h->focused()) << "the field takes the focus once it exists";
    h->type("   ");
    settle();
    EXPECT_FALSE(h->get("Text", QuickPanelText::add).isEnabled());
    // Return has to make its own check for a blank title, since it does not go through the
    // disabled Add button.
    h->key(Key::returnKey);
    settle();
    EXPECT_TRUE(store.tasks.get().empty());
    EXPECT_TRUE(h->find("TextField")) << "a blank title leaves the row open";

    h->type(" Book the train ");
    // Typing alone must not give the keyboard back.
    EXPECT_EQ(keyboardReleases, 0);
    h->key(Key::returnKey);
    settle();
    EXPECT_EQ(keyboardReleases, 1) << "the row closed: the keyboard goes back";
    ASSERT_EQ(store.tasks.get().size(), 1u);
    EXPECT_EQ(store.tasks.get()[0].title, "Book the train");
    EXPECT_EQ(store.tasks.get()[0].recurrence, DailyTaskRecurrence::once);
    // The field leaves with an animation on the virtual clock, so 0.2 seconds pass before its
    // absence is checked. The keyboard was released earlier, without waiting for that.
    world.advance(0.2);
    h->settle();
    EXPECT_FALSE(h->find("TextField"));
    EXPECT_TRUE(h->find("Text", "Book the train"));

    // Escape empties and closes the row; opened again, the field is empty.
    h->click(*buttonLabelled(QuickPanelText::addTip));
    settle();
    h->type("Draft");
    h->key(Key::escape);
    world.advance(0.2);
    h->settle();
    EXPECT_FALSE(h->find("TextField"));
    EXPECT_EQ(keyboardReleases, 2);
    h->click(*buttonLabelled(QuickPanelText::addTip));
    settle();
    EXPECT_FALSE(h->find("Text", "Draft"));
    EXPECT_EQ(store.tasks.get().size(), 1u);
    // Three openings so far: the first, the one after the added task and the one after Escape.
    EXPECT_EQ(keyboardWishes, 3);
    h->click(*buttonLabelled(QuickPanelText::addTip));  // the toggle closes it
    settle();
    EXPECT_EQ(keyboardReleases, 3);
}

namespace {

// Runs the Settings row against the real controller and the fake hot keys. The fake is a member,
// so it is installed before the constructor's body calls start().
class ShortcutRowTest : public WorldTest {
protected:
    ShortcutRowTest() {
        // The bell is shared by the whole process and this one captures the fixture, so the
        // destructor has to put the ordinary beep back before the fixture is gone.
        DailyTasksShortcutSettingsRow::bell() = [this] { ++beeps; };
        controller.start();
        h = std::make_unique<Harness>(View(DailyTasksShortcutSettingsRow{}), Size{640, 120});
        h->root();
        settle();
    }
    void settle() {
        world.advance(0);
        h->settle();
    }
    // A key press as the desktop delivers it: to the application's key monitors first, then the window.
    void press(const KeyEvent& event) {
        // A key that a monitor takes does not reach the window as well. Sending it to both would
        // let the row's controls react to a combination being recorded.
        if (!KeyMonitor::dispatch(event)) h->key(event);
        settle();
    }
    void press(Key key, unsigned modifiers = 0) { press(KeyEvent::named(key, modifiers)); }
    void press(std::string character, unsigned modifiers = 0) { press(KeyEvent::character(std::move(character), modifiers)); }
    // Clicks the recorder by the name it shows, read afresh from the controller, so it also works
    // after the shortcut has changed. The name has to be on show at the time.
    void record() {
        h->click(h->byText(controller.shortcut.get().displayName()));
        settle();
    }
    bool recording() { return h->find("Text", DailyTasksShortcutSettingsRow::recordingText) != nullptr; }

    ~ShortcutRowTest() override { DailyTasksShortcutSettingsRow::bell() = [] { Application::beep(); }; }

    FakeHotKeys& hotKeys = FakeHotKeys::install();
    DailyTasksQuickPanelController& controller = DailyTasksQuickPanelController::shared();
    std::unique_ptr<Harness> h;
    int beeps = 0;
};

}  // namespace

// Recording ends on an accepted combination, on one that is taken and on Escape; an unsuitable one
// rings and keeps waiting. The blocks run in order, each starting from the shortcut the one before
// it left.
TEST_F(ShortcutRowTest, APressedCombinationBecomesTheShortcutAndOthersAreRefusedOrGiveUp) {
    EXPECT_TRUE(h->find("Text", DailyTasksShortcutSettingsRow::title));
    EXPECT_TRUE(h->find("Text", DailyTasksShortcutSettingsRow::detail));
    record();
    EXPECT_TRUE(recording());
    press("k", Modifier::shift);  // no command modifier: a beep, still waiting
    EXPECT_TRUE(recording());
    EXPECT_EQ(beeps, 1);
    // Control, Alt and Shift pressed on the way to a chord are recorded silently.
    for (auto [keysym, held] : {std::pair{0xffe3u, 0u}, {0xffe9u, Modifier::control}, {0xffe1u, Modifier::control | Modifier::alt}}) {
        // A modifier key has no character, so the event carries just its X keysym: left Control,
        // left Alt, then left Shift.
        KeyEvent modifier;
        modifier.nativeKeySym = keysym;
        // The modifiers already down before this press, not including the key itself: none for
        // Control, then Control for Alt, then both for Shift.
        modifier.modifiers = held;
        press(modifier);
    }
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(recording());
    // Escape gives up even with Control held, although Control would otherwise make it an
    // acceptable combination.
    press(Key::escape, Modifier::control);
    EXPECT_FALSE(recording());
    EXPECT_EQ(controller.shortcut.get(), DailyTasksShortcut{});

    record();
    press("t", Modifier::control | Modifier::alt);
    EXPECT_FALSE(recording());
    EXPECT_TRUE(h->find("Text", "Ctrl+Alt+T"));
    EXPECT_TRUE(hotKeys.isRegistered(17, modifier_flag::control | modifier_flag::option));

    record();
    // The keypad flag picks out a different key, code 83, instead of the 1 in the top row. It is
    // not a modifier and does not appear in the name.
    press("1", Modifier::control | Modifier::alt | Modifier::keypad);
    EXPECT_TRUE(h->find("Text", "Ctrl+Alt+Key 83"));

    // A combination another application holds: the message under the row, the old shortcut shown.
    hotKeys.taken.insert({0, modifier_flag::command});
    record();
    // Meta arrives as the command modifier and A is key code 0, the pair the fake refuses.
    press("a", Modifier::meta);
    EXPECT_TRUE(h->find("Text", DailyTasksQuickPanelController::takenMessage));
    EXPECT_TRUE(h->find("Text", "Ctrl+Alt+Key 83"));

    // The default is free here, so the reset succeeds and takes the message away with it.
    h->click(h->byText("Reset"));
    settle();
    EXPECT_TRUE(h->find("Text", "Ctrl+Alt+D"));
    EXPECT_FALSE(h->find("Text", DailyTasksQuickPanelController::takenMessage));
    // Still the single beep for Shift-K: a taken combination is reported in text and not rung for.
    EXPECT_EQ(beeps, 1);
}

TEST_F(ShortcutRowTest, PreviewStopsRecordingAndTogglesThePanel) {
    record();
    // Preview is clicked in the middle of a recording. The monitor must go with it, or keys typed
    // while the panel is up would still be captured.
    h->click(h->byText("Preview"));
    settle();
    EXPECT_FALSE(recording());
    EXPECT_TRUE(controller.isPresented());
    EXPECT_EQ(KeyMonitor::monitorCount(), 0u) << "the key monitor went with the recording";
    h->click(h->byText("Preview"));
    settle();
    EXPECT_FALSE(controller.isPresented());
}

TEST_F(ShortcutRowTest, LeavingThePageWhileRecordingStopsListeningToKeys) {
    record();
    EXPECT_EQ(KeyMonitor::monitorCount(), 1u);
    // Replacing the root removes the row with no Escape or click to end the recording, so its
    // removal alone has to take the monitor out.
    h->setRoot(EmptyView());
    settle();
    EXPECT_EQ(KeyMonitor::monitorCount(), 0u);
}

// The recorder listens only while the application is the active one: when another program takes the focus
// the recording ends, and a key still handed over after that (read before the news) is neither recorded
// nor rung for.
TEST_F(ShortcutRowTest, LosingTheFocusEndsRecordingAndNoLaterKeyIsRecorded) {
    Application::setActiveForTesting(true);
    record();
    ASSERT_TRUE(recording());
    Application::setActiveForTesting(false);
    // No settle() has run since the focus was lost, so the monitor is still installed. It takes
    // the key, hence true, but drops it. Control-C would have made a valid shortcut, and the plain
    // x after it would have rung the bell, so the two together check both effects.
    EXPECT_TRUE(KeyMonitor::dispatch(KeyEvent::character("c", Modifier::control)));
    press("x");
    settle();
    EXPECT_FALSE(recording());
    EXPECT_EQ(KeyMonitor::monitorCount(), 0u);
    EXPECT_EQ(controller.shortcut.get(), DailyTasksShortcut{});
    EXPECT_EQ(beeps, 0);

    // Back in the application, a click records again.
    Application::setActiveForTesting(true);
    record();
    press("t", Modifier::control | Modifier::alt);
    EXPECT_TRUE(h->find("Text", "Ctrl+Alt+T"));
    // The active flag belongs to the application and outlives this test, so it is lowered again.
    Application::setActiveForTesting(false);
}
