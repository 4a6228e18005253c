#pragma once
// The arithmetic and texts of the Deadline page and its countdown as plain functions. Stored numbers are
// not trusted: the daily minutes are read within the stepper's range and every conversion of a date
// difference or a product to an integer saturates, so a deadline centuries away or an edited value of
// 10^12 minutes neither hangs the page nor overflows.

#include "model/pomodoro_settings.h"
#include "platform/date.h"

#include <cstdint>
#include <string>

namespace morvane {

struct DeadlineText {
    static constexpr const char* title = "Deadline";
    static constexpr const char* subtitle = "One big objective, counted down to the second";
    static constexpr const char* question = "What has to be finished?";
    static constexpr const char* explanation =
        "Set the big objective and the date. Deadline only motivates; it never changes what is blocked.";
    static constexpr const char* placeholder = "Launch the offer, finish the app, ship the video\u2026";
    static constexpr const char* dailyTime = "Daily available time";
    static constexpr const char* dailyTimeDetail = "Optional estimate from your Pomodoro focus and break lengths.";
    static constexpr const char* start = "Start the countdown";
    static constexpr const char* editTitle = "Edit deadline";
    static constexpr const char* editSubtitle = "Keep the countdown brutal, but adjustable.";
    static constexpr const char* startOver = "Start over";
    static constexpr const char* save = "Save";
    static constexpr const char* edit = "Edit";
    static constexpr const char* close = "Close";
    static constexpr const char* remaining = "TIME REMAINING";
    static constexpr const char* passed = "DEADLINE PASSED";
    static constexpr const char* noEstimate =
        "Set this if you want to estimate how many full Pomodoro cycles fit before the deadline.";
};

struct DeadlineMinutes {
    static constexpr std::int64_t step = 15, maximum = 960;
    // The minutes as the arithmetic uses them: within 0 … 960.
    static std::int64_t clamped(std::int64_t minutes);
    static bool canDecrease(std::int64_t minutes) { return minutes > 0; }
    static bool canIncrease(std::int64_t minutes) { return minutes < maximum; }
    static std::int64_t decreased(std::int64_t minutes);
    static std::int64_t increased(std::int64_t minutes);
    // "Off", "45m/day", "1h/day", "2h 15m/day".
    static std::string text(std::int64_t minutes);
};

// Whole focus blocks, each followed by its break, that fit in `minutes` a day under `settings`.
std::int64_t deadlineFullPomodoros(const PomodoroSettings& settings, std::int64_t minutes);
// Focus blocks that fit in the time from `now` to `deadline` at `minutes` a day.
std::int64_t deadlineEstimatedSessions(const PomodoroSettings& settings, std::int64_t minutes, Date deadline, Date now);
// The estimate line under the daily minutes.
std::string deadlineEstimateText(const PomodoroSettings& settings, std::int64_t minutes, Date deadline, Date now);
// Whole seconds between the deadline and now, as a magnitude (1.9 s either side is 1).
std::int64_t deadlineRemainingSeconds(Date deadline, Date now);
bool deadlinePassed(Date deadline, Date now);
// The elapsed share of the goal, 0 … 1.
double deadlineProgress(Date start, Date deadline, Date now);
// "37%": the share in whole percent, truncated.
std::string deadlinePercentText(double progress);

struct DeadlineUnits {
    std::int64_t days = 0, hours = 0, minutes = 0, seconds = 0;
    static DeadlineUnits of(std::int64_t remainingSeconds);
};
// The value padded with zeros to at least `minDigits` digits: "05", "12", "120".
std::string deadlineUnitText(std::int64_t value, int minDigits);

}  // namespace morvane
