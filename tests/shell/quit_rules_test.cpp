#include "shell_fixture.h"

#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/ui/key_monitor.h"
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

// Quitting (and the guardian) is refused exactly while a hardcore session is active or a commitment is
// configured. A paused hardcore session is no longer active, so it does not lock.
TEST_F(ShellTest, QuitIsRefusedOnlyWhileLocked) {
    std::vector<StateCase> cases = {
        {"idle", [] {}, false},
        {"normal session", [this] { timer().start(true); }, false},
        {"hardcore session",
         [this] {
             useSettings(softBlock(true));
             timer().start(true);
         },
         true},
        {"hardcore session paused",
         [this] {
             useSettings(softBlock(true));
             timer().start(true);
             timer().pause();
         },
         false},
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
    useSettings(softBlock(true));
    launched();
    timer().start(true);
    world.advance(0);
    timer().reset();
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
