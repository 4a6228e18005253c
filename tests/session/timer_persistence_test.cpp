// The saved state: what is written and when, and the launch restore with the time that passed subtracted.

#include "timer_test_support.h"

#include "platform/calendar.h"
#include "syncdoc/kept_sync_document.h"

#include <functional>
#include <limits>
#include <set>

using namespace morvane;
using namespace morvane::test;
using Keys = TimerService::Keys;

namespace {
// Walks the full key list and keeps the keys that are present, whatever their values. An empty
// result therefore means that nothing of the timer has been stored. The set lets a test compare
// without regard to order.
std::set<std::string> timerKeys(Preferences& prefs) {
    std::set<std::string> out;
    for (auto* key : Keys::all)
        if (prefs.contains(key)) out.insert(key);
    return out;
}
}  // namespace

TEST_F(TimerTest, ASaveWritesEachClockWithTheMomentItWasTrue) {
    // With these settings start(false) runs at once without a lane, so no gate stands between the
    // call and the save.
    useSettings(softBlock());
    // Setting this field does not save by itself; it goes in before start so that the save made
    // there carries it.
    timer().emergencyPassUsedAt = world.loop().now() - 86400 * 10;
    timer().start(false);
    std::set<std::string> all(std::begin(Keys::all), std::end(Keys::all));
    // Not yet: the countdown's moment (it does not run) and the block's id and end (none runs).
    std::set<std::string> expected = all;
    for (auto* key : {Keys::countdownSavedAt, Keys::scheduledID, Keys::scheduledEnd}) expected.erase(key);
    EXPECT_EQ(timerKeys(prefs()), expected);
    EXPECT_EQ(prefs().integer(Keys::timeRemaining), 1500);
    EXPECT_EQ(prefs().string(Keys::sessionType), "focus");
    EXPECT_EQ(prefs().boolean(Keys::isRunning), true);
    EXPECT_EQ(prefs().boolean(Keys::isSessionActive), true);
    // Nothing here starts the stopwatch explicitly: starting a phase runs it too, and its flag is
    // stored with the phase.
    EXPECT_EQ(prefs().boolean(Keys::stopwatchRunning), true);
    // Exact equality of the two numbers works because the test does not advance the clock between
    // the start and this check.
    EXPECT_EQ(prefs().number(Keys::savedAt), world.loop().now().toUnix());
    EXPECT_EQ(prefs().number(Keys::emergencyPassUsedAt), (world.loop().now() - 86400 * 10).toUnix());

    // Ending the focus phase saves on its own: the stored type moves on to the break and the count
    // goes from 0 to 1, with no saveState call here.
    finishPhase();
    EXPECT_EQ(prefs().string(Keys::sessionType), "shortBreak");
    EXPECT_EQ(prefs().integer(Keys::completedSessions), 1);
}

TEST_F(TimerTest, OnlyTheListedMomentsSave) {
    struct Case {
        const char* what;
        std::function<void(TimerService&)> act;
        bool saves;
    };
    // The rows marked false change values in memory only, so those values reach the store with the
    // next saving act. No lane is chosen here, so start(false) stops at the gate and saves
    // nothing, while start(true) saves from the same state.
    const Case cases[] = {
        {"switching the phase", [](TimerService& t) { t.switchSession(SessionType::longBreak); }, false},
        {"new settings", [](TimerService& t) { t.settings.mutate([](auto& s) { s.focusDuration = 40; }); }, false},
        {"hard mode", [](TimerService& t) { t.setScheduledHardModeActive(true); }, false},
        {"the pass date from another device", [](TimerService& t) { t.emergencyPassUsedAt = Date(1e9); }, false},
        {"the mode switches", [](TimerService& t) { t.isStopwatchMode = true; t.isChronoCountdownMode = true; }, false},
        {"the raised gate", [](TimerService& t) { t.start(false); }, false},
        {"a countdown start with nothing left", [](TimerService& t) { t.countdownRemaining = 0; t.startCountdown(); }, false},
        {"start", [](TimerService& t) { t.start(true); }, true},
        {"pause", [](TimerService& t) { t.pause(); }, true},
        {"reset", [](TimerService& t) { t.reset(); }, true},
        {"stopwatch start", [](TimerService& t) { t.startStopwatch(); }, true},
        {"countdown length", [](TimerService& t) { t.setCountdownDuration(120); }, true},
        {"quiet", [](TimerService& t) { t.quiet(); }, true},
    };
    for (auto& c : cases) {
        freshStart();
        // Brings the engine up before the act, so the act meets one that has already read its
        // stored state.
        timer();
        c.act(timer());
        // Only whether a save happened is compared, not how many, so an act may save more than
        // once.
        EXPECT_EQ(!saves.empty(), c.saves) << c.what;
    }
}

