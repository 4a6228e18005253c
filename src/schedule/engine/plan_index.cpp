/*
 * Answers which mission runs now and which starts next, with the calendar work done ahead of the
 * questions. PlanDay and PlanWeek fix the bounds and date parts of the days in view, and the
 * PlanIndex constructor turns each mission into a row of day starts, a weekday mask and minutes.
 * Both questions then filter rows through the private occurs and turn minutes into moments with
 * PlanDay::at. Day starts are compared for equality, so the week and the index must be built with
 * the same time zone.
 */
#include "schedule/engine/plan_index.h"

#include <algorithm>
#include <tuple>

namespace morvane {

PlanDay PlanDay::of(Date date, const Calendar& calendar) {
    PlanDay d;
    d.start = calendar.startOfDay(date);
    auto c = calendar.components(d.start);
    d.weekday = c.weekday;
    d.year = c.year;
    d.month = c.month;
    d.day = c.day;
    // The extra second puts the moment inside the following day before startOfDay takes it back to
    // that day's beginning.
    d.nextStart = calendar.startOfDay(calendar.addingDays(d.start, 1) + 1);
    // A day of 23 or 25 hours measures 82800 or 90000 seconds and so takes the calendar path in
    // at().
    d.regular_ = d.nextStart - d.start == 86400;
    return d;
}

// For 570 minutes a regular day adds 34200 seconds to its start, while an irregular one asks the
// calendar for 9:30. The end of the day is handled first, because 1440 / 60 would ask for hour 24.
Date PlanDay::at(int minutes, const Calendar& calendar) const {
    if (minutes >= 1440) return nextStart;
    if (regular_) return start + minutes * 60.0;
    return calendar.date(year, month, day, minutes / 60, minutes % 60);
}

PlanWeek::PlanWeek(Date now, const Calendar& calendar) {
    for (int offset = 0; offset < kDays; ++offset)
        days_[static_cast<std::size_t>(offset)] = PlanDay::of(calendar.addingDays(now, offset), calendar);
}

PlanIndex::PlanIndex(const std::vector<ScheduleEntry>& list, const Calendar& calendar)
    : timeZoneId_(calendar.timeZoneId()) {
    rows_.reserve(list.size());
    for (auto& e : list) {
        Row r;
        r.schedulable = e.isSchedulable();
        r.recurrence = e.recurrence;
        // Monday (2) and Wednesday (4) give 4 + 16 = 20. Weekday 7 sets bit 7, the highest the
        // byte holds.
        for (auto day : e.days) r.weekdays |= static_cast<std::uint8_t>(1u << toRaw(day));
        r.startMinutes = e.startMinutes;
        r.endMinutes = e.endMinutes;
        auto dayOf = [&](const std::optional<Date>& d) -> std::optional<Date> {
            if (!d) return std::nullopt;
            return calendar.startOfStoredDay(*d);
        };
        r.once = dayOf(e.scheduledDate);
        r.first = dayOf(e.recurrenceStartDate);
        r.last = dayOf(e.recurrenceEndDate);
        for (auto d : e.excludedDates) r.excluded.push_back(calendar.startOfStoredDay(d));
        std::sort(r.excluded.begin(), r.excluded.end());
        // Runs after the bounds and the sorted exclusions are in the row, because occurs reads
        // them. An excluded or out-of-range one-off gets no onceStart and is thus never offered by
        // next().
        if (r.schedulable && r.recurrence == ScheduleRecurrence::once) {
            auto day = PlanDay::of(*r.once, calendar);
            if (occurs(r, day)) r.onceStart = day.at(r.startMinutes, calendar);
        }
        rows_.push_back(std::move(r));
    }
}

// Both bounds are inclusive, and an excluded day wins over any recurrence. With the mask 20,
// Wednesday gives 20 >> 4 = 1 and occurs; Tuesday gives 20 >> 3 = 2, whose low bit is 0.
bool PlanIndex::occurs(const Row& r, const PlanDay& day) const {
    if (!r.schedulable) return false;
    if (r.first && day.start < *r.first) return false;
    if (r.last && day.start > *r.last) return false;
    if (!r.excluded.empty() && std::binary_search(r.excluded.begin(), r.excluded.end(), day.start)) return false;
    switch (r.recurrence) {
        case ScheduleRecurrence::once: return *r.once == day.start;
        case ScheduleRecurrence::daily: return true;
        case ScheduleRecurrence::weekly: return (r.weekdays >> day.weekday) & 1u;
    }
    return false;
}

bool PlanIndex::occurs(std::size_t index, const PlanDay& day) const {
    return index < rows_.size() && occurs(rows_[index], day);
}

std::optional<PlanIndex::Occurrence> PlanIndex::running(Date at, const Calendar& calendar) const {
    return running(at, PlanWeek(at, calendar), calendar);
}

// The start counts and the end does not: a 9:00 to 10:00 mission no longer runs at 10:00. Only a
// row that covers the moment becomes best, so an earlier mission that has already ended can't hide
// a later one.
std::optional<PlanIndex::Occurrence> PlanIndex::running(Date at, const PlanWeek& week, const Calendar& calendar) const {
    const PlanDay& today = week.day(0);
    std::optional<Occurrence> best;
    auto key = [&](std::size_t i) { return std::tie(rows_[i].startMinutes, rows_[i].endMinutes); };
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& r = rows_[i];
        if (!occurs(r, today)) continue;
        if (best && !(key(i) < key(best->index))) continue;  // only a strictly earlier key beats an earlier row
        Date start = today.at(r.startMinutes, calendar);
        Date end = today.at(r.endMinutes, calendar);
        if (start <= at && at < end) best = Occurrence{i, start, end};
    }
    return best;
}

// One-offs are considered first and a tie never replaces best, which yields the promised order
// among equal starts.
std::optional<PlanIndex::Start> PlanIndex::next(Date now, const PlanWeek& week, const Calendar& calendar) const {
    std::optional<Start> best;
    auto consider = [&](std::size_t i, Date start) {
        if (start > now && (!best || start < best->start)) best = Start{i, start};
    };
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].onceStart) consider(i, *rows_[i].onceStart);
    // Eight days are needed for a weekly mission whose start today has passed: its next one lies
    // at offset 7.
    for (int offset = 0; offset < PlanWeek::kDays; ++offset) {
        const PlanDay& day = week.day(offset);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const Row& r = rows_[i];
            if (r.recurrence == ScheduleRecurrence::once || !occurs(r, day)) continue;
            consider(i, day.at(r.startMinutes, calendar));
        }
    }
    return best;
}

}  // namespace morvane
