// Scheduled blocks: the wall-clock mission, its Pomodoro rhythm, hard mode and the user's stop.

#include "timer_test_support.h"

#include "platform/calendar.h"

#include <cmath>
#include <limits>

using namespace morvane;
using namespace morvane::test;

// Drives scheduled blocks through the session engine on a virtual clock and checks what the engine
// shows, saves, logs and publishes. A test starts a block, moves time with world.advance, then
// reads the timer's properties and the recorders inherited from TimerTest. The tests follow a
// block through its start, its ticks and its end, which comes from the schedule engine, the user,
// the emergency pass or another block taking its place. Those endings differ in whether a focus
// session is counted and in the order of events, so many checks compare the event log. The clock
// starts at 2026-03-02 09:00, on which the journal and end-minute tests rely.
class ScheduledBlockTest : public TimerTest {
protected:
    Uuid entryA = Uuid::random(), entryB = Uuid::random();

    // The end is derived from the start, so a start in the past gives a block already under way,
    // and negative minutes put the end before the start.
    void startBlock(const Uuid& entry, Date start, double minutes, ScheduleRhythm rhythm = ScheduleRhythm::continuous,
                    ScheduleProtectionMode mode = ScheduleProtectionMode::soft, bool hud = true) {
        timer().startScheduledBlock(entry, "Thesis", start, start + minutes * 60, mode, "Writing",
                                    {BlockedApp{.name = "Chat", .bundleID = "org.chat"}},
                                    {BlockedSite{.domain = "news.example"}}, rhythm, hud);
    }
    Date now() { return world.loop().now(); }
};

TEST_F(ScheduledBlockTest, AContinuousBlockCountsDownOnTheWallClock) {
    // Both chrono clocks are set going first, so that the checks below can see the block stop
    // them. The saves they cause are cleared, which leaves the block's own start as the one save
    // counted.
    timer().isStopwatchMode = true;
    timer().startStopwatch();
    timer().setCountdownDuration(600);
    timer().startCountdown();
    saves.clear();
    startBlock(entryA, now(), 45);
    EXPECT_TRUE(timer().isScheduledSessionActive);
    EXPECT_EQ(timer().scheduledBlockID.get(), entryA);
    EXPECT_TRUE(timer().isRunning);
    EXPECT_TRUE(timer().isSessionActive);
    EXPECT_FALSE(timer().stopwatchRunning);  // the block stops the chrono clocks
    EXPECT_FALSE(timer().countdownRunning);
    EXPECT_FALSE(timer().isStopwatchMode);
    EXPECT_EQ(timer().scheduledMissionName.get(), "Thesis");
    EXPECT_EQ(timer().scheduledProtectionName.get(), "Writing");
    EXPECT_EQ(timer().scheduledBlockedApps.get().size(), 1u);
    EXPECT_FALSE(timer().effectiveVeskModeEnabled());
    EXPECT_EQ(timer().timeRemaining, 2700);
    EXPECT_EQ(events->syncs(), 1);
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(notifier->authorizationRequests, 1);
    EXPECT_TRUE(coordinator().hasHUD());

    // 900 of the 2700 seconds are gone: 1800 remain, for the phase and the mission alike since a
    // continuous block is one long focus phase, and progress is 900/2700.
    world.advance(900);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_EQ(timer().timeRemaining, 1800);
    EXPECT_EQ(timer().scheduledMissionRemaining, 1800);
    EXPECT_DOUBLE_EQ(timer().progress(), 1.0 / 3);
    EXPECT_EQ(events->syncs(), 1);  // none per tick
    EXPECT_EQ(saves.size(), 1u);    // the block's clock saves nothing
}

TEST_F(ScheduledBlockTest, APomodoroBlockFollowsItsRhythmAndAnnouncesEachChange) {
    startBlock(entryA, now(), 60, ScheduleRhythm::pomodoro);
    // One second short of the 1500-second focus phase. The next second has to switch straight to
    // the full 300-second break, with no tick spent at zero.
    world.advance(1499);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_EQ(timer().timeRemaining, 1);
    world.advance(1);
    EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak);
    EXPECT_EQ(timer().timeRemaining, 300);
    EXPECT_EQ(sound->played, std::vector<std::string>{"Glass"});
    EXPECT_EQ(lastNotification(), Text("Focus session complete! 🎯", "Great work. Time for a break."));
    // The start gave the first sync and this change of phase the second; the return to focus makes
    // it three.
    EXPECT_EQ(events->syncs(), 2);
    world.advance(300);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_EQ(lastNotification(), Text("Break over", "Ready to focus again?"));
    EXPECT_EQ(events->syncs(), 3);
    // Inside a block nothing is counted, no lane is cleared and nothing starts by itself.
    EXPECT_EQ(timer().completedSessions, 0);
    EXPECT_EQ(habitTotal(), 0);
}

