/*
 * Finds the largest calendar unit in which two dates differ and has ICU word the signed count. The
 * constructor prepares a formatter and a calendar for the locale and zone, and format() reuses
 * both. Although const, format() moves that shared calendar, so calls on one object must not
 * overlap.
 */
#include "platform/relative_date_format.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>

namespace morvane {

namespace {

// The caller owns the returned zone. ICU answers an id it does not know with a GMT zone, not with
// null.
icu::TimeZone* zoneFor(std::string_view id) {
    if (id.empty()) return icu::TimeZone::createDefault();
    return icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size()))));
}

}  // namespace

struct RelativeDateTimeFormat::Impl {
    std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
    std::unique_ptr<icu::Calendar> calendar;
};

RelativeDateTimeFormat::RelativeDateTimeFormat(Style style, std::string_view locale, std::string_view zoneId)
    : impl_(std::make_unique<Impl>()) {
    // ICU wants a null-terminated name, which a string_view does not promise, hence the copy.
    icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    UErrorCode err = U_ZERO_ERROR;
    auto icuStyle = style == Style::full ? UDAT_STYLE_LONG : UDAT_STYLE_SHORT;
    impl_->formatter = std::make_unique<icu::RelativeDateTimeFormatter>(loc, nullptr, icuStyle,
                                                                        UDISPCTX_CAPITALIZATION_NONE, err);
    if (U_FAILURE(err)) {
        err = U_ZERO_ERROR;
        impl_->formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale("en_US"), nullptr, icuStyle,
                                                                            UDISPCTX_CAPITALIZATION_NONE, err);
    }
    // ICU calls do nothing when handed a failed status, so it is cleared before the next use.
    err = U_ZERO_ERROR;
    // The calendar adopts the zone and deletes it.
    impl_->calendar = std::make_unique<icu::GregorianCalendar>(zoneFor(zoneId), loc, err);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
RelativeDateTimeFormat::~RelativeDateTimeFormat() = default;

std::string RelativeDateTimeFormat::format(Date date, Date relativeTo) const {
    // Ordered from largest to smallest, because the loop stops at the first unit that differs.
    static constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> units[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},     {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR}, {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    auto& cal = *impl_->calendar;
    UErrorCode err = U_ZERO_ERROR;
    // Each difference moves the calendar on by the whole units counted, so the next unit counts the rest.
    cal.setTime(relativeTo.toUnix() * 1000.0, err);
    const UDate target = date.toUnix() * 1000.0;
    int value = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (auto [field, relUnit] : units) {
        // From 10:00 to 12:30 the same day, years down to days give 0 and hours give 2, so the
        // rest is dropped. An earlier target gives a negative count.
        int32_t n = cal.fieldDifference(target, field, err);
        if (U_FAILURE(err)) break;
        if (n != 0) {
            value = n;
            unit = relUnit;
            break;
        }
    }
    icu::UnicodeString out;
    err = U_ZERO_ERROR;
    // The sign picks the wording: -1 week reads "1 wk. ago", never "last week".
    impl_->formatter->formatNumeric(value, unit, out, err);
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace morvane
