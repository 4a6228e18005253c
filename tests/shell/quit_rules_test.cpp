#include "shell_fixture.h"

#include "model/focus_preset_store.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/ui/key_monitor.h"
#include "session/focus_session_coordinator.h"
#include "shell/quit_rules.h"

#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {
struct StateCase {
    const char* name;
    std::function<void()> arrange;
    bool locked;
};
}  // namespace

// Quitting (and the guardian) is refused exactly while a hardcore session is in progress (running, paused
// or between two phases, until it ends) or a commitment is configured. The emergency pass ends a hardcore
// session only where its mode has the pass (Vesk mode); over a mission that runs over one, it ends the mission
// alone, or is not there.
TEST_F(ShellTest, QuitIsRefusedOnlyWhileLocked) {
    auto hardcore = [this] {
        useSettings(softBlock(true));
        timer().start(true);
    };
    auto hardcoreVesk = [this] {
        PomodoroSettings s;
        s.isHardcore = true;
        useSettings(s);
        auto& presets = FocusPresetStore::shared();
        presets.beginFocus(presets.presets.get().front(), "Write");
        timer().start(false);
    };
    // As the schedule engine starts a Vesk mission under the hard routine.
    auto missionOver = [this] {
        const Date now = RunLoop::main().now();
        timer().setScheduledHardModeActive(true);
        timer().startScheduledBlock(Uuid::random(), "Deep", now, now + 3600, ScheduleProtectionMode::vesk, "Deep", {}, {},
                                    ScheduleRhythm::continuous, false);
    };
    std::vector<StateCase> cases = {
        {"idle", [] {}, false},
        {"normal session", [this] { timer().start(true); }, false},
        {"hardcore session", hardcore, true},
        {"hardcore session paused",
         [&] {
             hardcore();
             timer().pause();
         },
         true},
        {"hardcore session between two phases",
         [&] {
             hardcore();
             world.advance(25 * 60 + 1);
         },
         true},
        {"hardcore session reset (refused)",
         [&] {
             hardcore();
             timer().reset();
         },
         true},
        {"Soft Block hardcore session, the emergency pass (not there)",
         [&] {
             hardcore();
             timer().useEmergencyPass();
         },
         true},
        {"Vesk hardcore session ended by the emergency pass",
         [&] {
             hardcoreVesk();
             timer().useEmergencyPass();
         },
         false},
        {"a Vesk mission over a Soft Block hardcore session, the emergency pass (not there)",
         [&] {
             hardcore();
             missionOver();
             timer().useEmergencyPass();
         },
         true},
        {"a Vesk mission over a Vesk hardcore session, the emergency pass: the session goes on",
         [&] {
             hardcoreVesk();
             missionOver();
             timer().useEmergencyPass();
             ASSERT_FALSE(timer().isScheduledSessionActive);
         },
         true},
        {"commitment", [this] { commit(); }, true},
        {"temporary protection only", [this] { VeskPornStore::shared().isTemporaryProtectionActive = true; }, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        launchedInState(c.arrange);
        log.clear();
        EXPECT_EQ(delegate().guardianRequired(), c.locked);
        auto reply = delegate().applicationShouldTerminate();
        world.advance(0);
        if (c.locked) {
            EXPECT_EQ(reply, TerminationReply::cancel);
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(reply, TerminationReply::terminateLater);
            EXPECT_EQ(log, (CallLog{"stop app blocking", "disable website blocking", "terminate"}));
        }
    }
}

TEST_F(ShellTest, QuitFromTheMenuGoesThroughTheSameRule) {
    commit();
    launched();
    delegate().perform(StatusMenuAction::quit);
    world.advance(0);
    EXPECT_TRUE(std::ranges::find(log, "terminate") == log.end());
}

TEST(QuitKeyTest, OnlyCtrlQIsSwallowedAndOnlyWhileLocked) {
    using namespace ui::Modifier;
    using ui::KeyEvent;
    struct Case {
        const char* name;
        KeyEvent key;
        bool locked, swallowed;
    };
    std::vector<Case> cases = {
        {"ctrl q", KeyEvent::character("q", control), true, true},
        {"ctrl q, caps lock", KeyEvent::character("Q", control), true, true},
        {"ctrl q, unlocked", KeyEvent::character("q", control), false, false},
        {"ctrl shift q", KeyEvent::character("Q", control | shift), true, false},
        {"ctrl alt q", KeyEvent::character("q", control | alt), true, false},
        {"ctrl super q: other modifiers are not looked at", KeyEvent::character("q", control | meta), true, true},
        {"q", KeyEvent::character("q"), true, false},
        {"ctrl w", KeyEvent::character("w", control), true, false},
        {"ctrl escape", KeyEvent::named(ui::Key::escape, control), true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(swallowsQuitKey(c.key, c.locked), c.swallowed);
    }
}

// The launch installs the quit-key monitor; it follows the lock and lets every other key go on.
TEST_F(ShellTest, QuitKeyMonitorFollowsTheLock) {
    auto before = ui::KeyMonitor::monitorCount();
    launched();
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), before + 1);
    auto ctrlQ = ui::KeyEvent::character("q", ui::Modifier::control);
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ctrlQ));
    commit();
    EXPECT_TRUE(ui::KeyMonitor::dispatch(ctrlQ));
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("w", ui::Modifier::control)));
    app->shutDown();
    app.reset();
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), before);
}