TEST_F(ScheduledBlockTest, StartingInTheMiddleOfTheRhythmAnnouncesNothing) {
    // 27 minutes into a rhythm of 25 focus and 5 break is two minutes into the break, so 180
    // seconds are left of it and 33 of the mission's 60 minutes. Joining a phase late is not a
    // change of phase, hence no sound and no notification.
    startBlock(entryA, now() - 27 * 60, 60, ScheduleRhythm::pomodoro);
    EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak);
    EXPECT_EQ(timer().timeRemaining, 180);
    EXPECT_EQ(timer().scheduledMissionRemaining, 33 * 60);
    EXPECT_TRUE(sound->played.empty());
    EXPECT_TRUE(notifier->posted.empty());
}

TEST_F(ScheduledBlockTest, TheRhythmUsesTheSettingsOfItsStart) {
    auto s = softBlock();
    s.focusDuration = 10;
    s.shortBreakDuration = 2;
    s.longBreakDuration = 7;
    s.sessionsBeforeLongBreak = 2;
    useSettings(s);
    startBlock(entryA, now(), 60, ScheduleRhythm::pomodoro);
    s.focusDuration = 50;
    useSettings(s);  // too late for the running block
    // Two focus phases of 10 minutes with a break of 2 between them end at minute 22, where the
    // long break is due after two sessions. Had the new focus length of 50 been picked up, the
    // block would still be in its first focus phase.
    world.advance(10 * 60 + 2 * 60 + 10 * 60);
    EXPECT_EQ(timer().currentSessionType, SessionType::longBreak);
    EXPECT_EQ(timer().timeRemaining, 7 * 60);
}

TEST_F(ScheduledBlockTest, TheUserStopsASoftBlockButNotAHardOne) {
    // A lane is chosen so that its removal at the stop can be seen further down.
    chooseLane();
    startBlock(entryA, now(), 60);
    timer().setScheduledHardModeActive(true);
    EXPECT_TRUE(timer().effectiveIsHardcore());
    // Each of these controls is tried on the same running block, so a single one that got through
    // would show in the two checks after the loop.
    for (auto act : {&TimerService::pause, &TimerService::reset, &TimerService::skipSession, &TimerService::toggleTimer})
        (timer().*act)();
    EXPECT_TRUE(timer().isScheduledSessionActive);
    EXPECT_EQ(events->count("stopped"), 0);

    // The schedule engine hears of the stop while the block still runs, and the blocking follows its end.
    timer().setScheduledHardModeActive(false);
    std::optional<Uuid> runningWhenStopped;
    // The id is read inside the event, because after pause() returns it is already empty. Finding
    // entryA there proves that the event comes before the block is cleared.
    auto told = TimerService::events().scheduledBlockStoppedByUser.subscribe([&] { runningWhenStopped = timer().scheduledBlockID; });
    timer().pause();
    EXPECT_EQ(runningWhenStopped, entryA);
    // In order: the block's start, hard mode on, hard mode off, the user's stop, and the end of
    // the block. The refused controls left no entry.
    EXPECT_EQ(events->log, (std::vector<std::string>{"changed", "changed", "changed", "stopped", "changed"}));
    EXPECT_FALSE(timer().isScheduledSessionActive);
    EXPECT_FALSE(timer().scheduledBlockID.get().has_value());
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    // The page falls back to an idle focus phase of the default 25 minutes, not to what was left
    // of the block.
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(timer().scheduledMissionName.get(), "");
    EXPECT_TRUE(timer().scheduledBlockedApps.get().empty());
    EXPECT_FALSE(hasLane());
    EXPECT_FALSE(coordinator().hasHUD());
    EXPECT_EQ(habitTotal(), 0);
    EXPECT_EQ(world.loop().timerCount(), 0u);
}

