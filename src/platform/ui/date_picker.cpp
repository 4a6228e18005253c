/*
 * Turns a date into a six-week month grid, and into a text edited field by field, by converting to
 * the calendar's wall clock and back. MonthGridModel keeps the shown month apart from the
 * selection: selecting moves the month, while paging leaves the selection alone. In
 * CompactDatePickerModel, stepping, typing and picking all go through change, which clamps,
 * reformats and reports; setValue does neither the clamping nor the reporting. Field spans fit
 * only the text they were made with, so reformat rebuilds both together. Digits still being
 * entered wait in typed_, and text and shownFields lay them over the formatted value.
 */
#include "platform/ui/date_picker.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace morvane::ui {

namespace {

// The remainder of a negative number is negative in C++, hence the second step: wrap(-1, 12) is
// -1, then 11. `count` must be positive.
int wrap(int value, int count) { return ((value % count) + count) % count; }

// Compares moments, not days: an earlier time on the lower bound's own day still moves up to the
// bound.
Date clampedTo(const DateBounds& bounds, Date value) {
    if (bounds.lower && value < *bounds.lower) return *bounds.lower;
    if (bounds.upper && value > *bounds.upper) return *bounds.upper;
    return value;
}

}  // namespace

// ---- month grid ----

MonthGridModel::MonthGridModel(Calendar calendar, std::string locale)
    : calendar_(std::move(calendar)), locale_(std::move(locale)) {}

// Clearing the selection leaves the shown month where it is.
void MonthGridModel::setSelection(std::optional<Date> value) {
    selection_ = value;
    if (value) showMonthOf(*value);
}

void MonthGridModel::showMonthOf(Date date) {
    auto c = calendar_.components(date);
    year_ = c.year;
    month_ = c.month;
}

void MonthGridModel::showMonths(int count) {
    // Months count from 0 here. From January, -1 gives m = -1: floor makes that one year back and
    // wrap gives 11, so December. Integer division would round to 0 and keep the year.
    const int m = month_ - 1 + count;
    year_ += int(std::floor(m / 12.0));
    month_ = wrap(m, 12) + 1;
}

// Compares whole days, so the day a bound falls on stays enabled even when the bound lies in the
// middle of it; clamped then settles the time.
bool MonthGridModel::enabled(Date day) const {
    if (bounds_.lower && calendar_.daysBetween(*bounds_.lower, day) < 0) return false;
    if (bounds_.upper && calendar_.daysBetween(day, *bounds_.upper) < 0) return false;
    return true;
}

Date MonthGridModel::clamped(Date value) const { return clampedTo(bounds_, value); }

MonthGrid MonthGridModel::grid() const {
    MonthGrid g;
    g.year = year_;
    g.month = month_;
    const Date first = calendar_.date(year_, month_, 1);
    const int firstWeekday = calendar_.firstWeekday();
    // The number of cells before the 1st. With weeks from Monday (2), a month that begins on a
    // Sunday (1) gives wrap(-1, 7) = 6.
    const int lead = wrap(calendar_.weekday(first) - firstWeekday, 7);
    // Six weeks are enough for every month: at most 6 leading cells and 31 days make 37 of the 42.
    for (int w = 0; w < 6; ++w) {
        std::array<MonthGridDay, 7> week;
        for (int d = 0; d < 7; ++d) {
            // Day numbers before the first and past the last roll over into the neighbouring months.
            const Date day = calendar_.startOfDay(calendar_.date(year_, month_, 1 - lead + w * 7 + d));
            // The day number asked for can be zero or less (-5 with six leading cells), so the
            // real day, month and year are read back from the date.
            const auto c = calendar_.components(day);
            // Filled by position, so the order has to match the members of MonthGridDay.
            week[std::size_t(d)] = {day,
                                    c.day,
                                    c.year == year_ && c.month == month_,
                                    calendar_.isSameDay(day, today_),
                                    selection_ && calendar_.isSameDay(day, *selection_),
                                    enabled(day)};
        }
        g.weeks.push_back(week);
    }
    // The texts must be written in the calendar's zone; in another, the start of a day could print
    // as the day before.
    const std::string zone = calendar_.timeZoneId();
    DateFormat weekday("cccccc", locale_, zone);
    for (std::size_t d = 0; d < 7; ++d) {
        // With Monday first (2), column 0 gives 2 and column 6 gives wrap(7, 7) + 1 = 1, Sunday.
        g.weekdays[d] = wrap(firstWeekday - 1 + int(d), 7) + 1;
        // Labels come from the dates of the first row, so they cannot drift from the columns.
        g.weekdayLabels[d] = weekday.format(g.weeks[0][d].date);
    }
    g.title = DateFormat(DateFormat::localizedPattern("yMMMM", locale_), locale_, zone).format(first);
    return g;
}

