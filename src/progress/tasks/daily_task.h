#pragma once

#include "model/weekday.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvane {

// Which days a daily task is listed on.
enum class DailyTaskRecurrence { once, daily, weekly };

template <>
struct EnumCases<DailyTaskRecurrence> {
    static constexpr std::array cases{std::pair{DailyTaskRecurrence::once, std::string_view("once")},
                                      std::pair{DailyTaskRecurrence::daily, std::string_view("daily")},
                                      std::pair{DailyTaskRecurrence::weekly, std::string_view("weekly")}};
};

// "Once", "Daily", "Weekly": the editor's choice names.
std::string_view title(DailyTaskRecurrence recurrence);
// The symbol of the recurrence: "calendar", "sun.max.fill", "repeat".
std::string_view icon(DailyTaskRecurrence recurrence);

// One calendar day, found once for the many tasks asked about it: from its start up to the next day's
// start, and its weekday.
struct DailyTaskDay {
    Date start, end;
    int weekday = 0;  // 1 to 7, Sunday first

    DailyTaskDay(Date date, const Calendar& calendar);
};

// One planned task. Its JSON decodes strictly: "title", "recurrence" and "activeFrom" are required, and a
// value of the wrong type in any key fails the record; the other keys have defaults. "timeZone" is only a
// help to read the days: a value that is not a text reads as none. Numbers are read within their ranges (the
// count, the place, dates within the calendar's reach), any beyond as the nearest end.
struct DailyTask {
    static constexpr std::int64_t unnumbered = std::numeric_limits<std::int64_t>::max();
    // The most taps a task can ask for (the editor offers 1 to 99), and so the most a day's count reads as.
    static constexpr std::int64_t mostCount = 99;
    // The highest place in the list a stored task reads as; the store numbers tasks from 0 in order.
    static constexpr std::int64_t lastPlace = 1'000'000'000;

    Uuid id = Uuid::random();
    std::string title;
    std::int64_t targetCount = 1;  // read within 1 to mostCount
    std::int64_t sortOrder = unnumbered;  // read within 0 to lastPlace, or as unnumbered
    DailyTaskRecurrence recurrence = DailyTaskRecurrence::once;
    Date activeFrom;
    std::optional<Date> activeThrough;
    std::optional<Date> scheduledDate;
    std::set<Weekday> weekdays;
    Date createdAt;
    // The time zone whose starts of days activeFrom, activeThrough and scheduledDate are (stored as
    // "timeZone"), so that they name their days in any other zone; empty for a task stored before tasks
    // carried it, whose days are read by the offset window of Calendar::startOfStoredDay.
    std::string timeZone;

    // Whether the task is listed on the day of `date`, days taken in `calendar`.
    bool occurs(Date date, const Calendar& calendar) const;
    bool occurs(const DailyTaskDay& day) const;

    Json toJson() const;
    // `decodedAt` stands for a missing "createdAt"; `madeId` is set when "id" was missing and a new one made.
    static std::optional<DailyTask> fromJson(const Json& j, Date decodedAt, bool* madeId = nullptr);
    static std::optional<DailyTask> fromJson(const Json& j);

    bool operator==(const DailyTask&) const = default;
};

// The record of one calendar day: how often each task was done and the end-of-day conclusion.
struct DailyTaskLog {
    std::map<Uuid, std::int64_t> progressCounts;  // read within 0 to DailyTask::mostCount
    std::string conclusion;                       // as typed
    Date updatedAt;

    // No count of 1 or more and a conclusion of blanks only.
    bool isEmpty() const;

    // "progressCounts" is a flat array alternating an upper-case id and its count; the older
    // "completedTaskIDs" is read when it holds nothing, and never written.
    Json toJson() const;
    static std::optional<DailyTaskLog> fromJson(const Json& j, Date decodedAt);
    static std::optional<DailyTaskLog> fromJson(const Json& j);

    bool operator==(const DailyTaskLog&) const = default;
};

// The stored form of the day logs, a JSON object of day keys, written straight to text: the same JSON as
// encoding each log with toJson(), without building the tree (years of logs are rewritten at each change).
Bytes encodeDailyTaskLogs(const std::map<std::string, DailyTaskLog>& logs);

}  // namespace morvane
