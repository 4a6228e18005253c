// The calendar planner's math without a window: Monday weeks, the snap, occurrences and their keys, the
// header's texts, the grid geometry and the create gesture's drags and double clicks.

#include "schedule/calendar/calendar_math.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// Checks the planner's calculations with fixed dates and a grid of round sizes. Dates go in with a
// Calendar and come out as Monday weeks, occurrences, titles and the day the week field names;
// ScheduleWeekGeometry ties minutes of the day to points. ScheduleCreateGesture is the part with
// memory: changed builds a draft range during a drag, and ended either returns the finished range
// or remembers a click for a possible double click. A gesture's calls therefore have to arrive in
// the order the pointer made them.
class CalendarMathTest : public WorldTest {
protected:
    Calendar cal() { return Calendar::current(); }
    Date at(int year, int month, int day, int hour = 0, int minute = 0) { return cal().date(year, month, day, hour, minute); }
    ScheduleWeekGeometry grid{64, true, 48 + 7 * 100};  // day width 100
    // The y of a time in the grid.
    double y(int hour, int minute) { return grid.y(hour * 60 + minute); }
};

TEST_F(CalendarMathTest, SnapsToTheNearestQuarterHourWithinTheDay) {
    // The turning point lies at 7.5 minutes, so whole minutes never tie: 7 goes down, 8 goes up.
    // 1439 may become 1440, the day's end, and values outside the day stop at its limits.
    const std::pair<int, int> cases[] = {{7, 0}, {8, 15}, {22, 15}, {23, 30}, {1439, 1440}, {-20, 0}, {1500, 1440}, {540, 540}};
    for (auto [in, out] : cases) EXPECT_EQ(snap15(in), out) << in;
}

TEST_F(CalendarMathTest, WeeksStartOnMondayWhateverTheLocale) {
    // Sunday evening 2026-03-08 belongs to the week of Monday 2026-03-02.
    EXPECT_EQ(ScheduleCalendarMath::weekStart(at(2026, 3, 8, 21, 30), cal()), at(2026, 3, 2));
    EXPECT_EQ(ScheduleCalendarMath::weekStart(at(2026, 3, 2), cal()), at(2026, 3, 2));
    EXPECT_EQ(ScheduleCalendarMath::weekStart(at(2026, 3, 4, 12), cal()), at(2026, 3, 2));
    const auto week = ScheduleCalendarMath::weekDates(at(2026, 3, 2), cal());
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(week.front(), at(2026, 3, 2));
    EXPECT_EQ(week.back(), at(2026, 3, 8));
    // Starting from Wednesday afternoon still gives a Monday at midnight: the date is first
    // brought to its week's start.
    EXPECT_EQ(shiftedWeek(at(2026, 3, 4, 15), -1, cal()), at(2026, 2, 23));
    EXPECT_EQ(shiftedWeek(at(2026, 3, 2), 1, cal()), at(2026, 3, 9));
}

TEST_F(CalendarMathTest, OccurrenceIdsDifferByTheDayAcrossDaylightSaving) {
    // Has to come before Calendar::current() below, which picks up the default zone.
    Calendar::setDefaultTimeZone("Europe/Berlin");
    ScheduleEntry e({.recurrence = ScheduleRecurrence::daily});
    const Calendar berlin = Calendar::current();
    const Date sat = berlin.date(2026, 3, 28), sun = berlin.date(2026, 3, 29), mon = berlin.date(2026, 3, 30);
    auto seconds = [&](Date d) {
        const std::string id = ScheduleCalendarOccurrence{e, d}.id();
        // The entry's id takes 36 characters and the dash one, so the day's seconds begin at
        // position 37.
        EXPECT_EQ(id.substr(0, 37), e.id.toString() + "-");
        return std::stoll(id.substr(37));
    };
    EXPECT_EQ(seconds(sun) - seconds(sat), 86400);
    // That Sunday has 23 hours, and 23 * 3600 = 82800. Code that steps through days by adding
    // 86400 would miss Monday's midnight and so its id.
    EXPECT_EQ(seconds(mon) - seconds(sun), 82800);  // the night the clocks go forward
    EXPECT_EQ(seconds(sat), std::int64_t(sat.sinceReference()));
}