// Carries over the hour, minute and second of the selection, so choosing another day keeps the
// time.
Date MonthGridModel::withTimeOf(int year, int month, int day) const {
    if (!selection_) return calendar_.date(year, month, day);
    const auto t = calendar_.components(*selection_);
    return calendar_.date(year, month, day, t.hour, t.minute, t.second);
}

std::optional<Date> MonthGridModel::choose(const MonthGridDay& day) {
    if (!day.isEnabled) return std::nullopt;
    const auto c = calendar_.components(day.date);
    // An enabled day can still need clamping: with a lower bound of 2 March 10:00 and a selection
    // at 08:00, choosing 2 March gives 10:00.
    const Date value = clamped(withTimeOf(c.year, c.month, c.day));
    setSelection(value);
    return value;
}

// Without a selection the move starts from today, so one day forward selects tomorrow. At a bound
// the value may come back unchanged.
std::optional<Date> MonthGridModel::moveSelection(int days) {
    const Date value = clamped(calendar_.addingDays(selection_.value_or(today_), days));
    setSelection(value);
    return value;
}

// ---- compact picker ----

CompactDatePickerModel::CompactDatePickerModel(Calendar calendar, DatePickerComponents components, std::string locale,
                                               std::optional<bool> uses24HourClock)
    : calendar_(std::move(calendar)), components_(components), locale_(std::move(locale)), uses24HourClock_(uses24HourClock) {
    // "j" is the locale's own hour, "H" the 24-hour clock's, "h" the 12-hour clock's with its AM and PM.
    const char* skeleton = components_ == DatePickerComponents::date ? "yMd"
                           : !uses24HourClock_                         ? "yMdjm"
                           : *uses24HourClock_                         ? "yMdHm"
                                                                       : "yMdhm";
    // The pattern is worked out once, as locale, components and clock stay the same for the
    // model's life.
    pattern_ = DateFormat::localizedPattern(skeleton, locale_);
    reformat();
}

// Must run after each change of value_, or the spans would point into an old text.
void CompactDatePickerModel::reformat() {
    DateFormat format(pattern_, locale_, calendar_.timeZoneId());
    std::vector<DateFieldSpan> spans;
    text_ = format.format(value_, spans);
    fields_.clear();
    // Literal text and the weekday cannot be edited, so they are left out and the selection steps
    // over them.
    for (auto& s : spans)
        if (s.field != DateField::other && s.field != DateField::weekday) fields_.push_back(s);
    // Other methods index fields_ with selected_ unchecked, so it must never point past the end.
    if (selected_ && *selected_ >= fields_.size()) selected_.reset();
}

// Drops digits being typed. As it does not call onChange, an owner can pass back the value it was
// just given without starting a loop.
void CompactDatePickerModel::setValue(Date value) {
    value_ = value;
    typed_.clear();
    reformat();
}

// Takes effect from the next change on; the value held now is not moved.
void CompactDatePickerModel::setBounds(DateBounds bounds) { bounds_ = bounds; }

Date CompactDatePickerModel::clamped(Date value) const { return clampedTo(bounds_, value); }

std::string CompactDatePickerModel::text() const {
    if (typed_.empty() || !selected_) return text_;
    const auto& span = fields_[*selected_];
    std::string out = text_;
    // Spans are half open. Typing 19 over the year of "3/2/2026" replaces positions 4 to 8 and
    // shows "3/2/19".
    out.replace(span.begin, span.end - span.begin, typed_);
    return out;
}

std::vector<DateFieldSpan> CompactDatePickerModel::shownFields() const {
    std::vector<DateFieldSpan> out = fields_;
    if (typed_.empty() || !selected_) return out;
    const auto& span = fields_[*selected_];
    // Signed, since the text may shrink: two digits in place of a four-digit year give -2, and the
    // fields after it move two to the left. Those before it stay.
    const auto grown = std::ptrdiff_t(typed_.size()) - std::ptrdiff_t(span.end - span.begin);
    out[*selected_].end = span.begin + typed_.size();
    for (std::size_t i = *selected_ + 1; i < out.size(); ++i) {
        out[i].begin = std::size_t(std::ptrdiff_t(out[i].begin) + grown);
        out[i].end = std::size_t(std::ptrdiff_t(out[i].end) + grown);
    }
    return out;
}

