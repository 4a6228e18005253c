#pragma once

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "model/schedule_vocabulary.h"
#include "model/weekday.h"
#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/json.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// The seventeen fields of a mission with their defaults, in declaration (and JSON) order. Build an entry
// from them with designated initializers: ScheduleEntry({.label = "Deep work", .startMinutes = 480}).
struct ScheduleEntryFields {
    Uuid id = Uuid::random();
    std::string label = "New mission";
    std::set<Weekday> days{Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri};
    int startMinutes = 540;  // minutes from midnight
    int endMinutes = 1020;   // 1440 is midnight at the end of the day
    bool isEnabled = true;
    ScheduleRecurrence recurrence = ScheduleRecurrence::weekly;
    std::optional<Date> scheduledDate;        // the day of a `once` mission
    std::optional<Date> recurrenceStartDate;  // first day it may occur
    std::optional<Date> recurrenceEndDate;    // last day it may occur
    std::vector<Date> excludedDates;          // single days skipped
    ScheduleProtectionMode protectionMode = ScheduleProtectionMode::vesk;
    std::optional<Uuid> presetID;  // the lane of a vesk mission
    std::vector<BlockedApp> softBlockedApps;
    std::vector<BlockedSite> softBlockedSites;
    ScheduleRhythm rhythm = ScheduleRhythm::continuous;
    bool showFloatingProgress = true;

    bool operator==(const ScheduleEntryFields&) const = default;
};

// One mission of the planner: a span of minutes within a day, the days on which it recurs, how it protects
// the user and how its time is cut. Identity is `id`; equality compares all seventeen fields.
//
// JSON: one object whose keys are the field names; days are weekday numbers, the enumerations their raw
// texts, dates seconds since 2001-01-01; the three dates and presetID are left out when they hold nothing.
// Decoding is tolerant (see fromJson).
struct ScheduleEntry : ScheduleEntryFields {
    ScheduleEntry() : ScheduleEntry(ScheduleEntryFields{}) {}
    // Stores the fields as given, except that the dates are moved to the start of their day in the user's
    // current calendar (excluded dates keep their order and duplicates). Plain field writes afterwards are
    // taken as they are.
    explicit ScheduleEntry(ScheduleEntryFields fields);

    // The times on the user's current clock (AppTimeFormat::uses24Hour()).
    std::string startTimeString() const;
    std::string endTimeString() const;
    // The length as short text: "45min", "1h", "1h30", "2h5"; "0min" when the end is not after the start.
    std::string durationString() const;

    bool isWeekdays() const;  // days are exactly Monday to Friday
    bool isEveryDay() const;  // all seven days
    bool isWeekend() const;   // exactly Saturday and Sunday

    // Whether the entry can occur at all: enabled, start before end, and a daily entry, a weekly entry
    // with days or a once entry with its date.
    bool isSchedulable() const;
    // Whether the entry occurs on the day of `date` (excluded days and the recurrence bounds applied). Its
    // own dates are read as the days they name, also when they are starts of days of another zone.
    bool occurs(Date date, const Calendar& calendar = Calendar::current()) const;
    // The moment the clock of that day shows startMinutes (or endMinutes), so that a daylight-saving day
    // keeps the mission at its hours; an end of 1440 is midnight at the start of the next day. Nothing when
    // the entry does not occur that day.
    std::optional<Date> occurrenceStart(Date date, const Calendar& calendar = Calendar::current()) const;
    std::optional<Date> occurrenceEnd(Date date, const Calendar& calendar = Calendar::current()) const;

    Json toJson() const;
    // Tolerant: a missing key or a null keeps the default. startMinutes is held within 0...1439 and
    // endMinutes within startMinutes + 1...1440; each date becomes the start, in the current zone, of the
    // day it names (Calendar::startOfStoredDay), whichever zone it was written in. A missing
    // protectionMode follows the stored Pomodoro settings (vesk when Vesk mode is on and Soft Block off);
    // missing soft lists (an entry from before missions had their own) copy the stored Soft Block lists.
    // Fails on a value of the wrong type, a raw value or weekday number that names no case, or a malformed
    // UUID.
    static std::optional<ScheduleEntry> fromJson(const Json& j);

    bool operator==(const ScheduleEntry&) const = default;

private:
    static std::vector<BlockedApp> legacySoftApps();
    static std::vector<BlockedSite> legacySoftSites();
};

}  // namespace morvane
