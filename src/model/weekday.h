#pragma once

#include "platform/json.h"

#include <array>
#include <string>

namespace morvane {

// A day of the week; the raw value is the calendar's weekday number (1 Sunday ... 7 Saturday). In JSON a
// day is that number; a number outside 1 to 7 fails the decoding of the value that holds it.
// `fromRaw<Weekday>(n)` gives the day of a number, `toRaw(day)` (also its id) the number.
enum class Weekday { sun = 1, mon = 2, tue = 3, wed = 4, thu = 5, fri = 6, sat = 7 };

template <>
struct EnumCases<Weekday> {
    static constexpr std::array cases{std::pair{Weekday::sun, 1}, std::pair{Weekday::mon, 2},
                                      std::pair{Weekday::tue, 3}, std::pair{Weekday::wed, 4},
                                      std::pair{Weekday::thu, 5}, std::pair{Weekday::fri, 6},
                                      std::pair{Weekday::sat, 7}};
};

// The display order of the day pickers, Monday first.
constexpr std::array<Weekday, 7> weekdaysOrdered() {
    return {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri, Weekday::sat, Weekday::sun};
}

// The current calendar's very short weekday symbol, upper-cased ("M" for Monday in English); Tuesday and
// Thursday may share one. Falls back to the English letter when the calendar gives none. (`short` itself
// is a C++ keyword.)
std::string shortSymbol(Weekday day);
// The current calendar's full weekday name in the user's language; the English name when it gives none.
std::string full(Weekday day);

}  // namespace morvane
