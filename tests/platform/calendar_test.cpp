#include "platform/calendar.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>

using namespace morvane;

TEST(DateTest, ConvertsBetweenReferenceAndUnixSeconds) {
    EXPECT_EQ(Date(0).toUnix(), 978307200.0);
    EXPECT_EQ(Date::fromUnix(978307200.0 + 90.5), Date(90.5));
    EXPECT_EQ(Date(10) + 5, Date(15));
    EXPECT_EQ(Date(10) - Date(4), 6.0);
    EXPECT_LT(Date(1), Date(2));
}

TEST(CalendarTest, ComponentsStartOfDayAndWeekdayInAFixedZone) {
    auto cal = Calendar::inTimeZone("Europe/Berlin");
    Date d = Date::fromUnix(1772442000.0);  // 2026-03-02 09:00 UTC = 10:00 in Berlin
    auto c = cal.components(d);
    EXPECT_EQ(c.year, 2026);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 2);
    EXPECT_EQ(c.hour, 10);
    EXPECT_EQ(cal.weekday(d), 2);  // Monday, Sunday first
    EXPECT_EQ(cal.startOfDay(d), Date::fromUnix(1772442000.0 - 10 * 3600));
    EXPECT_EQ(cal.dayKey(d), "2026-03-02");
    EXPECT_EQ(cal.date(2026, 3, 2, 10, 0), d);
    EXPECT_EQ(cal.date(2026, 13, 1), cal.date(2027, 1, 1));  // out-of-range fields roll over
}

// A start of day written in one zone names the same day read in another, however far apart the two are;
// a start of day of the reading zone itself names its own day, even at 14 hours ahead of UTC.
TEST(CalendarTest, AStoredStartOfDayNamesItsDayInEveryZone) {
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"Europe/Paris", "Pacific/Honolulu"},       // west
        {"America/Los_Angeles", "Asia/Tokyo"},      // seventeen hours east
        {"Pacific/Auckland", "America/New_York"},   // from 13 hours ahead (summer there)
        {"Pacific/Honolulu", "Asia/Tokyo"},         // nineteen hours east
        {"Pacific/Kiritimati", "Pacific/Kiritimati"},
        {"Europe/Berlin", "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.written) + " read in " + c.read);
        const Calendar written = Calendar::inTimeZone(c.written), read = Calendar::inTimeZone(c.read);
        for (int day : {3, 29}) {  // the 29th of March: daylight saving starts in Europe
            EXPECT_EQ(read.startOfStoredDay(written.date(2026, 3, day)), read.date(2026, 3, day)) << day;
        }
    }
}

// Every zone of the time-zone database, written in and read in: a start of day stored with the zone it was
// written in names its day read in any zone (one per offset of that moment), on an ordinary day and on days
// of daylight-saving changes. Without the zone, the offset window reads it right wherever the writer's offset
// lies within it, but in a zone a whole day away, whose own start of a day it also is; and every zone reads
// its own starts of days.
TEST(CalendarTest, EveryZonesStoredDayNamesItsDayInEveryOther) {
    std::vector<std::string> zones;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(
        icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL, nullptr, nullptr, status));
    ASSERT_TRUE(U_SUCCESS(status) && ids);
    while (const char* id = ids->next(nullptr, status)) zones.emplace_back(id);
    ASSERT_GT(zones.size(), 300u);
    std::vector<Calendar> calendars;
    for (const auto& z : zones) calendars.push_back(Calendar::inTimeZone(z));

    struct Day {
        int y, m, d;
    };
    for (Day day : {Day{2026, 3, 4}, Day{2026, 3, 29}, Day{2026, 10, 4}, Day{2026, 11, 1}}) {
        SCOPED_TRACE(std::to_string(day.m) + "/" + std::to_string(day.d));
        // One reading zone per offset at noon UTC of that day.
        std::map<int, std::size_t> readers;
        const Date noon = Calendar::inTimeZone("UTC").date(day.y, day.m, day.d, 12);
        for (std::size_t i = 0; i < zones.size(); ++i) readers.emplace(calendars[i].utcOffset(noon), i);
        int wrong = 0;
        for (std::size_t w = 0; w < zones.size(); ++w) {
            const Date stored = calendars[w].date(day.y, day.m, day.d);
            const int offset = calendars[w].utcOffset(stored);
            const bool inWindow = offset >= -10 * 3600 && offset < 14 * 3600;
            for (auto [readerOffset, r] : readers) {
                const Calendar& read = calendars[r];
                const Date expected = read.date(day.y, day.m, day.d);
                if (read.startOfStoredDay(stored, zones[w]) != expected && ++wrong <= 10)
                    ADD_FAILURE() << zones[w] << " read in " << zones[r];
                // A zone a whole day away whose own start of a day it is takes it for its own.
                const bool ownDayOfAnother = r != w && read.startOfDay(stored) == stored && read.startOfDay(stored) != expected;
                if ((inWindow || r == w) && !ownDayOfAnother && read.startOfStoredDay(stored) != expected && ++wrong <= 10)
                    ADD_FAILURE() << zones[w] << " read in " << zones[r] << " without its zone";
            }
            EXPECT_EQ(calendars[w].startOfStoredDay(stored), stored) << zones[w];
        }
        EXPECT_EQ(wrong, 0);
    }
    // A zone this machine does not know is read by the window.
    EXPECT_EQ(Calendar::inTimeZone("UTC").startOfStoredDay(Calendar::inTimeZone("Europe/Paris").date(2026, 3, 4), "Mars/Olympus"),
              Calendar::inTimeZone("UTC").date(2026, 3, 4));
}

