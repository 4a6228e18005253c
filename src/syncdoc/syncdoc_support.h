#pragma once

// Helpers shared by the records of the shared focus document. Internal to this folder.

#include "platform/date.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::syncdoc {

// ---- Text identity. Two texts are the same when they are canonically equivalent Unicode (a composed "é"
// equals "e" followed by a combining acute), so that devices that write either form agree.

// The canonical (NFC) form; ASCII text is returned unchanged without touching the normaliser.
std::string canonicalText(std::string_view text);
bool sameText(std::string_view a, std::string_view b);
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Orders by Unicode scalar values of the canonical forms; negative, zero or positive.
int compareText(std::string_view a, std::string_view b);

// ---- Ranges the document accepts. A document comes from other devices, so numbers are checked once at
// decoding: afterwards no operation can meet a value that would make it hang or overflow.

// The span of dates the platform can name (distant past to distant future): the longest duration.
inline constexpr double kLongestDuration = 126227980800.0;
inline constexpr std::int64_t kMinutesPerDay = 1440;

inline bool validDuration(double seconds) {
    return std::isfinite(seconds) && seconds >= 0 && seconds <= kLongestDuration;
}
inline bool validDate(Date date) {
    return date.isFinite() && date >= Date::distantPast() && date <= Date::distantFuture();
}
// Minutes of the day run from 0 to 1440 (an end at midnight is written as 1440).
inline bool validMinuteOfDay(std::int64_t minutes) { return minutes >= 0 && minutes <= kMinutesPerDay; }

// A double to a 64-bit integer, rounded halves away from zero and saturated; not a number gives 0.
inline std::int64_t saturatingRound(double value) {
    if (std::isnan(value)) return 0;
    double r = std::round(value);
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace morvane::syncdoc
