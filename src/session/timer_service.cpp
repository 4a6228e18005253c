// The Pomodoro cycle, the derived values and the emergency pass. The chrono modes, the saved state,
// scheduled blocks and shared sessions live in the timer_service_*.cpp files beside this one.

#include "session/timer_service.h"

#include "model/focus_preset_store.h"
#include "platform/calendar.h"
#include "platform/notifier.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/system_sound.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service_support.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace morvane {

TimerService& TimerService::shared() { return SharedInstances::get<TimerService>(); }

TimerService::Events& TimerService::events() {
    static Events events;
    return events;
}

TimerService::TimerService()
    : settings(this, PomodoroSettings::load()), timeRemaining(this, totalSeconds(SessionType::focus, settings.get())) {
    // Observers hear of a change before it is stored, so the refill reads the new value it is given.
    settingsRefill_ = settings.onChange([this](const PomodoroSettings& next) {
        if (isRunning) return;
        const std::int64_t full = totalSeconds(currentSessionType, next);
        // A held session's break is never made longer than what it has left.
        if (heldSession_ && currentSessionType != SessionType::focus) timeRemaining = std::min(timeRemaining.get(), full);
        else timeRemaining = full;
    });
    holdWrites();
    restoreState();
}

TimerService::~TimerService() = default;

std::int64_t TimerService::totalSeconds(SessionType type, const PomodoroSettings& s) {
    std::int64_t seconds = 0;
    switch (type) {
        case SessionType::focus: seconds = s.focusSeconds(); break;
        case SessionType::shortBreak: seconds = s.shortBreakSeconds(); break;
        case SessionType::longBreak: seconds = s.longBreakSeconds(); break;
    }
    return std::clamp(seconds, kShortestPhaseSeconds, kLongestPhaseSeconds);
}

void TimerService::resetTime() { timeRemaining = totalSeconds(currentSessionType); }

TimerHandle TimerService::everySecond(void (TimerService::*tickFunction)()) {
    // The tick is handed to the main queue; by the time it runs the timer may have been stopped (a pause
    // queued before it), so it checks its own timer first. The handle's closure refers to the handle
    // itself; cancelling the timer releases the closure and with it that cycle.
    auto self = std::make_shared<TimerHandle>();
    *self = RunLoop::main().repeating(1.0, 0.1, lifetime_.guard([this, tickFunction, self] {
        RunLoop::main().post(lifetime_.guard([this, tickFunction, handle = *self] {
            if (handle.isActive()) (this->*tickFunction)();
        }));
    }));
    return *self;
}

// --- Derived values ------------------------------------------------------------------------------------

// A hardcore session in progress keeps the promise it started with, whatever the settings say meanwhile.
bool TimerService::effectiveIsHardcore() const {
    if (isScheduledSessionActive) return scheduledHardModeActive.get();
    return settings.get().isHardcore || heldSession_.has_value();
}

bool TimerService::effectiveVeskModeEnabled() const {
    if (isScheduledSessionActive) return scheduledProtectionMode.get() == ScheduleProtectionMode::vesk;
    if (heldSession_) return heldSession_->veskMode;
    return settings.get().isVeskModeEnabled && !settings.get().isSoftBlocklistEnabled;
}

