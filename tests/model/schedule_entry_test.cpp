/*
 * Checks a planned mission from its stored JSON to the moments when it starts and ends. Decoding
 * fills absent keys with defaults, some of them taken from the current timer settings and block
 * lists, and holds minutes and dates in range, while wrong types make it fail. Missions built in
 * code skip the range check on minutes, so isSchedulable() and occurs() have to deal with odd
 * values themselves. Dates stand for days in the current calendar, which is why several tests set
 * a time zone before building any.
 */
#include "model/blocklist_store.h"
#include "model/pomodoro_settings.h"
#include "model/schedule_entry.h"
#include "platform/bounded.h"
#include "platform/calendar.h"
#include "platform/preferences.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {
const char* kEntryId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
}

class ScheduleEntryTest : public test::WorldTest {
protected:
    Preferences& prefs = Preferences::standard();
    Calendar cal = Calendar::current();
    // A moment in 2026 by the world's calendar. 2 March is a Monday, which the weekday tests rely
    // on.
    Date day(int month, int d, int hour = 0, int minute = 0) { return cal.date(2026, month, d, hour, minute); }
    // Expects text that is valid JSON, as the parse result is used unchecked. ASSERT macros cannot
    // be used in a function that returns a value, so a failed decode is recorded and a default
    // mission returned to let the test go on.
    ScheduleEntry decode(const std::string& text) {
        auto e = ScheduleEntry::fromJson(*parseJson(text));
        EXPECT_TRUE(e) << text;
        return e.value_or(ScheduleEntry{});
    }
};

TEST_F(ScheduleEntryTest, AnEmptyObjectDecodesToTheDefaultsAndTheCurrentSoftLists) {
    prefs.set(BlocklistStore::appsKey, bytesOf(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Mail","bundleID":"org.mail","isBlocked":true}])"));
    // The second element is broken and is left out, while the good one is still copied into the
    // mission.
    prefs.set(BlocklistStore::sitesKey, bytesOf(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","domain":"a.com","isBlocked":true}, {"broken":1}])"));
    auto e = decode("{}");
    auto again = decode("{}");
    // An absent id is made up on each decode, so the same text gives two different missions.
    EXPECT_NE(e.id, again.id);
    EXPECT_EQ(e.label, "New mission");
    EXPECT_TRUE(e.isWeekdays());
    // Minutes count from midnight: 540 is 09:00 and 1020 is 17:00.
    EXPECT_EQ(e.startMinutes, 540);
    EXPECT_EQ(e.endMinutes, 1020);
    EXPECT_TRUE(e.isEnabled);
    EXPECT_EQ(e.recurrence, ScheduleRecurrence::weekly);
    EXPECT_FALSE(e.scheduledDate || e.recurrenceStartDate || e.recurrenceEndDate || e.presetID);
    EXPECT_TRUE(e.excludedDates.empty());
    EXPECT_EQ(e.protectionMode, ScheduleProtectionMode::vesk);
    ASSERT_EQ(e.softBlockedApps.size(), 1u);
    EXPECT_EQ(e.softBlockedApps[0].bundleID, "org.mail");
    ASSERT_EQ(e.softBlockedSites.size(), 1u);  // the good site of the stored list
    EXPECT_EQ(e.rhythm, ScheduleRhythm::continuous);
    EXPECT_TRUE(e.showFloatingProgress);
}

TEST_F(ScheduleEntryTest, AMissingProtectionFollowsTheStoredSettings) {
    PomodoroSettings s;
    // The other switch, isVeskModeEnabled, is on by default, so this also shows that soft wins
    // when both are on.
    s.isSoftBlocklistEnabled = true;
    s.save();
    EXPECT_EQ(decode("{}").protectionMode, ScheduleProtectionMode::soft);
    // A protection named in the record is used whatever the settings say.
    EXPECT_EQ(decode(R"({"protectionMode":"vesk"})").protectionMode, ScheduleProtectionMode::vesk);
    s.isSoftBlocklistEnabled = false;
    // With both switches off the answer is soft again. Only Vesk mode on and the soft list off
    // gives vesk.
    s.isVeskModeEnabled = false;
    s.save();
    EXPECT_EQ(decode("{}").protectionMode, ScheduleProtectionMode::soft);
}

