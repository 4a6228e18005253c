/*
 * Cuts a span of seconds into alternating focus and break phases, starting with focus. Phases are
 * offsets from the start of the span, each beginning where the previous one ends, and the last is
 * cut off at the total.
 */
#include "model/schedule_pomodoro_plan.h"

#include <algorithm>
#include <limits>

namespace morvane {

namespace {
// a + b for a >= 0 and b >= 1, held at the largest value instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    // Subtracting from the maximum keeps the test itself from overflowing.
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}
}  // namespace

// With 7200, 1500, 300, 900 and 4, the fourth focus phase ends at 6900 and its long break is cut
// from 7800 to 7200.
std::vector<SchedulePomodoroPhase> SchedulePomodoroPlan::phases(std::int64_t total, std::int64_t focus,
                                                                std::int64_t shortBreak, std::int64_t longBreak,
                                                                std::int64_t longBreakEvery) {
    std::vector<SchedulePomodoroPhase> out;
    if (total < 1) return out;
    const std::int64_t every = std::max<std::int64_t>(longBreakEvery, 1);
    std::int64_t cursor = 0;
    std::int64_t focusCount = 0;
    for (;;) {
        // At least one second, so the cursor moves on and the loop ends even for a length of 0.
        std::int64_t focusEnd = saturatingAdd(cursor, std::max<std::int64_t>(focus, 1));
        out.push_back({SessionType::focus, cursor, std::min(focusEnd, total)});
        ++focusCount;
        // A focus phase ending exactly at the total gets no empty break after it.
        if (focusEnd >= total) break;

        bool isLong = focusCount % every == 0;
        std::int64_t breakEnd = saturatingAdd(focusEnd, std::max<std::int64_t>(isLong ? longBreak : shortBreak, 1));
        out.push_back({isLong ? SessionType::longBreak : SessionType::shortBreak, focusEnd, std::min(breakEnd, total)});
        if (breakEnd >= total) break;
        cursor = breakEnd;
    }
    return out;
}

std::vector<SchedulePomodoroPhase> SchedulePomodoroPlan::phases(std::int64_t totalSeconds,
                                                                const PomodoroSettings& settings) {
    return phases(totalSeconds, settings.focusSeconds(), settings.shortBreakSeconds(), settings.longBreakSeconds(),
                  settings.longBreakInterval());
}

}  // namespace morvane
