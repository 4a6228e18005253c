// Following a session started on another device: adopt(_:position:) and quiet().

#include "timer_test_support.h"

#include <limits>

using namespace morvane;
using namespace morvane::test;

namespace {
// Checks how the timer takes over a session described by a plan and a position, and how it falls
// silent again. Each test builds a position with this helper and hands it to adopt(), which shows
// a Pomodoro plan on the phase page, and a single or stopwatch plan on the chrono page. The checks
// cover rounding, the saved state, limits on odd numbers and the precedence of a scheduled block.
TimerPosition at(SharedSession::Phase phase, std::int64_t completed, double remaining, bool running) {
    return TimerPosition{phase, completed, remaining, running};
}
const auto kPomodoro = SharedSession::Plan::pomodoro(1500, 300, 900, 4);
}  // namespace

TEST_F(TimerTest, AdoptingAPomodoroPositionRunsItWithoutTheGate) {
    // A fraction of a second is rounded up, so 61.2 becomes 62.
    timer().adopt(kPomodoro, at(SharedSession::Phase::shortBreak, 2, 61.2, true));
    EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak);
    EXPECT_EQ(timer().timeRemaining, 62);
    EXPECT_EQ(timer().focusSessionsInBlock, 2);
    EXPECT_TRUE(timer().isRunning);
    EXPECT_TRUE(timer().isSessionActive);
    EXPECT_FALSE(timer().isStopwatchMode);
    EXPECT_FALSE(coordinator().isGateShowing());

    // A focus phase is taken over without a lane too, and continues under the local settings afterwards.
    timer().adopt(kPomodoro, at(SharedSession::Phase::focus, 3, 10, true));
    EXPECT_TRUE(timer().isRunning);
    EXPECT_FALSE(coordinator().isGateShowing());
    // Three sessions were complete, so the focus phase that ends here is the fourth and earns the
    // long break of 900 seconds.
    finishPhase();
    EXPECT_EQ(timer().currentSessionType, SessionType::longBreak);
    EXPECT_EQ(timer().timeRemaining, 900);
    EXPECT_EQ(timer().focusSessionsInBlock, 4);
}