TEST_F(TimerTest, AFirstLaunchStartsFromTheInitialValues) {
    auto& t = timer();
    EXPECT_FALSE(t.isRunning);
    EXPECT_FALSE(t.isSessionActive);
    EXPECT_EQ(t.currentSessionType, SessionType::focus);
    EXPECT_EQ(t.timeRemaining, 1500);
    EXPECT_EQ(t.countdownDuration, 3600);
    EXPECT_EQ(t.countdownRemaining, 3600);
    EXPECT_FALSE(t.isAboutToResume);
    // With nothing stored there is nothing to resume, so no delayed start may be waiting on the
    // loop.
    EXPECT_EQ(world.loop().timerCount(), 0u);
    // Bringing up the engine must not write: the store stays without timer keys until something
    // saves.
    EXPECT_TRUE(timerKeys(prefs()).empty());
}

TEST_F(TimerTest, ARunningPhaseResumesWithTheTimeThatPassedSubtracted) {
    chooseLane();
    timer().start(false);
    relaunch(600);
    // 1500 seconds less the 600 spent closed leaves 900. The stopwatch, started along with the
    // phase at 0, gains the same 600.
    EXPECT_EQ(timer().timeRemaining, 900);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_TRUE(timer().isSessionActive);  // about to resume
    EXPECT_TRUE(timer().isAboutToResume);
    EXPECT_EQ(timer().stopwatchElapsed, 600);
    // The resume is delayed, not immediate. At 0.29 seconds it is still pending; 0.02 more makes
    // 0.31, and by then it has happened.
    world.advance(0.29);
    EXPECT_TRUE(timer().isAboutToResume);
    EXPECT_FALSE(timer().isRunning);
    world.advance(0.02);
    EXPECT_FALSE(timer().isAboutToResume);
    EXPECT_TRUE(timer().isRunning);
    EXPECT_TRUE(timer().stopwatchRunning);
    EXPECT_FALSE(coordinator().isGateShowing());  // the lane was kept
}

TEST_F(TimerTest, APhaseThatRanOutWhileClosedIsRefilledAndLeftStopped) {
    useSettings(softBlock());
    timer().start(false);
    // 1600 seconds closed is 100 more than the phase had left, so it ended with nobody there to
    // see it.
    relaunch(1600);
    // Five seconds is well past the resume delay, so a start that was wrongly scheduled would show
    // in the checks below.
    world.advance(5);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    // A phase that ran out while closed is not credited: no session counted, nothing added to the
    // habit and no notification posted.
    EXPECT_EQ(timer().completedSessions, 0);
    EXPECT_EQ(habitTotal(), 0);
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_FALSE(timer().stopwatchRunning);
    // The stored flag is cleared as well, so a later launch does not find a stopwatch that still
    // seems to run.
    EXPECT_EQ(prefs().boolean(Keys::stopwatchRunning), false);
}