TEST_F(CalendarMathTest, VisibleOccurrencesListTheWeekDayByDayInTimeOrder) {
    const Date monday = at(2026, 3, 2);
    ScheduleEntry late({.label = "late", .days = {Weekday::mon, Weekday::wed}, .startMinutes = 600, .endMinutes = 660});
    ScheduleEntry early({.label = "early", .days = {Weekday::mon}, .startMinutes = 480, .endMinutes = 540});
    ScheduleEntry twinA({.label = "a", .days = {Weekday::mon}, .startMinutes = 480, .endMinutes = 540});
    ScheduleEntry excluded({.label = "x", .days = {Weekday::wed}, .startMinutes = 60, .endMinutes = 120});
    excluded.excludedDates = {at(2026, 3, 4)};
    ScheduleEntry once({.label = "once", .recurrence = ScheduleRecurrence::once});
    once.scheduledDate = at(2026, 3, 6);
    ScheduleEntry elsewhere = once;
    elsewhere.label = "next week";
    elsewhere.scheduledDate = at(2026, 3, 13);
    // late is passed first but starts at 600, so the two at 480 come before it on Monday, in the
    // order they were given. It returns on Wednesday, where the excluded date removes x. The
    // one-off on the 13th lies outside the week.
    const auto list = visibleOccurrences({late, early, twinA, excluded, once, elsewhere}, monday, cal());
    std::vector<std::string> labels;
    for (const auto& o : list) labels.push_back(o.entry.label + "@" + std::to_string(cal().components(o.date).day));
    EXPECT_EQ(labels, (std::vector<std::string>{"early@2", "a@2", "late@2", "late@4", "once@6"}));
}

TEST_F(CalendarMathTest, BlockColourIsTheLaneOfAVeskMissionElseViolet) {
    FocusPreset lane{.name = "Deep", .colorHex = 0x12FF3456};
    ScheduleEntry vesk({.protectionMode = ScheduleProtectionMode::vesk});
    vesk.presetID = lane.id;
    // The top byte 0x12 is dropped, leaving the plain 24-bit colour.
    EXPECT_EQ(presetColorHex(vesk, {lane}), 0xFF3456u);
    EXPECT_EQ(presetColorHex(vesk, {}), 0x8C5CFFu);  // its lane is gone
    ScheduleEntry soft = vesk;
    soft.protectionMode = ScheduleProtectionMode::soft;
    // The soft mission still carries the lane's id, but the mode decides first.
    EXPECT_EQ(presetColorHex(soft, {lane}), 0x8C5CFFu);
    vesk.presetID.reset();
    EXPECT_EQ(presetColorHex(vesk, {lane}), 0x8C5CFFu);
}

TEST_F(CalendarMathTest, HeaderNamesTheWeekAcrossTheYearEnd) {
    // The year shown is that of the week's last day, so a week that begins in December 2025 reads
    // 2026.
    EXPECT_EQ(weekRangeTitle(at(2025, 12, 29), cal()), "Dec 29 \u2013 Jan 4, 2026");
    EXPECT_EQ(weekRangeTitle(at(2026, 3, 2), cal()), "Mar 2 \u2013 Mar 8, 2026");
    EXPECT_EQ(weekNumberTitle(at(2026, 3, 2), cal()), "Week " + std::to_string(cal().weekOfYear(at(2026, 3, 2))));
    EXPECT_EQ(shortWeekday(at(2026, 3, 2)), "MON");
}

TEST_F(CalendarMathTest, TheWeekFieldNamesTodayOrTheDayPickedInTheWeekShown) {
    const Date wednesday = at(2026, 12, 16, 15, 30), thisWeek = at(2026, 12, 14), nextWeek = at(2026, 12, 21);
    struct Case {
        const char* name;
        Date weekStart;
        std::optional<Date> picked;
        Date named;
    };
    const Case cases[] = {
        {"this week: today, not its Monday", thisWeek, std::nullopt, at(2026, 12, 16)},
        {"a day picked in it", thisWeek, at(2026, 12, 18, 9), at(2026, 12, 18)},
        {"another week: its Monday", nextWeek, std::nullopt, nextWeek},
        {"a day picked in another week, shown again", nextWeek, at(2026, 12, 24), at(2026, 12, 24)},
        {"a day picked elsewhere, back to this week", thisWeek, at(2026, 12, 24), at(2026, 12, 16)},
    };
    // A picked day counts only while it lies in the week shown. December 24 names itself in the
    // week of the 21st, but back in the week of the 14th it is passed over for today. Answers are
    // midnights, whatever the hour of the pick or of now.
    for (const Case& c : cases) EXPECT_EQ(weekFieldDay(c.weekStart, c.picked, wednesday, cal()), c.named) << c.name;
}

