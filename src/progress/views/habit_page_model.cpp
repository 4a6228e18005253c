/*
 * Works out the habit page's figures from the store's session counts, each looked up by its day
 * key. One shared test decides whether a day is complete, so the year's total and the streak agree
 * on it. Nothing is cached: a call reads the goal as it stands, so changing the goal also changes
 * which past days count.
 */
#include "progress/views/habit_page_model.h"

#include "progress/habit/habit_store.h"

#include <algorithm>
#include <cstdio>

namespace morvane {

// Only the lower bound is applied: 1 stays 1, while a goal of 30 becomes 29.
std::int64_t HabitGoal::decreased(std::int64_t goal) { return std::max(minimum, goal - 1); }

std::int64_t HabitGoal::increased(std::int64_t goal) { return std::min(maximum, goal + 1); }

double habitLevel(std::int64_t count, std::int64_t goal) {
    if (goal < 1) return 0;
    // Both sides are cast first, since whole-number division would make 3 of 4 sessions 0 instead
    // of 0.75.
    return std::min(1.0, static_cast<double>(count) / static_cast<double>(goal));
}

HabitShade habitShade(double level) {
    if (level >= 1) return HabitShade::full;
    return level > 0 ? HabitShade::partial : HabitShade::empty;
}

double habitPartialOpacity(double level) { return 0.3 + 0.35 * level; }

std::string habitTooltip(std::int64_t count, std::int64_t goal) {
    return std::to_string(count) + "/" + std::to_string(goal) + " sessions";
}

std::string habitDayKey(int year, int month, int day) {
    char key[32];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d", year, month, day);
    return key;
}

std::int64_t habitCount(const HabitStore& store, const std::string& dayKey) {
    const auto& counts = store.sessionCounts.get();
    auto it = counts.find(dayKey);
    // A day without an entry counts as 0, and find leaves the map unchanged where operator[] would
    // add the key.
    return it == counts.end() ? 0 : it->second;
}

namespace {

bool habitKeyIsComplete(const HabitStore& store, const std::string& dayKey) {
    const std::int64_t goal = store.dailyGoal.get();
    // Without the goal >= 1 test a goal of 0 would make every day complete, and the streak's walk
    // back would find no day to stop at.
    return goal >= 1 && habitCount(store, dayKey) >= goal;
}

bool habitIsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int habitGregorianDaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && habitIsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

int habitCompletedDays(const HabitStore& store, int year, const Calendar& calendar) {
    int completed = 0;
    for (int month = 1; month <= 12; ++month) {
        const int days = calendar.daysInMonth(year, month);
        for (int day = 1; day <= days; ++day)
            if (habitKeyIsComplete(store, habitDayKey(year, month, day))) ++completed;
    }
    return completed;
}

int habitCurrentStreak(const HabitStore& store, Date today, const Calendar& calendar) {
    // The day keys are Gregorian dates: stepping back one day is plain date arithmetic.
    const DateComponents c = calendar.components(today);
    int year = c.year, month = c.month, day = c.day;
    int streak = 0;
    while (habitKeyIsComplete(store, habitDayKey(year, month, day))) {
        ++streak;
        // Stepping back from 1 March 2026 brings the day to 0, the month to 2 and the day to 28.
        // From 1 January the month must become 12 before the lookup, which accepts only 1 to 12.
        if (--day == 0) {
            if (--month == 0) {
                month = 12;
                --year;
            }
            day = habitGregorianDaysInMonth(year, month);
        }
    }
    return streak;
}

}  // namespace morvane
