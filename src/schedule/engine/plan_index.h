#pragma once

#include "model/schedule_entry.h"
#include "platform/calendar.h"
#include "platform/date.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// One calendar day as the evaluation needs it, worked out once and shared by every mission.
struct PlanDay {
    Date start;      // midnight at its start
    Date nextStart;  // midnight at its end
    int weekday = 1;  // 1 Sunday ... 7 Saturday
    int year = 0, month = 0, day = 0;

    static PlanDay of(Date date, const Calendar& calendar);
    // The moment the clock of this day shows `minutes` after midnight (1440: midnight at its end). On a day
    // of a daylight-saving change the wall clock decides: 09:00 is 09:00, not nine hours after midnight.
    Date at(int minutes, const Calendar& calendar) const;

private:
    bool regular_ = true;  // 24 hours long, so the clock is a plain offset from midnight
};

// Today and the seven days after it: the days the evaluation looks at, worked out once a day.
class PlanWeek {
public:
    static constexpr int kDays = 8;

    PlanWeek(Date now, const Calendar& calendar);
    // Whether `now` still falls on the first day, so that the week can be used for it.
    bool covers(Date now) const { return days_[0].start <= now && now < days_[0].nextStart; }
    const PlanDay& day(int offset) const { return days_[static_cast<std::size_t>(offset)]; }

private:
    std::array<PlanDay, kDays> days_;
};

// The missions of one list, prepared for the questions the evaluation asks every second: which occurrence
// covers a moment and which block starts next. Every date a mission holds is moved to the start of its day
// once, here, so that asking costs no calendar work per mission. Build it again when the list or the time
// zone changes; it gives the same answers as ScheduleEntry::occurs and occurrenceStart.
class PlanIndex {
public:
    struct Occurrence {
        std::size_t index = 0;  // position in the list
        Date start;
        Date end;
    };
    struct Start {
        std::size_t index = 0;
        Date start;
    };

    PlanIndex() = default;
    PlanIndex(const std::vector<ScheduleEntry>& list, const Calendar& calendar);

    const std::string& timeZoneId() const { return timeZoneId_; }

    // Whether the mission at `index` occurs on the day.
    bool occurs(std::size_t index, const PlanDay& day) const;
    // The occurrence covering `at`: of the missions whose occurrence today covers it, the one that began
    // first; with equal starts the one that ends first; then the one earlier in the list. `week` must
    // cover `at`.
    std::optional<Occurrence> running(Date at, const PlanWeek& week, const Calendar& calendar) const;
    std::optional<Occurrence> running(Date at, const Calendar& calendar) const;
    // The first start strictly after `now`: one-off missions however far ahead, then repeating missions on
    // today and the seven following days. Of equal starts, the one-off mission, then the earlier in the list.
    std::optional<Start> next(Date now, const PlanWeek& week, const Calendar& calendar) const;

private:
    struct Row {
        bool schedulable = false;
        ScheduleRecurrence recurrence = ScheduleRecurrence::weekly;
        std::uint8_t weekdays = 0;  // bit n for calendar weekday n
        int startMinutes = 0, endMinutes = 0;
        std::optional<Date> once, first, last;  // starts of days
        std::vector<Date> excluded;              // starts of days, sorted
        std::optional<Date> onceStart;           // a one-off mission's start, when it occurs on its day
    };
    bool occurs(const Row& row, const PlanDay& day) const;

    std::vector<Row> rows_;
    std::string timeZoneId_;
};

}  // namespace morvane
