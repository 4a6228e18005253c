#pragma once

// One mission block of the week calendar, without drawing: where it is drawn at rest and while it is moved
// or resized, the quarter-hour times a release would give, and what its gestures report. The block never
// changes a mission: it reports the changed copy through its callbacks.

#include "model/schedule_entry.h"
#include "platform/calendar.h"
#include "platform/date.h"

#include <functional>
#include <vector>

namespace morvane {

// Which gesture produced a reported change.
enum class ScheduleSeriesEditKind { move, resize };

// The view state of a block's drags.
struct ScheduleBlockDrag {
    double moveDX = 0, moveDY = 0;  // the move's translation
    double topDelta = 0;            // the top edge's vertical translation
    double bottomDelta = 0;         // the bottom edge's
    bool isMoving = false;
    bool isResizingTop = false;
    bool isResizingBottom = false;

    bool isEditing() const { return isMoving || isResizingTop || isResizingBottom; }
    friend bool operator==(const ScheduleBlockDrag&, const ScheduleBlockDrag&) = default;
};

// A block's place in the grid and its derived values for a drag state, in points and minutes.
struct ScheduleBlockGeometry {
    int start = 0, end = 0;  // the mission's minutes
    double hourHeight = 64;
    double dayWidth = 0;
    double timeGutter = 48;
    int dayIndex = 0;
    int minimumMinutes = 15;

    // The drawn length in minutes: the mission's, at least minimumMinutes.
    int length() const;
    int previewStart(const ScheduleBlockDrag& drag) const;
    int previewEnd(const ScheduleBlockDrag& drag) const;
    double displayY(const ScheduleBlockDrag& drag) const;
    double displayHeight(const ScheduleBlockDrag& drag) const;
    // The centre of the block as laid out, before the move's render offset.
    double centerX() const { return timeGutter + dayWidth * (dayIndex + 0.5); }
    double centerY(const ScheduleBlockDrag& drag) const;
    // While moving: how far the block is drawn from its place, its centre kept between Monday's and Sunday's.
    double renderOffsetX(const ScheduleBlockDrag& drag) const;
    double renderOffsetY(const ScheduleBlockDrag& drag) const;
    // The column a move released now would land in.
    int targetColumn(const ScheduleBlockDrag& drag) const;

    // The height of each resize strip of a block `height` points high: a quarter of it, at most 9, so that
    // the strips stay inside the block and its middle half selects and moves it. In a block too short for a
    // title line between two such strips (20 minutes and less at 64 points an hour) they are thinner, as
    // thin as their bar (leastStrip), and the title between them is drawn smaller.
    static double resizeStrip(double height);
    // How far below the block's top its text starts: under the top strip.
    static double contentTop(double height);
    // How far below the block's top its text must end: above the bottom strip.
    static double contentBottom(double height);
    // The height of the block's title line (10 pt bold).
    static constexpr double titleLine = 13;
    // The height of a strip's bar, the least a strip is.
    static constexpr double leastStrip = 3;

private:
    int minutes(double points) const;  // towards zero
    double restingHeight() const;
};

// The mission a move reports: new minutes, and for another day a one-off's date and days, or a series' day
// swapped for the target's.
ScheduleEntry movedEntry(const ScheduleEntry& entry, Date occurrenceDate, Date targetDate, int start, int end,
                         const Calendar& calendar);

// The drags of one block and what they report. The owner keeps `drag` between events (the block's view
// state) and gives the block's current geometry and lock with each event.
class ScheduleBlockInteraction {
public:
    struct Callbacks {
        std::function<void()> onSelect;
        std::function<void(bool)> onInteractionChanged;
        std::function<void(const ScheduleEntry&, Date, ScheduleSeriesEditKind)> onUpdate;
    };
    enum class Edge { top, bottom };

    ScheduleBlockInteraction(ScheduleBlockDrag& drag, const ScheduleEntry& entry, Date occurrenceDate,
                             const std::vector<Date>& weekDates, const ScheduleBlockGeometry& geometry, bool isLocked,
                             const Callbacks& callbacks)
        : drag_(drag), entry_(entry), occurrenceDate_(occurrenceDate), weekDates_(weekDates), geometry_(geometry),
          isLocked_(isLocked), callbacks_(callbacks) {}

    void moveChanged(double dx, double dy);
    void moveEnded(const Calendar& calendar);
    void resizeChanged(Edge edge, double dy);
    void resizeEnded(Edge edge);
    // The block became locked while a drag of it ran: the drag returns to rest and its end is reported, so
    // that the calendar scrolls again. Nothing when no drag runs.
    void lockedDuringDrag();

private:
    void begin();
    ScheduleBlockDrag& drag_;
    const ScheduleEntry& entry_;
    Date occurrenceDate_;
    const std::vector<Date>& weekDates_;
    const ScheduleBlockGeometry& geometry_;
    bool isLocked_;
    const Callbacks& callbacks_;
};

}  // namespace morvane
