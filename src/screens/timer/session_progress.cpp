/*
 * Works out the session dots, the phase picker's options and the Pomodoro/Stopwatch switch from
 * the engine's state. SessionDots::make() takes plain numbers and of() feeds it from the timer.
 * The switch's look and its action both ask chronoSwitchLocked(), so they follow the same rule.
 */
#include "screens/timer/session_progress.h"

#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

SessionDots SessionDots::make(std::int64_t limit, std::int64_t beforeLong, std::int64_t inBlock, SessionType phase,
                              bool isSessionActive, double progress) {
    // At least 1, as it is the divisor of the remainder below.
    const std::int64_t every = std::max<std::int64_t>(beforeLong, 1);
    const std::int64_t count = std::max<std::int64_t>(limit > 0 ? limit : beforeLong, 1);
    std::int64_t completed = 0;
    // With a limit of 3, five sessions still count as 3. Without one and with 4 before a long
    // break, 5 sessions give 5 % 4 = 1; after 4 the remainder is 0, so the long break is set to
    // show all 4 done.
    if (limit > 0) completed = std::min(limit, inBlock);
    else if (phase == SessionType::longBreak) completed = every;
    else completed = inBlock % every;

    SessionDots d;
    d.completed = completed;
    // Progress 0.5 gives 13; 0.1 would give 2.6 and is raised to 6.
    d.runningFill = std::max(26 * progress, 6.0);
    for (std::int64_t i = 0; i < count; ++i) {
        // When completed equals count, no dot is left to run.
        if (i < completed) d.dots.push_back(Dot::done);
        else if (i == completed && phase == SessionType::focus && isSessionActive) d.dots.push_back(Dot::running);
        else d.dots.push_back(Dot::toCome);
    }
    d.accessibilityLabel = std::to_string(completed) + " of " + std::to_string(count) + " focus sessions done";
    return d;
}

SessionDots SessionDots::of(const TimerService& timer) {
    const auto& s = timer.settings.get();
    return make(s.focusSessionLimit, s.sessionsBeforeLongBreak, timer.focusSessionsInBlock, timer.currentSessionType,
                timer.isSessionActive, timer.progress());
}

std::vector<SessionTypeOption> sessionTypeOptions(const TimerService& timer) {
    std::vector<SessionTypeOption> options;
    for (SessionType type : {SessionType::focus, SessionType::shortBreak, SessionType::longBreak}) {
        SessionTypeOption o;
        o.type = type;
        o.label = std::string(label(type));
        o.selected = type == timer.currentSessionType.get();
        // The current phase stays enabled even during a run, so it is not dimmed.
        o.enabled = (!timer.isRunning && timer.allows(TimerService::Change::choosePhase)) || o.selected;
        o.opacity = o.enabled ? 1 : 0.6;
        options.push_back(std::move(o));
    }
    return options;
}

bool chronoSwitchLocked(const TimerService& timer) {
    return (timer.countdownRunning && timer.effectiveIsHardcore()) || !timer.allows(TimerService::Change::switchTimerMode);
}

std::vector<SegmentOption> timerModeOptions(const TimerService& timer) {
    const bool locked = chronoSwitchLocked(timer);
    const bool chrono = timer.isStopwatchMode;
    // The last value is true only for the mode not chosen, while switching is locked.
    return {{"pomodoro", "Pomodoro", !chrono, locked && chrono}, {"stopwatch", "Stopwatch", chrono, locked && !chrono}};
}

void selectTimerMode(TimerService& timer, bool stopwatch) {
    // Checked again here, so a call made while locked changes nothing.
    if (chronoSwitchLocked(timer)) return;
    timer.isStopwatchMode = stopwatch;
}

}  // namespace morvane
