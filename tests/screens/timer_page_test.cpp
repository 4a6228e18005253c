// The timer page's rows and ring, the session progress widgets and the status line.

#include "screens/timer/pomodoro_page.h"
#include "screens/timer/session_progress.h"
#include "screens/timer/timer_controls.h"
#include "screens/timer/timer_ring.h"

#include "model/blocklist_store.h"
#include "screens_test_support.h"

using namespace morvane;
using Rows = PomodoroPageRows;

// Between the limits the height decides in these cases: 700 gives 400 and 720 gives 420, 300 less
// each time, however wide the page. A page only 100 high still gets 240.
TEST(PomodoroPageTest, TheRingIsHeldBetween240And440) {
    EXPECT_EQ(pomodoroRingDiameter(600, 700), 400);
    EXPECT_EQ(pomodoroRingDiameter(800, 900), 440);
    EXPECT_EQ(pomodoroRingDiameter(360, 2000), 240);
    EXPECT_EQ(pomodoroRingDiameter(360, 100), 240);
    EXPECT_EQ(pomodoroRingDiameter(1100, 720), 420);
}

TEST(PomodoroPageTest, EachRowFollowsTheModeAndTheSession) {
    // Fills seven members and leaves the eighth at its default. The last case below builds the
    // state directly because it needs that one false.
    auto state = [](bool chrono, bool countdown, bool cdRunning, bool sched, ScheduleRhythm rhythm, bool hard,
                    bool vesk) { return PomodoroPageState{chrono, countdown, cdRunning, sched, rhythm, hard, vesk}; };
    // Cases without a scheduled block pass nonstop too, yet they expect the phase picker: the
    // rhythm counts only while a block is active.
    const auto nonstop = ScheduleRhythm::continuous, pomodoro = ScheduleRhythm::pomodoro;
    struct Case {
        const char* name;
        PomodoroPageState state;
        Rows rows;
    };
    // The last flag of each expected row is the emergency pass. Over a countdown it needs three
    // things at once: the countdown runs, the mode is Vesk and hardcore is off. Each of the
    // paused, hardcore and Soft Block cases breaks just one of them.
    const Case cases[] = {
        {"idle in Vesk mode", state(false, false, false, false, nonstop, false, true),
         {true, true, Rows::ModeRow::sessionTypePicker, Rows::Face::timer, true, true}},
        {"Soft Block: no pass", state(false, false, false, false, nonstop, false, false),
         {true, true, Rows::ModeRow::sessionTypePicker, Rows::Face::timer, true, false}},
        {"nonstop block", state(false, false, false, true, nonstop, false, true),
         {true, false, Rows::ModeRow::nonstopPill, Rows::Face::timer, false, true}},
        {"Pomodoro block", state(false, false, false, true, pomodoro, false, true),
         {true, false, Rows::ModeRow::sessionTypePicker, Rows::Face::timer, false, true}},
        {"stopwatch", state(true, false, false, false, nonstop, false, true),
         {false, true, Rows::ModeRow::chronoSubToggle, Rows::Face::stopwatch, false, false}},
        {"running countdown", state(true, true, true, false, nonstop, false, true),
         {false, true, Rows::ModeRow::chronoSubToggle, Rows::Face::countdown, false, true}},
        {"paused countdown", state(true, true, false, false, nonstop, false, true),
         {false, true, Rows::ModeRow::chronoSubToggle, Rows::Face::countdown, false, false}},
        {"hardcore countdown", state(true, true, true, false, nonstop, true, true),
         {false, true, Rows::ModeRow::chronoSubToggle, Rows::Face::countdown, false, false}},
        {"countdown in Soft Block", state(true, true, true, false, nonstop, false, false),
         {false, true, Rows::ModeRow::chronoSubToggle, Rows::Face::countdown, false, false}},
        {"a Vesk block over a session that has no pass (a held Soft Block one)",
         PomodoroPageState{false, false, false, true, nonstop, true, true, false},
         {true, false, Rows::ModeRow::nonstopPill, Rows::Face::timer, false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(pomodoroPageRows(c.state), c.rows) << c.name;
}

namespace {
// A stopped timer with no session and no scheduled block, at 25:00 (1500 s). Tests switch on the
// flags they need. A limit of 0 means no limit, and the count then runs towards the long break.
TimerRingInput ring(SessionType phase, std::int64_t inBlock, std::int64_t limit, std::int64_t every = 4) {
    TimerRingInput in;
    in.phase = phase;
    in.focusSessionsInBlock = inBlock;
    in.focusSessionLimit = limit;
    in.sessionsBeforeLongBreak = every;
    in.timeString = "25:00";
    in.timeRemaining = 1500;
    return in;
}
}  // namespace

// A focus phase counts itself, a break counts only what is finished: with 2 done of 6, focus reads
// 3 and the break reads 2. A count past the limit is held at it, so 5 of 3 reads 3 of 3.
TEST(TimerRingTest, SubTextsCountTheBlock) {
    struct Case {
        TimerRingInput in;
        const char* subText;
    };
    // The 3 of 6 set here would read "FOCUS 4 OF 6" outside a block. In a block the end time takes
    // its place, and 870 minutes is 14 h 30 min. Without an end time the line stays empty and does
    // not fall back to the count.
    auto scheduled = [](std::optional<std::int64_t> end, bool h24) {
        TimerRingInput in = ring(SessionType::focus, 3, 6);
        in.isScheduledSessionActive = true;
        in.scheduledRhythm = ScheduleRhythm::pomodoro;
        in.scheduledEndMinutes = end;
        in.uses24Hour = h24;
        return in;
    };
    // Without a limit the count wraps at the long break: 6 done with one every 4 leaves 2. A full
    // round reads 4 of 4, not 0, while its long break lasts. An interval of 0 is taken as 1.
    const Case cases[] = {
        {ring(SessionType::focus, 2, 6), "FOCUS 3 OF 6"},
        {ring(SessionType::shortBreak, 2, 6), "2 OF 6 FOCUS DONE"},
        {ring(SessionType::focus, 5, 3), "FOCUS 3 OF 3"},
        {ring(SessionType::longBreak, 5, 3), "3 OF 3 FOCUS DONE"},
        {ring(SessionType::focus, 0, 0), "1 OF 4 BEFORE LONG BREAK"},
        {ring(SessionType::shortBreak, 6, 0), "2 OF 4 BEFORE LONG BREAK"},
        {ring(SessionType::longBreak, 4, 0), "4 OF 4 BEFORE LONG BREAK"},
        {ring(SessionType::focus, 7, 0, 0), "1 OF 1 BEFORE LONG BREAK"},
        {scheduled(870, true), "UNTIL 14:30"},
        {scheduled(870, false), "UNTIL 2:30 PM"},
        {scheduled(std::nullopt, true), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(timerRingFace(c.in, 384).subText, c.subText);
}

TEST(TimerRingTest, LabelTaskAndPaletteFollowThePhase) {
    auto focus = ring(SessionType::focus, 0, 0);
    auto face = timerRingFace(focus, 384);
    EXPECT_EQ(face.phaseLabel, "FOCUS");  // stopped without a session: not "PAUSED"
    EXPECT_FALSE(face.task);              // no lane: three lines
    // Palettes are compared by address, so the face has to point at the shared palette itself and
    // not at a copy.
    EXPECT_EQ(face.palette, &NeonPalette::violet);

    // A session that is active but not running is what reads as paused; the helper leaves
    // isRunning off.
    focus.isSessionActive = true;
    focus.activeTaskName = "Write the report";
    face = timerRingFace(focus, 384);
    EXPECT_EQ(face.phaseLabel, "PAUSED");
    EXPECT_EQ(face.task, "Write the report");

    auto shortBreak = ring(SessionType::shortBreak, 1, 0);
    shortBreak.isRunning = shortBreak.isSessionActive = true;
    face = timerRingFace(shortBreak, 384);
    EXPECT_EQ(face.phaseLabel, "SHORT BREAK");
    EXPECT_EQ(face.task, "Breathe. Next focus soon.");
    EXPECT_EQ(face.palette, &NeonPalette::teal);
    // These long breaks are stopped and have no session, so neither the palette nor the break's
    // text waits for the timer to run.
    EXPECT_EQ(timerRingFace(ring(SessionType::longBreak, 4, 0), 384).palette, &NeonPalette::blue);
    EXPECT_EQ(timerRingFace(ring(SessionType::longBreak, 4, 0), 384).task, "Long recovery");

    auto block = ring(SessionType::shortBreak, 0, 0);
    block.isScheduledSessionActive = block.isSessionActive = true;  // paused block: never "PAUSED"
    block.scheduledMissionName = "Thesis";
    block.scheduledRhythm = ScheduleRhythm::pomodoro;
    EXPECT_EQ(timerRingFace(block, 384).phaseLabel, "SHORT BREAK");
    EXPECT_EQ(timerRingFace(block, 384).task, "Thesis");
    // The phase is still a short break, but a nonstop block has no phases to show: its label and
    // violet palette override the break's own, which would be teal.
    block.scheduledRhythm = ScheduleRhythm::continuous;
    face = timerRingFace(block, 384);
    EXPECT_EQ(face.phaseLabel, "BLOCKED");
    EXPECT_EQ(face.palette, &NeonPalette::violet);
}

TEST(TimerRingTest, SizesScaleWithTheDiameterAndHaveFloors) {
    auto in = ring(SessionType::focus, 0, 0);
    auto at384 = timerRingFace(in, 384);
    EXPECT_DOUBLE_EQ(at384.scale.labelSize(), 11);
    EXPECT_DOUBLE_EQ(at384.scale.labelTracking(), 3.7);
    EXPECT_DOUBLE_EQ(at384.timeFontSize, 88);
    EXPECT_DOUBLE_EQ(at384.taskFontSize, 13.5);
    EXPECT_DOUBLE_EQ(at384.scale.lineSize(), 10.5);
    EXPECT_DOUBLE_EQ(at384.spacing, 6);

    // 240 / 384 is 0.625. The time (88 to 55), the tracking (3.7 to 2.3125) and the spacing (6 to
    // 3.75) shrink by it freely. The label would fall to 6.875, the task to 8.4375 and the line to
    // 6.5625, so their floors of 10, 12 and 9.5 apply.
    auto at240 = timerRingFace(in, 240);
    EXPECT_DOUBLE_EQ(at240.scale.labelSize(), 10);
    EXPECT_DOUBLE_EQ(at240.scale.labelTracking(), 2.3125);
    EXPECT_DOUBLE_EQ(at240.timeFontSize, 55);
    EXPECT_DOUBLE_EQ(at240.taskFontSize, 12);
    EXPECT_DOUBLE_EQ(at240.scale.lineSize(), 9.5);
    EXPECT_DOUBLE_EQ(at240.spacing, 3.75);

    // The step to the smaller font comes at exactly one hour, when the time gains an hours part.
    // It is chosen from timeRemaining: timeString still says "25:00" here.
    in.timeRemaining = 3599;
    EXPECT_DOUBLE_EQ(timerRingFace(in, 384).timeFontSize, 88);
    in.timeRemaining = 3600;
    EXPECT_DOUBLE_EQ(timerRingFace(in, 384).timeFontSize, 62);
    EXPECT_DOUBLE_EQ(timerRingFace(in, 240).timeFontSize, 38.75);
}

TEST(SessionDotsTest, DotsCountTheBlockOrTheLimit) {
    using Dot = SessionDots::Dot;
    // The arguments are the limit, the sessions before a long break, the sessions done, the phase,
    // whether it runs and its progress. With no limit, the second sets the number of dots.
    auto dots = SessionDots::make(0, 4, 0, SessionType::focus, false, 0);
    EXPECT_EQ(dots.dots, (std::vector<Dot>{Dot::toCome, Dot::toCome, Dot::toCome, Dot::toCome}));
    dots = SessionDots::make(0, 4, 0, SessionType::focus, true, 0);
    EXPECT_EQ(dots.dots.front(), Dot::running);
    EXPECT_EQ(dots.runningFill, 6);  // never narrower than 6 pt
    // Two are done, so the third is the running one. Half way through, its fill is 13, half of a
    // 26 pt bar.
    dots = SessionDots::make(0, 4, 2, SessionType::focus, true, 0.5);
    EXPECT_EQ(dots.dots, (std::vector<Dot>{Dot::done, Dot::done, Dot::running, Dot::toCome}));
    EXPECT_EQ(dots.runningFill, 13);
    EXPECT_EQ(dots.accessibilityLabel, "2 of 4 focus sessions done");
    dots = SessionDots::make(0, 4, 2, SessionType::shortBreak, true, 0.5);  // a break: no bar
    EXPECT_EQ(dots.dots[2], Dot::toCome);
    // During the long break the finished round stays full at 4 and does not wrap to 0.
    dots = SessionDots::make(0, 4, 4, SessionType::longBreak, true, 0);
    EXPECT_EQ(dots.completed, 4);

    // A limit of 6 takes precedence over the round of 4, and 9 finished sessions are held at 6 so
    // that the count never exceeds the dots.
    dots = SessionDots::make(6, 4, 9, SessionType::focus, true, 0);
    EXPECT_EQ(dots.dots.size(), 6u);
    EXPECT_EQ(dots.completed, 6);
    // Zero for both lengths still gives one dot, not an empty row.
    EXPECT_EQ(SessionDots::make(0, 0, 3, SessionType::focus, false, 0).dots.size(), 1u);
}

class TimerWidgetsTest : public test::ScreensTest {};

TEST_F(TimerWidgetsTest, TheTypePickerLocksOtherPhasesWhileRunning) {
    // The order is focus, short break, long break; the checks below go by index.
    auto options = sessionTypeOptions(engine());
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[1].label, "Short Break");
    for (auto& o : options) EXPECT_TRUE(o.enabled);

    engine().switchSession(SessionType::shortBreak);
    engine().start(true);
    options = sessionTypeOptions(engine());
    EXPECT_FALSE(options[0].enabled);
    EXPECT_EQ(options[0].opacity, 0.6);
    EXPECT_TRUE(options[1].enabled && options[1].selected);
    EXPECT_FALSE(options[2].enabled);
}

TEST_F(TimerWidgetsTest, AHardcoreCountdownLocksTheModeToggle) {
    // Both flags are needed: the first leaves the Pomodoro page for the stopwatch side, the second
    // picks the countdown there.
    engine().isStopwatchMode = true;
    engine().isChronoCountdownMode = true;
    // Has to come before the countdown starts, because the countdown keeps the setting it began
    // with.
    useHardcore(true);
    engine().toggleCountdown();
    auto options = timerModeOptions(engine());
    EXPECT_TRUE(options[0].isDimmed);  // "pomodoro", not selected
    EXPECT_TRUE(options[1].isSelected);
    selectTimerMode(engine(), false);
    EXPECT_TRUE(engine().isStopwatchMode);  // the click is ignored

    // The running countdown keeps its hardcore (the settings switched off meanwhile change nothing); once it
    // has ended, the toggle is free.
    useHardcore(false);
    // This toggle would pause an ordinary countdown; a hardcore one refuses and runs on.
    engine().toggleCountdown();
    EXPECT_TRUE(engine().countdownRunning);
    world.advance(static_cast<double>(engine().countdownRemaining.get()) + 2);
    EXPECT_FALSE(timerModeOptions(engine())[0].isDimmed);
    selectTimerMode(engine(), false);
    EXPECT_FALSE(engine().isStopwatchMode);
}

// A held hardcore session locks the phase picker and the Pomodoro / Stopwatch switch for its whole length, at
// the gate between two phases too: the page offers only what the engine allows.
TEST_F(TimerWidgetsTest, AHeldHardcoreSessionLocksThePhasePickerAndTheModeToggle) {
    useHardcore(true);
    // start(false) does not skip the focus gate, so the lane is chosen first.
    chooseLane();
    engine().start(false);
    // timeRemaining is read again for each advance: first it is the focus phase's length, then the
    // break's. The extra 1.5 s carries the clock past the end of the phase.
    world.advance(static_cast<double>(engine().timeRemaining.get()) + 1.5);  // the break runs
    world.advance(static_cast<double>(engine().timeRemaining.get()) + 1.5);  // the gate waits for a lane
    // The two assertions pin the state under test: the timer stands, yet the session is held. A
    // lock that looked only at isRunning would let go here.
    ASSERT_FALSE(engine().isRunning);
    ASSERT_TRUE(engine().heldSession());
    auto options = sessionTypeOptions(engine());
    EXPECT_TRUE(options[0].enabled && options[0].selected);
    EXPECT_FALSE(options[1].enabled || options[2].enabled);
    EXPECT_TRUE(timerModeOptions(engine())[1].isDimmed);
    selectTimerMode(engine(), true);
    EXPECT_FALSE(engine().isStopwatchMode);
}

// The footer offers the pass only where the session under way has it: over a Vesk mission that runs over a
// hardcore Soft Block session there is none, over one that runs over a hardcore session in Vesk mode there is
// (and it ends the mission alone).
TEST_F(TimerWidgetsTest, OverAMissionThePassIsOfferedOnlyWhereTheSessionUnderItHasOne) {
    for (const bool vesk : {false, true}) {
        SCOPED_TRACE(vesk ? "Vesk mode" : "Soft Block");
        // Both rounds share one fixture, so the second must not inherit the first one's session.
        // The counting engine goes in after the reset, so that engine() is the service now in use.
        freshStart();
        installCounting();
        PomodoroSettings s = vesk ? PomodoroSettings{} : softBlock();
        s.isHardcore = true;
        useSettings(s);
        chooseLane();
        engine().start(false);
        ASSERT_TRUE(engine().heldSession());
        EXPECT_EQ(pomodoroPageRows(PomodoroPageState::of(engine())).showsEmergencyPass, vesk);
        // Taken from the run loop's virtual clock, so the mission's hour is measured on the same
        // clock that drives the engine.
        const Date now = RunLoop::main().now();
        engine().setScheduledHardModeActive(true);
        engine().startScheduledBlock(Uuid::random(), "Deep", now, now + 3600, ScheduleProtectionMode::vesk, "Deep", {}, {},
                                     ScheduleRhythm::continuous, false);
        // The mission is in Vesk mode in both rounds. A page that judged by the mission alone
        // would offer the pass in the Soft Block round as well.
        EXPECT_EQ(pomodoroPageRows(PomodoroPageState::of(engine())).showsEmergencyPass, vesk);
    }
}

TEST_F(TimerWidgetsTest, TheStatusLineNamesTheProtectionInForce) {
    auto& blocklist = BlocklistStore::shared();
    auto status = focusStatus(engine(), presets(), blocklist);
    EXPECT_FALSE(status.isLive);
    EXPECT_EQ(status.modeName, "Vesk mode");
    EXPECT_EQ(status.detail, "Pick a lane when you start");

    useSettings(softBlock());
    status = focusStatus(engine(), presets(), blocklist);
    EXPECT_EQ(status.modeName, "Soft Block");
    // The size of each list, its word agreeing with its number.
    blocklist.blockedApps = {};
    blocklist.blockedSites = {};
    EXPECT_EQ(focusStatus(engine(), presets(), blocklist).detail, "0 apps · 0 sites");
    BlockedApp app;
    app.name = "Game";
    app.bundleID = "game.desktop";
    blocklist.addApp(app);
    EXPECT_EQ(focusStatus(engine(), presets(), blocklist).detail, "1 app · 0 sites");
    blocklist.addSite("a.example");
    blocklist.addSite("b.example");
    EXPECT_EQ(focusStatus(engine(), presets(), blocklist).detail, "1 app · 2 sites");
    // A held session counts what it keeps closed that the lists no longer name.
    PomodoroSettings oneFocusPhase = engine().settings;
    oneFocusPhase.isHardcore = true;
    oneFocusPhase.focusSessionLimit = 1;
    engine().settings = oneFocusPhase;
    // The session takes hold while the list still has its one app. Emptying the list afterwards
    // must leave the line at "1 app", where the list alone would give 0.
    engine().start(false);
    blocklist.blockedApps = {};
    EXPECT_EQ(focusStatus(engine(), presets(), blocklist).detail, "1 app · 2 sites");
    finishPhase();  // its only focus phase ends it
    ASSERT_FALSE(engine().heldSession());

    // With a lane in focus the detail is the lane's name in place of the list sizes, even in Soft
    // Block; the task "Essay" does not appear in it.
    presets().beginFocus(presets().presets.get().front(), "Essay");
    EXPECT_EQ(focusStatus(engine(), presets(), blocklist).detail, presets().presets.get().front().name);

    engine().toggleStopwatch();  // a running stopwatch lights the dot
    EXPECT_TRUE(focusStatus(engine(), presets(), blocklist).isLive);
}
