// The Pomodoro cycle: the focus gate, phases and breaks, the automatic start, the focus limit, sounds and
// notifications, pause, reset, skip and switch, and the emergency pass.

#include "timer_test_support.h"

#include "platform/calendar.h"

using namespace morvane;
using namespace morvane::test;

using Texts = std::vector<Text>;

TEST_F(TimerTest, VeskModeWithoutALaneRaisesTheGateInsteadOfStarting) {
    timer().start(false);
    EXPECT_EQ(coordinator().gateReason(), std::optional<std::string>("Choose your next focus"));
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_TRUE(saves.empty());
    EXPECT_FALSE(prefs().contains(TimerService::Keys::timeRemaining));

    timer().start(true);  // the gate's own start button, after a lane was chosen
    EXPECT_TRUE(timer().isRunning);
    EXPECT_TRUE(timer().isSessionActive);
    EXPECT_TRUE(timer().stopwatchRunning);  // the stopwatch counts alongside
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(notifier->authorizationRequests, 1);
}

TEST_F(TimerTest, TheGateIsOnlyForAFocusPhaseInVeskModeWithoutALane) {
    struct Case {
        const char* what;
        std::function<void(TimerTest&)> arrange;
    };
    const Case cases[] = {
        {"a break", [](TimerTest& t) { t.timer().switchSession(SessionType::shortBreak); }},
        {"chrono mode", [](TimerTest& t) { t.timer().isStopwatchMode = true; }},
        {"soft block mode", [](TimerTest& t) { t.useSettings(softBlock()); }},
        {"vesk mode switched off", [](TimerTest& t) {
             PomodoroSettings s;
             s.isVeskModeEnabled = false;
             t.useSettings(s);
         }},
        {"a lane is active", [](TimerTest& t) { t.chooseLane(); }},
    };
    for (auto& c : cases) {
        freshStart();
        c.arrange(*this);
        timer().start(false);
        EXPECT_FALSE(coordinator().isGateShowing()) << c.what;
        EXPECT_TRUE(timer().isRunning) << c.what;
    }
}

TEST_F(TimerTest, FourFocusPhasesGiveThreeShortBreaksAndThenALongOne) {
    auto s = softBlock();
    s.autoStart = true;
    useSettings(s);
    timer().start(false);

    std::vector<SessionType> phases;
    for (int i = 0; i < 8; ++i) {
        phases.push_back(timer().currentSessionType);
        finishPhase();
        EXPECT_FALSE(timer().isRunning) << "between phases " << i;
        world.advance(0.25);
        EXPECT_FALSE(timer().isRunning) << "the next phase starts 0.5 s later, not before " << i;
        world.advance(0.25);
        EXPECT_TRUE(timer().isRunning) << "phase " << i + 1 << " started by itself";
    }
    using enum SessionType;
    EXPECT_EQ(phases, (std::vector{focus, shortBreak, focus, shortBreak, focus, shortBreak, focus, longBreak}));
    EXPECT_EQ(timer().currentSessionType, focus);
    EXPECT_EQ(timer().completedSessions, 4);
    EXPECT_EQ(timer().focusSessionsInBlock, 4);
    EXPECT_EQ(habitTotal(), 4);
    EXPECT_EQ(sound->played, (std::vector<std::string>{"Glass", "Ping", "Glass", "Ping", "Glass", "Ping", "Glass", "Hero"}));
    EXPECT_EQ(notifier->texts()[6], Text("Focus session complete! 🎯", "Great work. Time for a break."));
    EXPECT_EQ(notifier->texts()[1], Text("Break over", "Ready to focus again?"));
    EXPECT_EQ(notifier->texts()[7], Text("Long break over", "You've earned this — now let's go!"));
    EXPECT_EQ(timer().timeRemaining, 1500);
}

