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

// The stored counts, day by day: a day whose count is no number is left out and counted, the others are
// kept, a count beyond what a day holds (below 0, above HabitStore::mostSessionsADay) as the nearest end and
// counted in `moved`. None when the value is not a JSON object at all.
std::optional<std::map<std::string, std::int64_t>> decodeCounts(const Bytes& data, std::size_t& unreadable, std::size_t& moved) {
    auto json = parseJson(data);
    if (!json || !json->is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> out;
    for (auto& [day, count] : json->items()) {
        std::int64_t n = 0;
        OutOfRangeCount held;
        if (decodeWithin(count, n, std::int64_t{0}, HabitStore::mostSessionsADay)) out[day] = n;
        else ++unreadable;
        if (held.count() > 0) ++moved;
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
    // The page offers 1 to 24 sessions; a larger goal (2^63, 1e308) is taken as the largest it offers, and none
    // from 0 down is a goal set: the default stays.
    if (auto goal = readStoredInteger(prefs, dailyGoalKey, std::numeric_limits<std::int64_t>::min(), maximumDailyGoal); goal && *goal > 0)
        dailyGoal = *goal;
    if (prefs.contains(sessionCountsKey)) {
        // Damaged days cost only themselves; the stored value is kept aside whole before the first save.
        std::optional<std::map<std::string, std::int64_t>> counts;
        std::size_t unreadable = 0, moved = 0;
        if (auto data = prefs.data(sessionCountsKey)) counts = decodeCounts(*data, unreadable, moved);
        if (counts) sessionCounts = std::move(*counts);
        if (moved) keepOutOfRangeValue(prefs, sessionCountsKey, std::to_string(moved) + " of its days are taken within 0 to " +
                                                                    std::to_string(mostSessionsADay) + " sessions");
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
        if (count < mostSessionsADay) ++count;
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