TEST_F(ScheduleEntryTest, MinutesAreHeldInRange) {
    struct Case {
        const char* json;
        int start, end;
    };
    // The start is held to 0 through 1439, and the end is then held between one minute after the
    // start and 1440. A start of 1100 with no end meets the default end of 1020, which becomes
    // 1101. A start of 2000 becomes 1439, which pushes the same default to 1440.
    const Case cases[] = {
        {R"({"startMinutes":1439,"endMinutes":0})", 1439, 1440},
        {R"({"startMinutes":-10})", 0, 1020},
        {R"({"startMinutes":2000})", 1439, 1440},
        {R"({"startMinutes":1100})", 1100, 1101},
        {R"({"endMinutes":5000})", 540, 1440},
        {R"({"startMinutes":600,"endMinutes":600})", 600, 601},
        {R"({"startMinutes":null,"endMinutes":null})", 540, 1020},
        {R"({"startMinutes":9223372036854775807,"endMinutes":-9223372036854775808})", 1439, 1440},
        {R"({"startMinutes":30.0})", 30, 1020},
        {R"({"startMinutes":1e30,"endMinutes":-1e308})", 1439, 1440},
        {R"({"startMinutes":18446744073709551615})", 1439, 1440},
    };
    for (auto& c : cases) {
        auto e = decode(c.json);
        EXPECT_EQ(e.startMinutes, c.start) << c.json;
        EXPECT_EQ(e.endMinutes, c.end) << c.json;
    }
}

// A day beyond the calendar's reach (1e308 seconds either way) is read as the nearest it has, so that no
// calendar is asked about a year it cannot count to.
TEST_F(ScheduleEntryTest, DaysAreHeldWithinTheCalendar) {
    auto e = decode(R"({"scheduledDate":1e308,"recurrenceStartDate":-1e308,"recurrenceEndDate":9223372036854775807,"excludedDates":[-1e308,1e308]})");
    // Both excluded days must survive, as at() would throw if one had been dropped instead of
    // moved.
    for (auto day : {*e.scheduledDate, *e.recurrenceStartDate, *e.recurrenceEndDate, e.excludedDates.at(0), e.excludedDates.at(1)})
        EXPECT_TRUE(bounded::withinCalendar(day)) << day.sinceReference();
}

TEST_F(ScheduleEntryTest, DecodingFailsOnlyOnWrongTypesAndUnknownCases) {
    // Weekdays run from 1 to 7, so 0 and 8 fail. An application without its id fails the whole
    // mission here, whereas a broken element in the stored block lists is merely skipped when
    // those are copied.
    const char* failing[] = {
        R"({"recurrence":"fortnightly"})",
        R"({"protectionMode":"hard"})",
        R"({"rhythm":"Pomodoro"})",
        R"({"days":[0]})",
        R"({"days":[8]})",
        R"({"days":[1.5]})",
        R"({"days":"mon"})",
        R"({"startMinutes":"540"})",
        R"({"label":7})",
        R"({"isEnabled":"yes"})",
        R"({"id":"nope"})",
        R"({"presetID":12})",
        R"({"scheduledDate":"2026-03-02"})",
        R"({"excludedDates":[1, "x"]})",
        R"({"softBlockedApps":[{"name":"Mail"}]})",
        R"({"softBlockedSites":{}})",
        R"([])",
        R"("mission")",
    };
    for (auto* text : failing) EXPECT_FALSE(ScheduleEntry::fromJson(*parseJson(text))) << text;
}

TEST_F(ScheduleEntryTest, NullsAreAbsentButANullSoftListCopiesNothing) {
    prefs.set(BlocklistStore::sitesKey, bytesOf(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","domain":"a.com","isBlocked":true}])"));
    prefs.set(BlocklistStore::appsKey, bytesOf(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Mail","bundleID":"org.mail","isBlocked":true}])"));
    // The application list is null and stays empty, while the site list is absent and takes the
    // stored site. An empty day list is also kept as given and does not turn into the default
    // weekdays.
    auto e = decode(R"({"label":null,"softBlockedApps":null,"days":[],"rhythm":null})");
    EXPECT_EQ(e.label, "New mission");
    EXPECT_TRUE(e.softBlockedApps.empty());
    EXPECT_EQ(e.softBlockedSites.size(), 1u);
    EXPECT_TRUE(e.days.empty());
    // An empty label is a value of its own; only null or a missing key brings the default.
    EXPECT_EQ(decode(R"({"label":""})").label, "");
}

