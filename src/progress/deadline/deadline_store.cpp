/*
 * Keeps one goal with its deadline in observable fields and mirrors them to the preferences. The
 * constructor sets defaults, subscribes to its own fields, then loads what is stored over the
 * defaults. From then on a change notification takes a snapshot of the five values, puts the new
 * one in and writes them together, so startGoal and reset only assign fields and never save
 * explicitly.
 */
#include "progress/deadline/deadline_store.h"

#include "model/stored_value.h"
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
    // If adding the days gives no finite date, the deadline falls back to now itself, so callers
    // get a date equal to the start.
    return later.isFinite() ? later : now;
}

DeadlineStore::DeadlineStore() {
    const Date now = RunLoop::main().now();
    // These defaults are assigned before the subscriptions below exist, so they are not written
    // over stored values.
    startDate = now;
    deadlineDate = defaultDeadline(now);
    // Each change is written with the new value in place of the old one: the five keys go together.
    auto writeThrough = [this](auto change) {
        return [this, change](const auto& value) {
            // Without this guard, loading isEnabled would save the still empty title over the
            // stored one before titleKey is read.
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
    // A date not above 0 (or not a number) is none set, and one beyond the calendar's reach (1e308 seconds,
    // say) is out of range: the default stays, and what was stored is kept aside. The minutes are held to
    // what the page offers, 0 to 960.
    auto storedDate = [&prefs](const char* key, Published<Date>& into) {
        const double seconds = prefs.number(key).value_or(0);
        // Written as a negation because a comparison with NaN is false: NaN returns here, as does
        // a missing key, read as 0.
        if (!(seconds > 0)) return;
        if (Date::fromUnix(seconds) > Date::distantFuture()) keepOutOfRangeValue(prefs, key, "the default date is used");
        else into = Date::fromUnix(seconds);
    };
    storedDate(startDateKey, startDate);
    storedDate(deadlineDateKey, deadlineDate);
    dailyWorkMinutes = readStoredInteger(prefs, dailyWorkMinutesKey, 0, maximumDailyWorkMinutes).value_or(0);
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
    // Negative minutes become 0, which means not set: -5 is kept as 0.
    dailyWorkMinutes = std::max<std::int64_t>(minutes, 0);
    // Enabled last, so a save triggered by an earlier assignment doesn't switch on a goal that is
    // only partly filled in.
    isEnabled = true;
}

void DeadlineStore::reset() {
    const Date now = RunLoop::main().now();
    // Switched off first, so hasGoal is already false while the other fields go back to their
    // defaults.
    isEnabled = false;
    title = std::string();
    startDate = now;
    deadlineDate = defaultDeadline(now);
    dailyWorkMinutes = 0;
}

}  // namespace morvane