TEST_F(CalendarMathTest, TheRunningBlockIsOverOthersOnlyWhereSomethingLiesUnderItToday) {
    const Date monday = at(2026, 3, 2), mondayAt9 = at(2026, 3, 2, 9, 30);
    ScheduleEntry running({.label = "running", .days = {Weekday::mon, Weekday::tue}, .startMinutes = 540, .endMinutes = 600});
    auto other = [](int start, int end, Weekday day = Weekday::mon) {
        return ScheduleEntry({.label = "other", .days = {day}, .startMinutes = start, .endMinutes = end});
    };
    using Over = std::optional<bool>;  // none: nothing under it; else whether one lies wholly under it
    struct Case {
        const char* name;
        ScheduleEntry other;
        Over over;
    };
    // The running block covers 540 to 600, and touching edges do not overlap. Lengths are judged
    // as drawn, at least 15 minutes: 530 to 535 is drawn to 545 and so reaches under the block,
    // while 590 to 595 is drawn to 605 and sticks out, so it is not wholly hidden.
    const Case cases[] = {
        {"inside it", other(555, 570), true},
        {"the same time", other(540, 600), true},
        {"around it", other(480, 720), false},
        {"from its last minute", other(599, 660), false},
        {"right after it", other(600, 660), std::nullopt},
        {"right before it", other(480, 540), std::nullopt},
        {"on its other day", other(540, 600, Weekday::tue), std::nullopt},
        {"5 minutes before it, drawn a quarter hour long", other(530, 535), false},
        {"5 minutes at its end, drawn past it", other(590, 595), false},
    };
    for (const Case& c : cases) {
        const auto week = visibleOccurrences({running, c.other}, monday, cal());
        const auto over = runningBlockOverOthers(week, running.id, mondayAt9, cal());
        EXPECT_EQ(over.has_value(), c.over.has_value()) << c.name;
        if (over && c.over) {
            // The id is that of Monday's occurrence, since the series also has one on Tuesday in
            // the same week.
            EXPECT_EQ(over->occurrenceID, (ScheduleCalendarOccurrence{running, monday}.id())) << c.name;
            EXPECT_EQ(over->hidesOneWholly, *c.over) << c.name;
        }
    }
    // Nothing runs, or it runs on another day than the one its occurrence is on.
    const auto overlapping = visibleOccurrences({running, other(555, 570)}, monday, cal());
    EXPECT_FALSE(runningBlockOverOthers(overlapping, std::nullopt, mondayAt9, cal()));
    // The series does run at this time on Tuesday, but the other mission lies on Monday, so
    // nothing is under today's block.
    EXPECT_FALSE(runningBlockOverOthers(overlapping, running.id, at(2026, 3, 3, 9, 30), cal()));
}

TEST_F(CalendarMathTest, GridGeometryFollowsTheClock) {
    ScheduleWeekGeometry twelve{64, false, 762};
    // The 12-hour clock needs a wider gutter, 62 instead of 48: (762 - 62) / 7 = 100.
    EXPECT_EQ(twelve.timeGutter(), 62);
    EXPECT_EQ(twelve.dayWidth(), 100);
    EXPECT_EQ(grid.timeGutter(), 48);
    EXPECT_EQ(grid.dayLeft(2), 248);
    EXPECT_EQ(grid.gridHeight(), 1536);
    // Narrower than its own gutter, the grid gives width 0 and not a negative one.
    EXPECT_EQ((ScheduleWeekGeometry{64, true, 20}.dayWidth()), 0);
    EXPECT_EQ(ScheduleWeekGeometry::firstVisibleHour(0), 0);
    // One hour of lead above the given hour, stopped at 0.
    EXPECT_EQ(ScheduleWeekGeometry::firstVisibleHour(14), 13);
}

// A drag in one column: the changes along the way, then the release.
struct DragCase {
    const char* name;
    double fromY, toY, dx;
    // No value means the movement counts as a click and makes nothing by itself.
    std::optional<std::pair<int, int>> created;
};