TEST_F(TimerTest, APausedPhaseKeepsItsTimeAndIsNotActive) {
    useSettings(softBlock());
    timer().start(false);
    world.advance(1200);
    timer().pause();
    // The flag stored by an older version that kept paused sessions active.
    prefs().set(Keys::isSessionActive, true);
    // 1200 of 1500 seconds were used, so 300 remain. The 10000 seconds closed are not subtracted,
    // because a paused clock does not run.
    relaunch(10000);
    world.advance(1);
    EXPECT_EQ(timer().timeRemaining, 300);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
}

TEST_F(TimerTest, NothingLeftToRunAfterARelaunchMeansNoActiveSession) {
    // A countdown that ran out while the application was closed, with the session stored as active.
    timer().isStopwatchMode = true;
    timer().isChronoCountdownMode = true;
    timer().setCountdownDuration(30);
    timer().startCountdown();
    // The 30 second countdown is outlived by 70 seconds. It goes back to its full length and stays
    // stopped, as a phase that ran out does.
    relaunch(100);
    EXPECT_EQ(timer().countdownRemaining, 30);
    EXPECT_FALSE(timer().countdownRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_FALSE(timer().isAboutToResume);
    world.advance(1);
    EXPECT_FALSE(timer().countdownRunning);
}

TEST_F(TimerTest, AScheduledBlockIsNotCarriedOver) {
    chooseLane();
    timer().emergencyPassUsedAt = world.loop().now() - 86400 * 8;
    auto now = world.loop().now();
    // The block lasts an hour and the relaunch comes after a minute, so it is dropped with most of
    // its time still ahead, not because it has ended.
    timer().startScheduledBlock(Uuid::random(), "Deep", now, now + 3600, ScheduleProtectionMode::vesk, "Deep Work", {},
                                {}, ScheduleRhythm::pomodoro, true);
    relaunch(60);
    FocusPresetStore::shared();  // loaded before the engine, as at launch
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_FALSE(timer().isScheduledSessionActive);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(prefs().boolean(Keys::scheduledActive), false);
    EXPECT_EQ(prefs().boolean(Keys::isRunning), false);
    EXPECT_FALSE(prefs().contains(Keys::scheduledID));
    EXPECT_FALSE(prefs().contains(Keys::scheduledEnd));
    // The lane goes with the block, both in the store and in memory, even though one was chosen
    // before the block started.
    EXPECT_FALSE(prefs().contains(FocusPresetStore::activeContextKey));
    EXPECT_FALSE(hasLane());
    // Clearing the block must leave the pass date alone, or a relaunch would give the pass back
    // early.
    EXPECT_EQ(timer().emergencyPassUsedAt.get(), now - 86400 * 8);
    // No delayed resume may be pending, since it would start a phase the user never asked for.
    EXPECT_EQ(world.loop().timerCount(), 0u);
}

TEST_F(TimerTest, AKeptSharedDocumentLeavesThePomodoroPositionToTheSyncHub) {
    useSettings(softBlock());
    timer().emergencyPassUsedAt = world.loop().now() - 86400 * 8;
    timer().start(false);
    finishPhase();
    // The saved position is now a running break with one session done, so each value that falls
    // back to its initial one below is a visible change.
    timer().start(false);
    timer().isChronoCountdownMode = true;
    timer().setCountdownDuration(1200);
    world.advance(100);
    timer().saveState();
    // An empty object is enough: what counts here is that a document is kept, not what it holds.
    prefs().set(KeptSyncDocument::key, bytesOf("{}"));
    relaunch(50);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    // The phase, its time and the place in the block return to their initial values instead of the
    // saved break. The sessions done, the countdown and the pass date still come from the store.
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(timer().focusSessionsInBlock, 0);
    EXPECT_EQ(timer().completedSessions, 1);
    EXPECT_TRUE(timer().isChronoCountdownMode);
    EXPECT_EQ(timer().countdownDuration, 1200);
    EXPECT_EQ(timer().countdownRemaining, 1200);
    EXPECT_EQ(timer().stopwatchElapsed, 0);
    EXPECT_TRUE(timer().emergencyPassUsedAt.get().has_value());
    // Waits out the resume delay to show that the saved running flag does not start the phase
    // after all.
    world.advance(1);
    EXPECT_FALSE(timer().isRunning);
}

TEST_F(TimerTest, TheStopwatchCatchesUpAndResumesOnlyInChronoMode) {
    for (bool chrono : {true, false}) {
        freshStart();
        useSettings(softBlock());
        timer().isStopwatchMode = chrono;
        // The start continues from this value instead of zero, which gives the 125 + 10 = 135
        // expected after the relaunch.
        timer().stopwatchElapsed = 125;
        timer().startStopwatch();
        relaunch(10);
        // The time closed is added in both modes; the mode decides only whether the stopwatch goes
        // on running.
        EXPECT_EQ(timer().stopwatchElapsed, 135) << chrono;
        world.advance(0.31);
        EXPECT_EQ(timer().stopwatchRunning.get(), chrono);
        EXPECT_EQ(timer().isSessionActive.get(), chrono);
        // Outside chrono mode the stored flag is turned off too, so the next launch does not add
        // time to a stopped stopwatch.
        EXPECT_EQ(prefs().boolean(Keys::stopwatchRunning), chrono);
    }
}

TEST_F(TimerTest, ACountdownResumesWithItsTimeLeft) {
    // Neither mode switch is set here: unlike the stopwatch, a running countdown resumes without
    // them.
    timer().setCountdownDuration(600);
    timer().startCountdown();
    relaunch(100);
    EXPECT_EQ(timer().countdownRemaining, 500);
    EXPECT_TRUE(timer().isAboutToResume);
    world.advance(0.31);
    EXPECT_TRUE(timer().countdownRunning);
    EXPECT_TRUE(timer().isSessionActive);
    // Once resumed it counts on from the corrected value: 600 - 100 = 500, then ten ticks to 490.
    world.advance(10);
    EXPECT_EQ(timer().countdownRemaining, 490);
}

TEST_F(TimerTest, InVeskModeAResumedFocusPhaseWithoutALaneWaitsAtTheGate) {
    chooseLane();
    timer().start(false);
    // Drops the chosen lane while the phase is saved as running, so the resume meets the same
    // condition as a fresh start without a lane.
    FocusPresetStore::shared().clearActiveContext();
    relaunch(60);
    // The restore happens when the engine is first asked for. Without this call no resume would be
    // waiting when the clock advances.
    timer();
    world.advance(0.31);
    EXPECT_TRUE(coordinator().isGateShowing());
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);  // nothing runs behind the gate
    // The 60 seconds closed are subtracted although the gate holds the phase: 1500 - 60 = 1440.
    EXPECT_EQ(timer().timeRemaining, 1440);
}

