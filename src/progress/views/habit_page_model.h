#pragma once
// The decisions of the Habit page as plain functions: the days of each month, how far a day reached the
// goal and how it is lit, the year's completed days, the streak and the goal's stepper.

#include "platform/calendar.h"
#include "platform/date.h"

#include <cstdint>
#include <string>

namespace morvane {

class HabitStore;

struct HabitText {
    static constexpr const char* title = "Habit";
    static constexpr const char* subtitle = "Your focus streak across the year";
    static constexpr const char* dailyGoal = "DAILY GOAL";
    static constexpr const char* completedDays = "Completed days";
    static constexpr const char* today = "Today";
    static constexpr const char* dayStreak = "Day streak";
    static constexpr const char* previousYear = "Previous year";
    static constexpr const char* nextYear = "Next year";
    static constexpr const char* caption = "Lit days hit your daily goal.";
};

struct HabitGoal {
    static constexpr std::int64_t minimum = 1, maximum = 24;
    static bool canDecrease(std::int64_t goal) { return goal > minimum; }
    static bool canIncrease(std::int64_t goal) { return goal < maximum; }
    static std::int64_t decreased(std::int64_t goal);
    static std::int64_t increased(std::int64_t goal);
    static std::string unit(std::int64_t goal) { return goal == 1 ? "session" : "sessions"; }
};

// 0 below a goal of 1, else count / goal capped at 1.
double habitLevel(std::int64_t count, std::int64_t goal);
// How a square of that level is drawn: full (the goal reached, with a glow), partial (the deep violet at
// 0.3 + 0.35 × level) or empty (faint white).
enum class HabitShade { empty, partial, full };
HabitShade habitShade(double level);
double habitPartialOpacity(double level);
// "3/4 sessions", the count as recorded (6/4 past the goal).
std::string habitTooltip(std::int64_t count, std::int64_t goal);
// The store's day key of a Gregorian date: "2026-03-02". The page walks days by their keys rather than by
// dates, so that a year of squares and a streak of years cost no calendar arithmetic per day.
std::string habitDayKey(int year, int month, int day);
// The store's count of the day with that key.
std::int64_t habitCount(const HabitStore& store, const std::string& dayKey);
// Days of `year` that reached the goal.
int habitCompletedDays(const HabitStore& store, int year, const Calendar& calendar);
// Complete days in a row ending today; 0 while today is not complete.
int habitCurrentStreak(const HabitStore& store, Date today, const Calendar& calendar);

}  // namespace morvane
