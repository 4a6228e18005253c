// The saved state: twenty-two preference keys written at the moments that matter (never per tick), with the
// hardcore session's record (timer_service_held.cpp), and the launch restore that subtracts the time that
// passed and resumes running clocks 0.3 s later.

#include "session/timer_service.h"

#include "model/focus_preset_store.h"
#include "model/stored_value.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "session/timer_service_support.h"
#include "syncdoc/kept_sync_document.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morvane {

static_assert(std::size(TimerService::Keys::all) == 22);

void TimerService::saveState() {
    auto& prefs = Preferences::standard();
    const double now = RunLoop::main().now().toUnix();
    // A total never goes below what was kept: a path that left it unread writes the kept one back, not zero.
    // Only the user's reset lowers the count of sessions done (reset()).
    if (completedSessions < keptTotals_.completedSessions) completedSessions = keptTotals_.completedSessions;
    if (totalFocusMinutes < keptTotals_.focusMinutes) totalFocusMinutes = keptTotals_.focusMinutes;
    keptTotals_ = {completedSessions.get(), totalFocusMinutes.get()};
    prefs.set(Keys::timeRemaining, timeRemaining.get());
    prefs.set(Keys::sessionType, std::string(toRaw(currentSessionType.get())));
    prefs.set(Keys::completedSessions, completedSessions.get());
    prefs.set(Keys::focusSessionsInBlock, focusSessionsInBlock.get());
    prefs.set(Keys::stopAfterCurrentBreak, stopAfterCurrentBreak_);
    prefs.set(Keys::isRunning, isRunning.get());
    prefs.set(Keys::isSessionActive, isSessionActive.get());
    prefs.set(Keys::totalFocusMinutes, totalFocusMinutes.get());
    prefs.set(Keys::savedAt, now);
    if (auto used = emergencyPassUsedAt.get()) prefs.set(Keys::emergencyPassUsedAt, used->toUnix());
    prefs.set(Keys::stopwatchElapsed, stopwatchElapsed.get());
    prefs.set(Keys::stopwatchRunning, stopwatchRunning.get());
    prefs.set(Keys::stopwatchMode, isStopwatchMode.get());
    if (stopwatchRunning) prefs.set(Keys::stopwatchSavedAt, now);
    prefs.set(Keys::countdownSubmode, isChronoCountdownMode.get());
    prefs.set(Keys::countdownDuration, countdownDuration.get());
    prefs.set(Keys::countdownRemaining, countdownRemaining.get());
    prefs.set(Keys::countdownRunning, countdownRunning.get());
    if (countdownRunning) prefs.set(Keys::countdownSavedAt, now);
    prefs.set(Keys::scheduledActive, isScheduledSessionActive.get());
    if (auto id = scheduledBlockID.get()) prefs.set(Keys::scheduledID, id->toString());
    else prefs.remove(Keys::scheduledID);
    if (scheduledEndDate_) prefs.set(Keys::scheduledEnd, scheduledEndDate_->toUnix());
    else prefs.remove(Keys::scheduledEnd);
    keepEmergencyPass();
    keepHeldSession();
}

void TimerService::resumeSoon(Task action) {
    isAboutToResume = true;
    std::erase_if(pendingResumes_, [](const ScopedTimer& t) { return !t.isActive(); });
    pendingResumes_.emplace_back(RunLoop::main().after(0.3, lifetime_.guard([this, action = std::move(action)] {
        isAboutToResume = false;
        action();
    })));
}

std::int64_t TimerService::storedCountdownDuration() {
    // 0 or less, or none: the countdown's first length.
    auto stored = readStoredInteger(Preferences::standard(), Keys::countdownDuration, 0, kLongestPhaseSeconds);
    return stored && *stored > 0 ? *stored : 3600;
}

void TimerService::restoreKept() {
    auto& prefs = Preferences::standard();
    auto total = [&](const char* key) { return readStoredInteger(prefs, key, 0, support::kLargestCount).value_or(0); };
    completedSessions = total(Keys::completedSessions);
    totalFocusMinutes = total(Keys::totalFocusMinutes);
    keptTotals_ = {completedSessions.get(), totalFocusMinutes.get()};
    countdownDuration = storedCountdownDuration();
    countdownRemaining = countdownDuration.get();
}

