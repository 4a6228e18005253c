/*
 * Works out when a programmed block runs and which session it gives. The public date questions
 * build a DayWindow around the date and pass it to the overloads that take one; these try day
 * offsets, and startsOn decides for each day whether the block begins there. An occurrence is then
 * the day's date plus the start minutes, lasting durationMinutes. The session made from an
 * occurrence gets a computed id in place of a random one.
 */
#include "syncdoc/shared_schedule.h"

#include "syncdoc/day_window.h"
#include "syncdoc/syncdoc_support.h"

#include <limits>

namespace morvane {

using syncdoc::DayWindow;

SharedSchedule::SharedSchedule() : id(Uuid::random()) {}

std::int64_t SharedSchedule::durationMinutes() const {
    // From 540 to 1020 gives 480. From 1320 to 360 the difference is -960, and adding 1440 gives
    // 480 across midnight. Equal minutes give a full day, 1440.
    std::int64_t difference = 0;
    // Overflow needs minutes far outside a day; the result then saturates upwards or falls back to
    // one day.
    if (__builtin_sub_overflow(endMinutes, startMinutes, &difference))
        return endMinutes > startMinutes ? std::numeric_limits<std::int64_t>::max() : syncdoc::kMinutesPerDay;
    if (difference > 0) return difference;
    std::int64_t wrapped = 0;
    if (__builtin_add_overflow(difference, syncdoc::kMinutesPerDay, &wrapped)) return syncdoc::kMinutesPerDay;
    return wrapped;
}

// ---- Occurrences

namespace {

// Bit n set when weekday n (1 = Sunday) is among the block's days.
unsigned weekdayMask(const std::set<std::int64_t>& days) {
    // Numbers outside 1...7 are dropped, which also keeps the shift within the mask. Days 2 to 6
    // give 4 + 8 + 16 + 32 + 64 = 124.
    unsigned mask = 0;
    for (auto d : days)
        if (d >= 1 && d <= 7) mask |= 1u << d;
    return mask;
}

// Half-open, so the instant of midnight belongs only to the day it begins.
bool within(Date date, const DayWindow::Day& day) { return day.start <= date && date < day.nextStart; }

// The day test: whether the block starts on the window's day `offset`.
bool startsOn(const SharedSchedule& s, unsigned weekdays, DayWindow& window, int offset) {
    if (!s.isEnabled) return false;
    const auto& day = window.day(offset);
    if (!day.valid) return false;
    // Exclusions come before the recurrence is looked at, so they also cancel a block that runs
    // once.
    for (Date excluded : s.excludedDates)
        if (within(excluded, day)) return false;
    // A block that runs once ignores weekdays and recurrence bounds, and without a scheduled date
    // it does not occur.
    if (s.recurrence == SharedSchedule::Recurrence::once) return s.scheduledDate && within(*s.scheduledDate, day);
    // The bounds are whole days: the day of the start date and the day of the end date both count.
    if (s.recurrenceStartDate && *s.recurrenceStartDate >= day.nextStart) return false;
    if (s.recurrenceEndDate && *s.recurrenceEndDate < day.start) return false;
    if (s.recurrence == SharedSchedule::Recurrence::daily) return true;
    return (weekdays >> day.weekday) & 1u;
}

// The occurrence starting on the window's day `offset`, when the block runs that day.
std::optional<DateInterval> occurrenceOn(const SharedSchedule& s, unsigned weekdays, DayWindow& window, int offset) {
    if (!startsOn(s, weekdays, window, offset)) return std::nullopt;
    const auto& day = window.day(offset);
    // Minutes are added as elapsed time, as the calendar adds minutes.
    Date start = day.date + static_cast<double>(s.startMinutes) * 60.0;
    if (!start.isFinite()) return std::nullopt;
    return DateInterval{start, static_cast<double>(s.durationMinutes()) * 60.0};
}

}  // namespace

bool SharedSchedule::occurs(DayWindow& window, int offset) const {
    return startsOn(*this, weekdayMask(days), window, offset);
}

std::optional<DateInterval> SharedSchedule::occurrence(Date at, DayWindow& window) const {
    if (!isEnabled) return std::nullopt;
    const unsigned weekdays = weekdayMask(days);
    // At 02:00 a block from 1320 to 360 is found at offset -1, because today's starts only at
    // 22:00. When both days' occurrences cover the instant, today's is returned.
    for (int offset : {0, -1}) {
        auto interval = occurrenceOn(*this, weekdays, window, offset);
        if (interval && interval->contains(at)) return interval;
    }
    return std::nullopt;
}

std::optional<DateInterval> SharedSchedule::nextOccurrence(Date after, DayWindow& window) const {
    if (!isEnabled) return std::nullopt;
    const unsigned weekdays = weekdayMask(days);
    for (int offset = 0; offset < DayWindow::kLast; ++offset) {
        auto interval = occurrenceOn(*this, weekdays, window, offset);
        // Today's start may already have passed, so the search goes on to later days; offsets
        // rise, so the first hit is the earliest.
        if (interval && interval->start > after) return interval;
    }
    return std::nullopt;
}

bool SharedSchedule::occurs(Date on, const Calendar& calendar) const {
    DayWindow window(on, calendar);
    return occurs(window, 0);
}

std::optional<DateInterval> SharedSchedule::occurrence(Date at, const Calendar& calendar) const {
    DayWindow window(at, calendar);
    return occurrence(at, window);
}

std::optional<DateInterval> SharedSchedule::nextOccurrence(Date after, const Calendar& calendar) const {
    DayWindow window(after, calendar);
    return nextOccurrence(after, window);
}

// ---- The session of an occurrence

SharedSession SharedSchedule::session(Date startingAt, const SharedRulesPomodoro& pomodoro) const {
    // The block's length is also passed as the session's limit. A pomodoro plan made here has no
    // round count, so the limit is what ends it.
    double length = static_cast<double>(durationMinutes()) * 60.0;
    SharedSession::Plan plan =
        rhythm == Rhythm::pomodoro
            ? SharedSession::Plan::pomodoro(pomodoro.focusSeconds, pomodoro.shortBreakSeconds,
                                            pomodoro.longBreakSeconds, pomodoro.longEvery, std::nullopt)
            : SharedSession::Plan::single(length);
    std::optional<std::string> title;
    if (!label.empty()) title = label;
    SharedSession s(std::move(plan), startingAt, length, false, isStrict, id, std::move(title), blocklistID);

    // The id mixes the start's whole second (big-endian) into the last eight bytes of the block's id.
    auto bytes = id.bytes();
    // Unsigned, so that a start before the reference date, a negative number, still shifts into
    // plain bytes.
    auto second = static_cast<std::uint64_t>(syncdoc::saturatingRound(startingAt.sinceReference()));
    // The highest byte goes into bytes[8] and the lowest into bytes[15]. Second 256 flips just the
    // lowest bit of bytes[14], so nearby starts of one block still get different ids.
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] ^= static_cast<std::uint8_t>(second >> (56 - 8 * i));
    s.id = Uuid(bytes);
    return s;
}

