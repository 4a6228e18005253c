/*
 * Turns a block's drag translations, in points, into the place it is drawn at and the times and
 * day a release would give. The display values follow the pointer within their bounds, while the
 * preview values are snapped. The drag state belongs to the owner: changed events write it, the
 * geometry reads it, and an ended event takes the previews before clearing it and reports the
 * changed copy last.
 */
#include "schedule/calendar/block_interaction.h"

#include "schedule/calendar/calendar_math.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

// Within lo...hi, the lower bound winning when they cross (as the gestures' "held between" reads).
double heldBetween(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

Weekday weekdayOf(Date date, const Calendar& calendar) {
    return fromRaw<Weekday>(calendar.weekday(date)).value_or(Weekday::mon);
}

}  // namespace

// A 10-minute mission counts as 15, and so does one whose end is not after its start.
int ScheduleBlockGeometry::length() const { return std::max(end - start, minimumMinutes); }

// At 64 points an hour a drag of 1 point is 0.9 minutes and gives 0, in either direction.
int ScheduleBlockGeometry::minutes(double points) const { return int(std::trunc(points / hourHeight * 60)); }

double ScheduleBlockGeometry::restingHeight() const { return std::max(hourHeight * length() / 60, 16.0); }

int ScheduleBlockGeometry::previewStart(const ScheduleBlockDrag& drag) const {
    if (drag.isMoving) {
        // For a 50-minute mission latest is 1390. A drag far below that is held to 1390, snaps to
        // 1395 and is held to 1390 again, so the mission ends at 1440.
        const int latest = 1440 - length();
        // The snap may round past the latest start of a length that is no multiple of 15: the mission
        // stays inside its day.
        return std::max(0, std::min(snap15(std::max(std::min(start + minutes(drag.moveDY), latest), 0)), latest));
    }
    if (drag.isResizingTop) return snap15(std::max(std::min(start + minutes(drag.topDelta), end - minimumMinutes), 0));
    return start;
}

int ScheduleBlockGeometry::previewEnd(const ScheduleBlockDrag& drag) const {
    if (drag.isMoving) return previewStart(drag) + length();
    if (drag.isResizingTop) return end;
    if (drag.isResizingBottom)
        return snap15(std::max(std::min(end + minutes(drag.bottomDelta), 1440), start + minimumMinutes));
    return end;
}

// Divides by 60.0, as an integer division would drop the minutes and draw a 9:30 start at 9:00.
double ScheduleBlockGeometry::displayY(const ScheduleBlockDrag& drag) const {
    const double top = start / 60.0 * hourHeight;
    if (drag.isMoving) return heldBetween(top + drag.moveDY, 0, 24 * hourHeight - restingHeight());
    if (drag.isResizingTop) return heldBetween(top + drag.topDelta, 0, end / 60.0 * hourHeight - 16);
    return top;
}

// The edge that is not dragged stays put. For 9:00 to 10:00 at 64 points an hour the block starts
// at 576; a top drag of -16 gives a top of 560 and a height of 640 - 560 = 80.
double ScheduleBlockGeometry::displayHeight(const ScheduleBlockDrag& drag) const {
    if (drag.isResizingTop) return std::max(end / 60.0 * hourHeight - displayY(drag), 16.0);
    if (drag.isResizingBottom) {
        const double top = start / 60.0 * hourHeight;
        const double edge = heldBetween(top + restingHeight() + drag.bottomDelta, top + 16, 24 * hourHeight);
        return std::max(edge - top, 16.0);
    }
    return restingHeight();
}

// A move leaves this centre at rest because renderOffsetY carries the move; using displayY here
// would count it twice.
double ScheduleBlockGeometry::centerY(const ScheduleBlockDrag& drag) const {
    if (drag.isMoving) return start / 60.0 * hourHeight + restingHeight() / 2;
    return displayY(drag) + displayHeight(drag) / 2;
}

double ScheduleBlockGeometry::renderOffsetX(const ScheduleBlockDrag& drag) const {
    if (!drag.isMoving) return 0;
    const double c = centerX();
    return heldBetween(c + drag.moveDX, timeGutter + dayWidth * 0.5, timeGutter + dayWidth * 6.5) - c;
}

double ScheduleBlockGeometry::renderOffsetY(const ScheduleBlockDrag& drag) const {
    if (!drag.isMoving) return 0;
    return displayY(drag) - start / 60.0 * hourHeight;
}

// From column 2, a drag of 160 points over days 100 wide rounds to two columns and lands in 4.
// Without a width there is nothing to divide by, so the block keeps its column.
int ScheduleBlockGeometry::targetColumn(const ScheduleBlockDrag& drag) const {
    if (dayWidth <= 0) return dayIndex;
    return std::clamp(dayIndex + int(std::round(drag.moveDX / dayWidth)), 0, 6);
}