// A block that gives way to another counts once when it is over or belongs to another mission; the same
// occurrence started again, or retimed before its end, is still the same block.
TEST_F(ScheduledBlockTest, AReplacedBlockCountsOnceWhenItIsDone) {
    struct Case {
        const char* what;
        std::function<void()> arrange;  // with A's block of 09:00-10:00 running
        // Focus sessions expected in the log after arrange, all of them from A's first block.
        long counted;
    };
    const Case cases[] = {
        {"A again", [this] { startBlock(entryA, now(), 60); }, 0},
        {"A retimed", [this] { startBlock(entryA, now(), 90); }, 0},
        {"B", [this] { startBlock(entryB, now(), 30); }, 1},
        {"B after A's end", [this] {
             // After the hour A is over but still the active block, since nothing here has ended
             // it. Starting B is what ends and counts it.
             world.advance(3600);
             startBlock(entryB, now(), 30);
         }, 1},
        {"A's next occurrence at its end", [this] {
             // The same entry, but it starts exactly where the old block ended, so it is a new
             // occurrence and the old one counts.
             world.advance(3600);
             startBlock(entryA, now(), 24 * 60);
         }, 1},
        {"A's occurrence of the next day, after a sleep", [this] {
             // The wall clock jumps a day and ten minutes ahead, and the new block began ten
             // minutes ago, exactly a day after the first. The entry is the same, yet the start
             // tells the two occurrences apart.
             world.loop().setWallClock(now() + 86400 + 600);
             startBlock(entryA, now() - 600, 60);
         }, 1},
    };
    for (auto& c : cases) {
        // Installs a new event recorder, so habitTotal() begins at zero in each case. The clock is
        // not set back, which is why the cases use times relative to now().
        freshStart();
        startBlock(entryA, now(), 60);
        c.arrange();
        EXPECT_EQ(habitTotal(), c.counted) << c.what;
        EXPECT_TRUE(timer().isRunning) << c.what;
        EXPECT_TRUE(timer().scheduledEndDate() > now()) << c.what;
    }
    // These two checks read what the last case left behind, so a case added after it would change
    // them. Its block of 60 minutes started 10 minutes ago, which leaves 50. The old block is
    // counted at the moment it is replaced, not at its planned end.
    EXPECT_EQ(timer().scheduledMissionRemaining, 50 * 60);
    EXPECT_EQ(events->focusCompleted, std::vector<Date>{now()});
}

// At its end the block clock stops and asks the schedule engine once; the block runs on at 00:00 until the
// engine ends it, which counts it.
TEST_F(ScheduledBlockTest, AtItsEndTheBlockAsksTheScheduleEngineOnce) {
    chooseLane();
    startBlock(entryA, now(), 10);
    world.advance(599);
    EXPECT_EQ(events->count("boundary"), 0);
    EXPECT_EQ(timer().timeRemaining, 1);
    world.advance(1);
    EXPECT_EQ(events->count("boundary"), 1);
    EXPECT_TRUE(timer().isScheduledSessionActive);
    EXPECT_EQ(timer().timeRemaining, 0);
    EXPECT_EQ(timer().scheduledMissionRemaining, 0);
    world.advance(10);
    EXPECT_EQ(events->count("boundary"), 1);  // its clock stopped
    EXPECT_EQ(world.loop().timerCount(), 0u);

    // Taken just before the end, so that the check below measures only the sync made by
    // endScheduledBlock().
    long syncs = events->syncs();
    timer().endScheduledBlock();
    EXPECT_FALSE(timer().isScheduledSessionActive);
    // Counted at the time of the call, ten seconds after the planned end.
    EXPECT_EQ(events->focusCompleted, std::vector<Date>{now()});
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_FALSE(hasLane());
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(events->syncs(), syncs + 1);
    // The stored flag has to go as well, because the engine restores its saved state when it is
    // next created.
    EXPECT_EQ(prefs().boolean(TimerService::Keys::scheduledActive), false);
    timer().endScheduledBlock();  // nothing runs any more
    EXPECT_EQ(habitTotal(), 1);
}

TEST_F(ScheduledBlockTest, BlocksThatCannotRunAreIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Date start, end;
    };
    // An end equal to now is already too late. NaN needs its own case because every ordered
    // comparison with it is false, so a plain range check can let it through.
    const Case cases[] = {
        {"ended", now() - 3600, now() - 60},
        {"ending now", now() - 3600, now()},
        {"no start", Date(nan), now() + 60},
        {"endless", now(), Date(std::numeric_limits<double>::infinity())},
    };
    for (auto& c : cases) {
        timer().startScheduledBlock(entryA, "x", c.start, c.end, ScheduleProtectionMode::vesk, "", {}, {},
                                    ScheduleRhythm::pomodoro, true);
        EXPECT_FALSE(timer().isScheduledSessionActive) << c.what;
        EXPECT_EQ(events->syncs(), 0) << c.what;
    }
    // Reversed dates still make a block of one second.
    startBlock(entryA, now() + 7200, -60);
    // This block starts in two hours and ends in one. Its end is still ahead, so it is not ignored
    // like the cases above, and progress stays at 0 because the start has not come.
    EXPECT_TRUE(timer().isScheduledSessionActive);
    EXPECT_DOUBLE_EQ(timer().progress(), 0);
}

