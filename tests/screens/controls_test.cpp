// The control rows under the rings, the strict controls and what each click asks of the engine.

#include "screens/chrono/countdown.h"
#include "screens/chrono/stopwatch.h"
#include "screens/timer/hardcore_controls.h"
#include "screens/timer/timer_controls.h"

#include "screens_test_support.h"

using namespace morvane;

namespace {
// Symbol and label in one string let a test compare a whole row, order and length included, in a
// single check.
std::vector<std::string> labels(const std::vector<ControlButton>& buttons) {
    std::vector<std::string> out;
    for (auto& b : buttons) out.push_back(b.symbol + " " + b.label);
    return out;
}
}  // namespace

class ControlsTest : public test::ScreensTest {};

// One timer is led through its states in turn: idle, running, hardcore, between two phases and
// free again. Each step starts from what the one before left.
TEST_F(ControlsTest, TheTimerRowPerState) {
    using Content = TimerControls::Content;
    auto controls = timerControls(engine());
    EXPECT_EQ(controls.content, Content::row);
    EXPECT_EQ(labels(controls.buttons), (std::vector<std::string>{"arrow.counterclockwise Reset", "play.fill Start",
                                                                  "forward.end.fill Skip to next session"}));
    EXPECT_TRUE(controls.buttons[0].springAnimated);
    EXPECT_FALSE(controls.buttons[2].springAnimated);  // skip animates nothing by itself

    chooseLane();
    engine().start(false);
    EXPECT_EQ(labels(timerControls(engine()).buttons)[1], "pause.fill Pause");

    // Turned on in the middle of a phase, hardcore takes the buttons away at once, where a running
    // countdown keeps the mode it started with.
    useHardcore(true);
    EXPECT_EQ(timerControls(engine()).content, Content::hardcoreNotice);
    EXPECT_TRUE(timerControls(engine()).buttons.empty());
    engine().pause();  // refused: a hardcore phase runs on
    EXPECT_EQ(timerControls(engine()).content, Content::hardcoreNotice);
    // One second past the end of the phase nothing runs, so there is nothing to protect: play
    // comes back, but reset and skip do not.
    world.advance(static_cast<double>(engine().timeRemaining.get()) + 1);  // between two phases
    controls = timerControls(engine());
    EXPECT_EQ(controls.content, Content::playAlone);
    EXPECT_EQ(labels(controls.buttons), (std::vector<std::string>{"play.fill Start"}));

    world.advance(0.5);
    // With the pass used and hardcore off, the sessions can be switched by hand; the play button
    // then takes its colours from the session type.
    engine().useEmergencyPass();
    useHardcore(false);
    engine().switchSession(SessionType::longBreak);
    EXPECT_EQ(playPauseButton(engine()).palette, &NeonPalette::blue);
    engine().switchSession(SessionType::shortBreak);
    EXPECT_EQ(playPauseButton(engine()).palette, &NeonPalette::teal);
}

TEST_F(ControlsTest, EachClickReachesTheEngineOnce) {
    // The button is a function because its row must be built from the state the engine has when
    // its turn comes; the clicks before it have changed that state.
    struct Case {
        const char* control;
        std::function<ControlButton()> button;
        const char* call;
    };
    const Case cases[] = {
        {"play", [&] { return timerControls(engine()).buttons[1]; }, "toggleTimer"},
        {"reset", [&] { return timerControls(engine()).buttons[0]; }, "reset"},
        {"skip", [&] { return timerControls(engine()).buttons[2]; }, "skipSession"},
        {"stopwatch play", [&] { return stopwatchControls(engine())[1]; }, "toggleStopwatch"},
        {"stopwatch reset", [&] { return stopwatchControls(engine())[0]; }, "resetStopwatch"},
        {"countdown play", [&] { return countdownControls(engine(), CountdownEditor()).buttons[1]; }, "toggleCountdown"},
        {"countdown reset", [&] { return countdownControls(engine(), CountdownEditor()).buttons[0]; }, "resetCountdown"},
    };
    for (const auto& c : cases) {
        auto button = c.button();
        // Cleared after the button is built and before it is clicked, so the counts belong to the
        // click alone.
        engine().calls.clear();
        button.action();
        EXPECT_EQ(engine().calls[c.call], 1) << c.control;
        // Play on an idle Vesk page goes on to start(false): that is the engine's own step, not a second click.
        EXPECT_EQ(engine().total() - engine().calls["start(false)"], 1) << c.control;
    }
}

