// The Deadline page's arithmetic and texts, with stored numbers that cannot be trusted.

#include "progress/views/deadline_page_model.h"

#include <gtest/gtest.h>

#include <limits>

using namespace morvane;

// A full cycle of four blocks takes 4 × 25 + 3 × 5 + 15 = 130 minutes. 960 minutes hold seven
// cycles, which is 28 blocks in 910 minutes. The last 50 minutes add one block, since only 20
// remain after its break.
TEST(DeadlineFullPomodorosTest, BlocksThatFitWithTheirBreaks) {
    const PomodoroSettings standard;  // 25, 5, 15, every 4
    struct Case {
        std::int64_t minutes, blocks;
    } cases[] = {{24, 0}, {25, 1}, {55, 2}, {120, 4}, {155, 5}, {960, 29}, {0, 0}, {-30, 0}};
    for (const auto& c : cases) EXPECT_EQ(deadlineFullPomodoros(standard, c.minutes), c.blocks) << c.minutes;

    // A long break follows each block here. From 22 minutes the first block leaves 12, the break
    // is skipped and a second block fits. From 30 minutes the break does fit, leaving 5. More
    // minutes can therefore give fewer blocks.
    PomodoroSettings short10{.focusDuration = 10, .shortBreakDuration = 5, .longBreakDuration = 15, .sessionsBeforeLongBreak = 1};
    EXPECT_EQ(deadlineFullPomodoros(short10, 22), 2);  // the 15-minute break does not fit and is not counted
    EXPECT_EQ(deadlineFullPomodoros(short10, 30), 1);

    // A focus length of 0 counts as one minute, so each block uses up time and the count stays
    // finite.
    PomodoroSettings zero{.focusDuration = 0, .shortBreakDuration = 0, .longBreakDuration = 0, .sessionsBeforeLongBreak = 0};
    EXPECT_EQ(deadlineFullPomodoros(zero, 10), 10);  // blocks of one minute, no breaks
}

TEST(DeadlineFullPomodorosTest, HugeStoredValuesNeitherHangNorOverflow) {
    const PomodoroSettings standard;
    // An edited 10^12 minutes a day is read as the stepper's 960.
    EXPECT_EQ(deadlineFullPomodoros(standard, 1'000'000'000'000), 29);
    // The huge short break never fits and is skipped, and the negative long break gives no time
    // back, so 960 one-minute blocks remain.
    PomodoroSettings extreme{.focusDuration = 1, .shortBreakDuration = std::numeric_limits<std::int64_t>::max(),
                             .longBreakDuration = std::numeric_limits<std::int64_t>::min(), .sessionsBeforeLongBreak = 3};
    EXPECT_EQ(deadlineFullPomodoros(extreme, 960), 960);
    PomodoroSettings longFocus{.focusDuration = std::numeric_limits<std::int64_t>::max()};
    EXPECT_EQ(deadlineFullPomodoros(longFocus, 960), 0);

    const Date now(800'000'000);
    // Results too large for the integer type stop at its maximum, because converting an
    // out-of-range double to an integer is undefined in C++. The same holds for NaN, which reads
    // as 0 seconds.
    EXPECT_EQ(deadlineEstimatedSessions(standard, 1'000'000'000'000, Date(1e300), now), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(deadlineRemainingSeconds(Date(1e300), now), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(deadlineRemainingSeconds(Date(-1e300), now), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(deadlineRemainingSeconds(Date(std::numeric_limits<double>::quiet_NaN()), now), 0);
    EXPECT_EQ(DeadlineUnits::of(std::numeric_limits<std::int64_t>::max()).seconds, 7);
}

TEST(DeadlineArithmeticTest, EstimateRemainingAndProgress) {
    const PomodoroSettings standard;
    const Date now(800'000'000);
    // Four blocks a day over 2.6 days make 10.4, cut to 10. The part of a day counts: whole days
    // alone would give 8.
    EXPECT_EQ(deadlineEstimatedSessions(standard, 120, now + 2.6 * 86400, now), 10);
    EXPECT_EQ(deadlineEstimatedSessions(standard, 120, now - 60, now), 0);  // passed
    EXPECT_EQ(deadlineEstimatedSessions(standard, 0, now + 86400 * 9, now), 0);
    EXPECT_EQ(deadlineEstimateText(standard, 120, now - 60, now), "4 Pomodoros/day \u00B7 about 0 before the deadline, breaks included.");
    EXPECT_EQ(deadlineEstimateText(standard, 0, now, now),
              "Set this if you want to estimate how many full Pomodoro cycles fit before the deadline.");

    // The seconds are a distance without a sign, cut to whole seconds, so callers need
    // deadlinePassed to tell which side of the deadline they are on.
    EXPECT_EQ(deadlineRemainingSeconds(now + 1.9, now), 1);
    EXPECT_EQ(deadlineRemainingSeconds(now - 1.9, now), 1);
    EXPECT_FALSE(deadlinePassed(now + 0.5, now));
    EXPECT_TRUE(deadlinePassed(now - 0.5, now));

    const Date start = now - 100;
    EXPECT_DOUBLE_EQ(deadlineProgress(start, start + 400, start - 50), 0);
    EXPECT_DOUBLE_EQ(deadlineProgress(start, start + 400, now), 0.25);
    EXPECT_DOUBLE_EQ(deadlineProgress(start, start + 400, start + 500), 1);
    // Without a positive span there is nothing to divide by, so progress is full.
    EXPECT_DOUBLE_EQ(deadlineProgress(start, start - 10, start + 1), 1);  // a deadline before the start
    EXPECT_EQ(deadlinePercentText(0.379), "37%");
}

TEST(DeadlineTextTest, UnitsAndMinutes) {
    const auto u = DeadlineUnits::of(3 * 86400 + 4 * 3600 + 5 * 60 + 6);
    EXPECT_EQ(deadlineUnitText(u.days, 1), "3");
    EXPECT_EQ(deadlineUnitText(u.hours, 2), "04");
    EXPECT_EQ(deadlineUnitText(u.minutes, 2), "05");
    EXPECT_EQ(deadlineUnitText(u.seconds, 2), "06");
    // The second argument is a minimum width: shorter numbers get leading zeros, longer ones keep
    // all their digits.
    EXPECT_EQ(deadlineUnitText(DeadlineUnits::of(120 * 86400).days, 1), "120");
    EXPECT_EQ(deadlineUnitText(12, 1), "12");

    struct Case {
        std::int64_t minutes;
        const char* text;
        bool down, up;
    } cases[] = {{0, "Off", false, true},        {15, "15m/day", true, true}, {45, "45m/day", true, true},
                 {60, "1h/day", true, true},     {90, "1h 30m/day", true, true}, {135, "2h 15m/day", true, true},
                 {960, "16h/day", true, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(DeadlineMinutes::text(c.minutes), c.text);
        EXPECT_EQ(DeadlineMinutes::canDecrease(c.minutes), c.down);
        EXPECT_EQ(DeadlineMinutes::canIncrease(c.minutes), c.up);
    }
    // Values close to a bound land on it, so a stored number between the usual steps cannot leave
    // the range 0 to 960.
    EXPECT_EQ(DeadlineMinutes::decreased(10), 0);
    EXPECT_EQ(DeadlineMinutes::increased(950), 960);
}
