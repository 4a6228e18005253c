// The Daily Tasks page's decisions without drawing: weeks, subtitles, the summary, badges, the sound rule,
// the drag's targets and states, and the editor's draft.

#include "progress/views/daily_tasks_page_model.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using ui::Rect;

namespace {

const Calendar utc = Calendar::inTimeZone("UTC", "en_US");
Date day(int y, int m, int d, int h = 0) { return utc.date(y, m, d, h); }

}  // namespace

TEST(DailyTasksWeekTest, RunsMondayToSundayFromAnyDayAcrossAYearEnd) {
    struct Case {
        Date selected;
        Date monday;
    } cases[] = {
        {day(2026, 3, 8, 15), day(2026, 3, 2)},   // a Sunday: the Monday six days before
        {day(2026, 3, 2, 9), day(2026, 3, 2)},    // a Monday: itself
        {day(2026, 3, 4, 23), day(2026, 3, 2)},   // midweek, late
        {day(2027, 1, 1, 8), day(2026, 12, 28)},  // a Friday past the year's end
        {day(2026, 12, 31), day(2026, 12, 28)},
    };
    for (const auto& c : cases) {
        auto week = dailyTasksWeek(c.selected, utc);
        ASSERT_EQ(week.size(), 7u);
        EXPECT_EQ(week.front(), c.monday) << utc.dayKey(c.selected);
        EXPECT_EQ(week.back(), utc.addingDays(c.monday, 6));
        EXPECT_EQ(utc.weekday(week.back()), 1);  // Sunday last
    }
}

TEST(DailyTasksWeekTest, SubtitleTellsPastTodayAndFuture) {
    const Date now = day(2026, 3, 4, 10);
    EXPECT_EQ(dailyTasksDaySubtitle(day(2026, 3, 4), now, utc), "TODAY \u00B7 YOUR ACTIVE CHECKLIST");
    EXPECT_EQ(dailyTasksDaySubtitle(day(2026, 3, 4, 23), now, utc), "TODAY \u00B7 YOUR ACTIVE CHECKLIST");
    EXPECT_EQ(dailyTasksDaySubtitle(day(2026, 3, 3), now, utc), "HISTORY \u00B7 REVIEW THIS DAY");
    EXPECT_EQ(dailyTasksDaySubtitle(day(2026, 3, 5), now, utc), "FUTURE \u00B7 PLAN THIS DAY");
}

TEST(DailyTasksSummaryTest, PercentHeadlineAndCaption) {
    struct Case {
        DailyTasksSummary s;
        const char *percent, *headline, *caption;
    } cases[] = {
        {{0, 0, 0}, "0%", "Nothing planned", "0 DONE \u00B7 0 LEFT"},
        {{1, 0, 1.0 / 3}, "33%", "Ready to begin", "0 DONE \u00B7 1 LEFT"},  // one step of three
        {{1, 0, 2.0 / 3}, "66%", "Ready to begin", "0 DONE \u00B7 1 LEFT"},  // the fraction is dropped
        {{3, 1, 0.5}, "50%", "In progress", "1 DONE \u00B7 2 LEFT"},
        {{2, 2, 1}, "100%", "Day completed", "2 DONE \u00B7 0 LEFT"},
        {{1, 3, 1}, "100%", "In progress", "3 DONE \u00B7 0 LEFT"},  // never below 0 left
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.s.percentText(), c.percent);
        EXPECT_EQ(c.s.headline(), c.headline);
        EXPECT_EQ(c.s.caption(), c.caption);
    }
    EXPECT_EQ(dailyTasksCellCount(0, 0), "\u2014");
    EXPECT_EQ(dailyTasksCellCount(2, 5), "2/5");
    EXPECT_EQ(dailyTasksDot(0, 0), DailyTasksDot::none);
    EXPECT_EQ(dailyTasksDot(3, 3), DailyTasksDot::complete);
    EXPECT_EQ(dailyTasksDot(1, 3), DailyTasksDot::started);
    EXPECT_EQ(dailyTasksDot(0, 3), DailyTasksDot::untouched);
}

