/*
 * Gives a weekday's short or full label, asking ICU for the default locale's name first and
 * turning to a fixed English table when ICU reports an error or has no name.
 */
#include "model/weekday.h"

#include "model/text.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

namespace morvane {

namespace {

constexpr std::array<const char*, 7> kFallbackShort{"S", "M", "T", "W", "T", "F", "S"};
constexpr std::array<const char*, 7> kFallbackFull{"Sunday", "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// ICU lists the weekdays from index 1 (Sunday); index 0 is empty.
std::optional<std::string> calendarSymbol(Weekday day, icu::DateFormatSymbols::DtWidthType width) {
    UErrorCode err = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu::Locale::getDefault(), err);
    if (U_FAILURE(err)) return std::nullopt;
    std::int32_t count = 0;
    const icu::UnicodeString* names = symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, width);
    int index = toRaw(day);
    // The raw value indexes ICU's array directly, so Saturday (7) needs a count of at least 8. The
    // array belongs to `symbols`, hence the copy into `out` before returning.
    if (!names || index >= count || names[index].isEmpty()) return std::nullopt;
    std::string out;
    names[index].toUTF8String(out);
    return out;
}

}  // namespace

std::string shortSymbol(Weekday day) {
    if (auto s = calendarSymbol(day, icu::DateFormatSymbols::NARROW)) return uppercased(*s);
    // The table starts at 0, one below the raw value: Wednesday (4) reads entry 3, "W".
    return kFallbackShort[static_cast<std::size_t>(toRaw(day) - 1)];
}

std::string full(Weekday day) {
    if (auto s = calendarSymbol(day, icu::DateFormatSymbols::WIDE)) return *s;
    return kFallbackFull[static_cast<std::size_t>(toRaw(day) - 1)];
}

}  // namespace morvane
