// The mission inspector's edits of the time and the schedule: what the time fields, the end steps, the
// schedule picker, the date, the day chips and the day shortcuts write (the view is mission_inspector.cpp).

#include "schedule/editors/mission_inspector.h"

#include "model/all_cases.h"
#include "model/app_time_format.h"
#include "platform/calendar.h"

#include <algorithm>

namespace morvane {

namespace {

// The weekday of a day in the current calendar; Monday when the calendar names none.
Weekday inspectorWeekdayOf(Date day, const Calendar& calendar) {
    // A raw value that matches no Weekday gives an empty optional, so the fallback decides here
    // and callers can put the result straight into `days`.
    return fromRaw<Weekday>(calendar.weekday(day)).value_or(Weekday::mon);
}

}  // namespace

// --- Time ---

ScheduleEntryInspector::TimeTexts ScheduleEntryInspector::loadTimeText() const {
    // Both texts come from one copy of the mission, so they belong to the same stored state.
    const ScheduleEntry e = entry.get();
    return {AppTimeFormat::string(e.startMinutes, uses24HourTime), AppTimeFormat::string(e.endMinutes, uses24HourTime)};
}

// The start is checked against the stored end, not the typed one. With 9:00 to 10:00 stored and
// 11:00 to 12:00 typed, 660 is not below 600, so the start is refused. The end then passes, as 720
// is above 540, and the mission becomes 9:00 to 12:00.
ScheduleEntryInspector::TimeTexts ScheduleEntryInspector::applyTimeText(const TimeTexts& typed) const {
    // A live mission keeps its times: a text typed before it went live is dropped, not applied to the
    // running block when the field, disabled, gives up its focus.
    if (isActive) return loadTimeText();
    // The flag tells the parser whether the text is an end: false keeps the start below 24:00,
    // true lets the end reach 1440.
    if (auto start = AppTimeFormat::parse(typed.start, false)) {
        ScheduleEntry e = entry.get();
        if (*start < e.endMinutes) {
            e.startMinutes = *start;
            write(std::move(e));
        }
    }
    if (auto end = AppTimeFormat::parse(typed.end, true)) {
        ScheduleEntry e = entry.get();  // with the start step 1 left
        if (e.startMinutes < *end) {
            e.endMinutes = *end;
            write(std::move(e));
        }
    }
    return loadTimeText();
}

void ScheduleEntryInspector::stepEnd(int minutes) const {
    if (isActive) return;
    ScheduleEntry e = entry.get();
    // The lower bound also applies to a short mission: from 600 to 610, a step of -15 gives 595,
    // which is raised to 615. The cap at 1440 is applied last and wins: with a start of 1430 the
    // end stays at 1440, ten minutes after it.
    e.endMinutes = std::min(std::max(e.endMinutes + minutes, e.startMinutes + 15), 1440);
    write(std::move(e));
}

// --- Schedule ---

ui::Binding<ScheduleRecurrence> ScheduleEntryInspector::recurrenceBinding() const {
    // The closures hold a copy of the inspector, since they run after this call has returned. Its
    // lock flag is the one from the time of the copy, while the mission is read afresh through the
    // binding.
    const ScheduleEntryInspector self = *this;
    return {[self] { return self.entry.get().recurrence; },
            [self](ScheduleRecurrence kind) {
                // Live, the kind stays: a one-off on another day would end the running occurrence.
                if (self.isActive) return;
                const ScheduleEntry current = self.entry.get();
                // Without this return, picking the current kind again would clear the series
                // bounds and the excluded dates below.
                if (kind == current.recurrence) return;
                const Calendar calendar = Calendar::current();
                // A one-off keeps its own date as the base; a series, which has none after a
                // switch here, falls back to the occurrence selected on the calendar.
                const Date base = calendar.startOfDay(current.scheduledDate.value_or(self.occurrenceDate));
                ScheduleEntry e = current;
                e.recurrence = kind;
                e.recurrenceStartDate = std::nullopt;
                e.recurrenceEndDate = std::nullopt;
                e.excludedDates.clear();
                switch (kind) {
                    case ScheduleRecurrence::once:
                        e.scheduledDate = base;
                        // A one-off carries the weekday of its date as its only day, so the two
                        // agree.
                        e.days = {inspectorWeekdayOf(base, calendar)};
                        break;
                    case ScheduleRecurrence::daily: {
                        e.scheduledDate = std::nullopt;
                        const auto all = allCases<Weekday>();
                        e.days = {all.begin(), all.end()};
                        break;
                    }
                    case ScheduleRecurrence::weekly:
                        e.scheduledDate = std::nullopt;
                        // The days of the former kind carry over: a one-off on a Tuesday becomes a
                        // series on Tuesdays, and a daily mission starts with all the days on. The
                        // base day steps in when the set is empty.
                        if (e.days.empty()) e.days = {inspectorWeekdayOf(base, calendar)};
                        break;
                }
                self.write(std::move(e));
            }};
}

ui::Binding<Date> ScheduleEntryInspector::scheduledDateBinding() const {
    const ScheduleEntryInspector self = *this;
    return {[self] { return self.entry.get().scheduledDate.value_or(self.occurrenceDate); },
            [self](Date date) {
                if (self.isActive) return;
                const Calendar calendar = Calendar::current();
                ScheduleEntry e = self.entry.get();
                e.scheduledDate = calendar.startOfDay(date);
                // Replacing the whole set drops the weekday of the former date, which would
                // otherwise remain beside the new one.
                e.days = {inspectorWeekdayOf(date, calendar)};
                self.write(std::move(e));
            }};
}

void ScheduleEntryInspector::toggleDay(Weekday day) const {
    if (isActive) return;
    ScheduleEntry e = entry.get();
    // Tapping the last remaining day matches neither branch, so the mission is written back with
    // the same days.
    if (!e.days.count(day)) e.days.insert(day);
    else if (e.days.size() > 1) e.days.erase(day);
    write(std::move(e));
}

// The set replaces the stored days without a check, so callers must pass at least one day; the
// minimum that toggleDay keeps is not enforced here.
void ScheduleEntryInspector::setDays(std::set<Weekday> days) const {
    if (isActive) return;
    ScheduleEntry e = entry.get();
    e.days = std::move(days);
    write(std::move(e));
}

std::string ScheduleEntryInspector::shortDate(Date date) {
    return DateFormat(DateFormat::localizedPattern("yMMMd")).format(date);
}

std::string ScheduleEntryInspector::seriesRangeText() const {
    const ScheduleEntry e = entry.get();
    const auto& start = e.recurrenceStartDate;
    const auto& end = e.recurrenceEndDate;
    switch (e.recurrence) {
        case ScheduleRecurrence::weekly:
            if (start && end) return "Series from " + shortDate(*start) + " through " + shortDate(*end);
            if (start) return "Series from " + shortDate(*start) + " onward";
            if (end) return "Historical series through " + shortDate(*end);
            return "Repeats every week";
        case ScheduleRecurrence::daily:
            if (start && end) return "Daily from " + shortDate(*start) + " through " + shortDate(*end);
            if (start) return "Daily from " + shortDate(*start) + " onward";
            if (end) return "Daily through " + shortDate(*end);
            return "Repeats every day";
        case ScheduleRecurrence::once: break;
    }
    // A one-off breaks out of the switch and ends here with an empty line.
    return {};
}

}  // namespace morvane
