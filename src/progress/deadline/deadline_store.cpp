#include "progress/deadline/deadline_store.h"

#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/text_rules.h"

#include <algorithm>

namespace morvane {

DeadlineStore& DeadlineStore::shared() { return SharedInstances::get<DeadlineStore>(); }

Date DeadlineStore::defaultDeadline(Date now) {
    Date later = Calendar::current().addingDays(now, 30);
    return later.isFinite() ? later : now;
}

DeadlineStore::DeadlineStore() {
    const Date now = RunLoop::main().now();
    startDate = now;
    deadlineDate = defaultDeadline(now);
    // Each change is written with the new value in place of the old one: the five keys go together.
    auto writeThrough = [this](auto change) {
        return [this, change](const auto& value) {
            if (isLoading_) return;
            auto v = values();
            change(v, value);
            save(v);
        };
    };
    saving_[0] = isEnabled.onChange(writeThrough([](Values& v, bool x) { v.isEnabled = x; }));
    saving_[1] = title.onChange(writeThrough([](Values& v, const std::string& x) { v.title = x; }));
    saving_[2] = startDate.onChange(writeThrough([](Values& v, Date x) { v.startDate = x; }));
    saving_[3] = deadlineDate.onChange(writeThrough([](Values& v, Date x) { v.deadlineDate = x; }));
    saving_[4] = dailyWorkMinutes.onChange(writeThrough([](Values& v, std::int64_t x) { v.dailyWorkMinutes = x; }));

    isLoading_ = true;
    auto& prefs = Preferences::standard();
    isEnabled = prefs.boolean(isEnabledKey).value_or(false);
    title = prefs.string(titleKey).value_or("");
    if (auto start = prefs.number(startDateKey).value_or(0); start > 0) startDate = Date::fromUnix(start);
    if (auto deadline = prefs.number(deadlineDateKey).value_or(0); deadline > 0) deadlineDate = Date::fromUnix(deadline);
    dailyWorkMinutes = std::max<std::int64_t>(prefs.integer(dailyWorkMinutesKey).value_or(0), 0);
    isLoading_ = false;
}

DeadlineStore::Values DeadlineStore::values() const {
    return {isEnabled.get(), title.get(), startDate.get(), deadlineDate.get(), dailyWorkMinutes.get()};
}

void DeadlineStore::save(const Values& v) {
    auto& prefs = Preferences::standard();
    prefs.set(isEnabledKey, v.isEnabled);
    prefs.set(titleKey, v.title);
    prefs.set(startDateKey, v.startDate.toUnix());
    prefs.set(deadlineDateKey, v.deadlineDate.toUnix());
    prefs.set(dailyWorkMinutesKey, v.dailyWorkMinutes);
}

bool DeadlineStore::hasGoal() const { return isEnabled.get() && !textrules::trimmedWhitespace(title.get(), true).empty(); }

void DeadlineStore::startGoal(std::string_view newTitle, Date deadline, std::int64_t minutes) {
    auto trimmed = textrules::trimmedWhitespace(newTitle, true);
    if (trimmed.empty()) return;
    title = std::string(trimmed);
    startDate = RunLoop::main().now();
    deadlineDate = deadline;
    dailyWorkMinutes = std::max<std::int64_t>(minutes, 0);
    isEnabled = true;
}

void DeadlineStore::reset() {
    const Date now = RunLoop::main().now();
    isEnabled = false;
    title = std::string();
    startDate = now;
    deadlineDate = defaultDeadline(now);
    dailyWorkMinutes = 0;
}

}  // namespace morvane