TEST_F(TimerTest, AClockSetBackwardsCountsAsNoTimePassed) {
    useSettings(softBlock());
    timer().isStopwatchMode = true;
    timer().isChronoCountdownMode = true;
    timer().setCountdownDuration(600);
    timer().startCountdown();
    timer().start(false);
    world.advance(100);
    // Stores the clocks as they stand after 100 seconds, together with a moment that the wall
    // clock is then moved behind.
    timer().saveState();
    relaunch(0);
    // Must come before the first timer() call, where the restore reads the clock. Taken as it is,
    // the difference of -10800 seconds would raise the 1400 left to 12200 and push the stopwatch
    // below zero.
    world.loop().setWallClock(world.loop().now() - 3 * 3600);
    EXPECT_EQ(timer().timeRemaining, 1400);
    EXPECT_EQ(timer().countdownRemaining, 500);
    EXPECT_EQ(timer().stopwatchElapsed, 100);
}

TEST_F(TimerTest, EditedStoredNumbersAreHeldToTheEngineRange) {
    for (auto [stored, expected] : {std::pair<std::int64_t, std::int64_t>{std::numeric_limits<std::int64_t>::max(), 1500},
                                    {std::numeric_limits<std::int64_t>::min(), 1500}}) {
        freshStart();
        // All these values go in before timer() is first called, because the engine reads the
        // store when it comes up.
        prefs().set(Keys::timeRemaining, stored);
        prefs().set(Keys::isRunning, true);
        // Every comparison with NaN is false, so a plain range check written the wrong way round
        // would let this moment through.
        prefs().set(Keys::savedAt, std::numeric_limits<double>::quiet_NaN());
        // The largest integer, flagged as running since a moment far in the past: adding the time
        // passed would overflow. The check below asks only that the result is not negative.
        prefs().set(Keys::stopwatchElapsed, std::numeric_limits<std::int64_t>::max());
        prefs().set(Keys::stopwatchRunning, true);
        prefs().set(Keys::stopwatchSavedAt, -1e300);
        prefs().set(Keys::countdownRemaining, std::numeric_limits<std::int64_t>::min());
        prefs().set(Keys::countdownRunning, true);
        // One second after the Unix epoch, so decades seem to have passed on a countdown that is
        // already far below zero. It ends at the initial 3600.
        prefs().set(Keys::countdownSavedAt, 1.0);
        prefs().set(Keys::emergencyPassUsedAt, std::numeric_limits<double>::infinity());
        EXPECT_EQ(timer().timeRemaining, expected) << stored;
        EXPECT_GE(timer().stopwatchElapsed, 0);
        EXPECT_EQ(timer().countdownRemaining, 3600);
        EXPECT_FALSE(timer().emergencyPassAvailable()) << "a date that cannot be read counts as used this week";
    }
}

