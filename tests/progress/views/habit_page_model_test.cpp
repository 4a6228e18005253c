// The Habit page's decisions: month lengths, levels and shades, completed days and the streak.

#include "progress/views/habit_page_model.h"

#include "fakes/test_world.h"
#include "progress/habit/habit_store.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

// 1900 is divisible by 100 but not by 400, so its February has 28 days, while 2000 and 2024 are
// leap years. With a goal of 1, each stored day that exists counts as completed.
TEST(HabitDaysTest, MonthsCountTheirDaysAndLeapFebruariesHave29) {
    TestWorld world;
    auto& store = HabitStore::shared();
    store.dailyGoal = 1;
    std::map<std::string, std::int64_t> counts;
    for (int year : {1900, 2000, 2024, 2026})
        for (int day = 1; day <= 31; ++day) counts[habitDayKey(year, 2, day)] = 1;  // 30 and 31 are not days
    counts[habitDayKey(2026, 4, 31)] = 1;
    counts[habitDayKey(2026, 12, 31)] = 1;
    // The map is assigned directly because recordFocusSession takes a Date, which could not
    // produce keys for days such as 31 April.
    store.sessionCounts = counts;
    const Calendar calendar = Calendar::current();
    EXPECT_EQ(habitCompletedDays(store, 2024, calendar), 29);
    EXPECT_EQ(habitCompletedDays(store, 2000, calendar), 29);
    EXPECT_EQ(habitCompletedDays(store, 1900, calendar), 28);
    EXPECT_EQ(habitCompletedDays(store, 2026, calendar), 28 + 1);  // no 31 April
    EXPECT_EQ(habitDayKey(2026, 3, 2), "2026-03-02");
    // The page builds its key from numbers and the store from a Date. Both must give the same
    // text, or the page would look up days the store never wrote.
    EXPECT_EQ(habitDayKey(2026, 3, 2), HabitStore::key(world.loop().now()));
}

// The level is count divided by goal, capped at 1, and a goal of 0 gives level 0 instead of a
// division by zero. The tooltip keeps the uncapped count, as in 6/4.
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
    // A goal above 24 steps down by one and is not pulled to the limit at once.
    EXPECT_EQ(HabitGoal::decreased(30), 29);
    EXPECT_EQ(HabitGoal::increased(24), 24);
    EXPECT_EQ(HabitGoal::decreased(1), 1);
}

// The base class is constructed before these members, so its world already exists when they read
// the store and the clock. The value of today is taken once and does not follow a later advance of
// the clock.
class HabitStreakTest : public WorldTest {
protected:
    HabitStore& store = HabitStore::shared();
    Calendar calendar = Calendar::current();
    Date today = world.loop().now();  // Monday 2026-03-02
    // Calls for the same day add up: two calls of record(0, 1) give today two sessions.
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
    // Today and the three days before it make 4.
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 4);
    record(5, 2);  // after a gap: not part of the run
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 4);
    // Completion is judged against the current goal when the streak is read. Today has 2 sessions
    // of 3, which alone is enough to end the streak.
    store.dailyGoal = 3;  // raising the goal makes the complete days partial
    EXPECT_EQ(habitCurrentStreak(store, today, calendar), 0);
}

TEST_F(HabitStreakTest, TheStreakWalksBackOverLeapDaysAndYearEnds) {
    store.dailyGoal = 1;
    // Every day from 2023-12-21 to 2024-03-01: 72 days over a leap day and a year end.
    const Date march1 = calendar.date(2024, 3, 1, 12);
    // 11 days of December, 31 of January, 29 of February and 1 of March make 72.
    for (int back = 0; back < 72; ++back) store.recordFocusSession(calendar.addingDays(march1, -back));
    EXPECT_EQ(habitCurrentStreak(store, march1, calendar), 72);
    // Counting starts at the date passed in, so the later recorded days are left out: 1 January
    // plus 11 December days make 12.
    EXPECT_EQ(habitCurrentStreak(store, calendar.date(2024, 1, 1, 12), calendar), 12);
}

TEST_F(HabitStreakTest, CompletedDaysCountTheSelectedYearOnly) {
    store.dailyGoal = 1;
    record(0, 1);
    record(1, 1);
    // Two sessions on one day still count as one completed day.
    record(62, 2);  // 2025-12-30
    EXPECT_EQ(habitCompletedDays(store, 2026, calendar), 2);
    EXPECT_EQ(habitCompletedDays(store, 2025, calendar), 1);
    EXPECT_EQ(habitCompletedDays(store, 2027, calendar), 0);  // a future year
}
