// A mission block's drags without a window: the previews, the drawn frame while dragging, and what a
// release reports.

#include "schedule/calendar/block_interaction.h"

#include "schedule/calendar/calendar_math.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// Plays a pointer's drags on a mission block and checks what is drawn and reported.
// ScheduleBlockDrag holds the state of a running drag outside the interaction object, which
// changes it through moveChanged and resizeChanged and puts it back to rest on release.
// ScheduleBlockGeometry turns that state into snapped preview minutes, free pixel positions and a
// target column. A release then hands the changed entry, its day and the kind of edit to the
// callbacks, which the tests collect in Reports.
class BlockInteractionTest : public WorldTest {
protected:
    Calendar cal() { return Calendar::current(); }
    Date day(int d) { return cal().date(2026, 3, d); }  // the 2nd is a Monday
    std::vector<Date> week() { return ScheduleCalendarMath::weekDates(day(2), cal()); }

    // At the default 60 points per hour one point is one minute, so the drag distances in the
    // tests read as minutes. Columns are 100 wide and start 48 from the left.
    ScheduleBlockGeometry geometry(int start, int end, int dayIndex = 0, double hourHeight = 60) {
        return {start, end, hourHeight, 100, 48, dayIndex, 15};
    }

    // What a block reported.
    struct Reports {
        int selects = 0;
        std::vector<bool> interaction;
        std::vector<std::tuple<ScheduleEntry, Date, ScheduleSeriesEditKind>> updates;
    };
    // The callbacks keep a reference to r, so the Reports must outlive the block that uses them.
    ScheduleBlockInteraction::Callbacks callbacks(Reports& r) {
        return {[&r] { ++r.selects; }, [&r](bool on) { r.interaction.push_back(on); },
                [&r](const ScheduleEntry& e, Date d, ScheduleSeriesEditKind k) { r.updates.emplace_back(e, d, k); }};
    }
};

TEST_F(BlockInteractionTest, PreviewsSnapAndStayInsideTheDay) {
    struct Case {
        const char* name;
        int start, end;
        ScheduleBlockDrag drag;
        int previewStart, previewEnd;
    };
    // A move snaps the start and keeps the length: 540 + 84 = 624 snaps to 630, and the end
    // follows to 690. A resize stops 15 minutes from the other edge: the top pulled to 660 stops
    // at 600 - 15 = 585, the bottom pushed to 400 at 540 + 15 = 555. Midnight at the end stays
    // 1440 and does not wrap to 0.
    const Case cases[] = {
        {"at rest", 540, 600, {}, 540, 600},
        {"down 1.4 hours", 540, 600, {.moveDY = 84, .isMoving = true}, 630, 690},
        {"up past midnight", 60, 120, {.moveDY = -500, .isMoving = true}, 0, 60},
        {"down past the end", 1320, 1380, {.moveDY = 900, .isMoving = true}, 1380, 1440},
        // 50 minutes long: the snap would put the end at 1445, the clamp after it keeps 1440.
        {"an odd length at the end", 1000, 1050, {.moveDY = 900, .isMoving = true}, 1390, 1440},
        {"a ten-minute mission comes back 15 long", 600, 610, {.moveDY = 30, .isMoving = true}, 630, 645},
        {"top pulled down two hours", 540, 600, {.topDelta = 120, .isResizingTop = true}, 585, 600},
        {"top pulled above midnight", 60, 120, {.topDelta = -200, .isResizingTop = true}, 0, 120},
        {"bottom pulled far down", 540, 600, {.bottomDelta = 2000, .isResizingBottom = true}, 540, 1440},
        {"bottom pushed above the start", 540, 600, {.bottomDelta = -200, .isResizingBottom = true}, 540, 555},
    };
    for (const auto& c : cases) {
        const auto g = geometry(c.start, c.end);
        EXPECT_EQ(g.previewStart(c.drag), c.previewStart) << c.name;
        EXPECT_EQ(g.previewEnd(c.drag), c.previewEnd) << c.name;
        EXPECT_LE(g.previewEnd(c.drag), 1440) << c.name;
    }
}