TEST_F(ScheduleEntryTest, EncodesThirteenOrSeventeenKeysAndRoundTrips) {
    ScheduleEntry plain;
    auto j = plain.toJson();
    // The three single dates and the preset id are left out when they have no value. With those
    // four set, the count below rises to 17.
    EXPECT_EQ(j.size(), 13u);
    // Monday to Friday, as Sunday is day 1.
    EXPECT_EQ(j["days"], Json({2, 3, 4, 5, 6}));
    EXPECT_EQ(j["recurrence"], "weekly");
    EXPECT_EQ(decode(dumpJson(j)), plain);

    // Sets the four optional values, and repeats an excluded day to show that duplicates are kept.
    // The dates are midnights already, so holding them to the start of their day changes nothing
    // and the round trip compares equal.
    ScheduleEntry full({.id = *Uuid::parse(kEntryId),
                        .days = {Weekday::sat, Weekday::sun},
                        .recurrence = ScheduleRecurrence::once,
                        .scheduledDate = day(3, 4),
                        .recurrenceStartDate = day(3, 1),
                        .recurrenceEndDate = day(4, 1),
                        .excludedDates = {day(3, 5), day(3, 5)},
                        .protectionMode = ScheduleProtectionMode::soft,
                        .presetID = Uuid::random(),
                        .softBlockedApps = {BlockedApp{.name = "Mail", .bundleID = "org.mail"}},
                        .softBlockedSites = {BlockedSite{.domain = "a.com"}},
                        .rhythm = ScheduleRhythm::pomodoro,
                        .showFloatingProgress = false});
    j = full.toJson();
    EXPECT_EQ(j.size(), 17u);
    EXPECT_EQ(j["id"], kEntryId);
    EXPECT_EQ(j["scheduledDate"], day(3, 4).sinceReference());
    EXPECT_EQ(decode(dumpJson(j)), full);
}

// Made with a moment, a mission holds the start of its day here; read from storage, a date is the start of
// a day written in some zone, and names that day here (a moment that is no zone's midnight, its own day).
TEST(ScheduleEntryZoneTest, DatesAreHeldAsTheStartOfTheirDay) {
    // The world sets the zone, so it has to exist before the calendar is asked for.
    test::TestWorld berlin(test::defaultStart(), "Europe/Berlin");
    Calendar local = Calendar::current();
    Date afternoon = local.date(2026, 3, 4, 15, 30);
    ScheduleEntry e({.scheduledDate = afternoon, .excludedDates = {afternoon}});
    EXPECT_EQ(e.scheduledDate, local.date(2026, 3, 4));
    EXPECT_EQ(e.excludedDates[0], local.date(2026, 3, 4));
    e.recurrenceEndDate = afternoon;  // plain writes are taken as they are
    EXPECT_EQ(e.recurrenceEndDate, afternoon);
    // 15:30 in Berlin is midnight in Darwin, where 5 March begins, and would be taken for that
    // day. The added 7 minutes and 12 seconds make it no zone's midnight, so it falls back to its
    // own local day, 4 March.
    auto decoded = ScheduleEntry::fromJson({{"recurrenceStartDate", (afternoon + 7 * 60 + 12).sinceReference()}});
    EXPECT_EQ(decoded->recurrenceStartDate, local.date(2026, 3, 4));
    // Midnight of 4 March in Honolulu is 11:00 in Berlin on the same day, but in Chatham it is
    // 11:15 in Berlin on 3 March. Both must give 4 March, so taking the local day of the moment
    // would not do.
    for (const char* zone : {"Pacific/Honolulu", "Asia/Tokyo", "Pacific/Chatham", "America/New_York"}) {
        const Date written = Calendar::inTimeZone(zone).date(2026, 3, 4);
        EXPECT_EQ(ScheduleEntry::fromJson({{"scheduledDate", written.sinceReference()}})->scheduledDate, local.date(2026, 3, 4))
            << zone;
    }
}