// Spring-forward and fall-back days: 23 and 25 hours long, with wall-clock arithmetic kept.
TEST(CalendarTest, DaylightSavingDays) {
    struct Case {
        const char* zone;
        int y, m, d;
        double hours;
    };
    for (auto c : {Case{"America/New_York", 2026, 3, 8, 23}, Case{"America/New_York", 2026, 11, 1, 25},
                   Case{"Europe/Berlin", 2026, 3, 29, 23}, Case{"Europe/Berlin", 2026, 10, 25, 25},
                   Case{"UTC", 2026, 3, 29, 24}}) {
        SCOPED_TRACE(c.zone);
        auto cal = Calendar::inTimeZone(c.zone);
        Date start = cal.date(c.y, c.m, c.d);
        Date next = cal.addingDays(start, 1);
        EXPECT_DOUBLE_EQ((next - start) / 3600, c.hours);
        EXPECT_EQ(cal.startOfDay(start + 12 * 3600), start);
        EXPECT_EQ(cal.daysBetween(start, next), 1);
        // Noon stays noon across the change.
        Date noon = cal.settingHourMinute(start, 12, 0);
        EXPECT_EQ(cal.hour(cal.addingDays(noon, 1)), 12);
    }
    // A wall time skipped by spring-forward resolves to the later side.
    auto ny = Calendar::inTimeZone("America/New_York");
    EXPECT_EQ(ny.hour(ny.date(2026, 3, 8, 2, 30)), 3);
}

TEST(CalendarTest, IsoWeeksAreMondayFirstWithFourDayFirstWeek) {
    auto cal = Calendar::inTimeZone("UTC");
    Date sunday = cal.date(2026, 3, 1, 23, 59);
    Date monday = cal.date(2026, 3, 2, 0, 0);
    Date nextSunday = cal.date(2026, 3, 8, 23, 0);
    EXPECT_FALSE(cal.isSameIsoWeek(sunday, monday));
    EXPECT_TRUE(cal.isSameIsoWeek(monday, nextSunday));
    // 2027-01-01 is a Friday and belongs to week 53 of 2026.
    EXPECT_EQ(cal.isoWeek(cal.date(2027, 1, 1)), (std::pair{2026, 53}));
    EXPECT_TRUE(cal.isSameIsoWeek(cal.date(2026, 12, 28), cal.date(2027, 1, 3)));
    EXPECT_EQ(cal.isoWeek(cal.date(2025, 12, 29)), (std::pair{2026, 1}));
}

TEST(CalendarTest, WeeksOfTheYearFollowTheLocale) {
    // Sunday 4 January 2026: the second week in the United States (weeks from Sunday, one day makes the
    // first), still the first in Germany (ISO rules).
    auto us = Calendar::inTimeZone("UTC", "en_US");
    auto de = Calendar::inTimeZone("UTC", "de_DE");
    EXPECT_EQ(us.weekOfYear(us.date(2026, 1, 4, 12)), 2);
    EXPECT_EQ(de.weekOfYear(de.date(2026, 1, 4, 12)), 1);
    EXPECT_EQ(de.weekOfYear(de.date(2025, 12, 29, 12)), 1);
}