TEST_F(BlockInteractionTest, TheFrameFollowsThePointerWithinTheGrid) {
    // 9:00 lies at 9 * 64 = 576, and column 2 has its centre two and a half day widths after the
    // gutter.
    const auto g = geometry(540, 600, 2, 64);
    EXPECT_EQ(g.displayY({}), 576);
    EXPECT_EQ(g.displayHeight({}), 64);
    EXPECT_EQ(g.centerX(), 48 + 250);
    // Short missions are drawn at least 16 points high.
    EXPECT_EQ(geometry(600, 610, 0, 64).displayHeight({}), 16);
    // A move follows freely, its centre kept between Monday's and Sunday's columns.
    ScheduleBlockDrag move{.moveDX = 1000, .moveDY = 10, .isMoving = true};
    // 576 + 10, not snapped: the drawn frame follows the pointer while the preview times jump by
    // quarter hours.
    EXPECT_EQ(g.displayY(move), 586);
    // Sunday's centre is 48 + 650 = 698, the block's own 298, so the offset stops at 400 although
    // the pointer went 1000.
    EXPECT_EQ(g.renderOffsetX(move), 400);  // Sunday's centre
    EXPECT_EQ(g.renderOffsetY(move), 10);
    move.moveDX = -1000;
    EXPECT_EQ(g.renderOffsetX(move), -200);  // Monday's
    move.moveDY = 5000;
    // The day is 24 * 64 = 1536 high, and the whole block has to stay inside it.
    EXPECT_EQ(g.displayY(move), 1536 - 64);
    // The top edge stops 16 points above the end, the bottom edge at the end of the day.
    ScheduleBlockDrag top{.topDelta = 500, .isResizingTop = true};
    EXPECT_EQ(g.displayY(top), 640 - 16);
    EXPECT_EQ(g.displayHeight(top), 16);
    ScheduleBlockDrag bottom{.bottomDelta = 5000, .isResizingBottom = true};
    EXPECT_EQ(g.displayHeight(bottom), 1536 - 576);
    // Columns: 1.6 day widths is two columns; beyond Sunday stays on Sunday.
    EXPECT_EQ(g.targetColumn({.moveDX = 160, .isMoving = true}), 4);
    // 1.49 widths round to one column, so the block lands in 2 + 1 = 3.
    EXPECT_EQ(g.targetColumn({.moveDX = 149, .isMoving = true}), 3);
    EXPECT_EQ(g.targetColumn({.moveDX = 900, .isMoving = true}), 6);
    EXPECT_EQ(g.targetColumn({.moveDX = -900, .isMoving = true}), 0);
}

TEST_F(BlockInteractionTest, ReleasesReportTheMovedOrResizedMission) {
    struct Case {
        const char* name;
        ScheduleEntry entry;
        int dayIndex;
        double dx, dy;
        int start, end;
        int targetDay;
        std::set<Weekday> days;
        std::optional<Date> scheduledDate;
    };
    ScheduleEntry once({.days = {Weekday::tue}, .startMinutes = 540, .endMinutes = 600, .recurrence = ScheduleRecurrence::once});
    once.scheduledDate = day(3);
    // A series gives up just the dragged weekday: Monday to Tuesday leaves Tuesday and Wednesday.
    // Dropped on Wednesday, which it already has, the set shrinks to that one day. A one-off
    // changes both its weekday and its scheduledDate.
    ScheduleEntry weekly({.days = {Weekday::mon, Weekday::wed}, .startMinutes = 540, .endMinutes = 600});
    const Case cases[] = {
        {"a one-off from Tuesday to Thursday", once, 1, 200, 0, 540, 600, 5, {Weekday::thu}, day(5)},
        {"a series' Monday to Tuesday", weekly, 0, 100, 84, 630, 690, 3, {Weekday::tue, Weekday::wed}, std::nullopt},
        {"a series' Monday onto its own Wednesday", weekly, 0, 200, 0, 540, 600, 4, {Weekday::wed}, std::nullopt},
        {"within the day", weekly, 0, 30, -60, 480, 540, 2, {Weekday::mon, Weekday::wed}, std::nullopt},
    };
    const auto dates = week();
    for (const auto& c : cases) {
        Reports r;
        ScheduleBlockDrag drag;
        const auto g = geometry(c.entry.startMinutes, c.entry.endMinutes, c.dayIndex);
        const auto cb = callbacks(r);
        ScheduleBlockInteraction block(drag, c.entry, dates[std::size_t(c.dayIndex)], dates, g, false, cb);
        // Distances count from the press, not from the last change: the second call replaces the
        // first. Added up, 100 and 200 points would carry the one-off three columns instead of
        // two.
        block.moveChanged(c.dx / 2, c.dy / 2);
        block.moveChanged(c.dx, c.dy);
        EXPECT_TRUE(drag.isMoving);
        block.moveEnded(cal());
        EXPECT_EQ(drag, ScheduleBlockDrag{}) << c.name;
        EXPECT_EQ(r.selects, 1) << c.name;
        // Two changes report the start once, and the release reports the end.
        EXPECT_EQ(r.interaction, (std::vector<bool>{true, false})) << c.name;
        ASSERT_EQ(r.updates.size(), 1u) << c.name;
        const auto& [e, target, kind] = r.updates[0];
        EXPECT_EQ(kind, ScheduleSeriesEditKind::move);
        EXPECT_EQ(target, day(c.targetDay)) << c.name;
        EXPECT_EQ(e.startMinutes, c.start) << c.name;
        EXPECT_EQ(e.endMinutes, c.end) << c.name;
        EXPECT_EQ(e.days, c.days) << c.name;
        EXPECT_EQ(e.scheduledDate, c.scheduledDate) << c.name;
    }
    // A resize reports the occurrence's own day and changes one edge.
    Reports r;
    ScheduleBlockDrag drag;
    const auto g = geometry(540, 600, 0);
    const auto cb = callbacks(r);
    const auto dates2 = week();
    ScheduleBlockInteraction block(drag, weekly, dates2[0], dates2, g, false, cb);
    // 90 points at 60 per hour are 90 minutes, so the end goes from 600 to 690.
    block.resizeChanged(ScheduleBlockInteraction::Edge::bottom, 90);
    block.resizeEnded(ScheduleBlockInteraction::Edge::bottom);
    block.resizeEnded(ScheduleBlockInteraction::Edge::top);  // no resize of that edge runs
    ASSERT_EQ(r.updates.size(), 1u);
    EXPECT_EQ(std::get<0>(r.updates[0]).endMinutes, 690);
    EXPECT_EQ(std::get<0>(r.updates[0]).startMinutes, 540);
    EXPECT_EQ(std::get<1>(r.updates[0]), day(2));
    EXPECT_EQ(std::get<2>(r.updates[0]), ScheduleSeriesEditKind::resize);
}