TEST_F(ScheduleEntryTest, HugeDatesLoadWithoutHarm) {
    auto e = ScheduleEntry::fromJson({{"scheduledDate", 1e300}, {"excludedDates", {-1e300}}, {"recurrence", "once"}});
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->scheduledDate->isFinite());
    // Asking about an ordinary day still works, as the far dates have been brought within the
    // calendar.
    EXPECT_FALSE(e->occurs(day(3, 2)));
}

TEST_F(ScheduleEntryTest, Schedulability) {
    struct Case {
        const char* what;
        ScheduleEntry entry;
        bool schedulable;
    };
    // Built in code, a mission keeps an end equal to its start, which decoding would have moved to
    // 601. Only weekly missions need days, and only a single one needs its date.
    const Case cases[] = {
        {"weekday mission", ScheduleEntry(), true},
        {"disabled", ScheduleEntry({.isEnabled = false}), false},
        {"start equals end", ScheduleEntry({.startMinutes = 600, .endMinutes = 600}), false},
        {"start after end", ScheduleEntry({.startMinutes = 700, .endMinutes = 600}), false},
        {"weekly without days", ScheduleEntry({.days = {}}), false},
        {"daily without days", ScheduleEntry({.days = {}, .recurrence = ScheduleRecurrence::daily}), true},
        {"once without date", ScheduleEntry({.recurrence = ScheduleRecurrence::once}), false},
        {"once with date", ScheduleEntry({.recurrence = ScheduleRecurrence::once, .scheduledDate = day(3, 2)}), true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.entry.isSchedulable(), c.schedulable) << c.what;
        if (!c.schedulable) {
            // Asked about the mission's own date, or else a Monday that the default weekdays
            // include, so that being unschedulable is what rules the day out.
            EXPECT_FALSE(c.entry.occurs(c.entry.scheduledDate.value_or(day(3, 2)))) << c.what;
        }
    }
}

TEST_F(ScheduleEntryTest, OccurrenceRules) {
    ScheduleEntry weekdays;
    EXPECT_TRUE(weekdays.occurs(day(3, 4, 23, 59)));  // a Wednesday
    EXPECT_FALSE(weekdays.occurs(day(3, 8)));         // a Sunday
    weekdays.excludedDates = {day(3, 4)};
    // The exclusion was stored as midnight and the question is asked for noon: days are compared,
    // not moments.
    EXPECT_FALSE(weekdays.occurs(day(3, 4, 12)));
    EXPECT_TRUE(weekdays.occurs(day(3, 5)));

    // The first day counts as a whole. The bound is given as 18:00 on 3 March, yet 01:00 that day
    // is already inside.
    ScheduleEntry daily({.recurrence = ScheduleRecurrence::daily, .recurrenceStartDate = day(3, 3, 18)});
    EXPECT_FALSE(daily.occurs(day(3, 2, 23)));
    EXPECT_TRUE(daily.occurs(day(3, 3, 1)));
    // The last day is included as well: a bound at 08:00 still allows 22:00 on 2 March.
    daily = ScheduleEntry({.recurrence = ScheduleRecurrence::daily, .recurrenceEndDate = day(3, 2, 8)});
    EXPECT_TRUE(daily.occurs(day(3, 2, 22)));
    EXPECT_FALSE(daily.occurs(day(3, 3)));

    ScheduleEntry once({.recurrence = ScheduleRecurrence::once, .scheduledDate = day(3, 10)});
    EXPECT_TRUE(once.occurs(day(3, 10, 17)));
    EXPECT_FALSE(once.occurs(day(3, 11)));
    // The bounds hold for a single mission too, so an end on 9 March cancels the one planned for
    // the 10th.
    once.recurrenceEndDate = day(3, 9);
    EXPECT_FALSE(once.occurs(day(3, 10)));
}