void TimerService::restoreState() {
    auto& prefs = Preferences::standard();
    const Date now = RunLoop::main().now();
    auto integer = [&](const char* key) { return prefs.integer(key).value_or(0); };
    auto boolean = [&](const char* key) { return prefs.boolean(key).value_or(false); };
    auto number = [&](const char* key) {
        double v = prefs.number(key).value_or(0);
        return std::isfinite(v) ? v : 0.0;
    };
    // The countdown's time left as it can be: more than nothing, at most its length; else full.
    auto countdownLeft = [&](std::int64_t left) {
        return left > 0 ? std::min(left, countdownDuration.get()) : countdownDuration.get();
    };

    restoreEmergencyPass(now);
    restoreKept();
    // A hardcore session goes on as the strictest of its records says, whatever the rest of the saved state,
    // the shared document or the settings say less (a block marked as running included: a due block starts
    // again by itself and takes over).
    auto held = readHeldSession(now);
    if (held) {
        const bool blockSaved = boolean(Keys::scheduledActive);
        if (blockSaved) {
            prefs.set(Keys::scheduledActive, false);
            prefs.remove(Keys::scheduledID);
            prefs.remove(Keys::scheduledEnd);
        }
        restoreHeldSession(std::move(*held), now, blockSaved);
        return;
    }
    if (!prefs.contains(Keys::timeRemaining)) return;  // nothing was ever saved

    if (boolean(Keys::scheduledActive)) {
        // A scheduled block is not carried over: the schedule engine starts it again if it is still due.
        prefs.set(Keys::scheduledActive, false);
        prefs.set(Keys::isRunning, false);
        prefs.set(Keys::isSessionActive, false);
        prefs.remove(Keys::scheduledID);
        prefs.remove(Keys::scheduledEnd);
        // The block's lane goes too; from memory as well when the preset store has already loaded it.
        if (SharedInstances::exists<FocusPresetStore>()) FocusPresetStore::shared().clearActiveContext();
        prefs.remove(FocusPresetStore::activeContextKey);
        isRunning = false;
        isSessionActive = false;
        currentSessionType = SessionType::focus;
        timeRemaining = totalSeconds(SessionType::focus, PomodoroSettings::load());
        // The block stopped the stopwatch and the countdown where they were: so they stay, stopped.
        stopwatchElapsed = std::clamp<std::int64_t>(integer(Keys::stopwatchElapsed), 0, support::kLargestCount);
        countdownRemaining = countdownLeft(integer(Keys::countdownRemaining));
        return;
    }

    auto phase = fromRaw<SessionType>(prefs.string(Keys::sessionType).value_or("focus"));
    currentSessionType = phase.value_or(SessionType::focus);
    focusSessionsInBlock = std::clamp<std::int64_t>(integer(Keys::focusSessionsInBlock), 0, support::kLargestCount);
    stopAfterCurrentBreak_ = boolean(Keys::stopAfterCurrentBreak);
    isSessionActive = boolean(Keys::isSessionActive);

    // A stored phase longer than it lasts is held to its length, which also keeps the subtraction in range.
    std::int64_t saved =
        std::clamp<std::int64_t>(integer(Keys::timeRemaining), -kLongestPhaseSeconds, totalSeconds(currentSessionType));
    const bool wasRunning = boolean(Keys::isRunning);
    if (wasRunning && number(Keys::savedAt) > 0) saved -= support::wholeSecondsSince(number(Keys::savedAt), now);

    if (KeptSyncDocument::exists()) {
        // The sync hub makes the timer follow the shared session; only the counters and modes come back.
        isRunning = false;
        isSessionActive = false;
        currentSessionType = SessionType::focus;
        focusSessionsInBlock = 0;
        stopAfterCurrentBreak_ = false;
        timeRemaining = totalSeconds(SessionType::focus);
        isStopwatchMode = boolean(Keys::stopwatchMode);
        isChronoCountdownMode = boolean(Keys::countdownSubmode);
        return;
    }

    // The Pomodoro clock. A phase that ran out while the application was closed is refilled and left
    // stopped; it is neither counted nor advanced.
    bool resumingPomodoro = false;
    auto ranOut = [&] {
        timeRemaining = totalSeconds(currentSessionType);
        isSessionActive = false;
        isRunning = false;
    };
    if (wasRunning && saved > 0) {
        timeRemaining = saved;
        resumeSoon([this] {
            start(false);
            // The start may stop at the focus gate; then nothing runs and the session is not active.
            bool resumePending = std::any_of(pendingResumes_.begin(), pendingResumes_.end(),
                                             [](const ScopedTimer& t) { return t.isActive(); });
            if (!isRunning && !stopwatchRunning && !countdownRunning && !resumePending && isSessionActive)
                isSessionActive = false;
        });
        resumingPomodoro = true;
    } else if (!wasRunning && saved >= 1) {
        timeRemaining = saved;
        isRunning = false;
    } else {
        ranOut();
    }

    // The stopwatch. In Pomodoro mode it ran only alongside the phase: a phase that resumes restarts it,
    // otherwise it stays stopped at its caught-up count.
    bool resumingStopwatch = false;
    isStopwatchMode = boolean(Keys::stopwatchMode);
    std::int64_t elapsed = std::clamp<std::int64_t>(integer(Keys::stopwatchElapsed), 0, support::kLargestCount);
    if (boolean(Keys::stopwatchRunning)) {
        if (number(Keys::stopwatchSavedAt) > 0) elapsed += support::wholeSecondsSince(number(Keys::stopwatchSavedAt), now);
        stopwatchElapsed = elapsed;
        if (!resumingPomodoro) {
            if (isStopwatchMode) {
                resumeSoon([this] { startStopwatch(); });
                resumingStopwatch = true;
            } else {
                prefs.set(Keys::stopwatchRunning, false);
            }
        }
    } else {
        stopwatchElapsed = elapsed;
    }

    // The countdown. One that finished or ran out meanwhile shows its full length and does not run.
    bool resumingCountdown = false;
    isChronoCountdownMode = boolean(Keys::countdownSubmode);
    std::int64_t left = std::clamp<std::int64_t>(integer(Keys::countdownRemaining), -support::kLargestCount, support::kLargestCount);
    const bool wasCounting = boolean(Keys::countdownRunning);
    if (wasCounting && number(Keys::countdownSavedAt) > 0) left -= support::wholeSecondsSince(number(Keys::countdownSavedAt), now);
    countdownRemaining = countdownLeft(left);
    if (left > 0 && wasCounting) {
        resumeSoon([this] { startCountdown(); });
        resumingCountdown = true;
    }

    // After a relaunch the session is active only while a clock is about to run again: a stored flag
    // with nothing left to run would keep the blocking (and the hardcore quit refusal) on for nothing.
    if (isSessionActive && !resumingPomodoro && !resumingStopwatch && !resumingCountdown) isSessionActive = false;
}

}  // namespace morvane
