/*
 * Checks how a block of time is decoded from JSON, how it is placed on calendar days, and how one
 * occurrence becomes a session. The helpers build blocks and instants in and around one Berlin
 * week, so a case reads as day and clock time. A block holds a day rule and minutes within the
 * day; the calendar passed to each query turns them into instants, which is why the clock-change
 * cases use other dates and a second time zone. A session is then derived from the schedule, the
 * start of the occurrence and the pomodoro lengths alone.
 */
#include "syncdoc/shared_schedule.h"
#include "syncdoc_test_support.h"

using namespace morvane;
using morvane::test::json;
using morvane::test::keysOf;
using Recurrence = SharedSchedule::Recurrence;
using Rhythm = SharedSchedule::Rhythm;
using Plan = SharedSession::Plan;

namespace {

// Week of Monday 2026-03-02 in Berlin (no clock change that week).
const Calendar kBerlin = Calendar::inTimeZone("Europe/Berlin");

// Day 2 is the Monday, so 7 is the Saturday and 8 the Sunday in the weekend cases.
Date berlin(int day, int hour, int minute = 0) { return kBerlin.date(2026, 3, day, hour, minute); }

// Start and end are minutes from the start of the day: 540 is 09:00 and 1380 is 23:00 on an
// ordinary day. Weekdays are numbered from 1 for Sunday to 7 for Saturday, so the default set is
// Monday to Friday.
SharedSchedule block(std::int64_t start, std::int64_t end, Recurrence recurrence = Recurrence::weekly,
                     std::set<std::int64_t> days = {2, 3, 4, 5, 6}) {
    SharedSchedule s;
    s.startMinutes = start;
    s.endMinutes = end;
    s.recurrence = recurrence;
    s.days = std::move(days);
    return s;
}

// DateInterval takes a start and a length in seconds, so the end is turned into a difference. The
// result is optional to compare directly with what occurrence and nextOccurrence return; an empty
// result then fails the comparison instead of being dereferenced.
std::optional<DateInterval> interval(Date start, Date end) { return DateInterval{start, end - start}; }

}  // namespace