TEST(DailyTasksRowTest, BadgesDeletionTextsAndTheSoundRule) {
    TestWorld world;  // the user's calendar and language: English
    DailyTask weekly{.title = "Gym", .recurrence = DailyTaskRecurrence::weekly, .weekdays = {Weekday::fri, Weekday::mon, Weekday::wed}};
    EXPECT_EQ(dailyTaskBadge(weekly), "WEEKLY \u00B7 MON \u00B7 WED \u00B7 FRI");
    weekly.weekdays = {Weekday::sun, Weekday::sat};
    EXPECT_EQ(dailyTaskBadge(weekly), "WEEKLY \u00B7 SAT \u00B7 SUN");
    EXPECT_EQ(dailyTaskBadge(DailyTask{.recurrence = DailyTaskRecurrence::daily}), "EVERY DAY");
    EXPECT_EQ(dailyTaskBadge(DailyTask{}), "ONE TIME");

    EXPECT_EQ(dailyTaskDeletionText(DailyTaskRecurrence::once).title, "Delete this task?");
    EXPECT_EQ(dailyTaskDeletionText(DailyTaskRecurrence::once).action, "Delete Task");
    EXPECT_EQ(dailyTaskDeletionText(DailyTaskRecurrence::daily).action, "Stop From This Day");
    EXPECT_EQ(dailyTaskDeletionText(std::nullopt).title, "Stop this recurring task?");
    EXPECT_EQ(dailyTaskDeleteMenuTitle(DailyTaskRecurrence::weekly), "Stop recurrence here");

    struct Case {
        std::int64_t progress, target;
        bool sounds;
    } clicks[] = {
        {0, 1, true},    // a one-step task done
        {1, 1, false},   // undone: no sound
        {2, 3, true},    // the click that reaches 3
        {0, 3, false},   // a step on the way
        {3, 3, false},   // past the target
        {5, 3, false},
    };
    for (const auto& c : clicks) EXPECT_EQ(dailyTaskClickReachesTarget(c.progress, c.target), c.sounds) << c.progress << "/" << c.target;
    EXPECT_DOUBLE_EQ(dailyTaskFraction(5, 3), 1.0);
    EXPECT_DOUBLE_EQ(dailyTaskFraction(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(dailyTaskFraction(1, 4), 0.25);
}

namespace {

// Three rows of 60 pt, 8 pt apart: A at 1, B at 69, C at 137.
struct DragRows {
    DailyTask a{.title = "A"}, b{.title = "B"}, c{.title = "C"};
    std::map<Uuid, Rect> frames{{a.id, {1, 1, 600, 60}}, {b.id, {1, 69, 600, 60}}, {c.id, {1, 137, 600, 60}}};
};

}  // namespace

TEST(DailyTaskDragTargetTest, OnlyRowsUnderThePointerOtherThanTheDraggedOne) {
    DragRows r;
    EXPECT_EQ(dailyTaskDragTarget(r.frames, r.a.id, 99), r.b.id);
    EXPECT_EQ(dailyTaskDragTarget(r.frames, r.a.id, 69), r.b.id);   // edges count
    EXPECT_EQ(dailyTaskDragTarget(r.frames, r.a.id, 197), r.c.id);  // the last row's bottom edge
    EXPECT_EQ(dailyTaskDragTarget(r.frames, r.a.id, 65), std::nullopt);   // the gap
    EXPECT_EQ(dailyTaskDragTarget(r.frames, r.a.id, -3), std::nullopt);   // above the first
    EXPECT_EQ(dailyTaskDragTarget(r.frames, r.a.id, 240), std::nullopt);  // below the last
    EXPECT_EQ(dailyTaskDragTarget(r.frames, r.a.id, 30), std::nullopt);   // its own row
    // Overlapping frames (mid-animation): the nearest midpoint wins; on a tie the first in the map.
    std::map<Uuid, Rect> overlap{{r.b.id, {0, 0, 10, 100}}, {r.c.id, {0, 40, 10, 100}}};
    EXPECT_EQ(dailyTaskDragTarget(overlap, r.a.id, 60), r.b.id);
    EXPECT_EQ(dailyTaskDragTarget(overlap, r.a.id, 80), r.c.id);
    std::map<Uuid, Rect> tie{{r.b.id, {0, 0, 10, 100}}, {r.c.id, {0, 0, 10, 100}}};
    EXPECT_EQ(dailyTaskDragTarget(tie, r.a.id, 50), tie.begin()->first);
}

class DailyTaskDragTest : public WorldTest {
protected:
    DragRows r;
    DailyTaskDrag drag;
    int changes = 0;
    void SetUp() override { drag.onChange = [this] { ++changes; }; }
    std::optional<Uuid> move(const DailyTask& t, double y) { return drag.changed(t, r.frames, {900, y}, {0, y - 30}); }
};

TEST_F(DailyTaskDragTest, MovesOncePerRowCrossingAndCleansUp90msAfterTheRelease) {
    EXPECT_EQ(move(r.a, 35), std::nullopt);  // the start, over its own row
    EXPECT_EQ(drag.draggedTaskID, r.a.id);
    EXPECT_TRUE(drag.ghostIsVisible);
    EXPECT_EQ(drag.ghostFrame, r.frames[r.a.id]);
    EXPECT_EQ(move(r.a, 90), r.b.id);  // far to the side: only y counts
    EXPECT_EQ(move(r.a, 100), std::nullopt);  // still over B
    EXPECT_EQ(move(r.a, 66), std::nullopt);   // the gap
    EXPECT_EQ(move(r.a, 90), std::nullopt);   // back onto the last target
    EXPECT_EQ(move(r.a, 150), r.c.id);
    EXPECT_EQ(move(r.a, 90), r.b.id);  // B counts again after another row
    EXPECT_EQ(drag.ghostTranslation, (ui::Size{0, 60}));

    drag.ended(r.a, {0, 70});
    EXPECT_FALSE(drag.ghostIsVisible);
    EXPECT_EQ(drag.draggedTaskID, r.a.id);  // still dimmed while the ghost fades
    EXPECT_EQ(drag.lastDragTargetID, std::nullopt);
    // Another row's drag is ignored until the cleanup.
    EXPECT_EQ(move(r.c, 20), std::nullopt);
    EXPECT_EQ(drag.draggedTaskID, r.a.id);
    world.advance(0.089);
    EXPECT_EQ(drag.draggedTaskID, r.a.id);
    world.advance(0.002);
    EXPECT_EQ(drag.draggedTaskID, std::nullopt);
    EXPECT_EQ(drag.ghostTask, std::nullopt);
    EXPECT_EQ(drag.ghostTranslation, (ui::Size{}));
    move(r.c, 150);
    EXPECT_EQ(drag.draggedTaskID, r.c.id);
    EXPECT_GT(changes, 0);
}

TEST_F(DailyTaskDragTest, ARowWithoutAFrameCannotStartAndTheSameRowContinuesWhileEnding) {
    DailyTask unknown{.title = "D"};
    EXPECT_EQ(drag.changed(unknown, r.frames, {0, 90}, {0, 10}), std::nullopt);
    EXPECT_EQ(drag.draggedTaskID, std::nullopt);

    move(r.a, 30);
    drag.ended(r.a, {});
    // A new drag of the same row during the ending state continues, ghost hidden, and may move.
    EXPECT_EQ(move(r.a, 90), r.b.id);
    EXPECT_FALSE(drag.ghostIsVisible);
    world.advance(0.1);
    EXPECT_EQ(drag.draggedTaskID, std::nullopt);
}

TEST_F(DailyTaskDragTest, TheDisappearingPageResetsAtOnceSoNoRowStaysDimmed) {
    move(r.a, 30);
    drag.reset();  // the page went during the drag
    EXPECT_EQ(drag.draggedTaskID, std::nullopt);
    EXPECT_FALSE(drag.ghostIsVisible);
    move(r.b, 100);  // another row starts at once
    EXPECT_EQ(drag.draggedTaskID, r.b.id);
    drag.ended(r.b, {});
    drag.reset();  // gone while ending: the pending cleanup is dropped with the state
    EXPECT_FALSE(drag.isCleanupPending());
    EXPECT_EQ(drag.draggedTaskID, std::nullopt);
    world.advance(1);
    move(r.c, 150);
    EXPECT_EQ(drag.draggedTaskID, r.c.id);
}

TEST(DailyTaskDraftTest, CanAddChipsAndStepper) {
    TestWorld world;
    const Date sunday = day(2026, 3, 8, 12);
    auto draft = DailyTaskDraft::forNewTask(sunday, utc);
    EXPECT_EQ(draft.weekdays, std::set<Weekday>{Weekday::sun});
    EXPECT_EQ(draft.recurrence, DailyTaskRecurrence::once);
    EXPECT_FALSE(draft.canAdd());
    draft.title = " \n\t ";
    EXPECT_FALSE(draft.canAdd());
    draft.title = " Stretch ";
    EXPECT_TRUE(draft.canAdd());

    draft.weekdays.clear();
    draft.choose(DailyTaskRecurrence::weekly, sunday, utc);
    EXPECT_EQ(draft.weekdays, std::set<Weekday>{Weekday::sun});  // refilled with the day's weekday
    draft.toggle(Weekday::sun);
    EXPECT_EQ(draft.weekdays, std::set<Weekday>{Weekday::sun});  // the last day stays
    draft.toggle(Weekday::mon);
    draft.toggle(Weekday::sun);
    EXPECT_EQ(draft.weekdays, std::set<Weekday>{Weekday::mon});
    draft.choose(DailyTaskRecurrence::daily, sunday, utc);
    EXPECT_EQ(draft.weekdays, std::set<Weekday>{Weekday::mon});  // kept for a switch back
    EXPECT_EQ(draft.explanation(), "Appears every day from this date onward.");

    DailyTask stored{.title = "Gym", .targetCount = 120, .recurrence = DailyTaskRecurrence::weekly};
    auto edit = DailyTaskDraft::of(stored);
    EXPECT_FALSE(edit.canAdd());  // weekly without days
    EXPECT_FALSE(edit.canIncrease());
    edit.decrease();
    EXPECT_EQ(edit.targetCount, 119);

    struct Step {
        std::int64_t count;
        bool down, up;
        const char *unit, *detail;
    } steps[] = {{1, false, true, "time", "One click completes the task"},
                 {2, true, true, "times", "Tap the circle 2 times"},
                 {99, true, false, "times", "Tap the circle 99 times"}};
    for (const auto& s : steps) {
        DailyTaskDraft d;
        d.targetCount = s.count;
        EXPECT_EQ(d.canDecrease(), s.down);
        EXPECT_EQ(d.canIncrease(), s.up);
        EXPECT_EQ(d.unit(), s.unit);
        EXPECT_EQ(d.targetDetail(), s.detail);
    }
    DailyTaskDraft top;
    top.targetCount = 99;
    top.increase();
    EXPECT_EQ(top.targetCount, 99);

    EXPECT_EQ(dailyTaskEditorSubtitle(std::nullopt, "Mar 8, 2026"), "It starts on Mar 8, 2026.");
    EXPECT_EQ(dailyTaskEditorSubtitle(DailyTask{}, "Mar 8, 2026"), "Update this task for Mar 8, 2026.");
    EXPECT_EQ(dailyTaskEditorSubtitle(DailyTask{.recurrence = DailyTaskRecurrence::daily}, "x"), "Updates this recurring task on every date.");
}
