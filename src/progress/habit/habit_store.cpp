#include "progress/habit/habit_store.h"

#include "model/stored_value.h"
#include "platform/calendar.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "session/timer_service.h"

#include <algorithm>
#include <limits>

namespace morvane {

HabitStore& HabitStore::shared() { return SharedInstances::get<HabitStore>(); }

namespace {

const Logger& habitLog() {
    static const Logger log("com.morvane.app", "Habit");
    return log;
}

// The stored counts, day by day: a day whose count is no whole number from 0 up is left out and counted, the
// others are kept. None when the value is not a JSON object at all.
std::optional<std::map<std::string, std::int64_t>> decodeCounts(const Bytes& data, std::size_t& unreadable) {
    auto json = parseJson(data);
    if (!json || !json->is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> out;
    for (auto& [day, count] : json->items()) {
        std::int64_t n = 0;
        if (count.is_number_integer() && decodeValue(count, n) && n >= 0) out[day] = n;
        else ++unreadable;
    }
    return out;
}

}  // namespace

HabitStore::HabitStore() {
    goalSaving_ = dailyGoal.onChange([this](const std::int64_t& goal) {
        if (!isLoading_) save(goal, sessionCounts.get());
    });
    countsSaving_ = sessionCounts.onChange([this](const std::map<std::string, std::int64_t>& counts) {
        if (!isLoading_) save(dailyGoal.get(), counts);
    });
    isLoading_ = true;
    auto& prefs = Preferences::standard();
    if (auto goal = prefs.integer(dailyGoalKey); goal && *goal > 0) {
        // The page offers 1 to 24 sessions; a larger goal (2^63, say) is taken as the largest it offers.
        if (*goal > maximumDailyGoal) keepOutOfRangeValue(prefs, dailyGoalKey, "the goal is " + std::to_string(maximumDailyGoal));
        dailyGoal = std::min(*goal, maximumDailyGoal);
    }
    if (prefs.contains(sessionCountsKey)) {
        // Damaged days cost only themselves; the stored value is kept aside whole before the first save.
        std::optional<std::map<std::string, std::int64_t>> counts;
        std::size_t unreadable = 0;
        if (auto data = prefs.data(sessionCountsKey)) counts = decodeCounts(*data, unreadable);
        if (counts) sessionCounts = std::move(*counts);
        if (!counts || unreadable) {
            storedCountsUnreadable_ = true;
            habitLog().error(counts ? std::to_string(unreadable) + " of the stored days of focus sessions could not be read and are left out; "
                                          "the stored counts are kept aside at the next save"
                                    : "the stored focus session counts could not be read; they are kept aside at the next save");
        }
    }
    isLoading_ = false;
    counting_ = TimerService::events().focusCompleted.subscribe([this](Date at) { recordFocusSession(at); });
}

std::int64_t HabitStore::count(Date on) const {
    auto it = sessionCounts.get().find(key(on));
    return it == sessionCounts.get().end() ? 0 : it->second;
}

std::string HabitStore::key(Date date) { return Calendar::current().dayKey(date); }

void HabitStore::recordFocusSession(Date on) {
    sessionCounts.mutate([&](auto& counts) {
        auto& count = counts[key(on)];
        if (count < std::numeric_limits<std::int64_t>::max()) ++count;
    });
}

bool HabitStore::isComplete(Date on) const { return dailyGoal.get() >= 1 && count(on) >= dailyGoal.get(); }

void HabitStore::save(std::int64_t goal, const std::map<std::string, std::int64_t>& counts) {
    auto& prefs = Preferences::standard();
    prefs.set(dailyGoalKey, goal);
    // A history this version cannot read is kept aside rather than overwritten by the new counts.
    if (storedCountsUnreadable_) {
        keepUnreadableCopy(prefs, sessionCountsKey);
        storedCountsUnreadable_ = false;
    }
    Json json = Json::object();
    for (auto& [day, count] : counts) json[day] = count;
    prefs.set(sessionCountsKey, dumpJsonBytes(json));
}

}  // namespace morvane
