/*
 * Turns dates, missions and pointer positions into what the week calendar shows. The week
 * functions share weekDates, whose seven day starts feed the occurrences, the titles and the day
 * lookups; it counts from the day it is given, so a Monday week needs a Monday passed in. Pointer
 * heights pass through ScheduleWeekGeometry::minute and snap15 before the create gesture makes a
 * range of them. The gesture keeps state between calls: changed() fills the draft, and ended()
 * either consumes it or remembers a tap for the next release.
 */
#include "schedule/calendar/calendar_math.h"

#include "model/text.h"

#include <algorithm>
#include <cmath>

namespace morvane {

Date ScheduleCalendarMath::weekStart(Date date, const Calendar& calendar) {
    const Date day = calendar.startOfDay(date);
    // The calendar counts Sunday as 1 and Monday as 2, so Wednesday (4) gives 9 % 7 = 2 days back
    // and Sunday 6.
    const int back = (calendar.weekday(day) + 5) % 7;  // 0 on Monday ... 6 on Sunday
    return calendar.startOfDay(calendar.addingDays(day, -back));
}

std::vector<Date> ScheduleCalendarMath::weekDates(Date weekStart, const Calendar& calendar) {
    const Date first = calendar.startOfDay(weekStart);
    std::vector<Date> out;
    out.reserve(7);
    // Days are counted by the calendar and each is brought to its own start, since a day on which
    // the clocks change is not 24 hours long.
    for (int i = 0; i < 7; ++i) out.push_back(calendar.startOfDay(calendar.addingDays(first, i)));
    return out;
}

int snap15(int minutes) {
    // Divided as double, because integer division would drop the remainder before rounding: 67
    // gives 60, but 68 gives 75.
    const int snapped = int(std::round(double(minutes) / 15.0)) * 15;
    return std::clamp(snapped, 0, 1440);
}

std::string ScheduleCalendarOccurrence::id() const {
    return entry.id.toString() + "-" + std::to_string(std::int64_t(std::trunc(date.sinceReference())));
}

std::vector<ScheduleCalendarOccurrence> visibleOccurrences(const std::vector<ScheduleEntry>& entries, Date weekStart,
                                                           const Calendar& calendar) {
    std::vector<ScheduleCalendarOccurrence> out;
    // Pointers into `entries` spare copying whole missions while a day is sorted; the copy is made
    // once, when the occurrence is stored.
    std::vector<const ScheduleEntry*> day;
    for (Date date : ScheduleCalendarMath::weekDates(weekStart, calendar)) {
        day.clear();
        for (const auto& e : entries)
            if (e.occurs(date, calendar)) day.push_back(&e);
        std::stable_sort(day.begin(), day.end(), [](const ScheduleEntry* a, const ScheduleEntry* b) {
            return a->startMinutes != b->startMinutes ? a->startMinutes < b->startMinutes : a->endMinutes < b->endMinutes;
        });
        for (const ScheduleEntry* e : day) out.push_back({*e, date});
    }
    return out;
}

std::uint32_t presetColorHex(const ScheduleEntry& entry, const std::vector<FocusPreset>& presets) {
    constexpr std::uint32_t fallback = 0x8C5CFF;
    if (entry.protectionMode != ScheduleProtectionMode::vesk || !entry.presetID) return fallback;
    // The mask keeps the low 24 bits, so anything stored above the red byte does not reach the
    // caller.
    for (const auto& preset : presets)
        if (preset.id == *entry.presetID) return std::uint32_t(preset.colorHex) & 0xFFFFFF;
    return fallback;
}

std::string weekRangeTitle(Date weekStart, const Calendar& calendar) {
    const auto week = ScheduleCalendarMath::weekDates(weekStart, calendar);
    if (week.empty()) return {};
    const DateFormat day(DateFormat::localizedPattern("MMMd"), "", calendar.timeZoneId());
    const DateFormat year("yyyy", "", calendar.timeZoneId());
    return day.format(weekStart) + " \u2013 " + day.format(week.back()) + ", " + year.format(week.back());
}

std::vector<std::string> weekRangeTitles(Date weekStart, const Calendar& calendar) {
    const auto week = ScheduleCalendarMath::weekDates(weekStart, calendar);
    if (week.empty()) return {std::string()};
    std::vector<std::string> titles{weekRangeTitle(weekStart, calendar)};
    std::string shorter = DateFormat::interval("yMMMd", weekStart, week.back(), "", calendar.timeZoneId());
    // The interval form joins only when it takes fewer bytes than the full title, so the result
    // holds one or two texts, the longer first.
    if (shorter.size() < titles.front().size()) titles.push_back(std::move(shorter));
    return titles;
}

std::string weekNumberTitle(Date weekStart, const Calendar& calendar) {
    return "Week " + std::to_string(calendar.weekOfYear(weekStart));
}

std::string shortWeekday(Date date) {
    static thread_local std::string zone;
    static thread_local std::optional<DateFormat> format;
    const std::string now = Calendar::defaultTimeZoneId();
    // One formatter is kept per thread and built again when the default zone's id changes, so the
    // names follow a zone change while the program runs.
    if (!format || zone != now) {
        format.emplace("EEE");
        zone = now;
    }
    return uppercased(format->format(date));
}

Date shiftedWeek(Date weekStart, int weeks, const Calendar& calendar) {
    return ScheduleCalendarMath::weekStart(calendar.addingDays(weekStart, weeks * 7), calendar);
}

std::optional<int> dayIndex(const std::vector<Date>& week, Date date, const Calendar& calendar) {
    for (std::size_t i = 0; i < week.size(); ++i)
        if (calendar.isSameDay(week[i], date)) return int(i);
    return std::nullopt;
}

Date weekFieldDay(Date weekStart, std::optional<Date> picked, Date now, const Calendar& calendar) {
    const auto week = ScheduleCalendarMath::weekDates(weekStart, calendar);
    // The test is whether an index exists, not its value: Monday's index 0 counts as held.
    if (picked && dayIndex(week, *picked, calendar)) return calendar.startOfDay(*picked);
    if (dayIndex(week, now, calendar)) return calendar.startOfDay(now);
    return weekStart;
}

std::optional<RunningBlockOver> runningBlockOverOthers(const std::vector<ScheduleCalendarOccurrence>& occurrences,
                                                       std::optional<Uuid> activeEntryID, Date now, const Calendar& calendar) {
    if (!activeEntryID) return std::nullopt;
    // A mission from 555 to 565 is drawn until 570, so overlaps are judged by what is seen rather
    // than by the stored end.
    auto drawnEnd = [](const ScheduleEntry& e) { return e.startMinutes + std::max(e.endMinutes - e.startMinutes, 15); };
    for (const auto& running : occurrences) {
        if (running.entry.id != *activeEntryID || !calendar.isSameDay(running.date, now)) continue;
        const ScheduleEntry& r = running.entry;
        std::optional<RunningBlockOver> over;
        for (const auto& other : occurrences) {
            const ScheduleEntry& o = other.entry;
            // Blocks that only touch do not overlap: one starting at 960 is clear of one drawn
            // until 960. The address comparison leaves out the running occurrence itself.
            if (&other == &running || !calendar.isSameDay(other.date, running.date) || o.startMinutes >= drawnEnd(r) ||
                r.startMinutes >= drawnEnd(o))
                continue;
            if (!over) over = RunningBlockOver{running.id()};
            // Once set, the flag stays set. Equal edges count as hidden: a block from 840 to 900
            // lies wholly under one from 840 to 960.
            over->hidesOneWholly = over->hidesOneWholly || (o.startMinutes >= r.startMinutes && drawnEnd(o) <= drawnEnd(r));
        }
        return over;
    }
    return std::nullopt;
}

double ScheduleWeekGeometry::gridWidth() const { return std::max(0.0, width - timeGutter()); }

int ScheduleWeekGeometry::minute(double y, double limit) const {
    // Holding y first keeps a pointer dragged out of the column within the day. At 64 points an
    // hour, y = 100 is minute 93, which snaps to 90.
    const double held = std::clamp(y, 0.0, limit);
    return snap15(int(std::trunc(held / hourHeight * 60)));
}

void ScheduleCreateGesture::changed(Date day, double dx, double dy, double startY, double currentY,
                                    const ScheduleWeekGeometry& grid) {
    // A pointer that comes back near its press leaves the last draft standing; ended() then drops
    // it and treats the release as a tap.
    if (!passedThreshold(dx, dy)) return;
    const int s = grid.minute(startY, grid.gridHeight() - 1);
    const int c = grid.minute(currentY, grid.gridHeight());
    // Taking the smaller minute as the start lets a drag go upwards too. The cap of 1425 leaves a
    // quarter hour before midnight: a press snapped to 1440 drafts 1425 to 1440.
    const int start = std::min(std::min(s, c), 1425);
    const int end = std::max(std::max(s, c), start + 15);
    draft_ = ScheduleDraft{day, start, end};
}

std::optional<ScheduleCreateGesture::Created> ScheduleCreateGesture::ended(Date day, double dx, double dy, double endY,
                                                                           double time, const ScheduleWeekGeometry& grid,
                                                                           const Calendar& calendar) {
    if (passedThreshold(dx, dy) && draft_) {
        Created created{draft_->date, draft_->start, draft_->end};
        draft_.reset();
        // A drag between two clicks breaks the pair, so the next click counts as a first one.
        lastTapTime_.reset();
        return created;
    }
    draft_.reset();
    const int m = grid.minute(endY, grid.gridHeight() - 1);
    const int start = std::min(m, 1425);
    if (lastTapTime_ && time - *lastTapTime_ < doubleClickInterval && lastTapDate_ &&
        calendar.isSameDay(*lastTapDate_, day) && std::abs(lastTapMinute_ - start) <= 15) {
        // Forgetting the pair makes a third quick click start a new one instead of creating a
        // second mission.
        lastTapTime_.reset();
        lastTapDate_.reset();
        // The hour is cut at midnight: a click at 1395 gives 1395 to 1440, and one snapped to 1440
        // gives 1425 to 1440.
        return Created{day, start, std::min(m, 1380) + 60};
    }
    lastTapTime_ = time;
    lastTapDate_ = day;
    lastTapMinute_ = start;
    return std::nullopt;
}

}  // namespace morvane
