#include "shell/protection_page.h"

#include "session/timer_service.h"
#include "shell/timer_settings_edit.h"

namespace morvane {

ProtectionMode protectionMode(const PomodoroSettings& s) {
    return s.isVeskModeEnabled && !s.isSoftBlocklistEnabled ? ProtectionMode::vesk : ProtectionMode::softBlock;
}

Enforcement enforcement(const PomodoroSettings& s) { return s.isHardcore ? Enforcement::hardcore : Enforcement::normal; }

namespace ProtectionPage {

// The Vesk-mode card carries the mode's name, as the timer's status line and the gate call it.
ChoiceCardText card(ProtectionMode mode) {
    if (mode == ProtectionMode::vesk)
        return {"Vesk mode", "Choose the apps and sites you need. Everything else gets closed.", "bolt.shield"};
    return {"Soft Block", "Only block selected apps and sites. Lighter, calmer, less strict.", "shield.lefthalf.filled"};
}

ChoiceCardText card(Enforcement e) {
    if (e == Enforcement::normal) return {"Normal", "You can pause, skip, or finish early.", "hand.raised"};
    // What a hardcore session holds to: no control on the Timer page stops it, the tray offers neither Stop
    // nor Quit, and a quit is refused; no password opens it early. The week's emergency pass, which the Timer
    // page offers in Vesk mode alone, still ends it there.
    if (mode() == ProtectionMode::vesk)
        return {"Hardcore", "No pause, skip, stop or quit: only the weekly emergency pass ends it early.", "lock"};
    return {"Hardcore", "No pause, skip, stop or quit: nothing ends it early.", "lock"};
}

ProtectionMode mode() { return protectionMode(TimerService::shared().settings.get()); }

Enforcement enforcement() { return morvane::enforcement(TimerService::shared().settings.get()); }

// Also while a hardcore session is held and waits (at the gate, between two phases).
bool isLocked() {
    const auto& timer = TimerService::shared();
    return timer.isSessionActive.get() || !timer.allows(TimerService::Change::chooseProtection);
}

bool choose(ProtectionMode mode) {
    if (isLocked()) return false;
    const bool vesk = mode == ProtectionMode::vesk;
    applySettingsEdit([vesk](PomodoroSettings& s) {
        s.isVeskModeEnabled = vesk;
        s.isSoftBlocklistEnabled = !vesk;
    });
    return true;
}

bool choose(Enforcement e) {
    if (isLocked()) return false;
    applySettingsEdit([e](PomodoroSettings& s) { s.isHardcore = e == Enforcement::hardcore; });
    return true;
}

}  // namespace ProtectionPage

}  // namespace morvane
