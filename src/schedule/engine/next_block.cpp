// The next-block line of the planner pages and the overlap warnings of the mission editors.

#include "schedule/engine/schedule_service.h"

namespace morvane {

void ScheduleService::refreshNextBlock(Date now) {
    std::string text;
    if (isEnabled.get()) {
        const PlanWeek& days = week(now);
        if (auto next = index().next(now, days, calendar()))
            text = describeNextBlock(activeScheduleEntries()[next->index], next->start, now, days);
    }
    if (nextBlockDescription.get() != text) nextBlockDescription = std::move(text);
}

// "<label> · <day> <start time> · <relative>", where the day is "Today", "Tomorrow" or the weekday's name.
std::string ScheduleService::describeNextBlock(const ScheduleEntry& entry, Date start, Date now,
                                               const PlanWeek& days) {
    // Made once per time zone: building an ICU formatter costs far more than formatting with one.
    if (!formatters_.weekday || formatters_.zone != calendarZone_) {
        formatters_.zone = calendarZone_;
        formatters_.weekday = std::make_unique<DateFormat>("EEEE");
        formatters_.relative = std::make_unique<RelativeDateTimeFormat>(RelativeDateTimeFormat::Style::abbreviated);
    }
    auto on = [&](const PlanDay& d) { return d.start <= start && start < d.nextStart; };
    std::string day;
    if (on(days.day(0))) day = "Today";
    else if (on(days.day(1))) day = "Tomorrow";
    else day = formatters_.weekday->format(start);
    return entry.label + " \u00b7 " + day + " " + entry.startTimeString() + " \u00b7 " +
           formatters_.relative->format(start, now);
}

bool ScheduleService::overlaps(const ScheduleEntry& entry) const { return overlaps(entry, entries.get()); }

bool ScheduleService::simpleOverlaps(const ScheduleEntry& entry) const { return overlaps(entry, simpleEntries.get()); }

namespace {

// Whether two missions can fall on a common day. Apart from a one-off date tested against a series and
// the date ranges of two weekly series, series bounds and excluded dates play no part.
bool sharesOccurrenceDate(const ScheduleEntry& a, const ScheduleEntry& b) {
    using R = ScheduleRecurrence;
    const Calendar cal = Calendar::current();
    auto onDateOf = [&](const ScheduleEntry& dated, const ScheduleEntry& series) {
        return dated.scheduledDate && series.occurs(cal.startOfStoredDay(*dated.scheduledDate), cal);
    };
    switch (a.recurrence) {
        case R::once:
            if (!a.scheduledDate) return false;
            if (b.recurrence == R::once)
                return b.scheduledDate && cal.startOfStoredDay(*a.scheduledDate) == cal.startOfStoredDay(*b.scheduledDate);
            if (b.recurrence == R::daily) return true;
            return onDateOf(a, b);
        case R::daily:
            if (b.recurrence == R::once) return b.scheduledDate.has_value();
            if (b.recurrence == R::daily) return true;
            return !b.days.empty();
        case R::weekly: {
            if (b.recurrence == R::once) return onDateOf(b, a);
            if (b.recurrence == R::daily) return !a.days.empty();
            auto endsBefore = [&](const ScheduleEntry& x, const ScheduleEntry& y) {
                return x.recurrenceEndDate && y.recurrenceStartDate &&
                       cal.startOfStoredDay(*x.recurrenceEndDate) < cal.startOfStoredDay(*y.recurrenceStartDate);
            };
            if (endsBefore(a, b) || endsBefore(b, a)) return false;
            for (auto day : a.days)
                if (b.days.contains(day)) return true;
            return false;
        }
    }
    return false;
}

}  // namespace

bool ScheduleService::overlaps(const ScheduleEntry& a, const std::vector<ScheduleEntry>& list) {
    if (!a.isSchedulable()) return false;
    for (auto& b : list) {
        if (b.id == a.id || !b.isSchedulable()) continue;
        if (a.startMinutes < b.endMinutes && b.startMinutes < a.endMinutes && sharesOccurrenceDate(a, b)) return true;
    }
    return false;
}

}  // namespace morvane