TEST(CalendarTest, CurrentFollowsTheDefaultZone) {
    test::TestWorld world(test::defaultStart(), "Asia/Tokyo");
    EXPECT_EQ(Calendar::current().timeZoneId(), "Asia/Tokyo");
    EXPECT_EQ(Calendar::current().hour(test::defaultStart()), 18);
    EXPECT_EQ(Calendar::inTimeZone("Not/AZone").timeZoneId(), "GMT");
}

// current() copies a calendar it keeps: a change of the default zone or locale is seen at the next call.
TEST(CalendarTest, CurrentFollowsChangesOfTheDefaultZoneAndLocale) {
    test::TestWorld world(test::defaultStart(), "Asia/Tokyo");
    const Calendar tokyo = Calendar::current();
    EXPECT_EQ(Calendar::current().firstWeekday(), 1);
    Calendar::setDefaultTimeZone("America/New_York");
    EXPECT_EQ(Calendar::current().timeZoneId(), "America/New_York");
    EXPECT_EQ(tokyo.timeZoneId(), "Asia/Tokyo") << "a calendar handed out keeps its zone";

    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    EXPECT_EQ(Calendar::current().firstWeekday(), 2);
    icu::Locale::setDefault(before, status);
    EXPECT_EQ(Calendar::current().firstWeekday(), 1);
    EXPECT_EQ(Calendar::current().timeZoneId(), "America/New_York");
}

TEST(DateFormatTest, PatternsInFixedLocaleAndZone) {
    Date d = Date::fromUnix(1772442000.0);
    EXPECT_EQ(DateFormat("EEEE, MMMM d", "en_US", "UTC").format(d), "Monday, March 2");
    EXPECT_EQ(DateFormat("h:mm a", "en_US", "America/New_York").format(d), "4:00 AM");
    EXPECT_EQ(DateFormat("MMM d", "en_US", "UTC").format(d), "Mar 2");
    EXPECT_EQ(DateFormat("yyyy-MM-dd", "en_US_POSIX", "UTC").format(d), "2026-03-02");
    DateFormat iso("yyyy-MM-dd HH:mm", "en_US_POSIX", "UTC");
    EXPECT_EQ(iso.parse("2026-03-02 09:00"), d);
    EXPECT_FALSE(iso.parse("yesterday").has_value());
}

TEST(CalendarTest, FirstWeekdayComesFromTheLocale) {
    EXPECT_EQ(Calendar::inTimeZone("UTC", "en_US").firstWeekday(), 1);
    EXPECT_EQ(Calendar::inTimeZone("UTC", "de_DE").firstWeekday(), 2);
    EXPECT_EQ(Calendar::inTimeZone("UTC", "en_GB").firstWeekday(), 2);
    EXPECT_EQ(Calendar::inTimeZone("UTC").firstWeekday(), 1);  // the tests' default locale is en_US
    auto cal = Calendar::inTimeZone("UTC");
    EXPECT_EQ(cal.daysInMonth(2026, 2), 28);
    EXPECT_EQ(cal.daysInMonth(2028, 2), 29);
    EXPECT_EQ(cal.daysInMonth(2026, 4), 30);
    EXPECT_EQ(cal.daysInMonth(2026, 12), 31);
}

TEST(DateFormatTest, LocalizedPatternsAndWhereTheirFieldsLie) {
    EXPECT_EQ(DateFormat::localizedPattern("yMd", "en_US"), "M/d/y");
    EXPECT_EQ(DateFormat::localizedPattern("yMd", "de_DE"), "d.M.y");
    EXPECT_EQ(DateFormat::localizedPattern("jm", "de_DE"), "HH:mm");
    std::vector<DateFieldSpan> fields;
    // "März" takes five bytes in UTF-8: the spans count bytes.
    EXPECT_EQ(DateFormat("d. MMMM y, HH:mm", "de_DE", "UTC").format(Date::fromUnix(1772442000.0), fields), "2. M\u00e4rz 2026, 09:00");
    EXPECT_EQ(fields, (std::vector<DateFieldSpan>{{DateField::day, 0, 1},
                                                  {DateField::month, 3, 8},
                                                  {DateField::year, 9, 13},
                                                  {DateField::hour24, 15, 17},
                                                  {DateField::minute, 18, 20}}));
}