// The guardian follows the lock when a session starts or ends, when the scheduled hard mode changes and
// when the commitment changes; each request is made once, in the order of the changes.
TEST_F(ShellTest, GuardianFollowsTheObservers) {
    PomodoroSettings hardcoreVesk;
    hardcoreVesk.isHardcore = true;
    useSettings(hardcoreVesk);
    launched();
    timer().start(true);
    world.advance(0);
    timer().useEmergencyPass();
    world.advance(0);
    commit();
    world.advance(0);
    auto guardianCalls = [&] {
        CallLog calls;
        for (auto& c : log)
            if (c.ends_with("guardian")) calls.push_back(c);
        return calls;
    };
    EXPECT_EQ(guardianCalls(), (CallLog{"install guardian", "remove guardian", "install guardian"}));

    // A scheduled block switching its hard mode on installs the guardian at once; off removes it.
    relaunch();
    useSettings(softBlock());
    launched();
    Date now = RunLoop::main().now();
    timer().startScheduledBlock(Uuid::random(), "Deep work", now, now + 3600, ScheduleProtectionMode::soft, "Soft", {},
                                {}, ScheduleRhythm::continuous, false);
    world.advance(0);
    timer().setScheduledHardModeActive(true);
    world.advance(0);
    timer().setScheduledHardModeActive(false);
    world.advance(0);
    EXPECT_EQ(guardianCalls(), (CallLog{"install guardian", "remove guardian"}));
}

// A hardcore cycle in Vesk mode: each phase's end clears isSessionActive, and the next focus phase waits at
// the gate for its lane for as long as the user likes (the menu says so). The lock holds all along: the
// guardian stays, Ctrl+Q is swallowed, the menu offers no way out and a reset is refused; it opens when the
// emergency pass ends the session.
TEST_F(ShellTest, TheHardcoreLockHoldsAcrossThePhasesOfACycle) {
    PomodoroSettings s;
    s.isHardcore = true;
    useSettings(s);
    launched();
    auto& presets = FocusPresetStore::shared();
    presets.beginFocus(presets.presets.get().front(), "Write");
    timer().start(false);
    world.advance(0);
    const auto ctrlQ = ui::KeyEvent::character("q", ui::Modifier::control);
    auto locked = [&] {
        return delegate().guardianRequired() && guardian->onDisk && ui::KeyMonitor::dispatch(ctrlQ) &&
               std::ranges::count(titles(), "Quit") == 0;
    };
    ASSERT_TRUE(locked());

    world.advance(25 * 60 + 1);  // the focus phase ends; the break starts half a second later
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_TRUE(locked());
    world.advance(5 * 60 + 1);  // the break ends; the next focus phase waits at the gate
    world.advance(60);
    ASSERT_TRUE(FocusSessionCoordinator::shared().isGateShowing());
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_TRUE(locked());
    EXPECT_EQ(titles().front(), "⚡ Waiting for a lane · 25:00");
    EXPECT_EQ(delegate().applicationShouldTerminate(), TerminationReply::cancel);
    timer().reset();
    world.advance(0);
    EXPECT_TRUE(locked());

    presets.beginFocus(presets.presets.get().front(), "Write");
    FocusSessionCoordinator::shared().dismissFocusSelection();
    timer().start(true);
    timer().useEmergencyPass();
    world.advance(0);
    EXPECT_FALSE(delegate().guardianRequired());
    EXPECT_FALSE(guardian->onDisk);
    EXPECT_EQ(std::ranges::count(log, "install guardian"), 1);
}

TEST_F(ShellTest, TaskbarPresenceFollowsTheSettingWhenASessionStartsOrEnds) {
    Preferences::standard().set(AppDelegate::showInDockKey, false);
    launch({"--scheduled-launch"});
    world.advance(AppDelegate::tailDelay);
    EXPECT_EQ(host.policy, ActivationPolicy::accessory);
    delegate().showWindow();
    EXPECT_EQ(host.policy, ActivationPolicy::regular);
    useSettings(softBlock());
    timer().start(true);
    world.advance(0);
    EXPECT_EQ(host.policy, ActivationPolicy::accessory);

    AppDelegate::applyDockPolicy(true);
    EXPECT_EQ(host.policy, ActivationPolicy::regular);
    EXPECT_EQ(Preferences::standard().boolean(AppDelegate::showInDockKey), true);
}

TEST_F(ShellTest, SidebarToggleFlipsTheSettingAndTellsTheWindow) {
    int notices = 0;
    auto watch = NotificationCenter::defaultCenter().addObserver(AppDelegate::sidebarVisibilityDidChange,
                                                                 [&](const Notice&) { ++notices; });
    AppDelegate::toggleSidebar();
    EXPECT_EQ(Preferences::standard().boolean(AppDelegate::sidebarVisibleKey), false);
    AppDelegate::toggleSidebar();
    EXPECT_EQ(Preferences::standard().boolean(AppDelegate::sidebarVisibleKey), true);
    EXPECT_EQ(notices, 2);
}
