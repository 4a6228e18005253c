/*
 * Turns the shared Pomodoro lengths into a session plan and range-checks the three durations;
 * longEvery and rounds pass through as they are.
 */
#include "syncdoc/shared_pomodoro.h"

#include "syncdoc/syncdoc_support.h"

namespace morvane {

SharedSession::Plan SharedRulesPomodoro::plan() const {
    return SharedSession::Plan::pomodoro(focusSeconds, shortBreakSeconds, longBreakSeconds, longEvery, rounds);
}

bool SharedRulesPomodoro::isValid() const {
    using syncdoc::validDuration;
    return validDuration(focusSeconds) && validDuration(shortBreakSeconds) && validDuration(longBreakSeconds);
}

}  // namespace morvane