// A missing id is replaced by a fresh one at each decoding, so it has to be copied into the
// default-built schedule before the two can be compared as a whole.
TEST(SharedScheduleJson, EmptyObjectGivesTheDefaults) {
    auto a = SharedSchedule::fromJson(json("{}"));
    auto b = SharedSchedule::fromJson(json("{}"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    SharedSchedule defaults;
    defaults.id = a->id;
    EXPECT_EQ(*a, defaults);
    EXPECT_EQ(a->label, "");
    EXPECT_EQ(a->days, (std::set<std::int64_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(a->startMinutes, 540);
    EXPECT_EQ(a->endMinutes, 1020);
    EXPECT_TRUE(a->isEnabled);
    EXPECT_EQ(a->recurrence, Recurrence::weekly);
    EXPECT_EQ(a->rhythm, Rhythm::continuous);
    // Unset optional values such as scheduledDate, sites and blocklistID are left out rather than
    // written as null, while excludedDates is written even when it is empty.
    EXPECT_EQ(keysOf(a->toJson()),
              (std::vector<std::string>{"days", "endMinutes", "excludedDates", "id", "isEnabled", "isStrict", "label",
                                        "recurrence", "rhythm", "startMinutes"}));
}

// The optional keys are all present and some dates carry fractions of a second, so a key that is
// dropped or a date that is rounded on the way in or out breaks the equality.
TEST(SharedScheduleJson, FullScheduleRoundTrips) {
    Json full = json(R"({"id": "00112233-4455-6677-8899-AABBCCDDEEFF", "label": "Mornings", "days": [2, 4, 6],
        "startMinutes": 480, "endMinutes": 1440, "isEnabled": false, "recurrence": "daily", "scheduledDate": 1.5,
        "recurrenceStartDate": 794000000, "recurrenceEndDate": 795000000.25, "excludedDates": [794100000, 794200000],
        "rhythm": "pomodoro", "isStrict": true, "sites": ["news.example", "video.example"],
        "blocklistID": "7A3B0000-0000-4000-8000-000000000001"})");
    auto s = SharedSchedule::fromJson(full);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->toJson(), full);
    // Days are held as a set, so repeats collapse and the order is lost. The round trip above
    // therefore needs its days in ascending order and without repeats.
    EXPECT_EQ(SharedSchedule::fromJson(json(R"({"days": [3, 3, 2]})"))->days, (std::set<std::int64_t>{2, 3}));
}

// Two outcomes are kept apart: an unusable recurrence or rhythm falls back to its default, while
// the bad values in the list below reject the whole schedule.
TEST(SharedScheduleJson, BadValues) {
    auto lenient = SharedSchedule::fromJson(json(R"({"recurrence": "monthly", "rhythm": 3})"));
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->recurrence, Recurrence::weekly);
    EXPECT_EQ(lenient->rhythm, Rhythm::continuous);

    // One bad element spoils a whole array, minutes must be whole numbers, and a date too large to
    // represent fails just like a value of the wrong type.
    const char* bad[] = {
        R"({"startMinutes": "nine"})",
        R"({"label": 4})",
        R"({"days": [2, "mon"]})",
        R"({"days": 2})",
        R"({"isEnabled": "yes"})",
        R"({"scheduledDate": "today"})",
        R"({"excludedDates": [1, null]})",
        R"({"sites": "a.example"})",
        R"({"blocklistID": "main"})",
        R"({"id": 7})",
        R"({"endMinutes": 61.5})",
        // Minutes of the day run from 0 to 1440.
        R"({"startMinutes": -1})",
        R"({"endMinutes": 1441})",
        R"({"startMinutes": 9223372036854775807})",
        R"({"excludedDates": [1e100]})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(SharedSchedule::fromJson(json(text))) << text;
    EXPECT_TRUE(SharedSchedule::fromJson(json(R"({"startMinutes": 0, "endMinutes": 1440})")));
}

// An end at or before the start lies on the next day, so 1440 is added: 60 - 1380 + 1440 gives
// 120. Equal values therefore mean a full day, not an empty block.
TEST(SharedScheduleOccurrence, DurationMinutes) {
    EXPECT_EQ(block(1380, 60).durationMinutes(), 120);
    EXPECT_EQ(block(540, 540).durationMinutes(), 1440);
    EXPECT_EQ(block(540, 1440).durationMinutes(), 900);
    EXPECT_EQ(block(0, 1440).durationMinutes(), 1440);
    // Values no device sends must still not overflow.
    EXPECT_GT(block(-9223372036854775807 - 1, 9223372036854775807).durationMinutes(), 0);
}

TEST(SharedScheduleOccurrence, OvernightBlockBelongsToTheDayItStarts) {
    auto s = block(1380, 60, Recurrence::weekly, {2});  // Monday 23:00 to Tuesday 01:00
    const auto mondayNight = interval(berlin(2, 23), berlin(3, 1));
    // At 00:30 on Tuesday the lookup must also consider the block that began the day before, so
    // both instants give the same interval.
    EXPECT_EQ(s.occurrence(berlin(2, 23, 30), kBerlin), mondayNight);
    EXPECT_EQ(s.occurrence(berlin(3, 0, 30), kBerlin), mondayNight);
    EXPECT_FALSE(s.occurrence(berlin(2, 0, 30), kBerlin)) << "Sunday is not a day of the block";
    EXPECT_FALSE(s.occurrence(berlin(3, 1), kBerlin)) << "the end is not covered";
    // occurs asks only whether a block starts on the calendar day of the instant. 05:00 on Monday
    // counts although the block starts at 23:00; 00:30 on Tuesday does not, although Monday's
    // block is still running.
    EXPECT_TRUE(s.occurs(berlin(2, 5), kBerlin));
    EXPECT_FALSE(s.occurs(berlin(3, 0, 30), kBerlin));

    auto excluded = s;
    // The exclusion names a day, whatever its hour, and removes the whole block that starts on it,
    // including the part that falls on Tuesday.
    excluded.excludedDates = {berlin(2, 15)};
    EXPECT_FALSE(excluded.occurrence(berlin(3, 0, 30), kBerlin));

    auto ended = s;
    ended.recurrenceEndDate = berlin(2, 8);
    EXPECT_EQ(ended.occurrence(berlin(3, 0, 30), kBerlin), mondayNight) << "Monday's occurrence runs past midnight";
}

TEST(SharedScheduleOccurrence, DayTests) {
    struct Case {
        const char* what;
        SharedSchedule schedule;
        Date day;
        bool occurs;
    };
    auto daily = block(540, 1020, Recurrence::daily);
    auto endsMonday = daily;
    // Recurrence limits are compared by day, not by instant: an end at 08:00 on Monday still
    // admits 23:00 that day, and a start at 20:00 on Tuesday already admits 01:00.
    endsMonday.recurrenceEndDate = berlin(2, 8);
    auto startsTuesday = daily;
    startsTuesday.recurrenceStartDate = berlin(3, 20);
    auto once = block(540, 600, Recurrence::once);
    once.scheduledDate = berlin(2, 18);
    auto noDays = block(540, 600, Recurrence::weekly, {});
    auto disabled = daily;
    disabled.isEnabled = false;
    auto onceWithoutDate = block(540, 600, Recurrence::once);
    auto weekendOnly = block(540, 600, Recurrence::weekly, {1, 7});

    const Case cases[] = {
        {"daily ending Monday runs Monday", endsMonday, berlin(2, 23), true},
        {"daily ending Monday stops Tuesday", endsMonday, berlin(3, 0), false},
        {"daily starting Tuesday 20:00 runs Tuesday", startsTuesday, berlin(3, 1), true},
        {"daily starting Tuesday skips Monday", startsTuesday, berlin(2, 23, 59), false},
        {"once runs on its day", once, berlin(2, 1), true},
        {"once not the next day", once, berlin(3, 12), false},
        {"once without a date never", onceWithoutDate, berlin(2, 12), false},
        {"weekly without days never", noDays, berlin(2, 12), false},
        {"disabled never", disabled, berlin(2, 12), false},
        {"weekend block on Sunday", weekendOnly, berlin(8, 12), true},
        {"weekend block on Saturday", weekendOnly, berlin(7, 12), true},
        {"weekend block on Friday", weekendOnly, berlin(6, 12), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.schedule.occurs(c.day, kBerlin), c.occurs) << c.what;

    // The scheduled date supplies only the day. Its 18:00 plays no part, and the block runs at its
    // own minutes, 540 to 600.
    EXPECT_EQ(once.occurrence(berlin(2, 9, 30), kBerlin), interval(berlin(2, 9), berlin(2, 10)));
}

TEST(SharedScheduleOccurrence, WholeDayBlocks) {
    auto s = block(540, 540, Recurrence::daily);
    EXPECT_EQ(s.occurrence(berlin(3, 8), kBerlin), interval(berlin(2, 9), berlin(3, 9))) << "yesterday's still runs";
    // Monday's block ends at exactly 09:00 and an end is not covered, so the instant belongs to
    // Tuesday's block.
    EXPECT_EQ(s.occurrence(berlin(3, 9), kBerlin), interval(berlin(3, 9), berlin(4, 9))) << "today's comes first";
}

TEST(SharedScheduleOccurrence, NextOccurrence) {
    auto daily = block(540, 1020, Recurrence::daily);
    EXPECT_EQ(daily.occurrence(berlin(2, 10), kBerlin), interval(berlin(2, 9), berlin(2, 17)));
    EXPECT_EQ(daily.nextOccurrence(berlin(2, 10), kBerlin), interval(berlin(3, 9), berlin(3, 17)));
    EXPECT_EQ(daily.nextOccurrence(berlin(2, 8), kBerlin), interval(berlin(2, 9), berlin(2, 17)));
    EXPECT_EQ(daily.nextOccurrence(berlin(2, 9), kBerlin), interval(berlin(3, 9), berlin(3, 17)))
        << "a start at the instant itself is not after it";

    // The search ahead is bounded: a one-time block 14 days away is found, one 20 days away is
    // not.
    auto once = block(540, 600, Recurrence::once);
    once.scheduledDate = kBerlin.date(2026, 3, 22, 12);  // 20 days ahead
    EXPECT_FALSE(once.nextOccurrence(berlin(2, 10), kBerlin));
    once.scheduledDate = kBerlin.date(2026, 3, 16, 12);  // 14 days ahead
    EXPECT_EQ(once.nextOccurrence(berlin(2, 10), kBerlin),
              interval(kBerlin.date(2026, 3, 16, 9), kBerlin.date(2026, 3, 16, 10)));

    auto disabled = daily;
    disabled.isEnabled = false;
    EXPECT_FALSE(disabled.nextOccurrence(berlin(2, 10), kBerlin));
    EXPECT_FALSE(disabled.occurrence(berlin(2, 10), kBerlin));
}

// Days are calendar days of the time zone, also on the 23- and 25-hour days of a clock change; the minutes of
// a block are elapsed time from the start of its day, as the calendar adds minutes.
TEST(SharedScheduleOccurrence, ClockChangeDays) {
    // Berlin moves from 02:00 to 03:00 on Sunday 2026-03-29 and back on Sunday 2026-10-25.
    const Date springDay = kBerlin.date(2026, 3, 29);
    const Date autumnDay = kBerlin.date(2026, 10, 25);
    // Checks the premise of the test: without a 23-hour and a 25-hour day in the time zone data,
    // the cases below would prove nothing about clock changes.
    ASSERT_EQ(kBerlin.date(2026, 3, 30) - springDay, 23 * 3600.0);
    ASSERT_EQ(kBerlin.date(2026, 10, 26) - autumnDay, 25 * 3600.0);

    // An exclusion late on the short day excludes that day only.
    auto daily = block(60, 120, Recurrence::daily);
    daily.excludedDates = {kBerlin.date(2026, 3, 29, 23, 30)};
    EXPECT_FALSE(daily.occurs(springDay, kBerlin));
    // Monday 00:10 is only 23 hours and 10 minutes after Sunday's midnight, so counting days as
    // 24-hour spans would wrongly exclude it too.
    EXPECT_TRUE(daily.occurs(kBerlin.date(2026, 3, 30, 0, 10), kBerlin));
    EXPECT_EQ(daily.nextOccurrence(kBerlin.date(2026, 3, 28, 12), kBerlin),
              (DateInterval{kBerlin.date(2026, 3, 30) + 3600, 3600}));

    // 09:00 is 540 elapsed minutes after midnight: 10:00 on the wall clock on the short day, 08:00 on the long one.
    auto nine = block(540, 600, Recurrence::daily);
    // 9.5 elapsed hours is the middle of the block, which covers hours 9 to 10 after midnight. The
    // wall clock then shows 10:30.
    auto spring = nine.occurrence(springDay + 9.5 * 3600, kBerlin);
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->start, springDay + 540 * 60.0);
    EXPECT_EQ(kBerlin.hour(spring->start), 10);
    auto autumn = nine.nextOccurrence(autumnDay, kBerlin);
    ASSERT_TRUE(autumn);
    EXPECT_EQ(kBerlin.hour(autumn->start), 8);
    EXPECT_EQ(autumn->duration, 3600);

    // Weekdays stay right across the change: Sunday, then Monday.
    auto sundays = block(540, 600, Recurrence::weekly, {1});
    EXPECT_EQ(sundays.nextOccurrence(kBerlin.date(2026, 10, 24, 12), kBerlin)->start, autumnDay + 540 * 60.0);

    // New York's long day: an overnight block from 23:00 covers the small hours after the repeated hour.
    const Calendar newYork = Calendar::inTimeZone("America/New_York");
    const Date nyDay = newYork.date(2026, 10, 31);  // Saturday; the clock goes back early on Sunday
    // From 1380 to 300 the next day is 1440 - 1380 + 300 = 360 minutes. With the repeated hour,
    // 03:30 on the wall clock is 5.5 elapsed hours after 23:00 and still inside.
    auto overnight = block(1380, 300, Recurrence::weekly, {7});
    auto covered = overnight.occurrence(newYork.date(2026, 11, 1, 3, 30), newYork);
    ASSERT_TRUE(covered);
    EXPECT_EQ(covered->start, nyDay + 1380 * 60.0);
    EXPECT_EQ(covered->duration, 360 * 60.0);
    EXPECT_FALSE(overnight.occurrence(newYork.date(2026, 11, 1, 4, 30), newYork))
        << "six elapsed hours after 23:00 end at 04:00 on the wall clock after the repeated hour";
}

TEST(SharedScheduleSession, SessionOfAnOccurrence) {
    auto continuous = block(540, 630, Recurrence::daily);
    continuous.label = "Writing";
    continuous.isStrict = true;
    continuous.blocklistID = Uuid::random();
    auto s = continuous.session(berlin(2, 9), SharedRulesPomodoro{});
    // From 540 to 630 is 90 minutes, or 5400 seconds. The length is given both as the single phase
    // and as the limit.
    EXPECT_EQ(s.plan, Plan::single(5400));
    EXPECT_EQ(s.limit, 5400.0);
    EXPECT_EQ(s.anchor, berlin(2, 9));
    EXPECT_EQ(s.title, "Writing");
    EXPECT_TRUE(s.isStrict);
    EXPECT_FALSE(s.blocksDuringBreaks);
    EXPECT_EQ(s.scheduleID, continuous.id);
    EXPECT_EQ(s.blocklistID, continuous.blocklistID);
    EXPECT_FALSE(s.pausedAt || s.stoppedAt);

    auto rhythmic = continuous;
    rhythmic.rhythm = Rhythm::pomodoro;
    rhythmic.label = "";
    SharedRulesPomodoro lengths;
    // Rounds are set here only to show that they are ignored: a pomodoro session from a schedule
    // is ended by its limit, the length of the block. The empty label likewise becomes no title
    // rather than an empty one.
    lengths.rounds = 4;
    auto p = rhythmic.session(berlin(2, 9), lengths);
    EXPECT_EQ(p.plan, Plan::pomodoro(1500, 300, 900, 4)) << "the rules' rounds are not carried over";
    EXPECT_EQ(p.limit, 5400.0);
    EXPECT_FALSE(p.title);
}

TEST(SharedScheduleSession, DerivedIdMixesTheStartSecondIntoTheScheduleId) {
    SharedSchedule s;
    s.id = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
    struct Case {
        double start;
        const char* id;
    };
    // The start is rounded to a whole second, halves away from zero, and combined by exclusive or
    // with the last eight bytes of the schedule id, taken as a signed 64-bit number. Start 1 turns
    // the final FF into FE; -0.5 rounds to -1, whose bits are all set, so all eight bytes are
    // inverted. 1e300 does not fit and is clamped to the largest value, which leaves the top bit
    // alone: 8899 becomes F766.
    const Case cases[] = {
        {0, "00112233-4455-6677-8899-AABBCCDDEEFF"},         {1, "00112233-4455-6677-8899-AABBCCDDEEFE"},
        {0.5, "00112233-4455-6677-8899-AABBCCDDEEFE"},       {1.4, "00112233-4455-6677-8899-AABBCCDDEEFE"},
        {-0.5, "00112233-4455-6677-7766-554433221100"},      {-1, "00112233-4455-6677-7766-554433221100"},
        {794000000, "00112233-4455-6677-8899-AABBE38E947F"}, {1e300, "00112233-4455-6677-F766-554433221100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.session(Date(c.start), SharedRulesPomodoro{}).id.toString(), c.id) << c.start;

    // Both .1 and .4 round down to the same second, so small differences in a computed start still
    // give one id per occurrence.
    auto a = s.session(Date(794000000.1), SharedRulesPomodoro{});
    auto b = s.session(Date(794000000.4), SharedRulesPomodoro{});
    auto later = s.session(Date(794000001.1), SharedRulesPomodoro{});
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a.id, later.id);
    SharedSchedule other;
    EXPECT_NE(other.session(Date(794000000), SharedRulesPomodoro{}).id, a.id);
}
