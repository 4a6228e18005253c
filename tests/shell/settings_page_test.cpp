// The Settings page: rows that follow the timer's settings live and edit one field, the preference switches,
// the startup switches, and "Reset to defaults" during a hardcore session.

#include "shell/settings_page.h"

#include "design/orb/neon_motion.h"
#include "enforcement/browser_title_watcher.h"
#include "fakes/fake_content_filter_manager.h"
#include "model/app_time_format.h"
#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "protection/adult/native_website_blocker_service.h"
#include "schedule/engine/schedule_service.h"
#include "session/focus_session_coordinator.h"
#include "shell_fixture.h"

#include <algorithm>

using namespace morvane;
using namespace morvane::test;

namespace {

// Drives the Settings page's free functions and its SettingsPageModel against the real timer,
// settings and preferences, then reads the results back from those stores. The fixture starts in
// Soft Block, so a session can start without a lane. Edits go in through setNumber, setSwitch or
// the model, and are checked in the timer's live settings and often in the stored copy too. The
// schedule engine is swapped for this counter, whose override runs no evaluation, so a test can
// tell whether a change on the page asked for one.
class CountingSchedule : public ScheduleService {
public:
    void scheduledTimerReachedBoundary() override { ++evaluations; }
    int evaluations = 0;
};

class SettingsPageTest : public ShellTest {
protected:
    SettingsPageTest() {
        useSettings(softBlock());
        // SharedInstances owns the object and the member only points at it. The downcast holds
        // because exactly this type was just installed.
        schedule = &static_cast<CountingSchedule&>(
            SharedInstances::install<ScheduleService>(std::make_unique<CountingSchedule>()));
    }
    CountingSchedule* schedule = nullptr;
};

}  // namespace

// The page must read the settings in force at the moment of each edit. A copy taken when it opened
// would put the old short break back together with the new focus length.
TEST_F(SettingsPageTest, AnEditMovesOnlyItsFieldOfTheSettingsInForce) {
    using namespace SettingsPage;
    SettingsPageModel page;
    auto& t = timer();
    EXPECT_EQ(number(TimerNumber::focusDuration).value, 25);

    // Another device changes the short break while the page is open: the page shows it, and the user's
    // edit of the focus length keeps it.
    PomodoroSettings synced = t.settings.get();
    synced.shortBreakDuration = 9;
    t.settings = synced;
    EXPECT_EQ(number(TimerNumber::shortBreakDuration).value, 9);
    setNumber(TimerNumber::focusDuration, 26);
    PomodoroSettings expected = synced;
    expected.focusDuration = 26;
    EXPECT_EQ(t.settings.get(), expected);
    // The stored copy has to carry both changes: the 9 from the other device and the 26 from the
    // edit.
    EXPECT_EQ(PomodoroSettings::load(), expected);
    EXPECT_EQ(t.timeRemaining.get(), 26 * 60) << "a stopped timer takes the new length";

    setSwitch(TimerSwitch::autoStart, true);
    EXPECT_TRUE(t.settings.get().autoStart);
    EXPECT_EQ(t.settings.get().shortBreakDuration, 9);
}

// A row is a snapshot taken by number(), so the limit's row is fetched again after the edit.
TEST_F(SettingsPageTest, RowsTellTheirValuesAndBounds) {
    using namespace SettingsPage;
    auto focus = number(TimerNumber::focusDuration);
    EXPECT_EQ((std::tuple(focus.label, focus.lower, focus.upper, focus.palette)),
              (std::tuple(std::string_view("Focus"), 1, 120, &NeonPalette::violet)));
    EXPECT_EQ(number(TimerNumber::longBreakDuration).lower, 5);
    auto cycle = number(TimerNumber::sessionsBeforeLongBreak);
    EXPECT_EQ(cycle.subtitle, "After 4 focus sessions you get a long break");
    // The outer parentheses keep the macro from splitting its argument at the comma inside the
    // template's angle brackets.
    EXPECT_EQ((std::pair(cycle.lower, cycle.upper)), (std::pair<std::int64_t, std::int64_t>(2, 8)));

    // A limit of 0 means no limit and is shown as the infinity sign; the first finite value, 1,
    // changes the value text, the subtitle and the tooltip together.
    auto limit = number(TimerNumber::focusSessionLimit);
    EXPECT_EQ((std::tuple(limit.valueText, limit.subtitle, limit.tooltip)),
              (std::tuple(std::string("\u221E"), std::string("Pomodoro loops until you stop it"), std::string("Infinite loop"))));
    setNumber(TimerNumber::focusSessionLimit, 1);
    limit = number(TimerNumber::focusSessionLimit);
    EXPECT_EQ((std::tuple(limit.valueText, limit.subtitle, limit.tooltip)),
              (std::tuple(std::string("1"), std::string("Block ends after 1 focus sessions"),
                          std::string("Stops after this many focus sessions"))));
    EXPECT_EQ(timerSwitch(TimerSwitch::soundEnabled).label, "Sound notifications");
}