// What the user has done is read at every launch, whatever it finds, and never written back smaller: after a
// kill (a crash, a power loss, the keeper's relaunch) as after a Quit, during a block hard or not, over a held
// hardcore session, with a kept shared document, or with no clock saved at all.
TEST_F(TimerTest, TheTotalsOutliveARelaunchWhateverRan) {
    // Takes the time when it is called, not when it is defined, so the second use after the
    // relaunch starts a block at that later moment.
    auto block = [this](bool hard) {
        const Date now = world.loop().now();
        // Hard mode is raised first, so the block is already hard when it starts.
        if (hard) timer().setScheduledHardModeActive(true);
        timer().startScheduledBlock(Uuid::random(), "Deep", now, now + 3600, ScheduleProtectionMode::soft, "Deep Work", {}, {},
                                    ScheduleRhythm::pomodoro, true);
    };
    auto hardcore = [this] {
        PomodoroSettings s = softBlock();
        s.isHardcore = true;
        useSettings(s);
    };
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a block", [&] { block(false); }},
        {"a hard block", [&] { block(true); }},
        {"a hard block over a hardcore cycle", [&] {
             // The cycle must be running before the block starts, so that the block is laid over a
             // session already held.
             hardcore();
             timer().start(false);
             block(true);
         }},
        {"a hardcore countdown", [&] {
             hardcore();
             timer().isStopwatchMode = true;
             timer().isChronoCountdownMode = true;
             timer().setCountdownDuration(600);
             timer().startCountdown();
         }},
        {"a block with a kept shared document", [&] {
             prefs().set(KeptSyncDocument::key, bytesOf("{}"));
             block(false);
         }},
        {"no clock ever saved", [&] {
             // Takes away the clock the loop stored, leaving the totals alone in the store. They
             // have to be read even when there is no saved time to restore.
             prefs().remove(Keys::timeRemaining);
             timer();
         }},
    };
    for (const auto& c : cases)
        for (bool quit : {false, true}) {
            const std::string what = std::string(c.what) + (quit ? ", Quit" : ", killed");
            freshStart();
            // Stored before the case runs, since the case brings up the engine and the totals are
            // read at that point.
            prefs().set(Keys::timeRemaining, 1500);
            prefs().set(Keys::completedSessions, 7);
            prefs().set(Keys::totalFocusMinutes, 1234);
            c.run();
            if (quit) quitAndRelaunch(60);
            else relaunch(60);
            EXPECT_EQ(timer().completedSessions, 7) << what;
            EXPECT_EQ(timer().totalFocusMinutes, 1234) << what;
            // What comes next saves: the resumed clocks, the block started again and ended.
            world.advance(1);
            block(false);
            timer().endScheduledBlock(true);
            timer().saveState();
            EXPECT_EQ(prefs().integer(Keys::completedSessions), 7) << what;
            EXPECT_EQ(prefs().integer(Keys::totalFocusMinutes), 1234) << what;
            // The second relaunch reads back what those saves wrote, so a total lost on the way
            // would show here as well as in the store.
            relaunch(5);
            EXPECT_EQ(timer().completedSessions, 7) << what;
            EXPECT_EQ(timer().totalFocusMinutes, 1234) << what;
        }
}

