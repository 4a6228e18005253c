#pragma once

// Arithmetic of the session engine that must hold for any stored or received number: no overflow, no
// conversion of a non-finite or out-of-range double to an integer.

#include "platform/date.h"
#include "platform/preferences.h"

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

// A stored number as a launch takes it: whole units held to [lo, hi] (a double beyond either end, 1e308 or an
// infinity, is that end); `fallback` where there is none, or it is not a number (NaN, a text).
struct StoredNumber {
    std::int64_t value = 0;
    bool outOfRange = false;  // it was there, a number, and had to be moved into the range
};
inline StoredNumber storedNumber(const Preferences& prefs, const char* key, std::int64_t lo, std::int64_t hi,
                                 std::int64_t fallback) {
    auto number = prefs.number(key);
    if (!number || std::isnan(*number)) return {fallback, false};
    // An integer above 2^53 loses its last digits as a double, but only far outside every range used here.
    if (auto whole = prefs.integer(key); whole && *whole >= lo && *whole <= hi) return {*whole, false};
    return {clampedSeconds(std::trunc(*number), lo, hi), true};
}

}  // namespace morvane::support