TEST_F(SettingsPageTest, TurningTheFloatingProgressOffClosesItsWindow) {
    auto& hud = FocusSessionCoordinator::shared();
    timer().start();
    hud.showHUD();
    // Asserted first, so that the check after the switch can't pass merely because the window
    // never opened.
    ASSERT_TRUE(hud.hasHUD());
    SettingsPage::setSwitch(TimerSwitch::showFloatingProgress, false);
    EXPECT_FALSE(hud.hasHUD());
}

TEST_F(SettingsPageTest, PreferenceSwitchesCountAsOnWhenAbsent) {
    using namespace SettingsPage;
    auto& prefs = Preferences::standard();
    EXPECT_TRUE(performanceMode().isOn);
    EXPECT_EQ(performanceMode().detail, "The orb stops moving while you work in another app");
    setPerformanceMode(false);
    // Absence reads as on, so turning the mode off has to leave an explicit false in the store.
    EXPECT_EQ(prefs.boolean(NeonMotionGate::performanceModeKey), false);

    EXPECT_TRUE(uses24HourTime());
    EXPECT_EQ(clockExample(), "Example: 16:30");
    setUses24HourTime(true);  // already selected: stored, but nothing to evaluate again
    EXPECT_EQ(prefs.boolean(AppTimeFormat::uses24HourKey), true);
    EXPECT_EQ(schedule->evaluations, 0);
    // This time the value really changes, so the count goes from 0 to 1.
    setUses24HourTime(false);
    EXPECT_EQ(clockExample(), "Example: 4:30 PM");
    EXPECT_EQ(schedule->evaluations, 1);
}

TEST_F(SettingsPageTest, StartupSwitches) {
    SettingsPageModel page;
    EXPECT_FALSE(page.launchAtLogin().isOn);
    page.setLaunchAtLogin(true);
    EXPECT_TRUE(LaunchAtLogin::isEnabled());
    EXPECT_TRUE(std::filesystem::exists(LaunchAtLogin::autostartPath()));
    page.setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(LaunchAtLogin::autostartPath()));

    // Launching ties the delegate to the recording host, where the activation policy is read
    // below.
    launched();
    EXPECT_TRUE(page.showInTaskbar().isOn);
    EXPECT_TRUE(page.setShowInTaskbar(false));
    EXPECT_EQ(host.policy, ActivationPolicy::accessory);
    EXPECT_EQ(Preferences::standard().boolean(AppDelegate::showInDockKey), false);
    timer().start();
    auto locked = page.showInTaskbar();
    EXPECT_FALSE(locked.isEnabled);
    EXPECT_EQ(locked.labelOpacity, 0.5);
    // The return value says whether the change was taken. During a session it is refused and the
    // stored false stays.
    EXPECT_FALSE(page.setShowInTaskbar(true));
    EXPECT_FALSE(page.showInTaskbar().isOn);
}

