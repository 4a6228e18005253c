#pragma once

// Arithmetic of the session engine that must hold for any stored or received number: no overflow, no
// conversion of a non-finite or out-of-range double to an integer.

#include "platform/date.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace morvane::support {

// Far beyond any real count (about 31 700 years of seconds), far below the integer's limit.
inline constexpr std::int64_t kLargestCount = 1'000'000'000'000;

inline std::int64_t plusOne(std::int64_t value) {
    return value < std::numeric_limits<std::int64_t>::max() ? value + 1 : value;
}

// A finite double held to [lo, hi] and then converted; NaN gives lo.
inline std::int64_t clampedSeconds(double value, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(value)) return lo;
    return static_cast<std::int64_t>(std::clamp(value, static_cast<double>(lo), static_cast<double>(hi)));
}

// Whole seconds from a saved moment (seconds since 1970) to now, truncated; never negative, so a clock set
// back between the save and now counts as no time passed.
inline std::int64_t wholeSecondsSince(double savedAtUnix, Date now) {
    double passed = now.toUnix() - savedAtUnix;
    if (!std::isfinite(passed) || passed <= 0) return 0;
    return clampedSeconds(std::trunc(passed), 0, kLargestCount);
}

}  // namespace morvane::support
