/*
 * Holds numbers, dates and 64-bit results within limits; date() goes through number() on its
 * seconds, so both treat NaN alike.
 */
#include "platform/bounded.h"

#include <cmath>
#include <limits>

namespace morvane::bounded {

std::optional<std::int64_t> whole(double value, std::int64_t lowest, std::int64_t highest) {
    if (std::isnan(value)) return std::nullopt;
    // Compared as doubles first: only a value strictly between the ends (so within 64 bits) is converted.
    if (value <= static_cast<double>(lowest)) return lowest;
    // The largest 64-bit integer rounds up to 2^63 as a double, so `>=` also stops 2^63 itself,
    // whose conversion would be undefined.
    if (value >= static_cast<double>(highest)) return highest;
    const auto cut = static_cast<std::int64_t>(std::trunc(value));
    return cut < lowest ? lowest : cut > highest ? highest : cut;
}

std::optional<double> number(double value, double lowest, double highest) {
    // NaN fails both comparisons below and would otherwise be returned unchanged.
    if (std::isnan(value)) return std::nullopt;
    return value < lowest ? lowest : value > highest ? highest : value;
}

std::optional<Date> date(Date value, Date lowest, Date highest) {
    auto seconds = number(value.sinceReference(), lowest.sinceReference(), highest.sinceReference());
    if (!seconds) return std::nullopt;
    return Date(*seconds);
}

bool withinCalendar(Date value) { return value >= Date::distantPast() && value <= Date::distantFuture(); }

std::int64_t product(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    // An overflowing product has no zero factor, so differing signs mean it fell below the
    // minimum.
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t sum(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum overflows only when both signs agree, so `b` alone tells the side: the maximum plus 1
    // stays the maximum.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace morvane::bounded