TEST_F(TimerTest, AFocusLimitEndsTheBlockWithoutABreakOrAfterTheLongBreak) {
    struct Case {
        std::int64_t limit;
        Texts lastTexts;
        std::vector<std::string> lastSounds;
    };
    const Case cases[] = {
        {3, {{"Pomodoro block complete", "Nice work. Your focus block is done."}}, {"Glass"}},
        {4,
         {{"Focus session complete! 🎯", "Great work. Time for a break."},
          {"Pomodoro block complete", "Long break over. Your block is finished."}},
         {"Glass", "Hero"}},
    };
    for (auto& c : cases) {
        freshStart();
        auto s = softBlock();
        s.autoStart = true;
        s.focusSessionLimit = c.limit;
        useSettings(s);
        timer().start(false);
        // Run until the cycle waits for the user.
        for (int guard = 0; guard < 20 && timer().isRunning; ++guard) {
            finishPhase();
            world.advance(0.5);
        }
        world.advance(60);
        EXPECT_FALSE(timer().isRunning) << c.limit;
        EXPECT_EQ(timer().completedSessions, c.limit);
        EXPECT_EQ(timer().focusSessionsInBlock, 0);
        EXPECT_EQ(timer().currentSessionType, SessionType::focus);
        EXPECT_EQ(timer().timeRemaining, 1500);
        auto texts = notifier->texts();
        Texts tail(texts.end() - static_cast<long>(c.lastTexts.size()), texts.end());
        EXPECT_EQ(tail, c.lastTexts) << c.limit;
        std::vector<std::string> sounds(sound->played.end() - static_cast<long>(c.lastSounds.size()), sound->played.end());
        EXPECT_EQ(sounds, c.lastSounds) << c.limit;
        // Limit 3 never reached a long break; limit 4 ended on it.
        EXPECT_EQ(std::count(sound->played.begin(), sound->played.end(), "Hero"), c.limit == 4 ? 1 : 0);
    }
}

TEST_F(TimerTest, TheNextPhaseStartsByItselfUnlessAutoStartHardcoreAndVeskAreAllOff) {
    struct Case {
        const char* what;
        bool autoStart, hardcore, soft;
        bool startsByItself;
    };
    const Case cases[] = {
        {"auto start", true, false, true, true},
        {"hardcore", false, true, true, true},
        {"vesk mode", false, false, false, true},
        {"none of them", false, false, true, false},
    };
    for (auto& c : cases) {
        freshStart();
        PomodoroSettings s;
        s.autoStart = c.autoStart;
        s.isHardcore = c.hardcore;
        s.isSoftBlocklistEnabled = c.soft;
        useSettings(s);
        timer().start(true);
        finishPhase();
        world.advance(0.5);
        EXPECT_EQ(timer().isRunning.get(), c.startsByItself) << c.what;
        EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak) << c.what;
    }
}

TEST_F(TimerTest, InVeskModeTheFocusPhaseAfterABreakAsksForALaneAgain) {
    chooseLane();
    timer().start(false);
    EXPECT_TRUE(coordinator().hasHUD());
    finishPhase();
    EXPECT_FALSE(hasLane());  // the lane belonged to the focus phase that ended
    EXPECT_FALSE(coordinator().hasHUD());
    world.advance(0.5);
    EXPECT_TRUE(timer().isRunning);  // a break needs no lane
    EXPECT_TRUE(coordinator().hasHUD());  // and shows the HUD in Vesk mode
    finishPhase();
    world.advance(0.5);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_TRUE(coordinator().isGateShowing());
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
}

TEST_F(TimerTest, SkippingCountsOnlyAFocusPhaseButAlwaysSoundsAndAnnounces) {
    useSettings(softBlock());
    timer().switchSession(SessionType::shortBreak);
    timer().skipSession();
    EXPECT_EQ(timer().completedSessions, 0);
    EXPECT_EQ(habitTotal(), 0);
    EXPECT_EQ(sound->played, std::vector<std::string>{"Ping"});
    EXPECT_EQ(lastNotification(), Text("Break over", "Ready to focus again?"));
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);

    timer().skipSession();
    EXPECT_EQ(timer().completedSessions, 1);
    EXPECT_EQ(timer().focusSessionsInBlock, 1);
    EXPECT_EQ(events->focusCompleted, std::vector<Date>{world.loop().now()});
    EXPECT_EQ(sound->played.back(), "Glass");
    EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak);
}

