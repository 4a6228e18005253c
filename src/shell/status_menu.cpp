/*
 * Decides what the status menu says, in two steps. StatusMenuState::current() gathers plain values
 * from the shared services, with sessionClock() choosing the time to show; statusMenuItems() then
 * builds the entries from those values alone, so the same state gives the same menu.
 */
#include "shell/status_menu.h"

#include "model/module_store.h"
#include "protection/adult/vesk_porn_store.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"
#include "wellbeing/posture/posture_guard_service.h"

namespace morvane {

// In stopwatch mode the clock that mode shows comes first, but only while it counts. If it stands
// still, the choice falls through to the general order, so a Pomodoro clock running meanwhile is
// still shown as running.
SessionClock sessionClock(const TimerService& timer) {
    if (timer.isStopwatchMode) {
        if (timer.isChronoCountdownMode && timer.countdownRunning) return {timer.countdownString(), true};
        if (!timer.isChronoCountdownMode && timer.stopwatchRunning) return {timer.stopwatchString(), true};
    }
    if (timer.isRunning) return {timer.timeString(), true};
    if (timer.countdownRunning) return {timer.countdownString(), true};
    if (timer.stopwatchRunning) return {timer.stopwatchString(), true};
    return {timer.timeString(), false};
}

StatusMenuState StatusMenuState::current() {
    auto& timer = TimerService::shared();
    auto& protection = VeskPornStore::shared();
    auto& posture = PostureGuardService::shared();
    StatusMenuState s;
    s.sessionInProgress = timer.isSessionInProgress();
    const SessionClock clock = sessionClock(timer);
    s.running = clock.running;
    // A gate on show counts as waiting only when no clock runs; otherwise the title would hide a
    // running countdown or stopwatch.
    s.waitsForLane = !clock.running && FocusSessionCoordinator::shared().isGateShowing();
    s.clock = clock.time;
    s.hardcore = timer.effectiveIsHardcore();
    s.commitment = protection.isProtectionActive();
    s.temporaryProtection = protection.isTemporaryProtectionActive;
    s.postureModule = ModuleStore::shared().isEnabled(VeskModule::posture);
    s.postureChecked = posture.isOn || posture.phase.get().usesCamera();
    return s;
}

// Quit is offered only in the last two cases. A session or a commitment leaves it out, and a
// hardcore session has no stop entry either.
std::vector<StatusMenuItem> statusMenuItems(const StatusMenuState& s) {
    using A = StatusMenuAction;
    std::vector<StatusMenuItem> items;
    auto addPosture = [&] {
        if (!s.postureModule) return;
        auto item = StatusMenuItem::command("Posture Guard camera", A::togglePosture);
        item.checked = s.postureChecked;
        items.push_back(std::move(item));
    };
    auto quit = [] { return StatusMenuItem::command("Quit", A::quit, "q"); };

    if (s.sessionInProgress) {
        // Running wins over waiting, and paused is what remains. With running false, waitsForLane
        // true and the clock at 25:00, the line reads "⚡ Waiting for a lane · 25:00".
        const char* state = s.running ? "Running" : s.waitsForLane ? "Waiting for a lane" : "Paused";
        items.push_back(StatusMenuItem::line(std::string("⚡ ") + state + " · " + s.clock));
        items.push_back(StatusMenuItem::divider());
        items.push_back(StatusMenuItem::command("Show Window", A::showWindow));
        addPosture();
        if (!s.hardcore) items.push_back(StatusMenuItem::command("Stop Session...  🔐", A::endSessionWithAuth));
    } else if (s.commitment) {
        items.push_back(StatusMenuItem::line("🛡 Vesk Porn protection active"));
        items.push_back(StatusMenuItem::divider());
        items.push_back(StatusMenuItem::command("Open Morvane", A::showWindow));
        addPosture();
    } else if (s.temporaryProtection) {
        items.push_back(StatusMenuItem::line("🛡 Vesk Porn local protection active"));
        items.push_back(StatusMenuItem::divider());
        items.push_back(StatusMenuItem::command("Open Morvane", A::showWindow));
        addPosture();
        items.push_back(quit());
    } else {
        items.push_back(StatusMenuItem::command("Open Morvane", A::showWindow));
        addPosture();
        items.push_back(StatusMenuItem::divider());
        items.push_back(quit());
    }
    return items;
}

}  // namespace morvane