std::string TimerService::timeString() const {
    auto t = static_cast<long long>(timeRemaining.get());
    char text[48];
    if (t >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
    else std::snprintf(text, sizeof text, "%02lld:%02lld", t / 60, t % 60);
    return text;
}

double TimerService::progress() const {
    if (isScheduledSessionActive) {
        if (scheduledTotalSeconds_ < 1) return 0;
        double total = static_cast<double>(scheduledTotalSeconds_);
        return std::clamp((total - static_cast<double>(scheduledMissionRemaining.get())) / total, 0.0, 1.0);
    }
    auto total = static_cast<double>(totalSeconds(currentSessionType));
    if (total < 1) return 0;
    // A phase longer than the settings make it now (shortened while it ran) shows as just begun.
    return std::clamp((total - static_cast<double>(timeRemaining.get())) / total, 0.0, 1.0);
}

bool TimerService::isSessionInProgress() const { return isSessionActive || isCycleInProgress; }

bool TimerService::emergencyPassAvailable() const {
    auto used = emergencyPassUsedAt.get();
    const Date now = RunLoop::main().now();
    return !used || (*used < now && !Calendar::current().isSameIsoWeek(*used, now));
}

bool TimerService::emergencyPassOffered() const {
    return !heldSession_ || (heldSession_->clock == HeldSession::Clock::pomodoro && heldSession_->veskMode);
}

// --- The Pomodoro cycle --------------------------------------------------------------------------------

bool TimerService::shouldRequireFocusGate(bool skipFocusGate) const {
    // A held cycle's focus phase needs its lane whatever the timer page shows.
    const bool heldCycle = heldSession_ && heldSession_->clock == HeldSession::Clock::pomodoro;
    return !skipFocusGate && effectiveVeskModeEnabled() && (!isStopwatchMode || heldCycle) &&
           currentSessionType == SessionType::focus && !FocusPresetStore::shared().hasActiveFocusContext();
}

void TimerService::cancelPendingAutoStart() { pendingAutoStart_.cancel(); }

void TimerService::toggleTimer() {
    if (isRunning) pause();
    else start(false);
}

void TimerService::start(bool skipFocusGate) {
    cancelPendingAutoStart();
    // A block runs on its own clock; a cycle it runs over goes on at its end (a relaunch's resume that comes
    // once the block has started again starts nothing).
    if (isScheduledSessionActive) return;
    // A hardcore cycle is the Pomodoro clock: the timer page shows it, and it is held as such.
    if (isStopwatchMode && !isScheduledSessionActive && effectiveIsHardcore() && !heldSession_) isStopwatchMode = false;
    if (shouldRequireFocusGate(skipFocusGate)) {
        // With no preset to choose the gate would lock the desktop with no way through it: nothing starts,
        // and the timer page tells the user to make a preset first.
        if (!FocusPresetStore::shared().presets.get().empty())
            FocusSessionCoordinator::shared().requireFocusSelection(focusGateReason);
        return;
    }
    bool hadTimer = timer_.isActive();
    isRunning = true;
    isSessionActive = true;
    isCycleInProgress = true;
    startStopwatchEngine();  // the stopwatch counts alongside every Pomodoro phase
    saveState();
    if (!hadTimer) {
        requestNotificationPermission();
        timer_ = everySecond(&TimerService::tick);
    }
    showHUDIfNeeded();
}

void TimerService::tick() {
    if (timeRemaining < 1) completeSession();
    else timeRemaining = timeRemaining - 1;
}

void TimerService::pause() {
    if (isScheduledSessionActive) {
        stopScheduledSessionByUser();
        return;
    }
    if (!allows(Change::pause)) return;
    stopPomodoroClock();
    saveState();
}

void TimerService::stopPomodoroClock() {
    cancelPendingAutoStart();
    isRunning = false;
    timer_.cancel();
    pauseStopwatchEngine();
    // A paused phase lifts the session even when the stopwatch had already been stopped on its own (and
    // so did not clear the flag above); only a running countdown keeps it.
    if (isSessionActive && !countdownRunning) isSessionActive = false;
}

void TimerService::reset() {
    if (isScheduledSessionActive) {
        stopScheduledSessionByUser();
        return;
    }
    if (!allows(Change::reset)) return;
    pause();
    currentSessionType = SessionType::focus;
    keptTotals_.completedSessions = 0;  // the user's own reset of the count: the one save that lowers it
    completedSessions = 0;
    focusSessionsInBlock = 0;
    stopAfterCurrentBreak_ = false;
    FocusPresetStore::shared().clearActiveContext();
    FocusSessionCoordinator::shared().dismissFocusSelection();
    FocusSessionCoordinator::shared().dismissHUD();
    timeRemaining = totalSeconds(SessionType::focus);
    isSessionActive = false;
    isCycleInProgress = false;
    saveState();
}

void TimerService::skipSession() {
    if (isScheduledSessionActive) stopScheduledSessionByUser();
    else if (allows(Change::skip)) completeSession();
}

void TimerService::switchSession(SessionType type) {
    if (isRunning || !allows(Change::choosePhase)) return;
    currentSessionType = type;
    timeRemaining = totalSeconds(type);
}

void TimerService::completeSession() {
    const SessionType type = currentSessionType;
    const std::int64_t inBlock = focusSessionsInBlock;
    const PomodoroSettings s = settings.get();

    bool longDue = false, limitReached = false, blockFinished = false;
    if (type == SessionType::focus) {
        std::int64_t next = support::plusOne(inBlock);
        longDue = next % s.longBreakInterval() == 0;
        if (s.focusSessionLimit >= 1) {
            limitReached = next >= s.focusSessionLimit;
            blockFinished = limitReached && !longDue;
        }
    } else if (type == SessionType::longBreak) {
        blockFinished = stopAfterCurrentBreak_;
    }

    stopPomodoroClock();
    saveState();
    playSound(type);
    sendNotification(type, blockFinished);

    auto finishBlock = [this] {
        currentSessionType = SessionType::focus;
        focusSessionsInBlock = 0;
        stopAfterCurrentBreak_ = false;
        timeRemaining = totalSeconds(SessionType::focus);
        isCycleInProgress = false;
        saveState();
    };
    if (type == SessionType::focus) {
        completedSessions = support::plusOne(completedSessions);
        focusSessionsInBlock = support::plusOne(focusSessionsInBlock);
        events().focusCompleted.emit(RunLoop::main().now());
        FocusPresetStore::shared().clearActiveContext();
        FocusSessionCoordinator::shared().dismissHUD();
        if (limitReached && !longDue) {
            finishBlock();  // the block of the cycle ends here, without a break
            return;
        }
        stopAfterCurrentBreak_ = limitReached;
        currentSessionType = longDue ? SessionType::longBreak : SessionType::shortBreak;
    } else if (type == SessionType::longBreak && stopAfterCurrentBreak_) {
        finishBlock();
        return;
    } else {
        currentSessionType = SessionType::focus;
    }

    resetTime();
    saveState();
    if (s.autoStart || effectiveIsHardcore() || effectiveVeskModeEnabled()) scheduleAutoStart();
}

void TimerService::scheduleAutoStart() {
    cancelPendingAutoStart();
    pendingAutoStart_ = RunLoop::main().after(0.5, lifetime_.guard([this] {
        pendingAutoStart_ = TimerHandle();
        start(false);
    }));
}

void TimerService::showHUDIfNeeded() {
    auto& coordinator = FocusSessionCoordinator::shared();
    if (isScheduledSessionActive) {
        if (scheduledShowFloatingProgress) coordinator.showHUD();
        else coordinator.dismissHUD();
        return;
    }
    if (effectiveVeskModeEnabled() && settings.get().showFloatingProgress && !isStopwatchMode &&
        (currentSessionType != SessionType::focus || FocusPresetStore::shared().hasActiveFocusContext()))
        coordinator.showHUD();
}

void TimerService::playSound(SessionType ended) {
    if (settings.get().soundEnabled) SystemSound::shared().play(soundName(ended));
}

void TimerService::sendNotification(SessionType ended, bool blockFinished) {
    LocalNotification n;
    n.identifier = Uuid::random().toString();
    switch (ended) {
        case SessionType::focus:
            n.title = blockFinished ? "Pomodoro block complete" : "Focus session complete! 🎯";
            n.body = blockFinished ? "Nice work. Your focus block is done." : "Great work. Time for a break.";
            break;
        case SessionType::shortBreak:
            n.title = "Break over";
            n.body = "Ready to focus again?";
            break;
        case SessionType::longBreak:
            n.title = blockFinished ? "Pomodoro block complete" : "Long break over";
            n.body = blockFinished ? "Long break over. Your block is finished." : "You've earned this — now let's go!";
            break;
    }
    Notifier::shared().post(n);
}

void TimerService::requestNotificationPermission() { Notifier::shared().requestAuthorization(); }

// --- The emergency pass --------------------------------------------------------------------------------

void TimerService::useEmergencyPass() {
    if (!emergencyPassAvailable() || !isSessionActive || !emergencyPassOffered()) return;
    const Date now = RunLoop::main().now();
    emergencyPassUsedAt = now;
    // Spent, and the scheduled block it releases named, in every place before anything is taken away: a kill
    // from here on leaves the week's pass used and that block released (the schedule engine confirms it).
    std::optional<EmergencyPass::Release> release;
    if (isScheduledSessionActive && scheduledBlockID.get() && scheduledStartDate_ && scheduledEndDate_)
        release = EmergencyPass::Release{.block = *scheduledBlockID.get(), .start = *scheduledStartDate_, .until = *scheduledEndDate_, .spentAt = now};
    passKept_ = EmergencyPass{.usedAt = now, .release = release};
    passRecord_.keep(Preferences::standard(), passKept_->encode());
    cancelPendingAutoStart();
    bool wasScheduled = isScheduledSessionActive;

    if (wasScheduled && heldSession_) {
        // It ends what offered it, the block: the hardcore session the block ran over was kept apart meanwhile
        // (its lane, its time, its records) and goes on from there, as at the block's own end.
        logScheduledBlock("ended by the emergency pass, not counted: the hardcore session under it goes on");
        closeScheduledBlock();
        events().emergencyPassUsed.emit();
        return;
    }

    timer_.cancel();
    isRunning = false;
    isSessionActive = false;
    isCycleInProgress = false;
    focusSessionsInBlock = 0;
    stopAfterCurrentBreak_ = false;
    // The pass ends the whole session: a stopwatch or countdown left counting would keep time for a
    // session whose blocking was lifted (and a hardcore countdown could not be stopped at all).
    resetChronoClocks();

    FocusPresetStore::shared().clearActiveContext();
    FocusSessionCoordinator::shared().dismissFocusSelection();
    FocusSessionCoordinator::shared().dismissHUD();

    if (wasScheduled) logScheduledBlock("ended by the emergency pass, not counted");
    isScheduledSessionActive = false;
    scheduledBlockID = std::nullopt;
    clearScheduledMetadata();

    resetTime();
    saveState();
    events().emergencyPassUsed.emit();
    if (wasScheduled) events().scheduledBlockChanged.emit();
}

}  // namespace morvane
