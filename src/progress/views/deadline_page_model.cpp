/*
 * Works out the Deadline page's numbers and texts from values passed in, with no state of its own
 * and no clock: the caller supplies the current time. Differences between dates arrive as seconds
 * in a double, and those that become integers go through one saturating conversion. The daily
 * minutes lead to a count of focus blocks per day, which is multiplied by the days left to give
 * the estimate.
 */
#include "progress/views/deadline_page_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

namespace {

// A double as an integer, truncated toward zero and held within the int64 range (not a number: 0).
std::int64_t deadlineSaturated(double value) {
    // The three checks must come before the cast, because converting not-a-number or an
    // out-of-range double to an integer is undefined in C++.
    if (std::isnan(value)) return 0;
    constexpr double limit = 9.2233720368547748e18;  // 2^63, the first double past the int64 range
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

std::int64_t DeadlineMinutes::clamped(std::int64_t minutes) { return std::clamp<std::int64_t>(minutes, 0, maximum); }

std::int64_t DeadlineMinutes::decreased(std::int64_t minutes) { return std::max<std::int64_t>(minutes - step, 0); }

std::int64_t DeadlineMinutes::increased(std::int64_t minutes) {
    // A value already at or above the maximum is returned as it is, which also keeps the sum from
    // overflowing; 950 goes to 960, not 965.
    return minutes >= maximum ? minutes : std::min(minutes + step, maximum);
}

std::string DeadlineMinutes::text(std::int64_t minutes) {
    if (minutes == 0) return "Off";
    const std::int64_t h = minutes / 60, m = minutes % 60;
    if (minutes < 60) return std::to_string(m) + "m/day";
    if (m == 0) return std::to_string(h) + "h/day";
    return std::to_string(h) + "h " + std::to_string(m) + "m/day";
}

std::int64_t deadlineFullPomodoros(const PomodoroSettings& settings, std::int64_t minutes) {
    minutes = DeadlineMinutes::clamped(minutes);
    // At least 1, so that each pass of the loop adds to the total and the loop ends; the minimum
    // of 1 for `every` keeps the modulo from dividing by zero.
    const std::int64_t focus = std::max<std::int64_t>(settings.focusDuration, 1);
    const std::int64_t every = std::max<std::int64_t>(settings.sessionsBeforeLongBreak, 1);
    if (minutes < focus) return 0;
    // total never exceeds minutes (at most 960), so the sums below cannot overflow; a break is compared
    // with what is left rather than added first.
    std::int64_t total = focus, count = 1;
    // With 25-minute blocks, 5-minute breaks and 60 minutes, the total goes 25, 30, 55, 60 and the
    // count is 2. With 55 minutes it is still 2, as the last block needs no room for its break.
    for (;;) {
        const std::int64_t pause = count % every == 0 ? settings.longBreakDuration : settings.shortBreakDuration;
        if (pause >= 1 && pause <= minutes - total) total += pause;
        if (focus > minutes - total) return count;
        total += focus;
        ++count;
    }
}

std::int64_t deadlineEstimatedSessions(const PomodoroSettings& settings, std::int64_t minutes, Date deadline, Date now) {
    const double seconds = deadline - now;
    // Written as a negated comparison so that not-a-number also gives 0.
    if (!(seconds >= 0) || minutes <= 0) return 0;
    const double days = seconds / 86400;
    return std::max<std::int64_t>(0, deadlineSaturated(std::floor(days * static_cast<double>(deadlineFullPomodoros(settings, minutes)))));
}

std::string deadlineEstimateText(const PomodoroSettings& settings, std::int64_t minutes, Date deadline, Date now) {
    if (minutes < 1) return DeadlineText::noEstimate;
    return std::to_string(deadlineFullPomodoros(settings, minutes)) + " Pomodoros/day \u00B7 about " +
           std::to_string(deadlineEstimatedSessions(settings, minutes, deadline, now)) + " before the deadline, breaks included.";
}

std::int64_t deadlineRemainingSeconds(Date deadline, Date now) {
    const std::int64_t seconds = deadlineSaturated(deadline - now);
    // The smallest int64 has no positive counterpart, so negating it would overflow.
    if (seconds == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return seconds < 0 ? -seconds : seconds;
}

bool deadlinePassed(Date deadline, Date now) { return deadline - now < 0; }

double deadlineProgress(Date start, Date deadline, Date now) {
    double span = deadline - start;
    // A span under one second or not a number becomes 1, which keeps the division below defined.
    if (!(span >= 1)) span = 1;
    double elapsed = now - start;
    if (!(elapsed >= 0)) elapsed = 0;
    return std::min(elapsed / span, 1.0);
}

std::string deadlinePercentText(double progress) {
    return std::to_string(deadlineSaturated(std::clamp(progress, 0.0, 1.0) * 100)) + "%";
}

DeadlineUnits DeadlineUnits::of(std::int64_t r) {
    return {r / 86400, (r % 86400) / 3600, (r % 3600) / 60, r % 60};
}

std::string deadlineUnitText(std::int64_t value, int minDigits) {
    std::string digits = std::to_string(value);
    // Negative values are left unpadded, since the zeros would land before the minus sign.
    if (value >= 0 && static_cast<int>(digits.size()) < minDigits) digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
    return digits;
}

}  // namespace morvane
