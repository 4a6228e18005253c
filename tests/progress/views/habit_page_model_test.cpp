// The Habit page's decisions: month lengths, levels and shades, completed days and the streak.

#include "progress/views/habit_page_model.h"

#include "fakes/test_world.h"
#include "progress/habit/habit_store.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

TEST(HabitDaysTest, MonthsHaveTheirDaysDayOneFirst) {
    TestWorld world;
    const Calendar calendar = Calendar::current();
    struct Case {
        int year, month;
        std::size_t days;
    } cases[] = {{2026, 2, 28}, {2024, 2, 29}, {2000, 2, 29}, {1900, 2, 28}, {2026, 4, 30}, {2026, 12, 31}, {2026, 13, 0}};
    for (const auto& c : cases) {
        auto days = habitDays(c.year, c.month, calendar);
        ASSERT_EQ(days.size(), c.days) << c.year << "-" << c.month;
        if (c.days) {
            EXPECT_EQ(calendar.dayKey(days.front()), (std::to_string(c.year) + "-" + (c.month < 10 ? "0" : "") + std::to_string(c.month) + "-01"));
            EXPECT_EQ(calendar.components(days.back()).day, static_cast<int>(c.days));
        }
    }
}

TEST(HabitLevelTest, LevelsShadesTooltipsAndTheGoalStepper) {
    struct Case {
        std::int64_t count, goal;
        double level;
        HabitShade shade;
    } cases[] = {{0, 4, 0, HabitShade::empty},    {2, 4, 0.5, HabitShade::partial}, {4, 4, 1, HabitShade::full},
                 {6, 4, 1, HabitShade::full},     {3, 0, 0, HabitShade::empty},     {1, 3, 1.0 / 3, HabitShade::partial}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(habitLevel(c.count, c.goal), c.level);
        EXPECT_EQ(habitShade(habitLevel(c.count, c.goal)), c.shade);
    }
    EXPECT_DOUBLE_EQ(habitPartialOpacity(0.5), 0.475);
    EXPECT_EQ(habitTooltip(6, 4), "6/4 sessions");
    EXPECT_EQ(habitTooltip(1, 1), "1/1 sessions");
    EXPECT_EQ(HabitGoal::unit(1), "session");
    EXPECT_EQ(HabitGoal::unit(2), "sessions");
    EXPECT_FALSE(HabitGoal::canDecrease(1));
    EXPECT_FALSE(HabitGoal::canIncrease(24));
    EXPECT_FALSE(HabitGoal::canIncrease(30));  // from elsewhere: shown, plus disabled
    EXPECT_EQ(HabitGoal::decreased(30), 29);
    EXPECT_EQ(HabitGoal::increased(24), 24);
    EXPECT_EQ(HabitGoal::decreased(1), 1);
}

class HabitStreakTest : public WorldTest {
protected:
    HabitStore& store = HabitStore::shared();
    Calendar calendar = Calendar::current();
    Date today = world.loop().now();  // Monday 2026-03-02
    void record(int daysBack, int sessions) {
        for (int i = 0; i < sessions; ++i) store.recordFocusSession(calendar.addingDays(today, -daysBack));
    }
};

TEST_F(HabitStreakTest, ZeroWhileTodayIsIncompleteElseTheCompleteRunToToday) {
    store.dailyGoal = 2;
    record(1, 2);
    record(2, 3);
    record(3, 2);
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 0);  // yesterday and before do not count yet
    record(0, 1);
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 0);
    record(0, 1);
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 4);
    record(5, 2);  // after a gap: not part of the run
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 4);
    store.dailyGoal = 3;  // raising the goal makes the complete days partial
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 0);
}

TEST_F(HabitStreakTest, CompletedDaysCountTheSelectedYearOnly) {
    store.dailyGoal = 1;
    record(0, 1);
    record(1, 1);
    record(62, 2);  // 2025-12-30
    EXPECT_EQ(habitCompletedDays(store, 2026, calendar), 2);
    EXPECT_EQ(habitCompletedDays(store, 2025, calendar), 1);
    EXPECT_EQ(habitCompletedDays(store, 2027, calendar), 0);  // a future year
}