TEST_F(BlockInteractionTest, AClickSelectsAndALockedBlockTakesNoDrag) {
    const auto dates = week();
    ScheduleEntry weekly({.days = {Weekday::mon}, .startMinutes = 540, .endMinutes = 600});
    const auto g = geometry(540, 600);
    {
        Reports r;
        ScheduleBlockDrag drag;
        const auto cb = callbacks(r);
        ScheduleBlockInteraction block(drag, weekly, dates[0], dates, g, false, cb);
        // A release with no change before it is a click: it selects, but reports neither an
        // interaction nor an update.
        block.moveEnded(cal());
        EXPECT_EQ(r.selects, 1);
        EXPECT_TRUE(r.updates.empty());
        EXPECT_TRUE(r.interaction.empty());
    }
    {
        Reports r;
        ScheduleBlockDrag drag;
        const auto cb = callbacks(r);
        ScheduleBlockInteraction block(drag, weekly, dates[0], dates, g, true, cb);
        block.moveChanged(50, 50);
        block.resizeChanged(ScheduleBlockInteraction::Edge::top, 30);
        // The ignored changes leave nothing to release, and a locked block does not treat the
        // release as a click either.
        block.moveEnded(cal());
        block.resizeEnded(ScheduleBlockInteraction::Edge::top);
        EXPECT_EQ(drag, ScheduleBlockDrag{});
        EXPECT_EQ(r.selects, 0);
        EXPECT_TRUE(r.updates.empty());
    }
    {
        // Locked halfway through a move: back to rest, and the calendar is told the interaction ended.
        Reports r;
        ScheduleBlockDrag drag;
        const auto cb = callbacks(r);
        ScheduleBlockInteraction free(drag, weekly, dates[0], dates, g, false, cb);
        free.moveChanged(0, 60);
        // A second interaction over the same drag stands for the block being rebuilt as locked; it
        // finds the running move there because the state lives outside both.
        ScheduleBlockInteraction locked(drag, weekly, dates[0], dates, g, true, cb);
        locked.lockedDuringDrag();
        // The button still comes up later. With the drag already at rest, this must not report a
        // second end or an update.
        locked.moveEnded(cal());
        EXPECT_EQ(drag, ScheduleBlockDrag{});
        EXPECT_EQ(r.interaction, (std::vector<bool>{true, false}));
        EXPECT_TRUE(r.updates.empty());
    }
}

}  // namespace
}  // namespace morvane::test
