/*
 * Checks how a block of time is cut into alternating focus and break phases, with a long break
 * after a set number of focus phases. Exact plans are compared for ordinary lengths, and a shared
 * tiling check holds the plans to one unbroken run from 0 to the total. Extreme lengths and the
 * overload that takes settings come last.
 */
#include "model/schedule_pomodoro_plan.h"

#include <gtest/gtest.h>

#include <limits>

using namespace morvane;

namespace {

using P = SchedulePomodoroPhase;
constexpr auto F = SessionType::focus;
constexpr auto S = SessionType::shortBreak;
constexpr auto L = SessionType::longBreak;

// The promises the session engine relies on, whatever the lengths.
void expectTiling(const std::vector<P>& phases, std::int64_t total) {
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front().start, 0);
    EXPECT_EQ(phases.back().end, total);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        EXPECT_LT(phases[i].start, phases[i].end);
        // Focus sits at even indexes and breaks at odd ones, so two breaks never follow each
        // other.
        EXPECT_EQ(phases[i].type == F, i % 2 == 0);
        if (i > 0) {
            EXPECT_EQ(phases[i].start, phases[i - 1].end);
        }
    }
}

}  // namespace

TEST(SchedulePomodoroPlanTest, CutsBlocksIntoPhases) {
    struct Case {
        std::int64_t total;
        std::vector<P> phases;
    };
    // At 7200, four focus phases and three short breaks use 4 * 1500 + 3 * 300 = 6900, so the long
    // break of 900 is cut to the 300 left.
    const Case cases[] = {
        {0, {}},
        {-5, {}},
        {1, {{F, 0, 1}}},
        {3600, {{F, 0, 1500}, {S, 1500, 1800}, {F, 1800, 3300}, {S, 3300, 3600}}},
        {5400, {{F, 0, 1500}, {S, 1500, 1800}, {F, 1800, 3300}, {S, 3300, 3600}, {F, 3600, 5100}, {S, 5100, 5400}}},
        {6000, {{F, 0, 1500}, {S, 1500, 1800}, {F, 1800, 3300}, {S, 3300, 3600}, {F, 3600, 5100}, {S, 5100, 5400},
                {F, 5400, 6000}}},
        {7200, {{F, 0, 1500}, {S, 1500, 1800}, {F, 1800, 3300}, {S, 3300, 3600}, {F, 3600, 5100}, {S, 5100, 5400},
                {F, 5400, 6900}, {L, 6900, 7200}}},
    };
    for (auto& c : cases) {
        auto phases = SchedulePomodoroPlan::phases(c.total, 1500, 300, 900, 4);
        EXPECT_EQ(phases, c.phases) << c.total;
        // A total of zero or less gives an empty plan, which the tiling check refuses.
        if (c.total > 0) expectTiling(phases, c.total);
    }
}

TEST(SchedulePomodoroPlanTest, OddLengthsAndIntervals) {
    // Intervals below 1 act like 1: each break is long, here 1500 to 2400 and then 3900 to 4000.
    for (std::int64_t every : {1, 0, -3}) {
        auto phases = SchedulePomodoroPlan::phases(4000, 1500, 300, 900, every);
        for (auto& p : phases) EXPECT_NE(p.type, S) << every;
        expectTiling(phases, 4000);
    }
    // Lengths of zero or less count as 1, so a total of 10 gives ten phases.
    auto tiny = SchedulePomodoroPlan::phases(10, 0, -1, 0, 4);
    EXPECT_EQ(tiny.size(), 10u);
    expectTiling(tiny, 10);
    EXPECT_EQ(tiny[7].type, L);  // the fourth break

    const auto big = std::numeric_limits<std::int64_t>::max();
    auto huge = SchedulePomodoroPlan::phases(big, big, big, big, big);
    EXPECT_EQ(huge, (std::vector<P>{{F, 0, big}}));
    // One unit is left after the focus phase; adding the full break length to its start would
    // overflow.
    auto afterFocus = SchedulePomodoroPlan::phases(big, big - 1, big, big, 4);
    EXPECT_EQ(afterFocus, (std::vector<P>{{F, 0, big - 1}, {S, big - 1, big}}));
}

TEST(SchedulePomodoroPlanTest, FromTheSettings) {
    PomodoroSettings settings;
    EXPECT_EQ(SchedulePomodoroPlan::phases(3600, settings), SchedulePomodoroPlan::phases(3600, 1500, 300, 900, 4));
    settings.sessionsBeforeLongBreak = 0;
    settings.focusDuration = std::numeric_limits<std::int64_t>::max();
    settings.shortBreakDuration = -10;
    auto phases = SchedulePomodoroPlan::phases(86400, settings);
    EXPECT_EQ(phases, (std::vector<P>{{F, 0, 86400}}));
    // Focus is raised to 1, and the interval of 0 still makes the first break long, cut from 900
    // to 4.
    settings.focusDuration = 0;
    phases = SchedulePomodoroPlan::phases(5, settings);
    EXPECT_EQ(phases, (std::vector<P>{{F, 0, 1}, {L, 1, 5}}));
}
