/*
 * Brings the session timer and the stores into a state, lets the observers run, and compares the
 * menu that reaches the host with the exact entries expected. Choices from the menu go through the
 * delegate's perform(), and their effect is read from the timer, the posture guard and the order
 * of entries in the shared call log. The menu follows state changes through the loop, so a test
 * calls world.advance(), if only with 0, between a change and a look at the menu. Modules and
 * replaced services are set before the launch.
 */
#include "shell_fixture.h"

#include "shell/status_menu.h"

#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {

using Titles = std::vector<std::string>;

// One row of the table. `arrange` is stored as a function because the table is built in full
// before the first row runs; each state must come about only when its turn comes.
struct MenuCase {
    const char* name;
    std::function<void()> arrange;
    Titles titles;
};

}  // namespace

class StatusMenuTest : public ShellTest {
protected:
    void finishPhase() { world.advance(static_cast<double>(timer().timeRemaining.get()) + 1); }
    // The camera entry is in the menu only while this module is on.
    void enablePosture() { ModuleStore::shared().set(VeskModule::posture, true); }
};

// The menu of each state with its exact titles, read from the real session engine and stores after the
// observers have run.
TEST_F(StatusMenuTest, EachStateHasItsEntries) {
    // Missing from the hardcore rows below, which offer no way to stop from the menu, not even
    // between two phases.
    const std::string stop = "Stop Session...  🔐";
    std::vector<MenuCase> cases = {
        {"idle", [] {}, {"Open Morvane", "---", "Quit"}},
        {"running", [this] { timer().start(true); }, {"⚡ Running · 25:00", "---", "Show Window", stop}},
        {"paused with time left",
         [this] {
             timer().start(true);
             // 1500 - 60 = 1440 seconds, exactly 24:00, and the pause keeps it there.
             world.advance(60);
             timer().pause();
         },
         {"⚡ Paused · 24:00", "---", "Show Window", stop}},
        {"a break waiting to be started",
         [this] {
             timer().start(true);
             // One second past the 25-minute phase. The break is next with its full five minutes,
             // and since it waits to be started the title says Paused.
             world.advance(25 * 60 + 1);
         },
         {"⚡ Paused · 05:00", "---", "Show Window", stop}},
        {"a break picked with nothing started", [this] { timer().switchSession(SessionType::shortBreak); },
         {"Open Morvane", "---", "Quit"}},
        {"hardcore between two phases",
         [this] {
             // The settings are in place before start(), so the session begins as a hardcore one.
             useSettings(softBlock(true));
             timer().start(true);
             world.advance(25 * 60 + 1);
         },
         {"⚡ Paused · 05:00", "---", "Show Window"}},
        {"stopwatch running",
         [this] {
             timer().isStopwatchMode = true;
             timer().startStopwatch();
             world.advance(5);
         },
         {"⚡ Running · 00:00:05", "---", "Show Window", stop}},
        {"countdown running",
         [this] {
             timer().isStopwatchMode = true;
             timer().isChronoCountdownMode = true;
             timer().setCountdownDuration(600);
             timer().startCountdown();
             // The countdown runs down from 600 to 595 seconds, 00:09:55, where the stopwatch
             // above counts up from zero.
             world.advance(5);
         },
         {"⚡ Running · 00:09:55", "---", "Show Window", stop}},
        {"a countdown running while the page shows the Pomodoro",
         [this] {
             // Neither mode flag is set here, so the page stays on the Pomodoro. The menu goes by
             // the clock that runs: 600 - 61 = 539 seconds, 00:08:59.
             timer().setCountdownDuration(600);
             timer().startCountdown();
             world.advance(61);
         },
         {"⚡ Running · 00:08:59", "---", "Show Window", stop}},
        {"a stopwatch stopped", [this] {
             timer().isStopwatchMode = true;
             timer().startStopwatch();
             world.advance(5);
             // A paused session keeps its menu, but a stopped stopwatch with five seconds on it
             // counts as idle, and Quit is back.
             timer().pauseStopwatch();
         },
         {"Open Morvane", "---", "Quit"}},
        {"stopped after a reset", [this] {
             timer().start(true);
             world.advance(30);
             timer().reset();
         },
         {"Open Morvane", "---", "Quit"}},
        {"hardcore running",
         [this] {
             useSettings(softBlock(true));
             timer().start(true);
         },
         {"⚡ Running · 25:00", "---", "Show Window"}},
        {"hardcore with posture",
         [this] {
             ModuleStore::shared().set(VeskModule::posture, true);
             useSettings(softBlock(true));
             timer().start(true);
         },
         {"⚡ Running · 25:00", "---", "Show Window", "Posture Guard camera"}},
        {"a session wins over a commitment",
         [this] {
             // Both states hold at once. The session decides the whole menu, and the protection
             // line is left out, not added.
             commit();
             timer().start(true);
         },
         {"⚡ Running · 25:00", "---", "Show Window", stop}},
        {"commitment", [this] { commit(); }, {"🛡 Vesk Porn protection active", "---", "Open Morvane"}},
        {"commitment with posture",
         [this] {
             ModuleStore::shared().set(VeskModule::posture, true);
             commit();
         },
         {"🛡 Vesk Porn protection active", "---", "Open Morvane", "Posture Guard camera"}},
        {"temporary protection with posture",
         [this] {
             ModuleStore::shared().set(VeskModule::posture, true);
             // Unlike a commitment, temporary protection leaves Quit in the menu, and its title
             // has the word "local".
             VeskPornStore::shared().isTemporaryProtectionActive = true;
         },
         {"🛡 Vesk Porn local protection active", "---", "Open Morvane", "Posture Guard camera", "Quit"}},
        {"idle with posture",
         [this] { ModuleStore::shared().set(VeskModule::posture, true); },
         {"Open Morvane", "Posture Guard camera", "---", "Quit"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row undoes what it has arranged, such as a mode flag or a module. The table relies on
        // this call to start each row afresh, or the later titles would depend on the earlier
        // rows.
        launchedInState(c.arrange);
        EXPECT_EQ(titles(), c.titles);
    }
}

TEST_F(StatusMenuTest, EntriesCarryTheirActionsAndFlags) {
    enablePosture();
    launched();
    using A = StatusMenuAction;
    // Whole items are compared, so a changed action, flag or the "q" of Quit fails here, which the
    // lists of titles above would not notice.
    std::vector<StatusMenuItem> idle = {StatusMenuItem::command("Open Morvane", A::showWindow),
                                        StatusMenuItem::command("Posture Guard camera", A::togglePosture),
                                        StatusMenuItem::divider(), StatusMenuItem::command("Quit", A::quit, "q")};
    EXPECT_EQ(host.menu, idle);

    useSettings(softBlock());
    timer().start(true);
    world.advance(0);
    // The order is title line, divider, Show Window, camera entry, stop entry. The title line only
    // informs: it is disabled and has no action. Checking the size first keeps the indexes below
    // within the menu.
    ASSERT_EQ(host.menu.size(), 5u);
    EXPECT_FALSE(host.menu[0].enabled);
    EXPECT_EQ(host.menu[0].action, A::none);
    EXPECT_EQ(host.menu[4].action, A::endSessionWithAuth);
    EXPECT_TRUE(host.menu[4].enabled);
}

// The title line follows the clock second by second; the check mark follows the guard's wish and its use
// of the camera (a calibration holds the camera before the guard is switched on).
TEST_F(StatusMenuTest, MenuFollowsTheClockAndThePostureGuard) {
    enablePosture();
    useSettings(softBlock());
    launched();
    timer().start(true);
    world.advance(3);
    EXPECT_EQ(host.menu.front().title, "⚡ Running · 24:57");

    // Looks the entry up again at each call, because the menu changes with the state. Index 3 is
    // the camera entry only while a session runs with the module on.
    auto checked = [&] { return host.menu[3].checked; };
    EXPECT_FALSE(checked());
    PostureGuardService::shared().phase = {PostureGuardService::Phase::Kind::calibrating, {}};
    world.advance(0);
    EXPECT_TRUE(checked());
    // The calibration is ended before the guard is switched on, so the second check mark can only
    // come from isOn.
    PostureGuardService::shared().phase = {};
    PostureGuardService::shared().isOn = true;
    world.advance(0);
    EXPECT_TRUE(checked());
}

TEST_F(StatusMenuTest, StopSessionAsksTheOwnerFirst) {
    useSettings(softBlock());
    launched();
    timer().start(true);
    world.advance(0);

    owner->confirms = false;
    // Drops what launching and starting have logged, so the exact comparison below covers this one
    // request.
    log.clear();
    delegate().perform(StatusMenuAction::endSessionWithAuth);
    // The owner's answer and what follows from it come through the loop, so nothing can be checked
    // before this.
    world.advance(0);
    EXPECT_EQ(owner->reasons, std::vector<std::string>{"Authenticate to stop your focus session."});
    EXPECT_EQ(log, (CallLog{"policy regular", "show window", "shake"})) << "the window comes first";
    EXPECT_TRUE(timer().isSessionActive);

    owner->confirms = true;
    log.clear();
    delegate().perform(StatusMenuAction::endSessionWithAuth);
    world.advance(0);
    EXPECT_FALSE(timer().isSessionActive);
    // The stopped session goes back to the full phase instead of keeping the time it had left.
    EXPECT_EQ(timer().timeString(), "25:00");
    // The window came forward to ask; once confirmed every blocking stops, then it is shown again.
    auto stopAll = std::ranges::find(log, "stop all");
    ASSERT_NE(stopAll, log.end());
    // The search ends at `stopAll` and returns that same position if it finds nothing, so the
    // result is compared with `stopAll` and not with end(). The next line searches from there on
    // for the second showing.
    EXPECT_NE(std::find(log.begin(), stopAll, "show window"), stopAll);
    EXPECT_NE(std::find(stopAll, log.end(), "show window"), log.end());
    EXPECT_EQ(titles(), (Titles{"Open Morvane", "---", "Quit"}));
}

// Without a way to ask (no password sheet), stopping is refused with the shake.
TEST_F(StatusMenuTest, StopSessionWithoutAuthenticationIsRefused) {
    SharedInstances::install<OwnerAuthentication>(std::make_unique<UnavailableOwnerAuthentication>());
    useSettings(softBlock());
    launched();
    timer().start(true);
    delegate().perform(StatusMenuAction::endSessionWithAuth);
    world.advance(0);
    // Only the presence of the shake is checked, since the log was not cleared and may hold
    // entries from the launch and the start.
    EXPECT_TRUE(std::ranges::find(log, "shake") != log.end());
    EXPECT_TRUE(timer().isSessionActive);
}

TEST_F(StatusMenuTest, PostureEntryStartsStopsOrOpensTheWindow) {
    enablePosture();
    launched();
    auto& posture = PostureGuardService::shared();

    // Without a baseline there is nothing to compare the posture with, so the entry brings up the
    // window and the guard stays off.
    delegate().perform(StatusMenuAction::togglePosture);  // no calibration: the page calibrates
    EXPECT_EQ(log, (CallLog{"policy regular", "show window"}));
    EXPECT_FALSE(posture.isOn);

    PostureBaseline calibrated;
    calibrated.cameraID = "cam";
    // With a baseline stored the same action switches the guard on, and a second time off. Both
    // take effect inside perform(), so no advance() is needed before the checks.
    posture.baseline = calibrated;
    delegate().perform(StatusMenuAction::togglePosture);
    EXPECT_TRUE(posture.isOn);
    delegate().perform(StatusMenuAction::togglePosture);
    EXPECT_FALSE(posture.isOn);
}
