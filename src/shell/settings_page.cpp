/*
 * Supplies the settings page with ready-made row states and carries its edits to the services that
 * own the values. Timer numbers and switches live in TimerService's settings and pass through
 * edit; performance mode and the clock format are stored preferences. SettingsPreferences turns
 * changes of those two keys into a signal for the page. SettingsPageModel keeps copies of the
 * login and taskbar switches and resets the page.
 */
#include "shell/settings_page.h"

#include "design/orb/neon_motion.h"
#include "enforcement/blocking_coordinator.h"
#include "enforcement/browser_title_watcher.h"
#include "model/app_time_format.h"
#include "platform/bounded.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "protection/adult/native_website_blocker_service.h"
#include "schedule/engine/schedule_service.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"
#include "shell/app_delegate.h"
#include "shell/launch_agents.h"
#include "shell/timer_settings_edit.h"

#include <algorithm>

namespace morvane {

namespace SettingsPage {

namespace {

// The pointer to member lets number and setNumber read and write through the same mapping, so a
// row cannot show one field and change another. The return after the switch serves a value outside
// the enumeration.
std::int64_t PomodoroSettings::*member(TimerNumber field) {
    switch (field) {
        case TimerNumber::focusDuration: return &PomodoroSettings::focusDuration;
        case TimerNumber::shortBreakDuration: return &PomodoroSettings::shortBreakDuration;
        case TimerNumber::longBreakDuration: return &PomodoroSettings::longBreakDuration;
        case TimerNumber::sessionsBeforeLongBreak: return &PomodoroSettings::sessionsBeforeLongBreak;
        case TimerNumber::focusSessionLimit: return &PomodoroSettings::focusSessionLimit;
    }
    return &PomodoroSettings::focusDuration;
}

bool PomodoroSettings::*member(TimerSwitch field) {
    switch (field) {
        case TimerSwitch::showFloatingProgress: return &PomodoroSettings::showFloatingProgress;
        case TimerSwitch::autoStart: return &PomodoroSettings::autoStart;
        case TimerSwitch::soundEnabled: return &PomodoroSettings::soundEnabled;
    }
    return &PomodoroSettings::showFloatingProgress;
}

const PomodoroSettings& current() { return TimerService::shared().settings.get(); }

// Every edit of the page ends here.
void edit(const std::function<void(PomodoroSettings&)>& change) {
    // The test looks at the settings that result from the edit, so any edit that ends with
    // floating progress off also dismisses the HUD, whichever field it changed.
    if (!applySettingsEdit(change).showFloatingProgress) FocusSessionCoordinator::shared().dismissHUD();
}

// A key that was never stored counts as on, which is also the value resetToDefaults writes.
bool preference(const char* key) { return Preferences::standard().boolean(key).value_or(true); }

}  // namespace

NumberRowState number(TimerNumber field) {
    NumberRowState row;
    // Value and text are filled in first because the cases below build on them. Each case makes
    // its new row completely before assigning it, so reading row.value on the right still gives
    // the old content.
    row.value = current().*member(field);
    row.valueText = std::to_string(row.value);
    switch (field) {
        case TimerNumber::focusDuration:
            row = {"Focus", {}, &NeonPalette::violet, row.value, 1, 120, row.valueText, {}};
            break;
        case TimerNumber::shortBreakDuration:
            row = {"Short Break", {}, &NeonPalette::teal, row.value, 1, 30, row.valueText, {}};
            break;
        case TimerNumber::longBreakDuration:
            row = {"Long Break", {}, &NeonPalette::blue, row.value, 5, 60, row.valueText, {}};
            break;
        case TimerNumber::sessionsBeforeLongBreak:
            row = {"Sessions before long break",
                   "After " + row.valueText + " focus sessions you get a long break", nullptr, row.value, 2, 8,
                   row.valueText, {}};
            break;
        case TimerNumber::focusSessionLimit: {
            // Zero stands for no limit and is the lowest step of the range. A value of 4 reads
            // "Block ends after 4 focus sessions"; 0 shows the infinity sign instead of a digit.
            const bool unlimited = row.value == 0;
            row = {"Stop after",
                   unlimited ? "Pomodoro loops until you stop it" : "Block ends after " + row.valueText + " focus sessions",
                   nullptr, row.value, 0, 16, unlimited ? "\u221E" : row.valueText,
                   unlimited ? "Infinite loop" : "Stops after this many focus sessions"};
            break;
        }
    }
    // A hardcore session the timer holds keeps what it runs by: the stepper offers only what asks more of it.
    if (const auto& held = TimerService::shared().heldSession(); held && held->settings) {
        // Focus length and session count may only go up from the held value, breaks only down.
        // With 50 held, focus offers 50 to 120; with a short break of 5 held, it offers 1 to 5.
        // The inner min and max pull a held value outside the row's range back to its edge, so
        // lower never passes upper: 150 held gives 120 to 120.
        const std::int64_t heldValue = (*held->settings).*member(field);
        switch (field) {
            case TimerNumber::focusDuration:
            case TimerNumber::sessionsBeforeLongBreak: row.lower = std::max(row.lower, std::min(heldValue, row.upper)); break;
            case TimerNumber::shortBreakDuration:
            case TimerNumber::longBreakDuration: row.upper = std::min(row.upper, std::max(heldValue, row.lower)); break;
            // Here zero is the most demanding choice, not the least. Holding no limit narrows the
            // range to 0 to 0, while a held limit of 4 leaves 4 to 16 and so shuts out 0.
            case TimerNumber::focusSessionLimit:
                if (heldValue < 1) row.upper = 0;  // no limit: none may be set
                else row.lower = std::max(row.lower, std::min(heldValue, row.upper));
                break;
        }
    }
    return row;
}

SwitchRowState timerSwitch(TimerSwitch field) {
    const bool on = current().*member(field);
    switch (field) {
        case TimerSwitch::showFloatingProgress:
            return {"Floating progress bar", "Show the movable mini timer during focus and breaks", on};
        case TimerSwitch::autoStart: return {"Auto-start next session", "Automatically begin the next session", on};
        case TimerSwitch::soundEnabled: return {"Sound notifications", "Play sounds on session completion", on};
    }
    return {};
}

void setNumber(TimerNumber field, std::int64_t value) {
    // An unchanged value ends here, so it neither starts an edit nor dismisses the HUD.
    if (current().*member(field) == value) return;
    edit([field, value](PomodoroSettings& s) { s.*member(field) = value; });
}

void setSwitch(TimerSwitch field, bool on) {
    if (current().*member(field) == on) return;
    edit([field, on](PomodoroSettings& s) { s.*member(field) = on; });
}

SwitchRowState performanceMode() {
    const bool on = preference(NeonMotionGate::performanceModeKey);
    return {"Performance mode",
            on ? "The orb stops moving while you work in another app"
               : "The orb keeps moving while you work in another app, for a little more energy",
            on};
}

// The motion gate reads the preference itself.
void setPerformanceMode(bool on) { Preferences::standard().set(NeonMotionGate::performanceModeKey, on); }

bool uses24HourTime() { return preference(AppTimeFormat::uses24HourKey); }

std::string_view clockExample() { return uses24HourTime() ? "Example: 16:30" : "Example: 4:30 PM"; }

void setUses24HourTime(bool on) {
    // Compared before the write, since afterwards the two would agree. Switching on a key that was
    // never stored writes it but counts as no change, because a missing key already reads as on.
    const bool changed = uses24HourTime() != on;
    Preferences::standard().set(AppTimeFormat::uses24HourKey, on);
    // Scheduled times are shown and read in the clock format.
    if (changed) ScheduleService::shared().scheduledTimerReachedBoundary();
}

InstantBlockingState instantBlocking() {
    if (BrowserTitleWatcher::shared().isTrusted.get())
        return {true, "A blocked site is covered the moment it opens, back and forward included."};
    return {false,
            "Allow Morvane in Accessibility, and a blocked site is covered the moment it opens instead of up to 2 s "
            "later."};
}

void allowInstantBlocking() { BrowserTitleWatcher::shared().askForTrust(); }

const NativeBlockerStatus& websiteBlockerStatus() { return NativeWebsiteBlockerService::shared().status.get(); }

SessionStats stats() {
    auto& timer = TimerService::shared();
    // The total uses the focus length set now, not the length each session had: 3 sessions at 25
    // give 75, and setting 30 afterwards turns that into 90.
    const std::int64_t done = timer.completedSessions.get();
    // Held at the ends of the 64-bit range rather than overflowing, whatever either number holds.
    return {done, bounded::product(done, timer.settings.get().focusDuration)};
}

}  // namespace SettingsPage

SettingsPreferences& SettingsPreferences::shared() { return SharedInstances::get<SettingsPreferences>(); }

SettingsPreferences::SettingsPreferences() {
    // Other preference keys are ignored, so they cause no redraw. The handler uses this, so the
    // subscription kept in changes_ must not outlive the object.
    changes_ = Preferences::standard().didChange().subscribe([this](const std::string& key) {
        if (key == AppTimeFormat::uses24HourKey || key == NeonMotionGate::performanceModeKey) objectWillChange().emit();
    });
}

// Both switches are read once, here; from then on the model's copies are what the rows show and
// what the setters compare with. A missing taskbar preference counts as shown.
SettingsPageModel::SettingsPageModel()
    : launchAtLogin_(LaunchAtLogin::isEnabled()),
      showInTaskbar_(Preferences::standard().boolean(AppDelegate::showInDockKey).value_or(true)) {}

void SettingsPageModel::appear() { NativeWebsiteBlockerService::shared().refreshStatus(); }

SwitchRowState SettingsPageModel::launchAtLogin() const {
    return {"Launch at login", "Morvane starts automatically when you log in", launchAtLogin_};
}

void SettingsPageModel::setLaunchAtLogin(bool on) {
    // Repeating the present state stops here, so the login entry is not registered or removed a
    // second time.
    if (launchAtLogin_ == on) return;
    launchAtLogin_ = on;
    if (on) LaunchAtLogin::enable();
    else LaunchAtLogin::disable();
}

SwitchRowState SettingsPageModel::showInTaskbar() const {
    if (TimerService::shared().isSessionActive.get())
        return {"Show in taskbar", "Locked during the session", showInTaskbar_, false, 0.5};
    return {"Show in taskbar", "Show Morvane in the taskbar (always available from the tray)", showInTaskbar_};
}

// The result says whether the request was accepted: false only while a session is active. Asking
// for the state already in force returns true without applying the policy again.
bool SettingsPageModel::setShowInTaskbar(bool on) {
    if (TimerService::shared().isSessionActive.get()) return false;
    if (showInTaskbar_ == on) return true;
    showInTaskbar_ = on;
    AppDelegate::applyDockPolicy(on);
    return true;
}

void SettingsPageModel::resetToDefaults() {
    const bool inSession = TimerService::shared().isSessionActive.get();
    SettingsPage::edit([inSession](PomodoroSettings& s) {
        PomodoroSettings defaults;
        // During a session these three choices are carried over into the fresh defaults, so a
        // reset does not change what the running session blocks by. Outside a session they fall
        // back with the rest.
        if (inSession) {
            defaults.isHardcore = s.isHardcore;
            defaults.isVeskModeEnabled = s.isVeskModeEnabled;
            defaults.isSoftBlocklistEnabled = s.isSoftBlocklistEnabled;
        }
        s = defaults;
    });
    // These two are preferences and not part of PomodoroSettings, so the edit above does not reach
    // them. The login and taskbar switches are left as they are.
    SettingsPage::setUses24HourTime(true);
    SettingsPage::setPerformanceMode(true);
    // Comes last, so that blocking is brought in line with the settings after the reset, not
    // before.
    BlockingCoordinator::shared().sync();
}

}  // namespace morvane