TEST_F(TimerTest, SoundsStayOffWhenSwitchedOffButNotificationsAreAlwaysPosted) {
    auto s = softBlock();
    s.soundEnabled = false;
    useSettings(s);
    timer().skipSession();
    EXPECT_TRUE(sound->played.empty());
    EXPECT_EQ(notifier->posted.size(), 1u);
    EXPECT_FALSE(notifier->posted[0].identifier.empty());
}

TEST_F(TimerTest, PausingLiftsTheSessionUnlessTheCountdownRuns) {
    useSettings(softBlock());
    timer().start(false);
    world.advance(10);
    timer().pause();
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_FALSE(timer().stopwatchRunning);
    EXPECT_EQ(timer().timeRemaining, 1490);
    world.advance(100);
    EXPECT_EQ(timer().timeRemaining, 1490);

    // The stopwatch stopped on its own first no longer keeps a paused phase active.
    timer().start(false);
    timer().pauseStopwatch();
    EXPECT_TRUE(timer().isSessionActive);  // the phase still runs
    timer().pause();
    EXPECT_FALSE(timer().isSessionActive);

    // A running countdown is a session of its own.
    timer().startCountdown();
    timer().start(false);
    timer().pause();
    EXPECT_TRUE(timer().isSessionActive);
}

TEST_F(TimerTest, ResetReturnsToAFreshCycle) {
    useSettings(softBlock());
    timer().start(false);
    finishPhase();
    timer().start(false);
    chooseLane();
    coordinator().requireFocusSelection();
    world.advance(30);
    timer().reset();
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_EQ(timer().completedSessions, 0);
    EXPECT_EQ(timer().focusSessionsInBlock, 0);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_FALSE(hasLane());
    EXPECT_FALSE(coordinator().isGateShowing());
    EXPECT_FALSE(coordinator().hasHUD());
    EXPECT_EQ(habitTotal(), 1);  // what was done stays done
}

TEST_F(TimerTest, SwitchingIsIgnoredWhileRunningAndSavesNothing) {
    useSettings(softBlock());
    timer().switchSession(SessionType::longBreak);
    EXPECT_EQ(timer().currentSessionType, SessionType::longBreak);
    EXPECT_EQ(timer().timeRemaining, 900);
    EXPECT_TRUE(saves.empty());
    timer().start(false);
    timer().switchSession(SessionType::focus);
    EXPECT_EQ(timer().currentSessionType, SessionType::longBreak);
}

TEST_F(TimerTest, NewSettingsRefillAStoppedPhaseOnly) {
    useSettings(softBlock());
    timer();
    auto s = softBlock();
    s.focusDuration = 50;
    useSettings(s);
    EXPECT_EQ(timer().timeRemaining, 3000);

    timer().start(false);
    world.advance(5);
    s.focusDuration = 10;
    useSettings(s);
    EXPECT_EQ(timer().timeRemaining, 2995);
    timer().pause();
    timer().settings.mutate([](PomodoroSettings& v) { v.focusDuration = 20; });
    EXPECT_EQ(timer().timeRemaining, 1200);
    EXPECT_EQ(saves.size(), 2u);  // the start and the pause; settings are saved by whoever writes them
}

TEST_F(TimerTest, OddStoredSettingsKeepTheCycleSane) {
    // Edited preferences: no long-break interval, a phase of no length and one of months, each read as the
    // nearest its range allows.
    auto s = softBlock();
    s.sessionsBeforeLongBreak = 0;
    s.focusDuration = 0;
    s.longBreakDuration = 10'000'000;
    useSettings(s);
    EXPECT_EQ(timer().timeRemaining, 60);  // the shortest focus phase the settings hold, a minute
    timer().start(false);
    finishPhase();
    EXPECT_EQ(timer().currentSessionType, SessionType::longBreak);  // every break is long
    EXPECT_EQ(timer().timeRemaining, 24 * 3600);
    EXPECT_EQ(timer().completedSessions, 1);
}