TEST_F(ScheduledBlockTest, EndMinutesOfTheBlock) {
    EXPECT_FALSE(timer().scheduledEndMinutes().has_value());
    auto midnight = Calendar::current().date(2026, 3, 3, 0, 0);
    timer().startScheduledBlock(entryA, "Late", now(), midnight, ScheduleProtectionMode::soft, "", {}, {},
                                ScheduleRhythm::continuous, false);
    // Midnight as an end reads as 1440, the close of the day, and not as 0, which would lie before
    // the start.
    EXPECT_EQ(timer().scheduledEndMinutes(), 1440);
    EXPECT_FALSE(coordinator().hasHUD());
    startBlock(entryA, now(), 90);
    // 90 minutes from 09:00 is 10:30, or minute 630 of the day.
    EXPECT_EQ(timer().scheduledEndMinutes(), 10 * 60 + 30);
}

TEST_F(ScheduledBlockTest, HardModeResetsAnIdlePageAndOnlySyncsOtherwise) {
    timer().isStopwatchMode = true;
    timer().switchSession(SessionType::longBreak);
    timer().setScheduledHardModeActive(true);
    EXPECT_FALSE(timer().isStopwatchMode);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(events->syncs(), 1);
    timer().setScheduledHardModeActive(true);  // no change, no sync
    EXPECT_EQ(events->syncs(), 1);

    useSettings(softBlock());
    timer().setScheduledHardModeActive(false);
    // With a phase running the page is no longer idle, so switching hard mode on must leave the
    // stopwatch page alone.
    timer().start(false);
    timer().isStopwatchMode = true;
    timer().setScheduledHardModeActive(true);
    EXPECT_TRUE(timer().isStopwatchMode);
    // One sync from the first switch on, one from switching off and one from switching on again.
    EXPECT_EQ(events->syncs(), 3);
    EXPECT_FALSE(timer().effectiveIsHardcore());  // outside a block the settings decide
    EXPECT_EQ(saves.size(), 1u);                  // only the start
}

// The schedule engine is told of the pass first (it switches the hard mode off, which syncs), then the
// blocking follows the block's end.
TEST_F(ScheduledBlockTest, TheEmergencyPassEndsABlockAndSyncs) {
    startBlock(entryA, now(), 60, ScheduleRhythm::pomodoro, ScheduleProtectionMode::vesk);
    timer().setScheduledHardModeActive(true);
    events->log.clear();
    // Plays the part of the schedule engine, which reacts inside the event while
    // useEmergencyPass() is still at work.
    auto scheduleEngine = TimerService::events().emergencyPassUsed.subscribe([&] { timer().setScheduledHardModeActive(false); });
    timer().useEmergencyPass();
    EXPECT_FALSE(timer().isScheduledSessionActive);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_EQ(timer().scheduledRhythm.get(), ScheduleRhythm::continuous);
    // The first "changed" comes from the subscriber switching hard mode off, the second from the
    // block's end.
    EXPECT_EQ(events->log, (std::vector<std::string>{"pass", "changed", "changed"}));
    EXPECT_EQ(habitTotal(), 0);
    EXPECT_EQ(world.loop().timerCount(), 0u);
}

// The journal says when and why a site was blocked: the mission, its occurrence and its end.
TEST_F(ScheduledBlockTest, TheJournalTellsEachBlocksStartAndEnd) {
    auto logged = [&] {
        std::vector<std::string> lines;
        for (auto& e : world.logs())
            if (e.category == "Schedule" && e.level == LogLevel::info) lines.push_back(e.message);
        return lines;
    };
    startBlock(entryA, now(), 60);
    // B takes over from A at 09:00 although it starts at 09:10, so A's end is logged before B's
    // start. The journal names the occurrence by its planned start, not by the time of the call.
    startBlock(entryB, now() + 600, 30);
    timer().pause();
    world.advance(3600);
    startBlock(entryA, now(), 60);
    timer().useEmergencyPass();
    EXPECT_EQ(logged(), (std::vector<std::string>{
        R"(scheduled block "Thesis" started (occurrence of 2026-03-02 09:00, ends 2026-03-02 10:00))",
        R"(scheduled block "Thesis" ended, counted (occurrence of 2026-03-02 09:00, ends 2026-03-02 10:00))",
        R"(scheduled block "Thesis" started (occurrence of 2026-03-02 09:10, ends 2026-03-02 09:40))",
        R"(scheduled block "Thesis" ended, not counted (occurrence of 2026-03-02 09:10, ends 2026-03-02 09:40))",
        R"(scheduled block "Thesis" started (occurrence of 2026-03-02 10:00, ends 2026-03-02 11:00))",
        R"(scheduled block "Thesis" ended by the emergency pass, not counted (occurrence of 2026-03-02 10:00, ends 2026-03-02 11:00))",
    }));
}