TEST_F(CalendarMathTest, DragsDrawARangeOnceTheyPassFivePoints) {
    const double bottom = grid.gridHeight();
    // Both ends snap: 545 and 650 become 540 and 645. If they snap to the same quarter, the range
    // is made 15 minutes long, as in the short drag where both give 540. At the bottom edge both
    // give 1440, so the start moves back to 1425. Sideways movement also passes the threshold, but
    // the range stays in the column where the drag began.
    const DragCase cases[] = {
        {"9:05 to 10:50", y(9, 5), y(10, 50), 0, std::pair{540, 645}},
        {"upwards", y(11, 0), y(9, 30), 0, std::pair{570, 660}},
        {"a short drag", y(9, 0), y(9, 5) + 0.5, 0, std::pair{540, 555}},
        {"along the bottom edge", bottom - 2, bottom + 40, 0, std::pair{1425, 1440}},
        {"above the grid", y(1, 0), -50, 0, std::pair{0, 60}},
        {"exactly five points is a click", y(9, 0), y(9, 0) + 5, 0, std::nullopt},
        {"five and a half points", y(9, 0), y(9, 0) + 5.5, 0, std::pair{540, 555}},
        {"sideways into another column", y(9, 0), y(9, 0), 150, std::pair{540, 555}},
    };
    const Date monday = at(2026, 3, 2);
    for (const auto& c : cases) {
        ScheduleCreateGesture g;
        const double dy = c.toY - c.fromY;
        // Half the way first: for the short drag that is under five points, so the draft has to
        // begin with a later change.
        g.changed(monday, c.dx / 2, dy / 2, c.fromY, c.fromY + dy / 2, grid);
        g.changed(monday, c.dx, dy, c.fromY, c.toY, grid);
        if (c.created) {
            ASSERT_TRUE(g.draft()) << c.name;
            EXPECT_EQ(g.draft()->start, c.created->first) << c.name;
        }
        auto made = g.ended(monday, c.dx, dy, c.toY, 1.0, grid, cal());
        // The draft goes away on any release, whether or not it made something.
        EXPECT_FALSE(g.draft()) << c.name;
        if (c.created) {
            ASSERT_TRUE(made) << c.name;
            EXPECT_EQ((std::pair{made->start, made->end}), *c.created) << c.name;
            EXPECT_EQ(made->date, monday) << c.name;
        } else {
            EXPECT_FALSE(made) << c.name;
        }
    }
}

TEST_F(CalendarMathTest, DoubleClicksMakeAnHourOnTheSameDayNearTheFirstClick) {
    const Date monday = at(2026, 3, 2), tuesday = at(2026, 3, 3);
    struct Click {
        Date day;
        double y;
        double time;
    };
    struct Case {
        const char* name;
        std::vector<Click> clicks;
        // One answer per click, read by the same index, so both lists need the same length.
        std::vector<std::optional<std::pair<int, int>>> made;
    };
    // The second click sets the start: 9:10 is 550, which snaps to 555, and an hour later is 615.
    // A click too far away counts as a new first click, so 9:45 completes the one at 9:40. A
    // completed pair is used up, so a third click starts again. Near midnight the hour is cut at
    // 1440: 23:14 gives 1395 to 1440, and 23:59 still gets the last quarter.
    const Case cases[] = {
        {"9:00 then 9:10", {{monday, y(9, 0), 0}, {monday, y(9, 10), 0.3}}, {std::nullopt, std::pair{555, 615}}},
        {"too far apart", {{monday, y(9, 0), 0}, {monday, y(9, 40), 0.3}, {monday, y(9, 45), 0.5}},
         {std::nullopt, std::nullopt, std::pair{585, 645}}},
        {"too slow", {{monday, y(9, 0), 0}, {monday, y(9, 0), 0.42}}, {std::nullopt, std::nullopt}},
        {"other columns", {{monday, y(9, 0), 0}, {tuesday, y(9, 0), 0.2}}, {std::nullopt, std::nullopt}},
        {"three clicks", {{monday, y(9, 0), 0}, {monday, y(9, 0), 0.2}, {monday, y(9, 0), 0.3}},
         {std::nullopt, std::pair{540, 600}, std::nullopt}},
        {"late at night", {{monday, y(23, 14), 0}, {monday, y(23, 14), 0.1}}, {std::nullopt, std::pair{1395, 1440}}},
        {"the last quarter", {{monday, y(23, 50), 0}, {monday, y(23, 59), 0.1}}, {std::nullopt, std::pair{1425, 1440}}},
    };
    for (const auto& c : cases) {
        // One gesture for all clicks of a case, since it has to remember the click before.
        ScheduleCreateGesture g;
        for (std::size_t i = 0; i < c.clicks.size(); ++i) {
            const Click& k = c.clicks[i];
            auto made = g.ended(k.day, 0, 0, k.y, k.time, grid, cal());
            if (c.made[i]) {
                ASSERT_TRUE(made) << c.name << " click " << i;
                EXPECT_EQ((std::pair{made->start, made->end}), *c.made[i]) << c.name;
            } else {
                EXPECT_FALSE(made) << c.name << " click " << i;
            }
        }
    }
    // A click right after a completed drag never completes a double click.
    ScheduleCreateGesture g;
    EXPECT_FALSE(g.ended(monday, 0, 0, y(9, 0), 0, grid, cal()));
    g.changed(monday, 0, 40, y(9, 0), y(9, 0) + 40, grid);
    EXPECT_TRUE(g.ended(monday, 0, 40, y(9, 0) + 40, 0.1, grid, cal()));
    // Same place and 0.2 after the first click, near enough for a double click had the drag
    // between them not cleared it.
    EXPECT_FALSE(g.ended(monday, 0, 0, y(9, 0), 0.2, grid, cal()));
}

}  // namespace
}  // namespace morvane::test