TEST_F(ControlsTest, TheEmergencyPassOffersItselfOnlyWhenUsable) {
    test::CountingTimerService& t = engine();
    // The second argument says whether the pointer is over the button. It is here, and still no
    // hover shows, because no session is there to cancel.
    auto face = EmergencyPassButtonModel::face(t, true);
    EXPECT_EQ(face.symbol, "shield");
    EXPECT_EQ(face.caption, "1 left this week");
    EXPECT_EQ(face.opacity, 0.55);
    EXPECT_FALSE(face.showsHover);
    EXPECT_EQ(face.tooltip, "Emergency pass available");
    EmergencyPassButtonModel pass;
    // A tap asks for confirmation just when the pass is usable; on an idle timer it does nothing.
    pass.tap(t);
    EXPECT_FALSE(pass.showConfirm());

    chooseLane();
    t.start(false);
    face = EmergencyPassButtonModel::face(t, false);
    EXPECT_EQ(face.symbolColor, 0xFFB45Cu);
    EXPECT_EQ(face.opacity, 1);
    EXPECT_EQ(face.tooltip, "Emergency pass: cancel current session (1 per week)");
    // Tap and confirm are two steps so that one stray click can't spend the week's pass.
    // Cancelling closes the question and the session runs on.
    pass.tap(t);
    ASSERT_TRUE(pass.showConfirm());
    pass.cancel();
    EXPECT_FALSE(pass.showConfirm());
    EXPECT_TRUE(t.isRunning);

    pass.tap(t);
    // Confirming both ends the session and spends the pass, so the face changes to its used form
    // for the rest of the week.
    pass.confirm(t);
    EXPECT_EQ(t.calls["useEmergencyPass"], 1);
    EXPECT_FALSE(t.isSessionActive);
    face = EmergencyPassButtonModel::face(t, false);
    EXPECT_EQ(face.symbol, "shield.slash");
    EXPECT_EQ(face.caption, "Used this week");
    EXPECT_EQ(face.tooltip, "Emergency pass already used this week");
}

// From the chrono footer or from the Pomodoro one while a countdown runs: the pass leaves no clock counting.
TEST_F(ControlsTest, ThePassStopsAndResetsEveryClockFromEitherFooter) {
    for (bool chronoMode : {true, false}) {
        SCOPED_TRACE(chronoMode ? "chrono footer" : "pomodoro footer");
        // The first round spends the pass, so the second needs a new start. The reference to the
        // engine is taken after the installation, since one from before would point to the old
        // object.
        freshStart();
        installCounting();
        auto& t = engine();
        t.isStopwatchMode = true;
        t.isChronoCountdownMode = true;
        t.setCountdownDuration(1800);
        t.toggleCountdown();
        t.toggleStopwatch();
        // Both clocks were started in chrono mode; leaving it now gives the second round a
        // countdown that runs behind the Pomodoro footer.
        t.isStopwatchMode = chronoMode;
        world.advance(90);
        // Proof that the countdown had moved, to about 1710 after 90 seconds. Without it the check
        // for 1800 below would also hold for a clock that never ran.
        ASSERT_LT(t.countdownRemaining.get(), 1800);

        EmergencyPassButtonModel pass;
        pass.tap(t);
        pass.confirm(t);
        EXPECT_FALSE(t.isSessionActive);
        EXPECT_FALSE(t.countdownRunning);
        // Back to the length that was set, not to zero, while the stopwatch returns to zero.
        EXPECT_EQ(t.countdownRemaining.get(), 1800);
        EXPECT_FALSE(t.stopwatchRunning);
        EXPECT_EQ(t.stopwatchElapsed.get(), 0);
        world.advance(10);  // nothing keeps counting
        EXPECT_EQ(t.countdownRemaining.get(), 1800);
        EXPECT_EQ(t.stopwatchElapsed.get(), 0);
    }
}

TEST_F(ControlsTest, TheHardcoreToggleFlipsAndSavesOnlyWhileStopped) {
    auto face = hardcoreToggleFace(engine(), true);
    EXPECT_EQ(face.title, "Hardcore");
    EXPECT_FALSE(face.showsLock);
    EXPECT_TRUE(face.showsHover);
    toggleHardcore(engine());
    // Loaded anew from the settings, so this shows the change was saved and not just held by the
    // engine.
    EXPECT_TRUE(PomodoroSettings::load().isHardcore);
    face = hardcoreToggleFace(engine(), false);
    EXPECT_EQ(face.title, "Hardcore on");
    EXPECT_TRUE(face.showsLock);

    chooseLane();
    engine().start(false);
    toggleHardcore(engine());  // ignored while running
    EXPECT_TRUE(engine().settings.get().isHardcore);
    // Hovered like the first face, but a running session takes the hover away and the tooltip
    // gives the reason. The opacity stays full because the mode is on.
    face = hardcoreToggleFace(engine(), true);
    EXPECT_EQ(face.opacity, 1);  // on: full
    EXPECT_FALSE(face.showsHover);
    EXPECT_EQ(face.tooltip, "Can't change mode while session is running");
}

TEST_F(ControlsTest, TheNonstopPillNamesItsProtection) {
    EXPECT_EQ(NonstopPill::of(engine()).title, "Nonstop");
    // With no protection name set, the pill carries no name at all, which differs from an empty
    // one; its title doesn't depend on it.
    EXPECT_FALSE(NonstopPill::of(engine()).protectionName);
    engine().scheduledProtectionName = "Deep Work";
    EXPECT_EQ(NonstopPill::of(engine()).protectionName, "Deep Work");
}
