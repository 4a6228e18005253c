#pragma once

#include "model/pomodoro_settings.h"

#include <cstdint>
#include <vector>

namespace morvane {

// One phase of a scheduled block, in seconds from the block's start; `end` is exclusive.
struct SchedulePomodoroPhase {
    SessionType type = SessionType::focus;
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const SchedulePomodoroPhase&) const = default;
};

// The chain of focus and break phases that exactly fills a scheduled block. The phases are contiguous and
// never empty: the first starts at 0, the last ends at the total, focus and breaks alternate, and the last
// phase is cut short where the time runs out. A length of 0 or less counts as one second; a long-break
// interval of 1 or less makes every break long. Pure.
struct SchedulePomodoroPlan {
    static std::vector<SchedulePomodoroPhase> phases(std::int64_t totalSeconds, std::int64_t focusSeconds,
                                                     std::int64_t shortBreakSeconds, std::int64_t longBreakSeconds,
                                                     std::int64_t longBreakEvery);
    // With the settings' durations in minutes times 60 and sessionsBeforeLongBreak as the interval.
    static std::vector<SchedulePomodoroPhase> phases(std::int64_t totalSeconds, const PomodoroSettings& settings);
};

}  // namespace morvane