TEST_F(TimerTest, TimeTextAndProgress) {
    const std::pair<std::int64_t, const char*> texts[] = {{1500, "25:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {0, "00:00"}, {36125, "10:02:05"}};
    for (auto [seconds, text] : texts) {
        timer().timeRemaining = seconds;
        EXPECT_EQ(timer().timeString(), text) << seconds;
    }
    timer().timeRemaining = 1500;
    EXPECT_DOUBLE_EQ(timer().progress(), 0);
    timer().timeRemaining = 375;
    EXPECT_DOUBLE_EQ(timer().progress(), 0.75);
}

TEST_F(TimerTest, TheEmergencyPassEndsTheSessionOncePerIsoWeek) {
    useSettings(softBlock());
    timer().useEmergencyPass();  // nothing runs: refused
    EXPECT_FALSE(timer().emergencyPassUsedAt.get());

    timer().start(false);
    chooseLane();
    world.advance(100);
    saves.clear();
    std::size_t savedWhenTold = 0;
    auto told = TimerService::events().emergencyPassUsed.subscribe([&] { savedWhenTold = saves.size(); });
    timer().useEmergencyPass();
    EXPECT_EQ(timer().emergencyPassUsedAt.get(), world.loop().now());
    EXPECT_FALSE(timer().isRunning);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_FALSE(hasLane());
    EXPECT_EQ(saves.size(), 1u);
    // Told to the schedule engine once saved; no scheduled block ran, so no sync of its own: the shell syncs
    // on the published changes.
    EXPECT_EQ(savedWhenTold, 1u);
    EXPECT_EQ(events->log, std::vector<std::string>{"pass"});
    EXPECT_EQ(prefs().number(TimerService::Keys::emergencyPassUsedAt), world.loop().now().toUnix());

    // Used on a Monday: refused until the next Monday.
    world.advance(Calendar::current().date(2026, 3, 8, 23, 59) - world.loop().now());  // Sunday 23:59
    timer().start(false);
    timer().useEmergencyPass();
    EXPECT_EQ(events->count("pass"), 1);
    EXPECT_TRUE(timer().isSessionActive);
    world.advance(60);  // Monday 00:00
    timer().useEmergencyPass();
    EXPECT_EQ(events->count("pass"), 2);
    EXPECT_FALSE(timer().isSessionActive);
}

// The pass ends the whole session, whichever clocks count: none is left counting for a lifted session,
// not even a hardcore countdown, which cannot be paused.
TEST_F(TimerTest, TheEmergencyPassStopsAndResetsTheChronoClocks) {
    struct Case {
        const char* what;
        bool chronoMode, hardcore;
    };
    for (const Case& c : {Case{"pomodoro mode", false, false}, Case{"chrono mode", true, false},
                          Case{"hardcore countdown", true, true}}) {
        SCOPED_TRACE(c.what);
        freshStart();
        auto s = softBlock();
        s.isHardcore = c.hardcore;
        useSettings(s);
        timer().setCountdownDuration(600);
        timer().isStopwatchMode = c.chronoMode;
        if (!c.chronoMode) timer().start(true);  // the stopwatch counts alongside the phase
        else timer().startStopwatch();
        timer().startCountdown();
        world.advance(30);
        timer().useEmergencyPass();
        EXPECT_FALSE(timer().isSessionActive);
        EXPECT_FALSE(timer().stopwatchRunning);
        EXPECT_FALSE(timer().countdownRunning);
        EXPECT_EQ(timer().stopwatchElapsed, 0);
        EXPECT_EQ(timer().countdownRemaining, 600);
        world.advance(5);
        EXPECT_EQ(timer().stopwatchElapsed, 0) << "no tick after the pass";
        EXPECT_EQ(prefs().boolean(TimerService::Keys::countdownRunning), false);
    }
}

// What the quit rules, the guardian and the tray go by: a session is in progress from the start of a
// Pomodoro phase until reset, the emergency pass or the end of the cycle's block, also while paused and
// between phases, where `isSessionActive` (what blocks) is false; and while any clock counts.
TEST_F(TimerTest, ASessionIsInProgressFromItsStartUntilItEnds) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool active, cycle, inProgress;
    };
    auto hardcoreVesk = [this] {
        PomodoroSettings s;
        s.isHardcore = true;
        useSettings(s);
    };
    const Case cases[] = {
        {"idle", [] {}, false, false, false},
        {"a break picked, nothing started", [this] { timer().switchSession(SessionType::shortBreak); },
         false, false, false},
        {"the gate up before the first phase", [this] { timer().start(false); }, false, false, false},
        {"running", [this] { timer().start(true); }, true, true, true},
        {"paused",
         [this] {
             timer().start(true);
             world.advance(60);
             timer().pause();
         },
         false, true, true},
        {"a break waiting to be started",
         [this] {
             useSettings(softBlock());
             timer().start(true);
             finishPhase();
         },
         false, true, true},
        {"hardcore: the half second between phases",
         [&] {
             hardcoreVesk();
             timer().start(true);
             finishPhase();
             world.advance(0.25);
         },
         false, true, true},
        {"hardcore: the gate waiting for the next focus phase's lane",
         [&] {
             hardcoreVesk();
             chooseLane();
             timer().start(false);
             finishPhase();
             world.advance(0.5);  // the break
             finishPhase();
             world.advance(0.5);
             ASSERT_TRUE(coordinator().isGateShowing());
         },
         false, true, true},
        {"reset",
         [this] {
             timer().start(true);
             timer().reset();
         },
         false, false, false},
        {"the emergency pass",
         [this] {
             timer().start(true);
             timer().useEmergencyPass();
         },
         false, false, false},
        {"the block's end",
         [this] {
             auto s = softBlock();
             s.focusSessionLimit = 1;
             useSettings(s);
             timer().start(true);
             finishPhase();
             world.advance(60);
         },
         false, false, false},
        {"a followed session ended",
         [this] {
             timer().start(true);
             timer().quiet();
         },
         false, false, false},
        {"a scheduled block taking over a paused cycle",
         [this] {
             timer().start(true);
             timer().pause();
             Date now = RunLoop::main().now();
             timer().startScheduledBlock(Uuid::random(), "Thesis", now, now + 3600, ScheduleProtectionMode::soft, "",
                                           {}, {}, ScheduleRhythm::continuous, false);
         },
         true, false, true},
        {"a stopwatch in chrono mode",
         [this] {
             timer().isStopwatchMode = true;
             timer().startStopwatch();
         },
         true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        c.arrange();
        EXPECT_EQ(timer().isSessionActive.get(), c.active);
        EXPECT_EQ(timer().isCycleInProgress.get(), c.cycle);
        EXPECT_EQ(timer().isSessionInProgress(), c.inProgress);
    }
}

TEST_F(TimerTest, APassUsedOnSundayIsAvailableAgainOnMonday) {
    auto sunday = Calendar::current().date(2026, 3, 1, 22, 0);
    timer().emergencyPassUsedAt = sunday;
    EXPECT_TRUE(timer().emergencyPassAvailable());  // now is Monday 2026-03-02
    timer().emergencyPassUsedAt = sunday - 6 * 86400;  // Monday of that week
    EXPECT_TRUE(timer().emergencyPassAvailable());
    timer().emergencyPassUsedAt = world.loop().now() - 3600;
    EXPECT_FALSE(timer().emergencyPassAvailable());
}

TEST_F(TimerTest, AWholeDayOfCyclesRunsOnTheVirtualClock) {
    auto s = softBlock();
    s.autoStart = true;
    useSettings(s);
    timer().start(false);
    world.advance(86400);
    // One cycle is 4 focus, 3 short and 1 long phases, each taking its length, one second to notice the end
    // and half a second to start again: 7812 s, so 11 full cycles fit in a day and a 12th focus does not.
    EXPECT_EQ(timer().completedSessions, 44);
    EXPECT_EQ(habitTotal(), 44);
    EXPECT_EQ(notifier->posted.size(), 88u);
    // Saved once a minute through the stopwatch (1440) and three times per phase (start, pause, next
    // phase), never per tick (86 400).
    EXPECT_GT(saves.size(), 1440u);
    EXPECT_LT(saves.size(), 2000u);
}
