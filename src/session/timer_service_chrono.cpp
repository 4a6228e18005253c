// The chrono modes: a stopwatch that counts up (also alongside every Pomodoro phase) and a countdown of a
// chosen length. Each has its own clock; a stop clears `isSessionActive` only when no other clock counts.

#include "session/timer_service.h"

#include "platform/system_sound.h"
#include "session/timer_service_support.h"

#include <cstdio>

namespace morvane {

namespace {
// Hours are not wrapped at 24 and simply grow past two digits. 3725 s gives 3725 / 3600 = 1, 125 /
// 60 = 2 and 5, so "01:02:05".
std::string clockText(std::int64_t seconds) {
    auto t = static_cast<long long>(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
    return text;
}
}  // namespace

std::string TimerService::stopwatchString() const { return clockText(stopwatchElapsed); }

// Starts again from 0 at each full hour: 5400 s leaves 1800 s of the current hour, so 0.5.
double TimerService::stopwatchProgress() const { return static_cast<double>(stopwatchElapsed.get() % 3600) / 3600.0; }

// A countdown can still be marked running at 0 for one tick, until countdownTick() completes it;
// the second test leaves that moment out.
bool TimerService::isChronoActive() const { return stopwatchRunning || (countdownRunning && countdownRemaining > 0); }

std::string TimerService::countdownString() const { return clockText(countdownRemaining); }

double TimerService::countdownProgress() const {
    // Keeps a zero length from becoming a divisor.
    if (countdownDuration < 1) return 0;
    return static_cast<double>(countdownRemaining.get()) / static_cast<double>(countdownDuration.get());
}

// --- Stopwatch -----------------------------------------------------------------------------------------

void TimerService::startStopwatchEngine() {
    // A repeated call, for example when a clock that runs it alongside is resumed, must not
    // replace the ticking timer.
    if (stopwatchRunning) return;
    stopwatchRunning = true;
    isSessionActive = true;
    stopwatchTimer_ = everySecond(&TimerService::stopwatchTick);
}

void TimerService::stopwatchTick() {
    stopwatchElapsed = support::plusOne(stopwatchElapsed);
    // Saves once per counted minute, so a sudden exit leaves a saved value less than a minute
    // behind.
    if (stopwatchElapsed % 60 == 0) saveState();
}

void TimerService::pauseStopwatchEngine() {
    if (!stopwatchRunning) return;
    stopwatchRunning = false;
    stopwatchTimer_.cancel();
    if (!isRunning && !countdownRunning) isSessionActive = false;
}

void TimerService::toggleStopwatch() {
    if (stopwatchRunning) pauseStopwatch();
    else startStopwatch();
}

void TimerService::startStopwatch() {
    startStopwatchEngine();
    saveState();
}

void TimerService::pauseStopwatch() {
    pauseStopwatchEngine();
    saveState();
}

void TimerService::resetStopwatch() {
    // The engine's pause does not save, so the only state written here is the stopped clock at 0.
    pauseStopwatchEngine();
    stopwatchElapsed = 0;
    saveState();
}

// --- Countdown -----------------------------------------------------------------------------------------

void TimerService::setCountdownDuration(std::int64_t seconds) {
    if (countdownRunning) return;
    countdownDuration = seconds;
    countdownRemaining = seconds;
    saveState();
}

void TimerService::toggleCountdown() {
    if (countdownRunning) pauseCountdown();
    else startCountdown();
}

void TimerService::startCountdown() {
    // A completed countdown stays at 0 and cannot start again until resetCountdown() or
    // setCountdownDuration() refills it.
    if (countdownRemaining < 1) return;
    // A second call while the countdown runs keeps the existing timer, so the second under way is
    // not begun afresh.
    bool hadTimer = countdownTimer_.isActive();
    countdownRunning = true;
    isSessionActive = true;
    saveState();
    if (!hadTimer) countdownTimer_ = everySecond(&TimerService::countdownTick);
}

void TimerService::countdownTick() {
    // The tick that reaches 0 only shows it; the next one completes. From 3 the ticks give 2, 1,
    // 0, and the fourth ends the countdown.
    if (countdownRemaining < 1) {
        completeCountdown();
        return;
    }
    countdownRemaining = countdownRemaining - 1;
    if (countdownRemaining % 60 == 0) saveState();
}

void TimerService::pauseCountdown() {
    if (effectiveIsHardcore()) return;  // a hardcore countdown cannot be paused
    countdownRunning = false;
    countdownTimer_.cancel();
    if (!isRunning && !stopwatchRunning) isSessionActive = false;
    saveState();
}

void TimerService::resetCountdown() {
    // Only a running hardcore countdown refuses the reset. When it is stopped, pauseCountdown()
    // returns early under hardcore, and the refill and save below still happen.
    if (effectiveIsHardcore() && countdownRunning) return;
    pauseCountdown();
    countdownRemaining = countdownDuration.get();
    saveState();
}

// Neither updates `isSessionActive` nor saves; both are left to the caller.
void TimerService::resetChronoClocks() {
    stopwatchTimer_.cancel();
    countdownTimer_.cancel();
    stopwatchRunning = false;
    countdownRunning = false;
    stopwatchElapsed = 0;
    countdownRemaining = countdownDuration.get();
}

// Stops the clock itself because pauseCountdown() refuses in hardcore mode, where a countdown must
// still be able to run out.
void TimerService::completeCountdown() {
    countdownRunning = false;
    countdownTimer_.cancel();
    countdownRemaining = 0;
    if (!isRunning && !stopwatchRunning) isSessionActive = false;
    if (settings.get().soundEnabled) SystemSound::shared().play("Hero");
    saveState();
}

}  // namespace morvane
