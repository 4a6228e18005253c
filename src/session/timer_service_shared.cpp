// Following a session started on another device: the sync hub hands over the shared plan and the position
// of its clock, or quiets the timer when the session ends. A running scheduled block always wins.

#include "session/timer_service.h"

#include "model/focus_preset_store.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service_support.h"

#include <cmath>

namespace morvane {

namespace {
SessionType sessionType(SharedSession::Phase phase) {
    switch (phase) {
        case SharedSession::Phase::shortBreak: return SessionType::shortBreak;
        case SharedSession::Phase::longBreak: return SessionType::longBreak;
        case SharedSession::Phase::focus:
        case SharedSession::Phase::done: break;
    }
    return SessionType::focus;
}

// A time in a phase from another device: rounded up, held to the engine's range.
std::int64_t phaseSeconds(double seconds) {
    return support::clampedSeconds(std::ceil(seconds), TimerService::kShortestPhaseSeconds,
                                   TimerService::kLongestPhaseSeconds);
}
}  // namespace

void TimerService::halt() {
    cancelPendingAutoStart();
    timer_.cancel();
    stopwatchTimer_.cancel();
    countdownTimer_.cancel();
    isRunning = false;
    stopwatchRunning = false;
    countdownRunning = false;
    isSessionActive = false;
}

void TimerService::adopt(const SharedSession::Plan& plan, const TimerPosition& position, bool ownSession) {
    if (isScheduledSessionActive || heldSession_) return;
    // Numbers that are not numbers say nothing about the other device's clock: keep ours as it is.
    if (!std::isfinite(position.remaining)) return;
    if (auto single = plan.asSingle(); single && !std::isfinite(single->seconds)) return;

    halt();
    currentSessionType = SessionType::focus;
    if (auto single = plan.asSingle()) {
        isCycleInProgress = false;
        isStopwatchMode = true;
        isChronoCountdownMode = true;
        countdownDuration = support::clampedSeconds(std::round(single->seconds), kShortestPhaseSeconds, kLongestPhaseSeconds);
        countdownRemaining = phaseSeconds(position.remaining);
        if (position.isRunning) startCountdown();
        else saveState();
    } else if (plan.asPomodoro()) {
        // The plan's own lengths are not taken over: after this phase the cycle goes on under local settings.
        // The followed cycle is under way here too, running or paused.
        isCycleInProgress = true;
        isStopwatchMode = false;
        isChronoCountdownMode = false;
        currentSessionType = sessionType(position.phase);
        focusSessionsInBlock = position.completed;
        stopAfterCurrentBreak_ = false;
        timeRemaining = phaseSeconds(position.remaining);
        // A session followed from another device never waits at the gate; this machine's own resumes as
        // a relaunch resumes it, through the gate where Vesk mode has no lane.
        if (position.isRunning) start(!ownSession);
        else saveState();
    } else {
        isCycleInProgress = false;
        isStopwatchMode = true;
        isChronoCountdownMode = false;
        stopwatchElapsed = support::clampedSeconds(std::round(position.remaining), 0, support::kLargestCount);
        if (position.isRunning) startStopwatch();
        else saveState();
    }
}

void TimerService::quiet() {
    if (isScheduledSessionActive || heldSession_) return;
    halt();
    isCycleInProgress = false;
    currentSessionType = SessionType::focus;
    focusSessionsInBlock = 0;
    stopAfterCurrentBreak_ = false;
    stopwatchElapsed = 0;
    countdownRemaining = countdownDuration.get();
    timeRemaining = totalSeconds(SessionType::focus);
    FocusPresetStore::shared().clearActiveContext();
    FocusSessionCoordinator::shared().dismissFocusSelection();
    FocusSessionCoordinator::shared().dismissHUD();
    saveState();
}

}  // namespace morvane
