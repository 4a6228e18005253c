/*
 * Turns a selected day, its counts and its tasks into the texts, marks and fractions of the daily
 * tasks page, and holds the state of a row being dragged and of a task being edited. The free
 * functions work from their arguments alone. A drag runs through `changed`, which answers the row
 * to move to, then `ended`, which clears the rest after a delay; `reset` drops it at once. A draft
 * starts from forNewTask or `of`, and choose and toggle keep its weekdays usable until canAdd is
 * asked.
 */
#include "progress/views/daily_tasks_page_model.h"

#include "model/text.h"

#include <algorithm>
#include <cmath>

namespace morvane {

std::vector<Date> dailyTasksWeek(Date selected, const Calendar& calendar) {
    const Date day0 = calendar.startOfDay(selected);
    const int weekday = calendar.weekday(day0);
    // Counts back to Monday from a weekday number where 1 is Sunday and 2 is Monday: Monday gives
    // 7 % 7 = 0 days, Wednesday (4) gives 2 and Sunday (1) gives 6.
    const Date monday = calendar.addingDays(day0, -((weekday + 5) % 7));
    std::vector<Date> week;
    week.reserve(7);
    for (int i = 0; i < 7; ++i) week.push_back(calendar.addingDays(monday, i));
    return week;
}

std::string dailyTasksDaySubtitle(Date selected, Date now, const Calendar& calendar) {
    if (calendar.isSameDay(selected, now)) return "TODAY \u00B7 YOUR ACTIVE CHECKLIST";
    if (selected < calendar.startOfDay(now)) return "HISTORY \u00B7 REVIEW THIS DAY";
    return "FUTURE \u00B7 PLAN THIS DAY";
}

std::string DailyTasksSummary::percentText() const {
    // The percent is rounded down, so 2/3 reads 66% and 0.999 reads 99%, not 100%.
    const double percent = std::clamp(ratio, 0.0, 1.0) * 100;
    // A ratio such as 2/3 lands a hair under its percent; the nudge keeps 0.29 * 100 from reading 28.
    return std::to_string(static_cast<int>(std::floor(percent + 1e-9))) + "%";
}

std::string DailyTasksSummary::headline() const {
    // Tested first, as 0 of 0 would otherwise pass for a completed day.
    if (total == 0) return "Nothing planned";
    if (done == total) return "Day completed";
    if (done > 0) return "In progress";
    return "Ready to begin";
}

std::string DailyTasksSummary::caption() const {
    return std::to_string(done) + " DONE \u00B7 " + std::to_string(std::max<std::int64_t>(0, total - done)) + " LEFT";
}

DailyTasksDot dailyTasksDot(std::int64_t done, std::int64_t total) {
    if (total == 0) return DailyTasksDot::none;
    if (done == total) return DailyTasksDot::complete;
    return done > 0 ? DailyTasksDot::started : DailyTasksDot::untouched;
}

std::string dailyTasksCellCount(std::int64_t done, std::int64_t total) {
    if (total == 0) return "\u2014";
    return std::to_string(done) + "/" + std::to_string(total);
}

DailyTaskDeletionText dailyTaskDeletionText(std::optional<DailyTaskRecurrence> recurrence) {
    if (recurrence == DailyTaskRecurrence::once)
        return {"Delete this task?", "Delete Task", "This removes the one-time task from this day."};
    return {"Stop this recurring task?", "Stop From This Day",
            "Earlier occurrences, checkmarks and daily conclusions stay in your history."};
}

std::string dailyTaskDeleteMenuTitle(DailyTaskRecurrence recurrence) {
    return recurrence == DailyTaskRecurrence::once ? "Delete task" : "Stop recurrence here";
}

std::string dailyTaskBadge(const DailyTask& task) {
    switch (task.recurrence) {
        case DailyTaskRecurrence::once: return "ONE TIME";
        case DailyTaskRecurrence::daily: return "EVERY DAY";
        case DailyTaskRecurrence::weekly: break;
    }
    std::string badge = "WEEKLY";
    for (Weekday day : weekdaysOrdered())
        if (task.weekdays.contains(day)) badge += " \u00B7 " + uppercased(leadingCharacters(full(day), 3));
    return badge;
}

double dailyTaskFraction(std::int64_t progress, std::int64_t targetCount) {
    const double target = static_cast<double>(std::max<std::int64_t>(1, targetCount));
    return std::clamp(static_cast<double>(progress) / target, 0.0, 1.0);
}

bool dailyTaskClickReachesTarget(std::int64_t progress, std::int64_t targetCount) {
    // The first test keeps progress + 1 from overflowing. With a target of 3 only the click made
    // at 2 answers true; one at 3 or beyond does not.
    return progress < targetCount && progress + 1 == targetCount;
}

std::optional<Uuid> dailyTaskDragTarget(const std::map<Uuid, ui::Rect>& frames, const Uuid& dragged, double y) {
    std::optional<Uuid> best;
    double bestDistance = 0;
    for (const auto& [id, frame] : frames) {
        if (id == dragged || y < frame.minY() || y > frame.maxY()) continue;
        const double distance = std::abs(frame.minY() + frame.height / 2 - y);
        // Both edges belong to a row, so two rows can hold the same y. With rows 0 to 40 and 40 to
        // 80 and y at 40, both middles are 20 away, and the strict comparison keeps the row met
        // first, the one with the lower id.
        if (!best || distance < bestDistance) {
            best = id;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<Uuid> DailyTaskDrag::changed(const DailyTask& task, const std::map<Uuid, ui::Rect>& frames, ui::Point location,
                                           ui::Size translation) {
    if (!draggedTaskID) {
        auto frame = frames.find(task.id);
        if (frame == frames.end()) return std::nullopt;
        cleanup_.cancel();
        draggedTaskID = task.id;
        lastDragTargetID = task.id;
        ghostTask = task;
        ghostFrame = frame->second;
        ghostIsVisible = true;
    }
    if (draggedTaskID != task.id) return std::nullopt;
    ghostTranslation = translation;
    notify();
    auto target = dailyTaskDragTarget(frames, task.id, location.y);
    // A row is answered once, when the pointer enters it, not at each movement. A gap between rows
    // does not clear the last target, so coming back to the same row answers nothing.
    if (!target || target == lastDragTargetID) return std::nullopt;
    lastDragTargetID = target;
    return target;
}

void DailyTaskDrag::ended(const DailyTask& task, ui::Size translation) {
    if (draggedTaskID != task.id) return;
    ghostTranslation = translation;
    lastDragTargetID.reset();
    ghostIsVisible = false;
    // The ghost is marked hidden at once, but its task, its frame and draggedTaskID stay for
    // cleanupDelay. The id is copied, as `task` is a reference that may be gone by then.
    cleanup_ = RunLoop::main().after(cleanupDelay, [this, id = task.id] {
        if (draggedTaskID != id) return;
        draggedTaskID.reset();
        ghostTask.reset();
        ghostFrame.reset();
        ghostTranslation = {};
        notify();
    });
    notify();
}

void DailyTaskDrag::reset() {
    cleanup_.cancel();
    // Read before the fields are cleared. In the delay after a drag draggedTaskID is still set, so
    // a reset then does notify; a second reset does not.
    const bool wasIdle = !draggedTaskID && !ghostIsVisible;
    draggedTaskID.reset();
    lastDragTargetID.reset();
    ghostTask.reset();
    ghostFrame.reset();
    ghostTranslation = {};
    ghostIsVisible = false;
    if (!wasIdle) notify();
}

void DailyTaskDrag::notify() const {
    if (onChange) onChange();
}

namespace {

Weekday dailyTaskDraftWeekdayOf(Date date, const Calendar& calendar) {
    return fromRaw<Weekday>(calendar.weekday(date)).value_or(Weekday::mon);
}

}  // namespace

DailyTaskDraft DailyTaskDraft::forNewTask(Date selected, const Calendar& calendar) {
    DailyTaskDraft draft;
    draft.weekdays = {dailyTaskDraftWeekdayOf(selected, calendar)};
    return draft;
}

DailyTaskDraft DailyTaskDraft::of(const DailyTask& task) {
    return {task.title, task.targetCount, task.recurrence, task.weekdays};
}

bool DailyTaskDraft::canAdd() const {
    if (trimmingWhitespaceAndNewlines(title).empty()) return false;
    return recurrence != DailyTaskRecurrence::weekly || !weekdays.empty();
}

void DailyTaskDraft::choose(DailyTaskRecurrence r, Date selected, const Calendar& calendar) {
    recurrence = r;
    // Days already picked are kept, so going from weekly to daily and back loses none. An empty
    // set, as the draft of a daily task can bring, is filled with the selected day's weekday.
    if (r == DailyTaskRecurrence::weekly && weekdays.empty()) weekdays = {dailyTaskDraftWeekdayOf(selected, calendar)};
}

void DailyTaskDraft::toggle(Weekday day) {
    // A second press takes a day out only while another remains: Monday and Wednesday can become
    // Wednesday, but Wednesday alone stays.
    if (!weekdays.contains(day)) weekdays.insert(day);
    else if (weekdays.size() >= 2) weekdays.erase(day);
}

std::string DailyTaskDraft::targetDetail() const {
    if (targetCount == 1) return "One click completes the task";
    return "Tap the circle " + std::to_string(targetCount) + " times";
}

std::string DailyTaskDraft::explanation() const {
    switch (recurrence) {
        case DailyTaskRecurrence::once: return "Only appears on this date.";
        case DailyTaskRecurrence::daily: return "Appears every day from this date onward.";
        case DailyTaskRecurrence::weekly: break;
    }
    return "Appears on the selected weekdays from this date onward.";
}

std::string dailyTaskEditorSubtitle(const std::optional<DailyTask>& existing, const std::string& selectedDay) {
    if (!existing) return "It starts on " + selectedDay + ".";
    if (existing->recurrence == DailyTaskRecurrence::once) return "Update this task for " + selectedDay + ".";
    return "Updates this recurring task on every date.";
}

}  // namespace morvane
