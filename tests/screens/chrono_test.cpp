// Chrono mode: the stopwatch's and the countdown's faces, the length editor and their controls.

#include "screens/chrono/countdown.h"
#include "screens/chrono/stopwatch.h"

#include "screens_test_support.h"

using namespace morvane;

// Seconds are cut off, never rounded: 3599 is still 59 min. Below one minute there is a dash, and
// from an hour on the minutes stay even when they are zero, so 3600 reads "1h 0min" and 3725, with
// 5 seconds over, "1h 2min".
TEST(StopwatchTest, TheFocusLineCountsWholeMinutes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "—"}, {59, "—"}, {60, "1 min focus"}, {3599, "59 min focus"}, {3600, "1h 0min focus"},
        {3725, "1h 2min focus"}, {8100, "2h 15min focus"},
    };
    for (auto [seconds, line] : cases) EXPECT_EQ(stopwatchFocusLine(seconds), line) << seconds;
}

// Unlike the focus line, the goal drops zero minutes after whole hours: 7200 is "2h", while 5400
// keeps its 30min. Less than a minute gives "0min" and no dash.
TEST(CountdownTest, TheGoalLineNamesTheSetLength) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {3600, "1h goal"}, {5400, "1h 30min goal"}, {7200, "2h goal"}, {1500, "25min goal"}, {30, "0min goal"},
    };
    for (auto [seconds, line] : cases) EXPECT_EQ(countdownGoalLine(seconds), line) << seconds;
    EXPECT_EQ(countdownDigits(5), "05");
}

class ChronoTest : public test::ScreensTest {
protected:
    // Tests begin on the countdown's face; the stopwatch test clears the second flag to get the
    // other one.
    void SetUp() override {
        engine().isStopwatchMode = true;
        engine().isChronoCountdownMode = true;
    }
};

TEST_F(ChronoTest, TheStopwatchRingAndControlsFollowItsClock) {
    engine().isChronoCountdownMode = false;
    engine().stopwatchElapsed = 3725;
    auto face = stopwatchRingFace(engine(), 384);
    EXPECT_EQ(face.time, "01:02:05");
    EXPECT_EQ(face.focusLine, "1H 2MIN FOCUS");
    // The ring goes round once an hour: 3725 seconds are one full turn and 125 seconds of the
    // next.
    EXPECT_DOUBLE_EQ(face.head, 125.0 / 3600);
    EXPECT_DOUBLE_EQ(face.timeFontSize, 60);

    // Button 0 resets and button 1 plays or pauses. Starting first shows that a reset also stops a
    // running clock and doesn't just set it to zero.
    engine().toggleStopwatch();
    auto buttons = stopwatchControls(engine());
    EXPECT_EQ(buttons[1].label, "Pause stopwatch");
    buttons[0].action();  // reset while running
    EXPECT_FALSE(engine().stopwatchRunning);
    EXPECT_EQ(stopwatchRingFace(engine(), 384).focusLine, "—");
    EXPECT_EQ(stopwatchControls(engine())[1].symbol, "play.fill");
}

TEST_F(ChronoTest, TheSubToggleLocksDuringAHardcoreCountdown) {
    useHardcore(true);
    EXPECT_FALSE(chronoSubToggleOptions(engine())[0].option.isDimmed);  // no countdown runs: free
    engine().toggleCountdown();
    auto options = chronoSubToggleOptions(engine());
    EXPECT_EQ(options[0].option.label, "Stopwatch ↑");
    EXPECT_TRUE(options[0].option.isDimmed);
    EXPECT_FALSE(options[1].option.isDimmed);
    // False asks for the stopwatch's face. The dimmed option is no mere look: the selection itself
    // is refused and the countdown stays.
    selectChronoFace(engine(), false);
    EXPECT_TRUE(engine().isChronoCountdownMode);
}

TEST_F(ChronoTest, TheEditorSendsEveryEditAndNeverAZeroLength) {
    CountdownEditor editor;
    // The editor holds its own hours and minutes and takes them from the engine here; 3600 seconds
    // become 1 and 0.
    editor.syncPicker(engine());
    EXPECT_EQ(editor.hours(), 1);
    EXPECT_EQ(editor.minutes(), 0);
    EXPECT_EQ(countdownRingFace(engine(), 384).goalLine, "1H GOAL");
    EXPECT_TRUE(countdownRingFace(engine(), 384).editable);

    editor.setHours(0, engine());  // 0 h 0 min on the way: nothing sent
    EXPECT_EQ(engine().countdownDuration.get(), 3600);
    // The engine still holds 3600 while the editor shows zero, so an enabled button would start a
    // length the user no longer sees.
    EXPECT_FALSE(countdownControls(engine(), editor).buttons[1].enabled);  // play would start 1 h
    editor.setMinutes(45, engine());
    EXPECT_EQ(engine().countdownDuration.get(), 2700);
    // Two edits were made but one call arrived, the one for 45 minutes or 2700 seconds.
    EXPECT_EQ(engine().calls["setCountdownDuration"], 1);
    EXPECT_TRUE(countdownControls(engine(), editor).buttons[1].enabled);
    EXPECT_EQ(countdownRingFace(engine(), 384).goalLine, "45MIN GOAL");

    countdownControls(engine(), editor).buttons[1].action();
    auto face = countdownRingFace(engine(), 384);
    EXPECT_FALSE(face.editable);
    EXPECT_EQ(face.time, "00:45:00");
    EXPECT_EQ(countdownControls(engine(), editor).buttons[1].label, "Pause countdown");
}

TEST_F(ChronoTest, ACountdownEndsDoneAndRestartsIntoTheEditor) {
    CountdownEditor editor;
    engine().setCountdownDuration(120);
    editor.syncPicker(engine());
    engine().toggleCountdown();
    // Two seconds past the set 120, so the end has surely been handled.
    world.advance(122);
    auto face = countdownRingFace(engine(), 384);
    EXPECT_TRUE(face.isDone);
    EXPECT_EQ(face.time, "Done!");
    EXPECT_DOUBLE_EQ(face.head, 1);
    // The middle of the row keeps its place but changes its meaning: after the end it calls
    // resetCountdown and starts nothing, which brings the editor back.
    auto play = countdownControls(engine(), editor).buttons[1];
    EXPECT_EQ(play.symbol, "arrow.counterclockwise");
    EXPECT_EQ(play.label, "Restart countdown");
    play.action();
    EXPECT_EQ(engine().calls["resetCountdown"], 1);
    EXPECT_FALSE(engine().countdownRunning);
    EXPECT_TRUE(countdownRingFace(engine(), 384).editable);
}

TEST_F(ChronoTest, AHardcoreCountdownHidesItsButtons) {
    useHardcore(true);
    CountdownEditor editor;
    EXPECT_FALSE(countdownControls(engine(), editor).locked);  // not running: buttons work
    engine().toggleCountdown();
    EXPECT_TRUE(countdownControls(engine(), editor).locked);
    // The running countdown keeps the hardcore it started with: switching it off meanwhile changes nothing.
    useHardcore(false);
    EXPECT_TRUE(countdownControls(engine(), editor).locked);
    // Running the countdown to its end is what lifts the lock, two seconds beyond the time left.
    world.advance(static_cast<double>(engine().countdownRemaining.get()) + 2);
    EXPECT_FALSE(engine().countdownRunning);
    EXPECT_FALSE(countdownControls(engine(), editor).locked);
}
