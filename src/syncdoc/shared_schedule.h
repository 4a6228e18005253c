#pragma once

// A programmed focus block as the owner's devices share it: when it recurs, at which minutes of the day it
// runs, nonstop or in Pomodoro phases, and what it blocks. Every date computation goes through the calendar
// the caller passes.

#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "syncdoc/date_interval.h"
#include "syncdoc/shared_pomodoro.h"
#include "syncdoc/shared_session.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

namespace syncdoc {
class DayWindow;
struct Codec;
}  // namespace syncdoc

struct SharedSchedule {
    enum class Recurrence { once, daily, weekly };
    enum class Rhythm { continuous, pomodoro };

    Uuid id;
    std::string label;
    std::set<std::int64_t> days{2, 3, 4, 5, 6};  // calendar weekday numbers, 1 = Sunday; weekly blocks only
    std::int64_t startMinutes = 540;
    std::int64_t endMinutes = 1020;  // an end not after the start ends on the next day
    bool isEnabled = true;
    Recurrence recurrence = Recurrence::weekly;
    std::optional<Date> scheduledDate;        // once: any instant of its day
    std::optional<Date> recurrenceStartDate;  // daily and weekly: any instant of the first day
    std::optional<Date> recurrenceEndDate;    // daily and weekly: any instant of the last day
    std::vector<Date> excludedDates;          // any instant of each day without the block
    Rhythm rhythm = Rhythm::continuous;
    bool isStrict = false;
    std::optional<std::vector<std::string>> sites;  // the block's own site list, when it has one
    std::optional<Uuid> blocklistID;

    // Every field at its default, with a new random id.
    SharedSchedule();

    // endMinutes - startMinutes, plus a day when that is not positive: 1...1440 for minutes within a day.
    std::int64_t durationMinutes() const;

    // Whether the block starts on the calendar day of the date.
    bool occurs(Date on, const Calendar& calendar) const;
    // The occurrence that covers the date (today's first, then yesterday's that runs past midnight).
    std::optional<DateInterval> occurrence(Date at, const Calendar& calendar) const;
    // The first occurrence starting strictly after the date, looking at that day and the next 14.
    std::optional<DateInterval> nextOccurrence(Date after, const Calendar& calendar) const;
    // The session of the occurrence starting at `startingAt`; its id is derived from this block's id and the
    // start's whole second, so every device computes the same session.
    SharedSession session(Date startingAt, const SharedRulesPomodoro& pomodoro) const;

    // The same operations over days that are already worked out, for callers that ask many schedules about
    // one instant.
    bool occurs(syncdoc::DayWindow& days, int offset) const;
    std::optional<DateInterval> occurrence(Date at, syncdoc::DayWindow& days) const;
    std::optional<DateInterval> nextOccurrence(Date after, syncdoc::DayWindow& days) const;

    bool operator==(const SharedSchedule& other) const;
    // Minutes of the day within 0...1440 and dates within the platform's span: what the decoder accepts.
    bool isValid() const;
    Json toJson() const;
    static std::optional<SharedSchedule> fromJson(const Json& j);

private:
    friend struct syncdoc::Codec;
    struct NoId {};
    explicit SharedSchedule(NoId) {}
};

template <>
struct EnumCases<SharedSchedule::Recurrence> {
    static constexpr std::array cases{
        std::pair{SharedSchedule::Recurrence::once, std::string_view("once")},
        std::pair{SharedSchedule::Recurrence::daily, std::string_view("daily")},
        std::pair{SharedSchedule::Recurrence::weekly, std::string_view("weekly")},
    };
};

template <>
struct EnumCases<SharedSchedule::Rhythm> {
    static constexpr std::array cases{
        std::pair{SharedSchedule::Rhythm::continuous, std::string_view("continuous")},
        std::pair{SharedSchedule::Rhythm::pomodoro, std::string_view("pomodoro")},
    };
};

}  // namespace morvane
