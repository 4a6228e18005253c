// The chrono modes: the stopwatch and the countdown, their texts, saves and hardcore rules.

#include "timer_test_support.h"

using namespace morvane;
using namespace morvane::test;

// Runs the stopwatch and the countdown second by second on a clock moved by hand, and checks their
// texts, when they save, how a countdown completes and what hardcore forbids. Saves are watched in
// two ways: the fixture's list counts them, and the stored keys show what was written. The
// stopwatch, the countdown and the Pomodoro phase share one session flag, which stays on while one
// of them still runs. Setting a countdown's length also fills its remaining time, so it comes
// before the start.
TEST_F(TimerTest, ChronoTexts) {
    timer().stopwatchElapsed = 3725;
    EXPECT_EQ(timer().stopwatchString(), "01:02:05");
    // 100 hours: the hour field grows to three digits instead of wrapping or being cut at 99.
    timer().stopwatchElapsed = 360000;
    EXPECT_EQ(timer().stopwatchString(), "100:00:00");
    timer().stopwatchElapsed = 5400;
    EXPECT_DOUBLE_EQ(timer().stopwatchProgress(), 0.5);
    timer().countdownRemaining = 59;
    EXPECT_EQ(timer().countdownString(), "00:00:59");
    // A zero length must give a plain 0; dividing by it could give NaN, which would fail this
    // comparison.
    timer().setCountdownDuration(0);
    EXPECT_DOUBLE_EQ(timer().countdownProgress(), 0);
}

TEST_F(TimerTest, ARunningStopwatchSavesEveryWholeMinuteOnly) {
    timer().isStopwatchMode = true;
    timer().startStopwatch();
    EXPECT_TRUE(timer().isSessionActive);
    EXPECT_TRUE(timer().isChronoActive());
    std::vector<std::int64_t> savedCounts;
    // Each 59 second step stops just short of a minute and the next second completes it. A save at
    // the wrong moment would put another count, such as 59, in the list.
    for (auto at : {59.0, 1.0, 59.0, 1.0, 59.0, 1.0}) {
        auto before = saves.size();
        world.advance(at);
        if (saves.size() != before) savedCounts.push_back(timer().stopwatchElapsed);
    }
    EXPECT_EQ(savedCounts, (std::vector<std::int64_t>{60, 120, 180}));
    EXPECT_EQ(saves.size(), 4u);  // the start and three minutes
    EXPECT_EQ(prefs().integer(TimerService::Keys::stopwatchElapsed), 180);
    EXPECT_EQ(prefs().number(TimerService::Keys::stopwatchSavedAt), world.loop().now().toUnix());

    timer().pauseStopwatch();
    EXPECT_FALSE(timer().isSessionActive);
    world.advance(10);
    EXPECT_EQ(timer().stopwatchElapsed, 180);
    timer().resetStopwatch();
    EXPECT_EQ(timer().stopwatchElapsed, 0);
    // Pausing and resetting save once each, on top of the four so far.
    EXPECT_EQ(saves.size(), 6u);
}

TEST_F(TimerTest, ACountdownSavesAtWholeMinutesAndCompletesWithHero) {
    timer().setCountdownDuration(90);
    // Drops whatever setting the length saved, so the count below begins with the start.
    saves.clear();
    timer().startCountdown();
    EXPECT_DOUBLE_EQ(timer().countdownProgress(), 1);
    std::vector<std::int64_t> savedLeft;
    // Subscribed after the start, so it misses that save: three values here against four saves in
    // all.
    auto watch = prefs().didChange().subscribe([&](const std::string& key) {
        if (key == TimerService::Keys::savedAt) savedLeft.push_back(timer().countdownRemaining);
    });
    world.advance(90);
    EXPECT_EQ(timer().countdownRemaining, 0);
    EXPECT_TRUE(timer().countdownRunning);
    EXPECT_FALSE(timer().isChronoActive());  // running with nothing left
    EXPECT_DOUBLE_EQ(timer().countdownProgress(), 0);
    EXPECT_TRUE(sound->played.empty());
    world.advance(1);  // the tick after reaching 0 completes it
    EXPECT_FALSE(timer().countdownRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_EQ(sound->played, std::vector<std::string>{"Hero"});
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_EQ(habitTotal(), 0);
    // 60 is left after 30 seconds and 0 after 90; the second 0 is the save made on completion, one
    // tick later.
    EXPECT_EQ(savedLeft, (std::vector<std::int64_t>{60, 0, 0}));
    EXPECT_EQ(saves.size(), 4u);  // with the start

    timer().startCountdown();  // nothing left: refused
    EXPECT_FALSE(timer().countdownRunning);
    // Refills from the set length, which the completed run left at 90.
    timer().resetCountdown();
    EXPECT_EQ(timer().countdownRemaining, 90);
}

TEST_F(TimerTest, AHardcoreCountdownCannotBePausedOrResetWhileItRuns) {
    timer().setCountdownDuration(600);
    timer().startCountdown();
    world.advance(100);
    // A changed copy takes effect only through useSettings, here with the countdown already
    // running and 500 seconds left.
    auto s = timer().settings.get();
    s.isHardcore = true;
    useSettings(s);
    timer().pauseCountdown();
    timer().resetCountdown();
    timer().toggleCountdown();
    EXPECT_TRUE(timer().countdownRunning);
    EXPECT_EQ(timer().countdownRemaining, 500);

    // Stopped before hardcore came on, it can still be refilled.
    s.isHardcore = false;
    // Hardcore has to be off for the pause to work; it is then turned on again over a stopped
    // countdown.
    useSettings(s);
    timer().pauseCountdown();
    s.isHardcore = true;
    useSettings(s);
    timer().resetCountdown();
    EXPECT_EQ(timer().countdownRemaining, 600);
    // The stopwatch is never held.
    timer().startStopwatch();
    // Hardcore is still on here, yet the pause goes through.
    timer().pauseStopwatch();
    EXPECT_FALSE(timer().stopwatchRunning);
}

TEST_F(TimerTest, TheCountdownLengthCannotChangeWhileItRuns) {
    timer().setCountdownDuration(300);
    timer().startCountdown();
    // Cleared after the start so that the empty list proves the refused change saved nothing.
    saves.clear();
    timer().setCountdownDuration(60);
    EXPECT_EQ(timer().countdownDuration, 300);
    EXPECT_EQ(timer().countdownRemaining, 300);
    EXPECT_TRUE(saves.empty());
}

TEST_F(TimerTest, EachClockKeepsTheSessionWhileAnotherStops) {
    useSettings(softBlock());
    timer().start(false);
    // Starting the Pomodoro sets the stopwatch going too, as the end of this test shows; pausing
    // it leaves the phase counting, 1500 - 5 = 1495.
    timer().pauseStopwatch();
    EXPECT_TRUE(timer().isSessionActive);  // the Pomodoro phase still runs
    world.advance(5);
    EXPECT_EQ(timer().stopwatchElapsed, 0);
    EXPECT_EQ(timer().timeRemaining, 1495);

    timer().startCountdown();
    timer().pause();
    EXPECT_TRUE(timer().isSessionActive);
    // The countdown was the last clock running, the phase and the stopwatch being stopped already,
    // so this pause ends the session.
    timer().pauseCountdown();
    EXPECT_FALSE(timer().isSessionActive);

    // The stopwatch runs alongside the next start and counts whatever the mode shown.
    timer().start(false);
    world.advance(30);
    EXPECT_EQ(timer().stopwatchElapsed, 30);
}
