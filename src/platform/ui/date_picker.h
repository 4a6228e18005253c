#pragma once
// The value logic of the date pickers: the month grid of a graphical picker (in a popover), and the
// compact picker that shows a date, or a date and a time, as the user's locale writes it and edits it one
// field at a time. Dates are moments; the pickers work on the wall clock of their calendar's time zone.

#include "platform/calendar.h"
#include "platform/date.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::ui {

// The earliest and latest day a picker offers, either open.
struct DateBounds {
    std::optional<Date> lower, upper;
};

struct MonthGridDay {
    Date date;  // the start of the day
    int day = 0;
    bool inDisplayedMonth = false;  // false for the neighbouring months' days that fill the first and last week
    bool isToday = false;
    bool isSelected = false;
    bool isEnabled = true;  // false outside the bounds
};

struct MonthGrid {
    int year = 0, month = 0;
    std::string title;                       // "March 2026", "März 2026"
    std::array<int, 7> weekdays{};           // the columns' weekdays, 1 (Sunday) to 7, from the first weekday
    std::array<std::string, 7> weekdayLabels;  // "Su", "Mo" ...
    std::vector<std::array<MonthGridDay, 7>> weeks;  // always six, so the grid keeps its height
};

// A month of days in weeks that start on the user's first weekday (Sunday in the United States, Monday in
// Germany or Britain), with today, the selected day and the days outside the bounds marked, and moving
// from month to month.
class MonthGridModel {
public:
    // `locale` sets the texts ("" for the default); the calendar sets the zone and the first weekday.
    explicit MonthGridModel(Calendar calendar, std::string locale = "");

    void setToday(Date now) { today_ = now; }
    void setBounds(DateBounds bounds) { bounds_ = bounds; }
    const DateBounds& bounds() const { return bounds_; }
    // The picker's value; the grid moves to its month.
    void setSelection(std::optional<Date> value);
    std::optional<Date> selection() const { return selection_; }

    int year() const { return year_; }
    int month() const { return month_; }
    void showMonthOf(Date date);
    void showNextMonth() { showMonths(1); }
    void showPreviousMonth() { showMonths(-1); }
    void showMonths(int count);

    MonthGrid grid() const;

    // A click on a day: that day at the time of day of the value (midnight without one), within the
    // bounds. The value and the shown month follow. Nothing for a disabled day.
    std::optional<Date> choose(const MonthGridDay& day);
    // An arrow key: the value moves by days (a week for up and down), kept within the bounds.
    std::optional<Date> moveSelection(int days);

    const Calendar& calendar() const { return calendar_; }

private:
    Date withTimeOf(int year, int month, int day) const;
    bool enabled(Date day) const;
    Date clamped(Date value) const;

    Calendar calendar_;
    std::string locale_;
    DateBounds bounds_;
    Date today_;
    std::optional<Date> selection_;
    int year_ = 2001, month_ = 1;
};

enum class DatePickerComponents { date, dateAndTime };

// The compact picker: the value as the locale writes it ("3/2/2026", "02.03.2026, 10:00"), each field
// selectable. The arrow keys step the selected field within its range (day 31 goes to 1 of the same month,
// minute 59 to 0 of the same hour), digits are typed into it, and a day picked in the popover's grid keeps
// the time. Stepping the hour passes over an hour that a daylight-saving change skips; a day whose
// wall-clock time was skipped gets the first moment after the gap, and on a day that repeats an hour the
// wall-clock time names its first occurrence.
class CompactDatePickerModel {
public:
    // `uses24HourClock` writes the time on the 24-hour clock or on the 12-hour one; unset, as the locale
    // prefers.
    CompactDatePickerModel(Calendar calendar, DatePickerComponents components, std::string locale = "",
                           std::optional<bool> uses24HourClock = std::nullopt);
    std::optional<bool> uses24HourClock() const { return uses24HourClock_; }

    // The user changed the value.
    std::function<void(Date)> onChange;

    // The owner's value; no event.
    void setValue(Date value);
    Date value() const { return value_; }
    void setBounds(DateBounds bounds);

    // The text to show, with digits being typed in place of the selected field.
    std::string text() const;
    // The editable fields of the formatted value, in reading order.
    const std::vector<DateFieldSpan>& fields() const { return fields_; }
    // The same fields as they stand in text(), where digits being typed may be shorter or longer.
    std::vector<DateFieldSpan> shownFields() const;
    std::optional<std::size_t> selectedField() const { return selected_; }
    // A field's value and the values it can take, as a screen reader reads a stepper.
    struct FieldRange {
        int value = 0, minimum = 0, maximum = 1;
    };
    FieldRange range(DateField field) const;

    void selectField(std::size_t index);
    // A click in the text selects the field under it, or the nearest. False when there is none.
    bool selectFieldAt(std::size_t textOffset);
    // Tab and Shift-Tab, right and left: false past the last or before the first, so focus may move on.
    bool selectNextField();
    bool selectPreviousField();
    // Focus lost: digits still pending are applied and no field stays selected.
    void clearSelection();

    // Up (+1) and down (-1) on the selected field. False when no field is selected.
    bool step(int delta);
    // A typed character: digits go into the selected field, anything else is ignored. True when used.
    bool type(char32_t character);

    // A value chosen in the popover's grid; it is kept within the bounds.
    void pick(Date value);

private:
    void reformat();
    void apply(DateField field, int value);
    void commitTyping();
    void change(Date value);
    Date clamped(Date value) const;

    Calendar calendar_;
    DatePickerComponents components_;
    std::string locale_;
    std::optional<bool> uses24HourClock_;
    std::string pattern_;
    DateBounds bounds_;
    Date value_;
    std::string text_;
    std::vector<DateFieldSpan> fields_;
    std::optional<std::size_t> selected_;
    std::string typed_;  // digits typed into the selected field
};

}  // namespace morvane::ui
