// The month grid and the compact date pickers: locales, first weekdays, stepping, typing and
// daylight-saving days.

#include "platform/ui/date_picker.h"

#include <gtest/gtest.h>

#include <tuple>

#include <vector>

namespace morvane::ui {
namespace {

std::string dayKey(const Calendar& cal, Date d) { return cal.dayKey(d); }

TEST(MonthGridTest, WeeksStartOnTheLocalesFirstWeekday) {
    struct Case {
        const char* locale;
        const char* title;
        const char* firstCell;
        const char* lastCell;
        std::array<int, 7> weekdays;
        const char* firstLabel;
    };
    // 1 March 2026 is a Sunday.
    for (auto c : {Case{"en_US", "March 2026", "2026-03-01", "2026-04-11", {1, 2, 3, 4, 5, 6, 7}, "Su"},
                   Case{"de_DE", "M\u00e4rz 2026", "2026-02-23", "2026-04-05", {2, 3, 4, 5, 6, 7, 1}, "Mo."},
                   Case{"en_GB", "March 2026", "2026-02-23", "2026-04-05", {2, 3, 4, 5, 6, 7, 1}, "Mo"}}) {
        SCOPED_TRACE(c.locale);
        auto cal = Calendar::inTimeZone("UTC", c.locale);
        MonthGridModel model(cal, c.locale);
        model.showMonthOf(cal.date(2026, 3, 15));
        MonthGrid g = model.grid();
        EXPECT_EQ(g.title, c.title);
        EXPECT_EQ(g.weekdays, c.weekdays);
        EXPECT_EQ(g.weekdayLabels[0], c.firstLabel);
        ASSERT_EQ(g.weeks.size(), 6u);
        EXPECT_EQ(dayKey(cal, g.weeks[0][0].date), c.firstCell);
        EXPECT_EQ(dayKey(cal, g.weeks[5][6].date), c.lastCell);
        // Every column holds its weekday; the month's own days are marked, the neighbours' are not.
        int inMonth = 0;
        for (auto& week : g.weeks)
            for (std::size_t d = 0; d < 7; ++d) {
                EXPECT_EQ(cal.weekday(week[d].date), g.weekdays[d]);
                inMonth += week[d].inDisplayedMonth;
            }
        EXPECT_EQ(inMonth, 31);
        EXPECT_FALSE(g.weeks[5][6].inDisplayedMonth);
    }
}

TEST(MonthGridTest, TodaySelectionAndBoundsAreMarked) {
    auto cal = Calendar::inTimeZone("UTC", "en_US");
    MonthGridModel model(cal, "en_US");
    model.setToday(cal.date(2026, 3, 2, 9, 0));
    model.setSelection(cal.date(2026, 3, 10, 14, 45));
    model.setBounds({cal.date(2026, 3, 5, 12, 0), cal.date(2026, 3, 20, 8, 0)});
    MonthGrid g = model.grid();
    auto cell = [&](int day) { return g.weeks[std::size_t((day - 1) / 7)][std::size_t((day - 1) % 7)]; };
    EXPECT_TRUE(cell(2).isToday);
    EXPECT_TRUE(cell(10).isSelected);
    EXPECT_FALSE(cell(4).isEnabled);
    EXPECT_TRUE(cell(5).isEnabled);  // the day of the lower bound is offered
    EXPECT_TRUE(cell(20).isEnabled);
    EXPECT_FALSE(cell(21).isEnabled);

    // A click keeps the time of day; on the bound's own day it is kept within the bound.
    EXPECT_EQ(model.choose(cell(12)), cal.date(2026, 3, 12, 14, 45));
    EXPECT_EQ(model.choose(cell(20)), cal.date(2026, 3, 20, 8, 0));
    EXPECT_EQ(model.choose(cell(21)), std::nullopt);
    // Arrow keys move by days and weeks and stop at the bounds.
    EXPECT_EQ(model.moveSelection(-7), cal.date(2026, 3, 13, 8, 0));
    EXPECT_EQ(model.moveSelection(-14), cal.date(2026, 3, 5, 12, 0));
}

TEST(MonthGridTest, StepsThroughMonthsAndYears) {
    auto cal = Calendar::inTimeZone("UTC", "en_US");
    MonthGridModel model(cal, "en_US");
    model.showMonthOf(cal.date(2026, 12, 31));
    model.showNextMonth();
    EXPECT_EQ(std::pair(model.year(), model.month()), std::pair(2027, 1));
    model.showPreviousMonth();
    model.showPreviousMonth();
    EXPECT_EQ(std::pair(model.year(), model.month()), std::pair(2026, 11));
    model.showMonths(-23);
    EXPECT_EQ(std::pair(model.year(), model.month()), std::pair(2024, 12));
    // A click on a trailing day of the next month shows that month.
    model.showMonthOf(cal.date(2026, 3, 1));
    auto trailing = model.grid().weeks[5][0];
    ASSERT_FALSE(trailing.inDisplayedMonth);
    model.choose(trailing);
    EXPECT_EQ(model.month(), 4);
}

TEST(MonthGridTest, DaylightSavingMonthsHaveEveryDayOnce) {
    auto cal = Calendar::inTimeZone("Europe/Berlin", "de_DE");
    for (int month : {3, 10}) {
        SCOPED_TRACE(month);
        MonthGridModel model(cal, "de_DE");
        model.showMonthOf(cal.date(2026, month, 15));
        MonthGrid g = model.grid();
        std::vector<int> days;
        Date previous = g.weeks[0][0].date;
        for (auto& week : g.weeks)
            for (auto& d : week) {
                EXPECT_EQ(cal.startOfDay(d.date), d.date);
                if (d.date != g.weeks[0][0].date) {
                    EXPECT_EQ(cal.daysBetween(previous, d.date), 1);
                }
                previous = d.date;
                if (d.inDisplayedMonth) days.push_back(d.day);
            }
        EXPECT_EQ(days.size(), 31u);
        EXPECT_EQ(days.back(), 31);
    }
    // Choosing the spring-forward day at 02:30, a time it does not have, gives the first moment after the gap.
    MonthGridModel model(cal, "de_DE");
    model.setSelection(cal.date(2026, 3, 28, 2, 30));
    MonthGrid g = model.grid();
    for (auto& week : g.weeks)
        for (auto& d : week)
            if (d.inDisplayedMonth && d.day == 29) {
                EXPECT_EQ(cal.hour(*model.choose(d)), 3);
            }
}

struct Picker {
    Picker(const char* zone, const char* locale, DatePickerComponents components, Date value)
        : cal(Calendar::inTimeZone(zone, locale)), model(cal, components, locale) {
        model.setValue(value);
        model.onChange = [this](Date d) { changes.push_back(d); };
    }
    std::string key() const {
        auto c = cal.components(model.value());
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
        return buf;
    }
    std::vector<DateField> fieldKinds() const {
        std::vector<DateField> out;
        for (auto& f : model.fields()) out.push_back(f.field);
        return out;
    }
    Calendar cal;
    CompactDatePickerModel model;
    std::vector<Date> changes;
};

TEST(CompactDatePickerTest, ShowsTheFieldsInTheLocalesOrder) {
    using F = DateField;
    struct Case {
        const char* locale;
        DatePickerComponents components;
        std::string text;
        std::vector<DateField> fields;
    };
    const std::string nnbsp = "\u202f";  // the locale data puts a narrow space before AM and PM
    for (const auto& c : {Case{"en_US", DatePickerComponents::date, "3/2/2026", {F::month, F::day, F::year}},
                          Case{"de_DE", DatePickerComponents::date, "2.3.2026", {F::day, F::month, F::year}},
                          Case{"en_GB", DatePickerComponents::date, "02/03/2026", {F::day, F::month, F::year}},
                          Case{"en_US", DatePickerComponents::dateAndTime, "3/2/2026, 9:05" + nnbsp + "PM",
                               {F::month, F::day, F::year, F::hour12, F::minute, F::amPm}},
                          Case{"de_DE", DatePickerComponents::dateAndTime, "2.3.2026, 21:05",
                               {F::day, F::month, F::year, F::hour24, F::minute}}}) {
        SCOPED_TRACE(c.locale);
        Picker p("UTC", c.locale, c.components, Calendar::inTimeZone("UTC").date(2026, 3, 2, 21, 5));
        EXPECT_EQ(p.model.text(), c.text);
        EXPECT_EQ(p.fieldKinds(), c.fields);
        // A click on the year selects it; a click on a separator selects the nearest field.
        const auto& year = p.model.fields()[2];
        EXPECT_TRUE(p.model.selectFieldAt(year.begin + 1));
        EXPECT_EQ(p.model.selectedField(), 2u);
        EXPECT_TRUE(p.model.selectFieldAt(p.model.fields()[0].end));
        EXPECT_EQ(p.model.selectedField(), 0u);
    }
}

// The application's own clock setting overrides the locale's: 24-hour in the United States, 12-hour in
// Germany; the hour field is edited as the clock shows it.
TEST(CompactDatePickerTest, TheClockSettingChoosesTheHourCycle) {
    using F = DateField;
    const std::string nnbsp = "\u202f";
    const Date value = Calendar::inTimeZone("UTC").date(2027, 1, 14, 2, 35);
    for (const auto& [locale, uses24, text, hour] : {std::tuple{"en_US", true, std::string("1/14/2027, 02:35"), F::hour24},
                                                     std::tuple{"en_US", false, "1/14/2027, 2:35" + nnbsp + "AM", F::hour12},
                                                     std::tuple{"de_DE", false, std::string("14.1.2027, 2:35" + nnbsp + "AM"), F::hour12}}) {
        SCOPED_TRACE(std::string(locale) + (uses24 ? " 24" : " 12"));
        CompactDatePickerModel model(Calendar::inTimeZone("UTC", locale), DatePickerComponents::dateAndTime, locale, uses24);
        model.setValue(value);
        EXPECT_EQ(model.text(), text);
        EXPECT_EQ(model.fields()[3].field, hour);
    }
}

TEST(CompactDatePickerTest, ArrowsStepOneFieldWithinItsRange) {
    struct Case {
        const char* name;
        int y, mo, d, h, mi;
        std::size_t field;  // in en_US order: month, day, year, hour, minute, AM/PM
        int delta;
        const char* want;
    };
    for (auto c : {Case{"day 31 wraps to 1 of the same month", 2026, 3, 31, 10, 0, 1, 1, "2026-03-01 10:00"},
                   Case{"day 1 down wraps to the month's last", 2026, 2, 1, 10, 0, 1, -1, "2026-02-28 10:00"},
                   Case{"month keeps the day where it can", 2026, 1, 31, 10, 0, 0, 1, "2026-02-28 10:00"},
                   Case{"December up is January of the same year", 2026, 12, 5, 10, 0, 0, 1, "2026-01-05 10:00"},
                   Case{"29 February a year on", 2028, 2, 29, 10, 0, 2, 1, "2029-02-28 10:00"},
                   Case{"11 AM up is noon", 2026, 3, 2, 11, 0, 3, 1, "2026-03-02 12:00"},
                   Case{"11 PM up is midnight of the same day", 2026, 3, 2, 23, 0, 3, 1, "2026-03-02 00:00"},
                   Case{"minute 59 wraps within the hour", 2026, 3, 2, 10, 59, 4, 1, "2026-03-02 10:00"},
                   Case{"AM becomes PM", 2026, 3, 2, 9, 30, 5, -1, "2026-03-02 21:30"}}) {
        SCOPED_TRACE(c.name);
        auto cal = Calendar::inTimeZone("UTC", "en_US");
        Picker p("UTC", "en_US", DatePickerComponents::dateAndTime, cal.date(c.y, c.mo, c.d, c.h, c.mi));
        EXPECT_FALSE(p.model.step(1));  // nothing selected yet
        p.model.selectField(c.field);
        EXPECT_TRUE(p.model.step(c.delta));
        EXPECT_EQ(p.key(), c.want);
        EXPECT_EQ(p.changes.size(), 1u);
    }
}

TEST(CompactDatePickerTest, HoursStepOverTheDaylightSavingGap) {
    // Berlin skips 02:00 to 03:00 on 29 March 2026 and repeats 02:00 to 03:00 on 25 October.
    auto cal = Calendar::inTimeZone("Europe/Berlin", "de_DE");
    Picker p("Europe/Berlin", "de_DE", DatePickerComponents::dateAndTime, cal.date(2026, 3, 29, 1, 30));
    p.model.selectField(3);
    ASSERT_EQ(p.model.fields()[3].field, DateField::hour24);
    p.model.step(1);
    EXPECT_EQ(p.key(), "2026-03-29 03:30");
    EXPECT_EQ(p.model.value() - cal.date(2026, 3, 29, 1, 30), 3600);
    p.model.step(-1);
    EXPECT_EQ(p.key(), "2026-03-29 01:30");

    // Stepping the day onto the gap keeps the day and gives the first moment after the gap.
    Picker q("Europe/Berlin", "de_DE", DatePickerComponents::dateAndTime, cal.date(2026, 3, 28, 2, 30));
    q.model.selectField(0);
    q.model.step(1);
    EXPECT_EQ(q.key(), "2026-03-29 03:00");

    // The wall clock is what is edited: on the repeated hour, 02:30 is its first occurrence.
    Picker r("Europe/Berlin", "de_DE", DatePickerComponents::dateAndTime, cal.date(2026, 10, 25, 1, 30));
    r.model.selectField(3);
    r.model.step(1);
    EXPECT_EQ(r.key(), "2026-10-25 02:30");
    EXPECT_EQ(cal.utcOffset(r.model.value()), 7200);
    r.model.step(1);
    EXPECT_EQ(r.key(), "2026-10-25 03:30");
    EXPECT_EQ(r.model.value() - cal.date(2026, 10, 25, 1, 30), 3 * 3600);
}

TEST(CompactDatePickerTest, TypingFillsAFieldAndMovesOn) {
    auto cal = Calendar::inTimeZone("UTC", "de_DE");
    Picker p("UTC", "de_DE", DatePickerComponents::dateAndTime, cal.date(2026, 3, 2, 21, 5));
    p.model.selectField(0);  // day
    EXPECT_TRUE(p.model.type('1'));
    EXPECT_EQ(p.key(), "2026-03-01 21:05");
    EXPECT_EQ(p.model.text(), "1.3.2026, 21:05");
    EXPECT_TRUE(p.model.type('7'));
    EXPECT_EQ(p.key(), "2026-03-17 21:05");
    EXPECT_EQ(p.model.selectedField(), 1u);  // two digits fill the day
    p.model.type('0');                       // no month 0: wait for the next digit
    EXPECT_EQ(p.model.text(), "17.0.2026, 21:05");
    p.model.type('9');
    EXPECT_EQ(p.key(), "2026-09-17 21:05");
    p.model.type('2');
    p.model.type('0');
    p.model.type('2');
    EXPECT_EQ(p.model.text(), "17.9.202, 21:05");  // the year is taken once it has four digits
    const auto shown = p.model.shownFields();       // the typed year is shorter: the fields after it move
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(p.model.text().substr(shown[2].begin, shown[2].end - shown[2].begin), "202");
    EXPECT_EQ(p.model.text().substr(shown[3].begin, shown[3].end - shown[3].begin), "21");
    EXPECT_EQ(p.key(), "2026-09-17 21:05");
    p.model.type('7');
    EXPECT_EQ(p.key(), "2027-09-17 21:05");
    p.model.type('7');  // an hour of 7: no second digit could follow
    EXPECT_EQ(p.key(), "2027-09-17 07:05");
    EXPECT_EQ(p.model.selectedField(), 4u);
    p.model.type('x');
    p.model.type('4');
    p.model.type('5');
    EXPECT_EQ(p.key(), "2027-09-17 07:45");

    // Digits too large for the field start it again; two typed year digits name the nearest such year.
    p.model.selectField(1);
    p.model.type('1');
    p.model.type('4');
    EXPECT_EQ(p.key(), "2027-04-17 07:45");
    p.model.selectField(2);
    p.model.type('9');
    p.model.type('9');
    p.model.clearSelection();
    EXPECT_EQ(p.key(), "1999-04-17 07:45");
    EXPECT_FALSE(p.model.type('1'));
}

TEST(CompactDatePickerTest, ValuesStayWithinTheBounds) {
    auto cal = Calendar::inTimeZone("UTC", "en_US");
    Picker p("UTC", "en_US", DatePickerComponents::date, cal.date(2026, 3, 2, 10, 0));
    p.model.setBounds({cal.date(2026, 3, 1), cal.date(2026, 3, 31)});
    p.model.selectField(0);  // month
    p.model.step(1);
    EXPECT_EQ(p.key(), "2026-03-31 00:00");
    p.model.pick(cal.date(2025, 12, 24, 10, 0));
    EXPECT_EQ(p.key(), "2026-03-01 00:00");
    p.changes.clear();
    p.model.pick(cal.date(2020, 1, 1));  // already at the bound: nothing changes, nothing is told
    EXPECT_TRUE(p.changes.empty());
    // Tab moves through the fields and then lets focus go on.
    p.model.clearSelection();
    EXPECT_TRUE(p.model.selectNextField());
    EXPECT_TRUE(p.model.selectNextField());
    EXPECT_TRUE(p.model.selectNextField());
    EXPECT_FALSE(p.model.selectNextField());
    EXPECT_TRUE(p.model.selectPreviousField());
    EXPECT_EQ(p.model.selectedField(), 1u);
}

}  // namespace
}  // namespace morvane::ui
