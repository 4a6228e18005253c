#include "progress/views/habit_page_model.h"

#include "progress/habit/habit_store.h"

#include <algorithm>

namespace morvane {

std::int64_t HabitGoal::decreased(std::int64_t goal) { return std::max(minimum, goal - 1); }

std::int64_t HabitGoal::increased(std::int64_t goal) { return std::min(maximum, goal + 1); }

std::vector<Date> habitDays(int year, int month, const Calendar& calendar) {
    std::vector<Date> days;
    if (month < 1 || month > 12) return days;
    const int count = calendar.daysInMonth(year, month);
    days.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int day = 1; day <= count; ++day) days.push_back(calendar.date(year, month, day));
    return days;
}

double habitLevel(std::int64_t count, std::int64_t goal) {
    if (goal < 1) return 0;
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

int habitCompletedDays(const HabitStore& store, int year, const Calendar& calendar) {
    int completed = 0;
    for (int month = 1; month <= 12; ++month)
        for (Date day : habitDays(year, month, calendar))
            if (store.isComplete(day)) ++completed;
    return completed;
}

int habitCurrentStreak(const HabitStore& store, Date today, const Calendar& calendar) {
    if (!store.isComplete(today)) return 0;
    int streak = 1;
    // Noon keeps each step inside its day across daylight-saving changes.
    Date day = calendar.settingHourMinute(calendar.startOfDay(today), 12, 0);
    for (;;) {
        day = calendar.addingDays(day, -1);
        if (!store.isComplete(day)) return streak;
        ++streak;
    }
}

}  // namespace morvane
