/*
 * Derives the look of the emergency pass button, the hardcore switch and the nonstop pill from the
 * engine's state, and carries out their taps. The faces are worked out anew on each call and store
 * nothing, so they follow the TimerService as it stands; the only state kept is whether the pass
 * confirmation is open.
 */
#include "screens/timer/hardcore_controls.h"

#include "model/schedule_vocabulary.h"
#include "session/timer_service.h"

namespace morvane {

EmergencyPassFace EmergencyPassButtonModel::face(const TimerService& timer, bool hovered) {
    EmergencyPassFace f;
    f.available = timer.emergencyPassAvailable();
    f.usable = f.available && timer.isSessionActive;
    f.symbol = f.available ? "shield" : "shield.slash";
    f.symbolColor = f.usable ? 0xFFB45C : 0;
    f.caption = f.available ? "1 left this week" : "Used this week";
    f.opacity = f.usable ? 1 : 0.55;
    f.showsHover = hovered && f.usable;
    // The used-up case is tested first, so a spent pass says so even while a session is active.
    if (!f.available) f.tooltip = "Emergency pass already used this week";
    else if (timer.isSessionActive) f.tooltip = "Emergency pass: cancel current session (1 per week)";
    else f.tooltip = "Emergency pass available";
    return f;
}

void EmergencyPassButtonModel::tap(const TimerService& timer) {
    // Goes by the same `usable` the button is drawn with; hover plays no part in it, hence false.
    if (face(timer, false).usable) showConfirm_ = true;
}

void EmergencyPassButtonModel::confirm(TimerService& timer) {
    showConfirm_ = false;
    timer.useEmergencyPass();
}

HardcoreToggleFace hardcoreToggleFace(const TimerService& timer, bool hovered) {
    HardcoreToggleFace f;
    f.on = timer.settings.get().isHardcore;
    const bool running = timer.isRunning;
    f.symbol = f.on ? "flame.fill" : "flame";
    f.symbolColor = f.on ? 0xFF7A3D : 0;
    f.title = f.on ? "Hardcore on" : "Hardcore";
    f.showsLock = f.on;
    // Reads as (!running || f.on) ? 1 : 0.4, so only a switch that is off during a run is dimmed.
    f.opacity = !running || f.on ? 1 : 0.4;
    f.showsHover = hovered && !running;
    if (running) f.tooltip = "Can't change mode while session is running";
    else f.tooltip = f.on ? "Disable hardcore mode" : "Enable hardcore mode — no pause, no restart, no skip";
    return f;
}

void toggleHardcore(TimerService& timer) {
    if (timer.isRunning) return;
    timer.settings.mutate([](PomodoroSettings& s) { s.isHardcore = !s.isHardcore; });
    timer.settings.get().save();
}

NonstopPill NonstopPill::of(const TimerService& timer) {
    NonstopPill pill;
    pill.title = std::string(morvane::title(ScheduleRhythm::continuous));
    const auto protection = timer.scheduledProtection();
    // A current protection's name goes before the engine's stored one; if the chosen name is
    // empty, protectionName stays unset.
    const std::string& name = protection ? protection->name : timer.scheduledProtectionName.get();
    if (!name.empty()) pill.protectionName = name;
    return pill;
}

}  // namespace morvane