// Clamping comes before the comparison, so a step against a bound reports nothing. Value and text
// are both updated before the callback, which may read them.
void CompactDatePickerModel::change(Date value) {
    value = clamped(value);
    if (value == value_) return;
    value_ = value;
    reformat();
    if (onChange) onChange(value_);
}

// Replaces one field and keeps the others. Except for the year, which is limited here, `v` must
// already be in the field's range.
void CompactDatePickerModel::apply(DateField field, int v) {
    auto c = calendar_.components(value_);
    switch (field) {
    case DateField::year: c.year = std::clamp(v, 1, 9999); break;
    case DateField::month: c.month = v; break;
    case DateField::day: c.day = v; break;
    case DateField::hour24: c.hour = v; break;
    // Keeps the half of the day: at 15:00, 5 becomes 17 and 12 becomes 12; in the morning, 12
    // becomes 0.
    case DateField::hour12: c.hour = v % 12 + (c.hour >= 12 ? 12 : 0); break;
    case DateField::minute: c.minute = v; break;
    case DateField::second: c.second = v; break;
    default: return;
    }
    // A day the new month or year does not have becomes its last (31 January to February: the 28th).
    c.day = std::min(c.day, calendar_.daysInMonth(c.year, c.month));
    change(calendar_.date(c.year, c.month, c.day, c.hour, c.minute, c.second));
}

// Pending digits belong to the field selected so far, so they are applied before the index moves.
// An index past the end selects the last field.
void CompactDatePickerModel::selectField(std::size_t index) {
    commitTyping();
    if (!fields_.empty()) selected_ = std::min(index, fields_.size() - 1);
}

bool CompactDatePickerModel::selectFieldAt(std::size_t offset) {
    if (fields_.empty()) return false;
    std::size_t best = 0, bestDistance = std::string::npos;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const auto& f = fields_[i];
        // Zero inside the field, and 1 at its exclusive end. In "3/2/2026", offset 1 is 1 from
        // both month and day; only a smaller distance replaces the best, so the month wins.
        const std::size_t d = offset < f.begin ? f.begin - offset : offset >= f.end ? offset - f.end + 1 : 0;
        if (d < bestDistance) best = i, bestDistance = d;
    }
    selectField(best);
    return true;
}

bool CompactDatePickerModel::selectNextField() {
    if (fields_.empty()) return false;
    if (!selected_) {
        selectField(0);
        return true;
    }
    // At the last field the selection and any pending digits stay; clearSelection applies them
    // when focus leaves.
    if (*selected_ + 1 >= fields_.size()) return false;
    selectField(*selected_ + 1);
    return true;
}

bool CompactDatePickerModel::selectPreviousField() {
    if (fields_.empty()) return false;
    if (!selected_) {
        // Entering backwards starts at the last field.
        selectField(fields_.size() - 1);
        return true;
    }
    if (*selected_ == 0) return false;
    selectField(*selected_ - 1);
    return true;
}

// The order matters: commitTyping drops the digits when no field is selected.
void CompactDatePickerModel::clearSelection() {
    commitTyping();
    selected_.reset();
}

CompactDatePickerModel::FieldRange CompactDatePickerModel::range(DateField field) const {
    const auto c = calendar_.components(value_);
    switch (field) {
    case DateField::year: return {c.year, 1, 9999};
    case DateField::month: return {c.month, 1, 12};
    case DateField::day: return {c.day, 1, calendar_.daysInMonth(c.year, c.month)};
    case DateField::hour24: return {c.hour, 0, 23};
    // Hours 0 and 12 both read as 12, and 13 reads as 1.
    case DateField::hour12: return {c.hour % 12 == 0 ? 12 : c.hour % 12, 1, 12};
    case DateField::minute: return {c.minute, 0, 59};
    case DateField::second: return {c.second, 0, 59};
    case DateField::amPm: return {c.hour >= 12 ? 1 : 0, 0, 1};
    default: return {};
    }
}

