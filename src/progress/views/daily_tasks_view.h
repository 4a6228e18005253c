#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"
#include "progress/tasks/daily_task.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// Row frames in the checklist's coordinate space, for the drag-to-reorder; a later value of an id wins.
struct DailyTaskFramePreferenceKey {
    using Value = std::map<Uuid, ui::Rect>;
    static Value defaultValue() { return {}; }
    static void reduce(Value& value, Value next) {
        for (auto& [id, frame] : next) value[id] = frame;
    }
};

// One task of the checklist (and the drag ghost): the completion ring, the title with its badge and, for a
// task of several steps, its count and bar, then the minus button, the drag handle and the row menu.
struct DailyTaskRow {
    DailyTask task;
    std::int64_t progress = 0;
    bool isCompleted = false;
    std::function<void()> onAdvance, onDecrement, onEdit, onDelete;
    NeonPalette palette = NeonPalette::violet;

    static constexpr double pulseScale = 1.13;

    ui::View body(ui::Environment& env) const;
    // The actions act on `task` through the page's state, so rows showing the same are the same: a drag
    // step, which re-runs the page, leaves the rows it did not change as they are.
    friend bool operator==(const DailyTaskRow& a, const DailyTaskRow& b) {
        return a.task == b.task && a.progress == b.progress && a.isCompleted == b.isCompleted && a.palette == b.palette &&
               bool(a.onAdvance) == bool(b.onAdvance);
    }
};

// The Monday-to-Sunday strip of the Daily Tasks page: each day's weekday, date and done count, the
// selected day and today marked; a click selects the day.
struct DailyTasksWeekStrip {
    struct Day {
        Date date;
        std::int64_t done = 0, total = 0;
        friend bool operator==(const Day&, const Day&) = default;
    };
    std::vector<Day> days;
    Date selected, today;
    std::function<void(Date)> select;

    ui::View body(ui::Environment& env) const;
    // `select` changes the page's selected day whichever strip it came with.
    friend bool operator==(const DailyTasksWeekStrip& a, const DailyTasksWeekStrip& b) {
        return a.days == b.days && a.selected == b.selected && a.today == b.today;
    }
};

// The sheet that adds a task starting on `selectedDate` or edits `existingTask`. It keeps its draft to
// itself and hands the finished values to `onAdd`; closing it any other way changes nothing.
struct DailyTaskEditor {
    Date selectedDate;
    std::optional<DailyTask> existingTask;
    std::function<void(const std::string&, std::int64_t, DailyTaskRecurrence, const std::set<Weekday>&)> onAdd;

    static constexpr double width = 500;

    ui::View body(ui::Environment& env) const;
};

// The Daily Tasks pane: the day's date navigation and week strip, its checklist (reordered by dragging)
// and its reflection column with the end-of-day conclusion, saved 350 ms after the last keystroke.
struct DailyTasksView {
    static constexpr double noteSaveDelay = 0.35;
    static constexpr const char* listSpace = "dailyTaskList";

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
