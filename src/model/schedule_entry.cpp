#include "model/schedule_entry.h"

#include "model/app_time_format.h"
#include "model/pomodoro_settings.h"
#include "model/stored_value.h"
#include "platform/bounded.h"
#include "platform/preferences.h"

#include <algorithm>

namespace morvane {

namespace {

constexpr const char* kBlockedAppsKey = "vx_blockedApps";
constexpr const char* kBlockedSitesKey = "vx_blockedSites";

void moveToStartOfDay(ScheduleEntryFields& f, const Calendar& calendar) {
    for (auto* date : {&f.scheduledDate, &f.recurrenceStartDate, &f.recurrenceEndDate})
        if (*date) *date = calendar.startOfDay(**date);
    for (auto& date : f.excludedDates) date = calendar.startOfDay(date);
}

// A stored day is the start of the day it names, whichever zone it was written in: read so, a mission for
// Tuesday stays on Tuesday after the user (or the relaunched application) moved to another zone.
void readStoredDays(ScheduleEntryFields& f, const Calendar& calendar) {
    for (auto* date : {&f.scheduledDate, &f.recurrenceStartDate, &f.recurrenceEndDate})
        if (*date) *date = calendar.startOfStoredDay(**date);
    for (auto& date : f.excludedDates) date = calendar.startOfStoredDay(date);
}

// The moment the clock of that day shows `minutes` after midnight; 1440 is midnight at the day's end. On a
// daylight-saving day a mission at 09:00 still starts when the clock shows 09:00.
Date wallClock(Date date, int minutes, const Calendar& calendar) {
    Date start = calendar.startOfDay(date);
    if (minutes >= 1440) return calendar.startOfDay(calendar.addingDays(start, 1) + 1);
    return calendar.settingHourMinute(start, minutes / 60, minutes % 60);
}

}  // namespace

ScheduleEntry::ScheduleEntry(ScheduleEntryFields fields) : ScheduleEntryFields(std::move(fields)) {
    if (scheduledDate || recurrenceStartDate || recurrenceEndDate || !excludedDates.empty())
        moveToStartOfDay(*this, Calendar::current());
}

std::string ScheduleEntry::startTimeString() const {
    return AppTimeFormat::string(startMinutes, AppTimeFormat::uses24Hour());
}

std::string ScheduleEntry::endTimeString() const {
    return AppTimeFormat::string(endMinutes, AppTimeFormat::uses24Hour());
}

std::string ScheduleEntry::durationString() const {
    std::int64_t d = static_cast<std::int64_t>(endMinutes) - startMinutes;
    std::int64_t t = d > 0 ? d : 0;
    if (d <= 59) return std::to_string(t) + "min";
    std::int64_t h = t / 60, m = t % 60;
    if (m == 0) return std::to_string(h) + "h";
    return std::to_string(h) + "h" + std::to_string(m);
}

bool ScheduleEntry::isWeekdays() const {
    return days == std::set<Weekday>{Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri};
}

bool ScheduleEntry::isEveryDay() const { return days.size() == 7; }

bool ScheduleEntry::isWeekend() const { return days == std::set<Weekday>{Weekday::sat, Weekday::sun}; }

bool ScheduleEntry::isSchedulable() const {
    if (!isEnabled || startMinutes >= endMinutes) return false;
    switch (recurrence) {
        case ScheduleRecurrence::daily: return true;
        case ScheduleRecurrence::weekly: return !days.empty();
        case ScheduleRecurrence::once: return scheduledDate.has_value();
    }
    return false;
}

// The stored days name their days, read in `calendar` (Calendar::startOfStoredDay), so that a calendar of
// another zone finds the mission on the day it was planned for.
bool ScheduleEntry::occurs(Date date, const Calendar& calendar) const {
    if (!isSchedulable()) return false;
    Date day = calendar.startOfDay(date);
    for (auto excluded : excludedDates)
        if (calendar.startOfStoredDay(excluded) == day) return false;
    if (recurrenceStartDate && day < calendar.startOfStoredDay(*recurrenceStartDate)) return false;
    if (recurrenceEndDate && day > calendar.startOfStoredDay(*recurrenceEndDate)) return false;
    switch (recurrence) {
        case ScheduleRecurrence::once: return calendar.startOfStoredDay(*scheduledDate) == day;
        case ScheduleRecurrence::daily: return true;
        case ScheduleRecurrence::weekly: {
            auto weekday = fromRaw<Weekday>(calendar.weekday(date));
            return weekday && days.contains(*weekday);
        }
    }
    return false;
}

std::optional<Date> ScheduleEntry::occurrenceStart(Date date, const Calendar& calendar) const {
    if (!occurs(date, calendar)) return std::nullopt;
    return wallClock(date, startMinutes, calendar);
}

std::optional<Date> ScheduleEntry::occurrenceEnd(Date date, const Calendar& calendar) const {
    if (!occurs(date, calendar)) return std::nullopt;
    return wallClock(date, endMinutes, calendar);
}

Json ScheduleEntry::toJson() const {
    return JsonWriter()("id", id)("label", label)("days", days)("startMinutes", startMinutes)(
               "endMinutes", endMinutes)("isEnabled", isEnabled)("recurrence", recurrence)
        .optional("scheduledDate", scheduledDate)
        .optional("recurrenceStartDate", recurrenceStartDate)
        .optional("recurrenceEndDate", recurrenceEndDate)("excludedDates", excludedDates)(
            "protectionMode", protectionMode)
        .optional("presetID", presetID)("softBlockedApps", softBlockedApps)("softBlockedSites", softBlockedSites)(
            "rhythm", rhythm)("showFloatingProgress", showFloatingProgress)
        .done();
}

std::vector<BlockedApp> ScheduleEntry::legacySoftApps() {
    return readStoredList<BlockedApp>(Preferences::standard(), kBlockedAppsKey).items;
}

std::vector<BlockedSite> ScheduleEntry::legacySoftSites() {
    return readStoredList<BlockedSite>(Preferences::standard(), kBlockedSitesKey).items;
}

std::optional<ScheduleEntry> ScheduleEntry::fromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    ScheduleEntryFields f;
    // Minutes are read wide and then held in range, so that any integer the JSON can hold loads.
    std::int64_t start = f.startMinutes;
    std::optional<std::int64_t> end;
    std::optional<ScheduleProtectionMode> protectionMode;
    // Days are held to the calendar's reach, so that no calendar is asked about a year it cannot count to.
    const Date first = Date::distantPast(), last = Date::distantFuture();
    std::vector<double> excluded;
    JsonReader r(j, DecodeRule::tolerant);
    r("id", f.id)("label", f.label)("days", f.days).within("startMinutes", start, 0, 1439);
    r.optionalWithin("endMinutes", end, 0, 1440);
    r("isEnabled", f.isEnabled)("recurrence", f.recurrence);
    r.optionalWithin("scheduledDate", f.scheduledDate, first, last)
        .optionalWithin("recurrenceStartDate", f.recurrenceStartDate, first, last)
        .optionalWithin("recurrenceEndDate", f.recurrenceEndDate, first, last);
    r("excludedDates", excluded);
    r.optional("protectionMode", protectionMode);
    r.optional("presetID", f.presetID);
    r("softBlockedApps", f.softBlockedApps)("softBlockedSites", f.softBlockedSites);
    r("rhythm", f.rhythm)("showFloatingProgress", f.showFloatingProgress);
    if (!r.ok()) return std::nullopt;
    for (double seconds : excluded) {
        const auto day = bounded::date(Date(seconds));
        if (!day) continue;
        if (*day != Date(seconds)) OutOfRangeCount::note();
        f.excludedDates.push_back(*day);
    }

    f.startMinutes = static_cast<int>(std::clamp<std::int64_t>(start, 0, 1439));
    f.endMinutes = static_cast<int>(std::clamp<std::int64_t>(end.value_or(1020), f.startMinutes + 1, 1440));

    if (protectionMode) {
        f.protectionMode = *protectionMode;
    } else {
        auto settings = PomodoroSettings::load();
        f.protectionMode = settings.isVeskModeEnabled && !settings.isSoftBlocklistEnabled
                               ? ScheduleProtectionMode::vesk
                               : ScheduleProtectionMode::soft;
    }
    // A null list is an empty one; only a missing key marks an entry from before missions had lists.
    if (!j.contains("softBlockedApps")) f.softBlockedApps = legacySoftApps();
    if (!j.contains("softBlockedSites")) f.softBlockedSites = legacySoftSites();
    readStoredDays(f, Calendar::current());
    return ScheduleEntry(std::move(f));
}

}  // namespace morvane
