#pragma once

// The three small widgets of the timer page's mode row and footer: the session dots (SessionDotsView), the
// phase picker (SessionTypePicker) and the Pomodoro / chrono switch (TimerModeToggle).

#include "model/pomodoro_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class TimerService;

// The dots, always in the violet palette: done (6 × 6, lit), the running focus session (a 26 × 6 bar whose
// fill is `runningFill` points wide over a white 0.13 track) and the ones to come (6 × 6, white 0.14).
struct SessionDots {
    enum class Dot { done, running, toCome };
    std::vector<Dot> dots;
    std::int64_t completed = 0;
    double runningFill = 0;  // max(26 × progress, 6)
    std::string accessibilityLabel;  // "2 of 4 focus sessions done"

    static SessionDots of(const TimerService& timer);
    static SessionDots make(std::int64_t focusSessionLimit, std::int64_t sessionsBeforeLongBreak,
                            std::int64_t focusSessionsInBlock, SessionType phase, bool isSessionActive,
                            double progress);
};

// One capsule of the phase picker per phase, in the order focus, short break, long break. A click calls
// `TimerService::switchSession(type)` inside a spring (response 0.3 s, damping fraction 0.75).
struct SessionTypeOption {
    static constexpr std::string_view groupName = "Session type";  // what a screen reader calls the three
    SessionType type = SessionType::focus;
    std::string label;
    bool selected = false;
    bool enabled = true;  // while the timer runs or a session is held only the selected phase stays enabled
    double opacity = 1;   // 0.6 when disabled
};
std::vector<SessionTypeOption> sessionTypeOptions(const TimerService& timer);

// An option of a two-way segmented switch (NeonSegmented): the timer page's mode toggle and the chrono
// sub-toggle.
struct SegmentOption {
    static constexpr std::string_view timerModeGroupName = "Timer mode";  // the two options, read together
    std::string id;
    std::string label;
    bool isSelected = false;
    bool isDimmed = false;  // drawn at 0.35; still takes clicks, which the lock then ignores
};

// "pomodoro" and "stopwatch", 26 pt high.
std::vector<SegmentOption> timerModeOptions(const TimerService& timer);
// A hardcore countdown that runs locks both switches of chrono mode; a held hardcore session locks the mode
// toggle (the engine keeps the page on the held clock).
bool chronoSwitchLocked(const TimerService& timer);
// The toggle's action: sets `isStopwatchMode` unless the lock holds (spring, response 0.4 s, damping 0.75).
void selectTimerMode(TimerService& timer, bool stopwatch);

}  // namespace morvane
