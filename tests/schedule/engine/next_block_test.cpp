// The next-block line, the overlap tests, and the prepared plan they and the evaluation share.

#include "schedule_test_support.h"

#include "model/app_time_format.h"

#include <random>

using namespace morvane;
using namespace morvane::test;

// Checks three answers drawn from lists of missions: the text naming the next start, whether a
// mission collides with planned ones, and which mission runs at a given instant. The first two go
// through the engine: a test fills entries or simpleEntries and reads the result, so what one case
// leaves in those lists reaches the next unless it is cleared or the instances are reset. The
// third builds a PlanIndex from random missions and compares it with a plain search over the same
// list.
class NextBlockTest : public ScheduleTest {
protected:
    ScheduleEntry once(const std::string& label, Date day, int startHour, int endHour) {
        return ScheduleEntry({.label = label, .startMinutes = startHour * 60, .endMinutes = endHour * 60,
                              .recurrence = ScheduleRecurrence::once, .scheduledDate = day});
    }
    ScheduleEntry daily(const std::string& label, int startHour, int endHour) {
        return ScheduleEntry({.label = label, .startMinutes = startHour * 60, .endMinutes = endHour * 60,
                              .recurrence = ScheduleRecurrence::daily});
    }
};

TEST_F(NextBlockTest, TheLineNamesTheNextBlockOfThePlanInForce) {
    auto off = mission("Off", 14, 15);
    off.isEnabled = false;
    auto tuesday = mission("Weekly", 9, 10, {Weekday::tue});
    auto tuesdayToo = mission("Weekly too", 9, 10, {Weekday::tue});
    struct Case {
        const char* what;
        std::vector<ScheduleEntry> list;
        Date clock;
        const char* expect;
        bool enabled = true;
        bool twelveHour = false;
    };
    // at(2, 9) is a Monday, 09:00. The distance is cut down to whole units: 09:30 to 14:00 is 4.5
    // hours and reads "in 4 hr.", ten days read "in 1 wk.", and next Monday 08:00, 6 days and 23
    // hours away, reads "in 6 days".
    const Case cases[] = {
        {"schedule off", {tuesday}, at(2, 9), "", false},
        {"nothing schedulable", {off, mission("No days", 9, 10, {})}, at(2, 9), ""},
        {"a one-off that is over", {once("Past", at(1, 0), 9, 10)}, at(2, 9), ""},
        {"tomorrow beats a month ahead", {once("Far", at(30, 0), 10, 11), tuesday}, at(2, 9),
         "Weekly \u00b7 Tomorrow 09:00 \u00b7 in 1 day"},
        {"a one-off a month ahead", {once("Far", at(30, 0) + 3 * 86400, 10, 11)}, at(2, 9),
         "Far \u00b7 Thursday 10:00 \u00b7 in 1 mo."},
        {"a one-off ten days ahead", {once("Soon", at(12, 0), 9, 10)}, at(2, 9),
         "Soon \u00b7 Thursday 09:00 \u00b7 in 1 wk."},
        {"a daily mission after today's", {daily("Daily", 9, 10)}, at(2, 10),
         "Daily \u00b7 Tomorrow 09:00 \u00b7 in 23 hr."},
        {"today's only start has passed", {mission("Standup", 8, 9)}, at(2, 9),
         "Standup \u00b7 Monday 08:00 \u00b7 in 6 days"},
        {"a running block is not named", {mission("Now", 9, 10), mission("Later", 14, 15)}, at(2, 9, 30),
         "Later \u00b7 Today 14:00 \u00b7 in 4 hr."},
        {"minutes", {mission("Later", 14, 15)}, at(2, 13, 20), "Later \u00b7 Today 14:00 \u00b7 in 40 min."},
        {"a one-off wins a tie", {tuesday, once("One-off", at(3, 0), 9, 10)}, at(2, 9),
         "One-off \u00b7 Tomorrow 09:00 \u00b7 in 1 day"},
        {"then the list order", {tuesdayToo, tuesday}, at(2, 9), "Weekly too \u00b7 Tomorrow 09:00 \u00b7 in 1 day"},
        {"the 12-hour clock", {mission("Later", 14, 15)}, at(2, 9), "Later \u00b7 Today 2:00 PM \u00b7 in 5 hr.", true,
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedInstances::reset();
        installFakes();
        setClock(c.clock);
        prefs().set(AppTimeFormat::uses24HourKey, !c.twelveHour);
        plan(c.list);
        prefs().set(ScheduleService::Keys::enabled, c.enabled);
        engine().startMonitoring();
        EXPECT_EQ(engine().nextBlockDescription.get(), c.expect);
    }
    // Only the list in force is named; the text follows the clock.
    engine().simpleEntries = {mission("Simple", 10, 11)};
    // The engine of the last case is still in use, at Monday 09:00 with the 12-hour clock. Simple
    // starts sooner, at 10:00, but stands in the list that is not in force, so Later keeps the
    // line.
    EXPECT_EQ(engine().nextBlockDescription.get(), "Later \u00b7 Today 2:00 PM \u00b7 in 5 hr.");
    engine().changeOperatingMode(ScheduleOperatingMode::simple, false);
    EXPECT_EQ(engine().nextBlockDescription.get(), "Simple \u00b7 Today 10:00 AM \u00b7 in 1 hr.");
    world.advance(1800);
    EXPECT_EQ(engine().nextBlockDescription.get(), "Simple \u00b7 Today 10:00 AM \u00b7 in 30 min.");
}

TEST_F(NextBlockTest, Overlaps) {
    // mission() takes whole hours, so the range is overwritten with minutes to allow cases such as
    // 540 to 601.
    auto tue = [&](const char* label, int start, int end) {
        auto m = mission(label, 0, 1, {Weekday::tue});
        m.startMinutes = start;
        m.endMinutes = end;
        return m;
    };
    auto endedTue = tue("Tuesdays until the 3rd", 540, 600);
    endedTue.recurrenceEndDate = at(3, 0);
    auto laterTue = tue("Tuesdays from the 17th", 540, 600);
    laterTue.recurrenceStartDate = at(17, 0);
    // Begins 17 days after the last day of endedTue, yet that pair is expected to overlap, while
    // two weekly series whose dates never meet are expected not to.
    auto dailyFrom20 = daily("Daily from the 20th", 9, 10);
    dailyFrom20.recurrenceStartDate = at(20, 0);
    auto disabled = tue("Disabled", 540, 600);
    disabled.isEnabled = false;
    auto noDays = tue("No days", 540, 600);
    noDays.days = {};
    struct Case {
        const char* what;
        ScheduleEntry a, b;
        bool overlap;
    };
    // Ranges exclude their end minute: 540-600 and 600-660 only touch, while 540-601 shares minute
    // 600 with the second. For one-offs the day alone counts, so a scheduledDate an hour past
    // midnight still means the same day.
    const Case cases[] = {
        {"touching ranges", tue("9-10", 540, 600), tue("10-11", 600, 660), false},
        {"one minute over", tue("9-10:01", 540, 601), tue("10-11", 600, 660), true},
        {"different days", tue("Tue", 540, 600), mission("Mon", 9, 10), false},
        {"disabled", disabled, tue("Tue", 540, 600), false},
        {"disabled, other way", tue("Tue", 540, 600), disabled, false},
        {"weekly without days", noDays, daily("Daily", 9, 10), false},
        {"daily and a series that ended before it", dailyFrom20, endedTue, true},
        {"one-off on a Tuesday after a series ended", once("One-off", at(10, 0), 9, 10), endedTue, false},
        {"one-off on a Tuesday of a series", once("One-off", at(3, 0), 9, 10), endedTue, true},
        {"two series that never meet", endedTue, laterTue, false},
        {"two open series", tue("A", 540, 600), tue("B", 570, 630), true},
        {"one-offs on the same day", once("A", at(3, 0), 9, 10), once("B", at(3, 0) + 3600, 9, 10), true},
        {"one-offs on different days", once("A", at(3, 0), 9, 10), once("B", at(4, 0), 9, 10), false},
        {"a one-off and a daily mission", once("A", at(3, 0), 9, 10), daily("B", 9, 10), true},
    };
    for (auto& c : cases) {
        engine().entries = {c.b};
        EXPECT_EQ(engine().overlaps(c.a), c.overlap) << c.what;
        EXPECT_FALSE(engine().simpleOverlaps(c.a)) << c.what;  // the other list is not looked at
        engine().simpleEntries = {c.b};
        EXPECT_EQ(engine().simpleOverlaps(c.a), c.overlap) << c.what;
        // Emptied so that the next round's check of simpleOverlaps, made while only entries is
        // filled, starts without this mission.
        engine().simpleEntries = {};
    }
    auto self = tue("Self", 540, 600);
    engine().entries = {self};
    EXPECT_FALSE(engine().overlaps(self));  // a mission never overlaps itself
}

// The prepared plan must answer as the missions themselves do, on ordinary and daylight-saving days.
TEST(PlanIndexTest, AgreesWithTheMissionsThemselves) {
    // The twenty days from 20 March 2026 include 29 March, when Berlin skips from 02:00 to 03:00.
    TestWorld world(defaultStart(), "Europe/Berlin");
    const Calendar cal = Calendar::current();
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const Date first = cal.date(2026, 3, 20);
    std::vector<ScheduleEntry> list;
    for (int i = 0; i < 60; ++i) {
        ScheduleEntryFields f;
        f.recurrence = static_cast<ScheduleRecurrence>(pick(3));
        f.startMinutes = pick(48) * 30;
        // The length is 30 to 240 minutes, cut at midnight: a start at 1410 plus 240 would give
        // 1650 and becomes 1440. The latest start is 1410, so the range is never empty.
        f.endMinutes = std::min(1440, f.startMinutes + 30 * (1 + pick(8)));
        f.isEnabled = pick(10) != 0;
        f.days.clear();
        for (int d = 1; d <= 7; ++d)
            if (pick(3) == 0) f.days.insert(*fromRaw<Weekday>(d));
        // A random time of day is added, so the index and the missions must agree on the calendar
        // day and not on exact instants. Start and end dates are drawn separately and may come out
        // reversed.
        auto someDay = [&] { return cal.addingDays(first, pick(20)) + pick(86400); };
        if (f.recurrence == ScheduleRecurrence::once || pick(4) == 0) f.scheduledDate = someDay();
        if (pick(3) == 0) f.recurrenceStartDate = someDay();
        if (pick(3) == 0) f.recurrenceEndDate = someDay();
        for (int n = pick(3); n > 0; --n) f.excludedDates.push_back(someDay());
        list.emplace_back(f);
    }
    PlanIndex index(list, cal);
    for (int d = 0; d < 20; ++d) {
        // Two hours after midnight, except on 29 March, where 7200 elapsed seconds lead to 03:00
        // on the wall clock.
        Date day = cal.addingDays(first, d) + 7200;
        auto planDay = PlanDay::of(day, cal);
        for (std::size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(index.occurs(i, planDay), list[i].occurs(day, cal)) << d << " " << i;
            if (auto start = list[i].occurrenceStart(day, cal)) {
                // Minutes are wall-clock minutes, not time elapsed since midnight: on 29 March
                // minute 540 is 09:00, only eight hours after the day began.
                EXPECT_EQ(planDay.at(list[i].startMinutes, cal), *start) << d << " " << i;
                EXPECT_EQ(planDay.at(list[i].endMinutes, cal), *list[i].occurrenceEnd(day, cal)) << d << " " << i;
            }
        }
        for (int probe = 0; probe < 24; ++probe) {
            // One random instant in each elapsed hour. 29 March has 23 hours, so its last probe
            // already falls on the 30th, which both sides must handle alike.
            Date when = cal.startOfDay(day) + probe * 3600 + pick(3600);
            std::optional<std::size_t> expect;
            for (std::size_t i = 0; i < list.size(); ++i) {
                auto s = list[i].occurrenceStart(when, cal), e = list[i].occurrenceEnd(when, cal);
                if (!s || !(*s <= when && when < *e)) continue;
                // The earliest start wins, then the earliest end: 540-600 goes before 540-660. The
                // strict comparison leaves the earlier mission in the list in place when both are
                // equal.
                if (!expect || std::tie(list[i].startMinutes, list[i].endMinutes) <
                                   std::tie(list[*expect].startMinutes, list[*expect].endMinutes))
                    expect = i;
            }
            auto got = index.running(when, cal);
            ASSERT_EQ(got ? std::optional(got->index) : std::nullopt, expect) << d << " " << probe;
        }
    }
}
