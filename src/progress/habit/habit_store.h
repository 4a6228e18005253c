#pragma once

#include "platform/date.h"
#include "platform/signal.h"

#include <cstdint>
#include <map>
#include <string>

namespace morvane {

// How many focus sessions the user completed on each day, kept in the standard preferences. The session
// engine is its only writer: from its creation the store counts every focus session the engine reports
// (`TimerService::events().focusCompleted`), so the application makes it at launch. Main thread only.
class HabitStore final : public ObservableObject {
public:
    static constexpr const char* sessionCountsKey = "vx_habit_sessionCounts";  // JSON: day key to count
    static constexpr const char* dailyGoalKey = "vx_habit_dailyGoal";          // integer
    static constexpr std::int64_t maximumDailyGoal = 24;                        // the most the page offers
    // The most focus sessions a day holds, each a minute at least, the shortest focus the settings keep (a
    // day's stored count is read within 0 to this, and counting stops there).
    static constexpr std::int64_t mostSessionsADay = 1440;

    static HabitStore& shared();
    // Loads the stored counts; counts that do not decode leave the map empty.
    HabitStore();

    // The sessions that make a day complete: the stored goal when it is above 0, else 4.
    Published<std::int64_t> dailyGoal{this, 4};
    // Day key ("yyyy-MM-dd" in the current time zone) to the number of sessions completed that day.
    // Every write of either property after loading stores both.
    Published<std::map<std::string, std::int64_t>> sessionCounts{this};

    // Adds one session to the day of `on` (a count at mostSessionsADay stays there).
    void recordFocusSession(Date on);
    // The sessions recorded on the day of `on`; 0 for a day without any.
    std::int64_t count(Date on) const;
    // Whether the day of `on` reached the goal; never with a goal below 1.
    bool isComplete(Date on) const;
    // The day key of a date.
    static std::string key(Date date);

private:
    void save(std::int64_t goal, const std::map<std::string, std::int64_t>& counts);

    bool isLoading_ = false;
    bool storedCountsUnreadable_ = false;
    Subscription goalSaving_, countsSaving_, counting_;
};

}  // namespace morvane
