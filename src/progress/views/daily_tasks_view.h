#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"
#include "progress/tasks/daily_task.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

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