ScheduleEntry movedEntry(const ScheduleEntry& entry, Date occurrenceDate, Date targetDate, int start, int end,
                         const Calendar& calendar) {
    ScheduleEntry moved = entry;
    moved.startMinutes = start;
    moved.endMinutes = end;
    const Weekday from = weekdayOf(occurrenceDate, calendar);
    const Weekday to = weekdayOf(targetDate, calendar);
    // A one-off gets its date even on the same day. A series on Monday and Wednesday whose Monday
    // block goes to Thursday ends up with Wednesday and Thursday, its scheduledDate untouched.
    if (entry.recurrence == ScheduleRecurrence::once) {
        moved.scheduledDate = calendar.startOfDay(targetDate);
        moved.days = {to};
    } else if (from != to) {
        moved.days.erase(from);
        moved.days.insert(to);
    }
    return moved;
}

void ScheduleBlockInteraction::begin() {
    if (callbacks_.onSelect) callbacks_.onSelect();
    if (callbacks_.onInteractionChanged) callbacks_.onInteractionChanged(true);
}

void ScheduleBlockInteraction::moveChanged(double dx, double dy) {
    if (isLocked_) return;
    // Tested before the flag is set, so that only the first event of a drag selects the block and
    // reports the start.
    if (!drag_.isMoving) begin();
    drag_.isMoving = true;
    drag_.moveDX = dx;
    drag_.moveDY = dy;
}

void ScheduleBlockInteraction::moveEnded(const Calendar& calendar) {
    if (isLocked_) return;
    if (!drag_.isMoving) {
        if (callbacks_.onSelect) callbacks_.onSelect();
        return;
    }
    // The previews are read while isMoving still holds; once it is cleared they give the resting
    // times.
    const int start = geometry_.previewStart(drag_);
    const int end = geometry_.previewEnd(drag_);
    int column = geometry_.targetColumn(drag_);
    const Date target = weekDates_.empty() ? occurrenceDate_
                                           : weekDates_[std::size_t(std::min(column, int(weekDates_.size()) - 1))];
    if (callbacks_.onInteractionChanged) callbacks_.onInteractionChanged(false);
    drag_.isMoving = false;
    drag_.moveDX = drag_.moveDY = 0;
    if (callbacks_.onUpdate)
        callbacks_.onUpdate(movedEntry(entry_, occurrenceDate_, target, start, end, calendar), target,
                            ScheduleSeriesEditKind::move);
}

void ScheduleBlockInteraction::resizeChanged(Edge edge, double dy) {
    if (isLocked_) return;
    bool& resizing = edge == Edge::top ? drag_.isResizingTop : drag_.isResizingBottom;
    if (!resizing) begin();
    resizing = true;
    (edge == Edge::top ? drag_.topDelta : drag_.bottomDelta) = dy;
}

void ScheduleBlockInteraction::resizeEnded(Edge edge) {
    bool& resizing = edge == Edge::top ? drag_.isResizingTop : drag_.isResizingBottom;
    if (isLocked_ || !resizing) return;
    ScheduleEntry resized = entry_;
    if (edge == Edge::top) resized.startMinutes = geometry_.previewStart(drag_);
    else resized.endMinutes = geometry_.previewEnd(drag_);
    if (callbacks_.onInteractionChanged) callbacks_.onInteractionChanged(false);
    resizing = false;
    (edge == Edge::top ? drag_.topDelta : drag_.bottomDelta) = 0;
    if (callbacks_.onUpdate) callbacks_.onUpdate(resized, occurrenceDate_, ScheduleSeriesEditKind::resize);
}

// A locked block ignores its later drag events, so without this the flags would stay set. onUpdate
// is not called: the change is given up.
void ScheduleBlockInteraction::lockedDuringDrag() {
    if (!drag_.isEditing()) return;
    drag_ = {};
    if (callbacks_.onInteractionChanged) callbacks_.onInteractionChanged(false);
}

// A block of 64 points gets strips of 9. At 16 points the quarter is 4 and half the room beside
// the title is 1.5, which leastStrip raises to 3. Under 12 points the quarter itself is below
// leastStrip and wins.
double ScheduleBlockGeometry::resizeStrip(double height) {
    const double quarter = std::clamp(height * 0.25, 0.0, 9.0);
    if (height >= 2 * quarter + titleLine) return quarter;
    // Too short for a title line between quarter strips: the strips give the title what they can, down to
    // the height of their bar.
    return std::min(quarter, std::max(leastStrip, (height - titleLine) / 2));
}

double ScheduleBlockGeometry::contentTop(double height) { return resizeStrip(height); }

double ScheduleBlockGeometry::contentBottom(double height) { return height - contentTop(height); }

}  // namespace morvane