// ---- Equality and JSON

bool SharedSchedule::operator==(const SharedSchedule& o) const {
    // No site list and an empty one are different values; the contents are compared only when both
    // sides have a list.
    bool sameSites = sites.has_value() == o.sites.has_value() && (!sites || syncdoc::sameTexts(*sites, *o.sites));
    return id == o.id && syncdoc::sameText(label, o.label) && days == o.days && startMinutes == o.startMinutes &&
           endMinutes == o.endMinutes && isEnabled == o.isEnabled && recurrence == o.recurrence &&
           scheduledDate == o.scheduledDate && recurrenceStartDate == o.recurrenceStartDate &&
           recurrenceEndDate == o.recurrenceEndDate && excludedDates == o.excludedDates && rhythm == o.rhythm &&
           isStrict == o.isStrict && sameSites && blocklistID == o.blocklistID;
}

bool SharedSchedule::isValid() const {
    using syncdoc::validDate;
    // `days` is left unchecked here; weekdayMask ignores numbers that are not weekdays.
    if (!syncdoc::validMinuteOfDay(startMinutes) || !syncdoc::validMinuteOfDay(endMinutes)) return false;
    for (auto d : {scheduledDate, recurrenceStartDate, recurrenceEndDate})
        if (d && !validDate(*d)) return false;
    for (Date d : excludedDates)
        if (!validDate(d)) return false;
    return true;
}

}  // namespace morvane
