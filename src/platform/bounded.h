#pragma once

// Numbers read back from what was kept (preferences, records, files a user may edit) are held, where they
// are read, to the range the control that sets them offers. A value beyond it is taken as the nearest value
// the range allows and is never used as it stood, so no arithmetic on a kept value can overflow; a value
// that is no number at all (NaN) has no nearest value and reads as none.

#include "platform/date.h"

#include <cstdint>
#include <optional>

namespace morvane::bounded {

// The whole number in [lowest, highest] nearest `value`, whatever its size (±1e308, an infinity); a
// fraction within the range is cut toward zero. None for NaN.
std::optional<std::int64_t> whole(double value, std::int64_t lowest, std::int64_t highest);
// The number in [lowest, highest] nearest `value`; none for NaN.
std::optional<double> number(double value, double lowest, double highest);
// The moment in [lowest, highest] nearest `value`; by default the calendar's reach, years 1 to 4001. None
// for a moment that is no number.
std::optional<Date> date(Date value, Date lowest = Date::distantPast(), Date highest = Date::distantFuture());
// Whether a moment lies within the calendar's reach.
bool withinCalendar(Date value);

// a × b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t product(std::int64_t a, std::int64_t b);
// a + b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t sum(std::int64_t a, std::int64_t b);

}  // namespace morvane::bounded