TEST_F(ScheduleEntryTest, OccurrenceInstants) {
    // 1380 minutes is 23:00, and 1440 is the midnight that opens the next day. The hour passed in
    // only picks the day.
    ScheduleEntry late({.startMinutes = 1380, .endMinutes = 1440, .recurrence = ScheduleRecurrence::daily});
    EXPECT_EQ(late.occurrenceStart(day(3, 3, 10)), day(3, 3, 23));
    EXPECT_EQ(late.occurrenceEnd(day(3, 3, 10)), day(3, 4));
    ScheduleEntry weekdays;
    // On a day without an occurrence there is no start or end to return.
    EXPECT_FALSE(weekdays.occurrenceStart(day(3, 8)));
    EXPECT_FALSE(weekdays.occurrenceEnd(day(3, 8)));
    // The calendar passed in decides the zone: 540 minutes is 09:00 in Tokyo, not in the world's
    // own zone.
    EXPECT_EQ(weekdays.occurrenceStart(day(3, 2), Calendar::inTimeZone("Asia/Tokyo")),
              Calendar::inTimeZone("Asia/Tokyo").date(2026, 3, 2, 9));
}

// On the days the clocks change a mission keeps its hours on the wall clock.
TEST(ScheduleEntryZoneTest, OccurrencesFollowTheWallClockOnClockChangeDays) {
    test::TestWorld berlin(test::defaultStart(), "Europe/Berlin");
    Calendar local = Calendar::current();
    ScheduleEntry daily({.startMinutes = 540, .endMinutes = 1440, .recurrence = ScheduleRecurrence::daily});
    // Berlin's clocks change on 29 March and 25 October 2026, before 09:00 on both days. Counting
    // 540 minutes from midnight would give 10:00 in March and 08:00 in October. The end at 1440
    // likewise has to be the next midnight, though those days last 23 and 25 hours.
    for (int month : {3, 10}) {
        int day = month == 3 ? 29 : 25;
        EXPECT_EQ(daily.occurrenceStart(local.date(2026, month, day, 12)), local.date(2026, month, day, 9));
        EXPECT_EQ(daily.occurrenceEnd(local.date(2026, month, day, 12)), local.date(2026, month, day + 1));
    }
}

TEST_F(ScheduleEntryTest, TextsForThePages) {
    struct Case {
        int start, end;
        const char* duration;
    };
    // Minutes after the hour are not padded, so 125 minutes reads "2h5". An end before the start
    // gives "0min" and not a negative length.
    const Case cases[] = {{540, 585, "45min"}, {540, 600, "1h"}, {540, 630, "1h30"}, {540, 665, "2h5"},
                          {540, 660, "2h"},    {540, 540, "0min"}, {600, 540, "0min"}, {0, 1440, "24h"}};
    for (auto& c : cases)
        EXPECT_EQ(ScheduleEntry({.startMinutes = c.start, .endMinutes = c.end}).durationString(), c.duration);

    ScheduleEntry e({.startMinutes = 545, .endMinutes = 1440});
    EXPECT_EQ(e.startTimeString(), "09:05");
    // An end of 1440 shows as 24:00, which keeps it apart from a start at midnight. The 12-hour
    // form below has no such hour and shows 12:00 AM.
    EXPECT_EQ(e.endTimeString(), "24:00");
    // Changed after the mission was made, so the texts must read the preference when they are
    // asked for.
    prefs.set("vx_uses_24_hour_time", false);
    EXPECT_EQ(e.startTimeString(), "9:05 AM");
    EXPECT_EQ(e.endTimeString(), "12:00 AM");
}

TEST_F(ScheduleEntryTest, DaySetShapes) {
    EXPECT_TRUE(ScheduleEntry().isWeekdays());
    EXPECT_TRUE(ScheduleEntry({.days = {Weekday::sat, Weekday::sun}}).isWeekend());
    ScheduleEntry all({.days = {Weekday::sun, Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri,
                                Weekday::sat}});
    EXPECT_TRUE(all.isEveryDay());
    // The shapes match exactly: a full week contains Monday to Friday and the weekend, yet counts
    // as neither.
    EXPECT_FALSE(all.isWeekdays() || all.isWeekend());
}