TEST_F(SettingsPageTest, ResetKeepsARunningSessionsCommitmentAndSyncsAfter) {
    auto& t = timer();
    PomodoroSettings hardcore;
    hardcore.isHardcore = true;
    hardcore.focusDuration = 50;
    hardcore.autoStart = true;
    // This replaces the fixture's Soft Block settings, so the start below needs a lane, which
    // beginFocus supplies.
    useSettings(hardcore);
    Preferences::standard().set(AppTimeFormat::uses24HourKey, false);
    Preferences::standard().set(NeonMotionGate::performanceModeKey, false);
    SettingsPageModel page;
    page.setLaunchAtLogin(true);
    auto& presets = FocusPresetStore::shared();
    presets.beginFocus(presets.presets.get().front(), "Write");
    t.start();
    // Cleared after the start, so the log holds just what the reset causes.
    log.clear();

    page.resetToDefaults();
    // Defaults plus the two held values: the hardcore flag and the 50 minutes stay, while
    // autoStart goes back to its default.
    PomodoroSettings expected;
    expected.isHardcore = true;
    expected.focusDuration = 50;  // the held session's focus phases are not shortened either
    EXPECT_EQ(t.settings.get(), expected);
    EXPECT_EQ(PomodoroSettings::load(), expected);
    EXPECT_EQ(log, CallLog{"sync"});
    EXPECT_TRUE(SettingsPage::uses24HourTime());
    EXPECT_TRUE(SettingsPage::performanceMode().isOn);
    // The clock preference was off, so the reset changes it and asks for one evaluation.
    EXPECT_EQ(schedule->evaluations, 1);
    EXPECT_TRUE(LaunchAtLogin::isEnabled()) << "the startup switches stay";
    // The steppers offer only what asks more of the held session; an edit that asks less is not taken.
    using SettingsPage::number;
    // The held value becomes one bound: focus can't go below 50, the short break can't go above 5,
    // and with no limit in force no finite one can be chosen.
    EXPECT_EQ(number(TimerNumber::focusDuration).lower, 50);
    EXPECT_EQ(number(TimerNumber::shortBreakDuration).upper, 5);
    EXPECT_EQ(number(TimerNumber::focusSessionLimit).upper, 0);
    SettingsPage::setNumber(TimerNumber::focusDuration, 10);
    SettingsPage::setNumber(TimerNumber::shortBreakDuration, 30);
    EXPECT_EQ(t.settings.get(), expected);
    EXPECT_EQ(PomodoroSettings::load(), expected) << "what the timer kept is stored";

    // Outside a session everything returns to its default.
    t.useEmergencyPass();
    page.resetToDefaults();
    // The hardcore flag and the 50 minutes, kept by the first reset, go as well now.
    EXPECT_EQ(t.settings.get(), PomodoroSettings());
}

TEST_F(SettingsPageTest, FactsInstantBlockingAndStatistics) {
    using namespace SettingsPage;
    EXPECT_EQ(groupTitles.front(), "Timer durations");
    EXPECT_EQ(groupTitles.back(), "Stats");
    // Worded for what happens here: the tray's "Stop Session" asks for the password; quitting never does.
    EXPECT_EQ(appLock.title, "Password to stop a session");
    EXPECT_EQ(appLock.detail, "Stopping a session from the tray asks for your password. A hardcore session can't be quit.");

    auto& accessibility = static_cast<FakeAccessibilityWatcher&>(AccessibilityWatcher::shared());
    accessibility.trusted = false;
    auto& watcher = BrowserTitleWatcher::shared();
    // The system's answer and the watcher's flag both start as false; allowInstantBlocking has to
    // bring the new answer through to what the page shows.
    watcher.isTrusted = false;
    EXPECT_FALSE(instantBlocking().trusted);
    accessibility.trusted = true;
    allowInstantBlocking();
    EXPECT_TRUE(instantBlocking().trusted);
    EXPECT_EQ(instantBlocking().detail, "A blocked site is covered the moment it opens, back and forward included.");

    EXPECT_EQ(stats(), (SessionStats{0, 0}));
    timer().completedSessions = 3;
    useSettings(softBlock());
    // Three sessions at the default 25 minutes make 75.
    EXPECT_EQ(stats(), (SessionStats{3, 75}));

    // Each time the page is shown it loads the content filter's state, which its card shows.
    auto& manager = FakeContentFilterManager::install();
    auto& bridge = SharedInstances::install<NativeWebsiteBlockerService>(std::make_unique<NativeWebsiteBlockerService>(manager));
    SettingsPageModel page;
    page.appear();
    world.loop().runPending();
    EXPECT_EQ(manager.loads, 1);
    // Comparing addresses shows that the page reads the bridge's own status and not a copy that
    // could go stale.
    EXPECT_EQ(&websiteBlockerStatus(), &bridge.status.get());
    EXPECT_EQ(websiteBlockerStatus().availability, NativeBlockerAvailability::ready());
}