TEST_F(TimerTest, AdoptingAStoppedCountdown) {
    saves.clear();
    // Rounding up turns 0.2 into 1, so a countdown with time left never shows zero.
    timer().adopt(SharedSession::Plan::single(1500), at(SharedSession::Phase::focus, 0, 0.2, false));
    EXPECT_TRUE(timer().isStopwatchMode);
    EXPECT_TRUE(timer().isChronoCountdownMode);
    EXPECT_EQ(timer().countdownDuration, 1500);
    EXPECT_EQ(timer().countdownRemaining, 1);
    EXPECT_FALSE(timer().countdownRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(prefs().integer(TimerService::Keys::countdownRemaining), 1);
}

TEST_F(TimerTest, AdoptingARunningStopwatch) {
    useSettings(softBlock());
    timer().start(false);  // a local phase is halted by the adoption
    // Elapsed time is rounded up as well: 125.5 becomes 126, and four ticks later the stopwatch
    // shows 130.
    timer().adopt(SharedSession::Plan::stopwatch(), at(SharedSession::Phase::focus, 0, 125.5, true));
    EXPECT_TRUE(timer().isStopwatchMode);
    EXPECT_FALSE(timer().isChronoCountdownMode);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_EQ(timer().stopwatchElapsed, 126);
    EXPECT_TRUE(timer().stopwatchRunning);
    world.advance(4);
    EXPECT_EQ(timer().stopwatchElapsed, 130);
    EXPECT_EQ(timer().timeRemaining, 1500);  // the halted phase keeps its time
}

TEST_F(TimerTest, AScheduledBlockWinsOverASharedSession) {
    auto now = world.loop().now();
    timer().startScheduledBlock(Uuid::random(), "Mission", now, now + 3600, ScheduleProtectionMode::soft, "", {}, {},
                                ScheduleRhythm::continuous, true);
    // Drops the save made by the block's start, so that an empty list proves that neither adopt()
    // nor quiet() wrote anything.
    saves.clear();
    timer().adopt(SharedSession::Plan::stopwatch(), at(SharedSession::Phase::focus, 0, 50, true));
    timer().quiet();
    EXPECT_TRUE(timer().isScheduledSessionActive);
    EXPECT_FALSE(timer().isStopwatchMode);
    EXPECT_EQ(timer().stopwatchElapsed, 0);
    EXPECT_TRUE(saves.empty());
}

TEST_F(TimerTest, QuietingLeavesAFreshTimerInTheSameMode) {
    timer().adopt(SharedSession::Plan::single(900), at(SharedSession::Phase::focus, 0, 600, true));
    world.advance(30);
    // The lane and the HUD are put in place only so that quiet() has something to remove.
    chooseLane();
    coordinator().showHUD();
    timer().quiet();
    EXPECT_FALSE(timer().countdownRunning);
    EXPECT_FALSE(timer().isSessionActive);
    // About 570 seconds were left, but quieting refills the countdown to its full 900.
    EXPECT_EQ(timer().countdownRemaining, 900);
    EXPECT_TRUE(timer().isStopwatchMode);  // the page stays where it was
    EXPECT_TRUE(timer().isChronoCountdownMode);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_FALSE(hasLane());
    EXPECT_FALSE(coordinator().hasHUD());
    // Quieting is not the end of a phase, so it announces nothing.
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_TRUE(sound->played.empty());
    EXPECT_EQ(world.loop().timerCount(), 0u);
}

TEST_F(TimerTest, NumbersFromAnotherDeviceCannotUpsetTheTimer) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    useSettings(softBlock());
    timer().start(false);

    // Not numbers: the position is not taken and the local phase goes on.
    timer().adopt(kPomodoro, at(SharedSession::Phase::focus, 0, nan, true));
    timer().adopt(SharedSession::Plan::single(inf), at(SharedSession::Phase::focus, 0, 30, true));
    timer().adopt(SharedSession::Plan::stopwatch(), at(SharedSession::Phase::focus, 0, -inf, true));
    // One bad value in each place was tried: the time left, the plan's length and the elapsed
    // time. All three calls must leave the running phase as it was.
    EXPECT_TRUE(timer().isRunning);
    EXPECT_FALSE(timer().isStopwatchMode);

    // Out of range: held to a phase of one second to one day, and a count that cannot overflow.
    timer().adopt(SharedSession::Plan::single(1e300), at(SharedSession::Phase::focus, 0, -5, false));
    // The length of 1e300 is cut to 86400 seconds, and the -5 left is raised to 1.
    EXPECT_EQ(timer().countdownDuration, 86400);
    EXPECT_EQ(timer().countdownRemaining, 1);
    timer().adopt(kPomodoro, at(SharedSession::Phase::done, std::numeric_limits<std::int64_t>::max(), 1e18, true));
    // A position in the done phase is taken as focus, and its 1e18 seconds are cut to one day.
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_EQ(timer().timeRemaining, 86400);
    timer().skipSession();
    // The count already stands at the largest 64-bit value, where adding one would be signed
    // overflow, undefined in C++. It has to stay there after the skip.
    EXPECT_EQ(timer().focusSessionsInBlock, std::numeric_limits<std::int64_t>::max());
    timer().adopt(SharedSession::Plan::stopwatch(), at(SharedSession::Phase::focus, 0, 1e300, false));
    // 1e300 does not fit any integer type, so it must be limited before conversion. The test asks
    // only for a positive result and does not pin the limit.
    EXPECT_GT(timer().stopwatchElapsed, 0);
    timer().adopt(SharedSession::Plan::stopwatch(), at(SharedSession::Phase::focus, 0, -10, false));
    // A stopwatch may stand at zero, so a negative time becomes 0 here, while a countdown's floor
    // is 1.
    EXPECT_EQ(timer().stopwatchElapsed, 0);
}