TEST_F(TimerTest, OnlyTheUsersResetLowersTheSessionsDone) {
    prefs().set(Keys::completedSessions, 7);
    prefs().set(Keys::totalFocusMinutes, 1234);
    useSettings(softBlock());
    timer().start(false);
    finishPhase();
    // 7 stored plus the phase just finished.
    EXPECT_EQ(prefs().integer(Keys::completedSessions), 8);
    // A value that went astray in memory is not what the next save writes.
    timer().completedSessions = 2;
    timer().totalFocusMinutes = 0;
    // The store holds 8 and 1234 while memory holds 2 and 0; an ordinary save does not lower
    // either stored total.
    timer().saveState();
    EXPECT_EQ(prefs().integer(Keys::completedSessions), 8);
    EXPECT_EQ(prefs().integer(Keys::totalFocusMinutes), 1234);
    // The one act here that may lower the count, and only the sessions: the stored minutes stay at
    // 1234 although memory held 0.
    timer().reset();
    EXPECT_EQ(timer().completedSessions, 0);
    EXPECT_EQ(prefs().integer(Keys::completedSessions), 0);
    EXPECT_EQ(prefs().integer(Keys::totalFocusMinutes), 1234);
    // Shows that the zero is what the next launch reads, and that the minutes come back from the
    // store.
    relaunch(5);
    EXPECT_EQ(timer().completedSessions, 0);
    EXPECT_EQ(timer().totalFocusMinutes, 1234);
}

// A block stops the stopwatch and the countdown where they are; a relaunch during it keeps them so, with the
// countdown's length the user chose.
TEST_F(TimerTest, TheStoppedClocksAndTheCountdownLengthOutliveABlock) {
    useSettings(softBlock());
    timer().isStopwatchMode = true;
    timer().setCountdownDuration(1200);
    timer().startCountdown();
    timer().startStopwatch();
    // Both clocks run for 300 seconds: the countdown goes from 1200 to 900 and the stopwatch from
    // 0 to 300.
    world.advance(300);
    const Date now = world.loop().now();
    timer().startScheduledBlock(Uuid::random(), "Deep", now, now + 3600, ScheduleProtectionMode::soft, "Deep Work", {}, {},
                                ScheduleRhythm::continuous, true);
    // The 60 seconds closed change neither clock, because the block had stopped both before the
    // relaunch.
    relaunch(60);
    EXPECT_EQ(timer().countdownDuration, 1200);
    EXPECT_EQ(timer().countdownRemaining, 900);
    EXPECT_EQ(timer().stopwatchElapsed, 300);
    // Past the resume delay, so neither clock was waiting to start again.
    world.advance(1);
    EXPECT_FALSE(timer().countdownRunning);
    EXPECT_FALSE(timer().stopwatchRunning);
}
