/*
 * Checks relative wording in English, abbreviated and full, against a fixed moment in a fixed time
 * zone, so neither the clock nor the machine's settings matter.
 */
#include "platform/relative_date_format.h"

#include "platform/calendar.h"

#include <gtest/gtest.h>

using namespace morvane;

// The largest calendar unit that differs by at least one, counted whole.
TEST(RelativeDateTimeFormatTest, TheLargestWholeUnit) {
    auto cal = Calendar::inTimeZone("Europe/Berlin");
    const Date now = cal.date(2026, 3, 2, 9, 0);
    struct Case {
        Date date;
        const char* abbreviated;
        const char* full;
    };
    // Units are cut down, not rounded: 23 hours 59 minutes gives 23 hours. The month row runs from
    // 9:00 to 10:00 local time, so it spans a whole calendar month whichever way the clock change
    // falls.
    const Case cases[] = {
        {now, "in 0 sec.", "in 0 seconds"},
        {now + 59, "in 59 sec.", "in 59 seconds"},
        {now + 3599, "in 59 min.", "in 59 minutes"},
        {cal.date(2026, 3, 3, 8, 59), "in 23 hr.", "in 23 hours"},
        {cal.date(2026, 3, 8, 9, 0), "in 6 days", "in 6 days"},
        {cal.date(2026, 3, 9, 9, 0), "in 1 wk.", "in 1 week"},
        {cal.date(2026, 4, 2, 10, 0), "in 1 mo.", "in 1 month"},  // across the change to summer time
        {cal.date(2027, 3, 2, 9, 0), "in 1 yr.", "in 1 year"},
        {now - 7200, "2 hr. ago", "2 hours ago"},
    };
    RelativeDateTimeFormat abbreviated(RelativeDateTimeFormat::Style::abbreviated, "en_US", "Europe/Berlin");
    RelativeDateTimeFormat full(RelativeDateTimeFormat::Style::full, "en_US", "Europe/Berlin");
    for (auto& c : cases) {
        EXPECT_EQ(abbreviated.format(c.date, now), c.abbreviated);
        EXPECT_EQ(full.format(c.date, now), c.full);
    }
}
