#pragma once

// The calendar planner's small rules, without drawing: Monday weeks, the quarter-hour snap, the
// occurrences of a week and their identities, the week grid's geometry and texts, and the create gesture
// of a day column (a drag draws a new mission's range, a double click makes a one-hour mission).

#include "model/focus_preset.h"
#include "model/schedule_entry.h"
#include "platform/calendar.h"
#include "platform/date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct ScheduleCalendarMath {
    // The start of the Monday of the week holding `date`, whatever first weekday the locale prefers.
    static Date weekStart(Date date, const Calendar& calendar);
    // The seven day starts from the day of `weekStart`, in order.
    static std::vector<Date> weekDates(Date weekStart, const Calendar& calendar);
};

// Minutes rounded to the nearest quarter hour (halves away from zero), then held within 0...1440.
int snap15(int minutes);

// The range being drawn in a day column.
struct ScheduleDraft {
    Date date;   // the column's day
    int start = 0;  // a multiple of 15, 0...1425
    int end = 15;   // a multiple of 15, start + 15...1440
    friend bool operator==(const ScheduleDraft&, const ScheduleDraft&) = default;
};

// One mission on one day of the visible week.
struct ScheduleCalendarOccurrence {
    ScheduleEntry entry;
    Date date;  // a start of day

    // The mission's id, "-", and the whole seconds from 2001-01-01 to the day (towards zero): the key of
    // its block, kept while the mission's other fields change.
    std::string id() const;
};

// Every occurrence of the missions in the week from `weekStart`, day by day (Monday first), each day's
// ordered by start, then end; equal ones keep their order in `entries`.
std::vector<ScheduleCalendarOccurrence> visibleOccurrences(const std::vector<ScheduleEntry>& entries, Date weekStart,
                                                           const Calendar& calendar);

// The 0xRRGGBB a mission's blocks are drawn in: its lane's colour for a vesk mission whose lane still
// exists, else #8C5CFF.
std::uint32_t presetColorHex(const ScheduleEntry& entry, const std::vector<FocusPreset>& presets);

// The header's texts: "Dec 29 – Jan 4, 2026" (the locale's "MMM d", the year of the week's last day),
// "Week 1" (the week of the year by the locale), and a day's short weekday in capitals ("MON").
std::string weekRangeTitle(Date weekStart, const Calendar& calendar);
// The title and, where the locale writes one, a shorter form that keeps the year, for a narrow header: the
// range naming once what its two ends share ("Dec 14 – 20, 2026").
std::vector<std::string> weekRangeTitles(Date weekStart, const Calendar& calendar);
std::string weekNumberTitle(Date weekStart, const Calendar& calendar);
std::string shortWeekday(Date date);
// The Monday `weeks` weeks after (before, when negative) the week of `weekStart`.
Date shiftedWeek(Date weekStart, int weeks, const Calendar& calendar);

// The first index of `week` on the same day as `date`; none when the week does not hold it.
std::optional<int> dayIndex(const std::vector<Date>& week, Date date, const Calendar& calendar);

// The day the header's date field names for the week from `weekStart`: the day picked in the field while
// it lies in that week, else today while the week holds it, else the week's Monday. So the field beside
// "Today" reads today's date, not the Monday's, and a day picked stays as picked.
Date weekFieldDay(Date weekStart, std::optional<Date> picked, Date now, const Calendar& calendar);

// How the block of the running mission today lies over the other blocks of its day (blocks are drawn at
// least 15 minutes long): it is drawn above them, solid; where one lies wholly under it, it leaves a strip at
// its side where that one shows. None when nothing lies under it.
struct RunningBlockOver {
    std::string occurrenceID;
    bool hidesOneWholly = false;
    friend bool operator==(const RunningBlockOver&, const RunningBlockOver&) = default;
};
std::optional<RunningBlockOver> runningBlockOverOthers(const std::vector<ScheduleCalendarOccurrence>& occurrences,
                                                       std::optional<Uuid> activeEntryID, Date now, const Calendar& calendar);

// The grid of the week calendar, in points: y = 0 is midnight, then hourHeight points per hour; a time
// gutter (48 with the 24-hour clock, 62 with the 12-hour one), then seven equal day columns.
struct ScheduleWeekGeometry {
    double hourHeight = 64;
    bool uses24HourTime = true;
    double width = 0;  // offered to the scrolling area, gutter included

    static double timeGutter(bool uses24HourTime) { return uses24HourTime ? 48 : 62; }
    double timeGutter() const { return timeGutter(uses24HourTime); }
    double hourLabelWidth() const { return timeGutter() - 7; }
    double gridHeight() const { return 24 * hourHeight; }
    double gridWidth() const;
    double dayWidth() const { return gridWidth() / 7; }
    double dayLeft(int index) const { return timeGutter() + index * dayWidth(); }
    double y(double minutes) const { return minutes / 60 * hourHeight; }
    // The snapped minute of a y held within 0...limit.
    int minute(double y, double limit) const;
    // The line of the current time: its top-left corner for the minute of the day in column `index`.
    double nowLineX(int index) const { return dayWidth() * index + timeGutter() - 3; }
    double nowLineY(int minuteOfDay) const { return y(minuteOfDay) - 3; }
    // The hour shown at the top when the grid first appears at `hour` o'clock.
    static int firstVisibleHour(int hour) { return hour > 0 ? hour - 1 : 0; }
};

// The create gesture of the day columns: a drag of more than 5 points draws a draft; its release, or a
// second click within 0.42 s at most 15 minutes from the first on the same day, reports a new range.
// Times are seconds of a monotonic clock.
class ScheduleCreateGesture {
public:
    struct Created {
        Date date;
        int start = 0, end = 0;
        friend bool operator==(const Created&, const Created&) = default;
    };
    static constexpr double threshold = 5;
    static constexpr double doubleClickInterval = 0.42;

    // A move of the pointer pressed at startY, now at currentY, moved by (dx, dy) from its press.
    void changed(Date day, double dx, double dy, double startY, double currentY, const ScheduleWeekGeometry& grid);
    // The release at endY, moved by (dx, dy) from its press, at `time`.
    std::optional<Created> ended(Date day, double dx, double dy, double endY, double time,
                                 const ScheduleWeekGeometry& grid, const Calendar& calendar);

    const std::optional<ScheduleDraft>& draft() const { return draft_; }

private:
    static bool passedThreshold(double dx, double dy) { return dx > threshold || dx < -threshold || dy > threshold || dy < -threshold; }
    std::optional<ScheduleDraft> draft_;
    std::optional<double> lastTapTime_;
    std::optional<Date> lastTapDate_;
    int lastTapMinute_ = 0;
};

}  // namespace morvane
