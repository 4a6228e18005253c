#pragma once
// The decisions of the Daily Tasks page, its checklist, its drag-to-reorder and its task editor, as plain
// functions and one small state machine, so that they are tested without drawing.

#include "model/weekday.h"
#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/run_loop.h"
#include "platform/ui/geometry.h"
#include "platform/uuid.h"
#include "progress/tasks/daily_task.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

struct DailyTasksText {
    static constexpr const char* title = "Daily Tasks";
    static constexpr const char* subtitle = "Plan the day, check the work, keep the conclusion";
    static constexpr const char* previousDay = "Previous day";
    static constexpr const char* nextDay = "Next day";
    static constexpr const char* today = "Today";
    static constexpr const char* addTask = "Add task";
    static constexpr const char* emptyTitle = "No tasks planned";
    static constexpr const char* emptyHint = "Add a one-time task, a daily ritual, or a weekly commitment.";
    static constexpr const char* conclusionCaption = "END-OF-DAY CONCLUSION";
    static constexpr const char* conclusionName = "End-of-day conclusion";  // what a screen reader calls the editor
    static constexpr const char* conclusionPrompt = "What worked? What needs to change tomorrow?";
    static constexpr const char* lockNote = "SAVED ON THIS COMPUTER, FOR THIS DATE";
    static constexpr const char* markIncomplete = "Mark incomplete";
    static constexpr const char* addCompletion = "Add one completion";
    static constexpr const char* removeCompletion = "Remove one completion";
    static constexpr const char* dragToReorder = "Drag to reorder";
    static constexpr const char* editTask = "Edit task";
    static constexpr const char* cancel = "Cancel";
};

// The page's day arithmetic, in `calendar`.
// Monday to Sunday of the week holding `selected`, as start-of-day dates, whatever the locale's first
// weekday.
std::vector<Date> dailyTasksWeek(Date selected, const Calendar& calendar);
// "TODAY · YOUR ACTIVE CHECKLIST", "HISTORY · REVIEW THIS DAY" or "FUTURE · PLAN THIS DAY".
std::string dailyTasksDaySubtitle(Date selected, Date now, const Calendar& calendar);

// The reflection column's summary of a day.
struct DailyTasksSummary {
    std::int64_t total = 0, done = 0;
    double ratio = 0;
    // The ratio in whole percent, the fraction dropped: "66%".
    std::string percentText() const;
    std::string headline() const;  // "Nothing planned", "Day completed", "In progress", "Ready to begin"
    std::string caption() const;   // "2 DONE · 1 LEFT"
};

// The week strip's cell dot.
enum class DailyTasksDot { none, started, untouched, complete };
DailyTasksDot dailyTasksDot(std::int64_t done, std::int64_t total);
// "2/5", or "—" without tasks.
std::string dailyTasksCellCount(std::int64_t done, std::int64_t total);

// The deletion dialog, by the pending task's recurrence (none: the recurring texts).
struct DailyTaskDeletionText {
    std::string title, action, message;
};
DailyTaskDeletionText dailyTaskDeletionText(std::optional<DailyTaskRecurrence> recurrence);
// "Delete task" or "Stop recurrence here".
std::string dailyTaskDeleteMenuTitle(DailyTaskRecurrence recurrence);

// The row's meta badge: "ONE TIME", "EVERY DAY" or "WEEKLY · MON · WED · FRI" (Monday first).
std::string dailyTaskBadge(const DailyTask& task);
// The ring's filled fraction: progress over the target (a target below 1 counts as 1), at most 1.
double dailyTaskFraction(std::int64_t progress, std::int64_t targetCount);
// Whether a click that finds `progress` brings the task to its target: the sound, pulse and sparkle.
bool dailyTaskClickReachesTarget(std::int64_t progress, std::int64_t targetCount);

// Drag-to-reorder. The row under `y` (vertically only) whose midpoint is nearest, other than the dragged
// one; on a tie the first in the map's order.
std::optional<Uuid> dailyTaskDragTarget(const std::map<Uuid, ui::Rect>& frames, const Uuid& dragged, double y);

// The drag state of the checklist: idle, dragging, then ending until a cleanup 90 ms after the release.
// A cancelled gesture ends like a release, and the page going away resets it at once, so no row stays
// dimmed or blocks the next drag.
class DailyTaskDrag {
public:
    static constexpr double cleanupDelay = 0.09;

    std::optional<Uuid> draggedTaskID;
    std::optional<Uuid> lastDragTargetID;
    std::optional<DailyTask> ghostTask;
    std::optional<ui::Rect> ghostFrame;
    ui::Size ghostTranslation;
    bool ghostIsVisible = false;

    // Called on every change of the state (to redraw).
    std::function<void()> onChange;

    // A change of the drag of `task`'s row; answers the row the task is to be moved onto, if any.
    std::optional<Uuid> changed(const DailyTask& task, const std::map<Uuid, ui::Rect>& frames, ui::Point location,
                                ui::Size translation);
    // The release (or the cancellation) of the drag of `task`'s row.
    void ended(const DailyTask& task, ui::Size translation);
    // The page went away: back to idle at once.
    void reset();

    bool isCleanupPending() const { return cleanup_.isActive(); }

private:
    void notify() const;
    ScopedTimer cleanup_;
};

// The task editor's draft and its rules.
struct DailyTaskDraft {
    static constexpr std::int64_t maximumCount = DailyTask::mostCount;

    std::string title;
    std::int64_t targetCount = 1;
    DailyTaskRecurrence recurrence = DailyTaskRecurrence::once;
    std::set<Weekday> weekdays;

    // A new task starting on `selected` (its weekday preselected), or the task as stored.
    static DailyTaskDraft forNewTask(Date selected, const Calendar& calendar);
    static DailyTaskDraft of(const DailyTask& task);

    bool canAdd() const;
    void choose(DailyTaskRecurrence r, Date selected, const Calendar& calendar);
    // A weekday chip's click: adds the day, or removes it unless it is the last one.
    void toggle(Weekday day);
    bool canDecrease() const { return targetCount > 1; }
    bool canIncrease() const { return targetCount < maximumCount; }
    void decrease() { targetCount = std::max<std::int64_t>(1, targetCount - 1); }
    void increase() { targetCount = std::min(maximumCount, targetCount + 1); }
    std::string unit() const { return targetCount == 1 ? "time" : "times"; }
    // "One click completes the task" or "Tap the circle 3 times".
    std::string targetDetail() const;
    // The footer's explanation of the draft's recurrence.
    std::string explanation() const;
};
// The editor's subtitle, by the stored task (not the draft); `selectedDay` is already formatted.
std::string dailyTaskEditorSubtitle(const std::optional<DailyTask>& existing, const std::string& selectedDay);

}  // namespace morvane