bool CompactDatePickerModel::step(int delta) {
    if (!selected_) return false;
    // A year typed halfway is applied first, so the step counts from it.
    commitTyping();
    const auto c = calendar_.components(value_);
    switch (fields_[*selected_].field) {
    // The year is not wrapped; apply stops it at 1 and 9999.
    case DateField::year: apply(DateField::year, c.year + delta); break;
    case DateField::month: apply(DateField::month, wrap(c.month - 1 + delta, 12) + 1); break;
    case DateField::day: apply(DateField::day, wrap(c.day - 1 + delta, calendar_.daysInMonth(c.year, c.month)) + 1); break;
    case DateField::minute: apply(DateField::minute, wrap(c.minute + delta, 60)); break;
    case DateField::second: apply(DateField::second, wrap(c.second + delta, 60)); break;
    // Either direction does the same, a move of twelve hours within the day: 15 becomes 3, and 3
    // becomes 15.
    case DateField::amPm: apply(DateField::hour24, wrap(c.hour + 12, 24)); break;
    case DateField::hour24:
    case DateField::hour12: {
        // The hours of the day in turn (11 AM is followed by 12 PM); an hour that a daylight-saving change
        // skips is passed over, so that stepping down from 03:30 reaches 01:30 rather than sticking.
        int target = c.hour;
        // The limit of 24 ends the search once as many hours have been tried as a day has.
        for (int tries = 0; tries < 24; ++tries) {
            target = wrap(target + delta, 24);
            const Date d = calendar_.date(c.year, c.month, c.day, target, c.minute, c.second);
            // A skipped wall-clock time comes back with another hour, which is how the gap is
            // noticed.
            if (calendar_.hour(d) == target) {
                change(d);
                break;
            }
        }
        break;
    }
    default: break;
    }
    // True even when a bound kept the value as it was, so the key counts as used.
    return true;
}

bool CompactDatePickerModel::type(char32_t character) {
    if (!selected_) return false;
    // Gives -1 for anything but a decimal digit. Digits of other scripts are accepted too, and are
    // stored below as ASCII so that stoi can read them.
    const int digit = u_charDigitValue(UChar32(character));
    const DateField field = fields_[*selected_].field;
    if (digit < 0 || field == DateField::amPm) return false;
    if (field == DateField::year) {
        // Year digits are held back, because applying each would pass through years such as 2 and
        // 20. The fourth one commits and moves on.
        typed_ += char('0' + digit);
        if (typed_.size() == 4) {
            commitTyping();
            selectNextField();
        }
        return true;
    }
    const auto c = calendar_.components(value_);
    // These defaults serve minutes and seconds, and the hour on the 24-hour clock keeps the 0.
    int lowest = 0, highest = 59;
    switch (field) {
    case DateField::month: lowest = 1, highest = 12; break;
    case DateField::day: lowest = 1, highest = calendar_.daysInMonth(c.year, c.month); break;
    case DateField::hour24: highest = 23; break;
    case DateField::hour12: lowest = 1, highest = 12; break;
    default: break;
    }
    // In the month, 1 then 2 makes 12; 1 then 5 would make 15, so the 5 starts again and May is
    // set.
    int number = typed_.empty() ? digit : std::stoi(typed_) * 10 + digit;
    if (number > highest) {
        // Too large with the digits before it: the digit starts the field again.
        typed_.clear();
        number = digit;
    }
    typed_ += char('0' + digit);
    // A leading 0 in a month or day is shown but not applied, and waits for its second digit.
    if (number >= lowest) apply(field, number);
    // The field is full when no further digit could follow.
    if (typed_.size() >= 2 || number * 10 > highest) {
        // A month of 2 is full at once, since 20 exceeds 12, while 1 waits because 10 fits. The
        // last field stays selected.
        typed_.clear();
        if (*selected_ + 1 < fields_.size()) ++*selected_;
    }
    return true;
}

void CompactDatePickerModel::commitTyping() {
    if (typed_.empty() || !selected_) {
        typed_.clear();
        return;
    }
    const std::string typed = std::move(typed_);
    // Emptied before apply, so that a callback reading text() does not see digits already dealt
    // with.
    typed_.clear();
    if (fields_[*selected_].field != DateField::year) return;  // other fields took each digit at once
    int year = std::stoi(typed);
    if (typed.size() <= 2) {
        // Two digits name the year of that number nearest to the shown one: 26 is 2026, 99 is 1999.
        const int shown = calendar_.components(value_).year;
        const int century = shown - shown % 100;
        // With 2026 shown, 99 starts as 2099, 73 years away, and 1999 at 27 replaces it. On a tie
        // the shown century stays: 76 is 2076, not 1976.
        int best = century + year;
        for (int candidate : {century - 100 + year, century + 100 + year})
            if (std::abs(candidate - shown) < std::abs(best - shown)) best = candidate;
        year = best;
    }
    apply(DateField::year, year);
}

// The picked date replaces a half-typed year, so those digits are dropped rather than applied.
void CompactDatePickerModel::pick(Date value) {
    typed_.clear();
    change(value);
}

}  // namespace morvane::ui
