#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"
#include "progress/tasks/daily_task.h"

#include <functional>
#include <string>

namespace morvane {

class DailyTasksStore;

// The texts of the quick panel.
struct QuickPanelText {
    static constexpr const char* today = "TODAY";
    static constexpr const char* addTip = "Add a task for today";
    static constexpr const char* close = "Close";
    static constexpr const char* placeholder = "New task for today";
    static constexpr const char* add = "Add";
    static constexpr const char* emptyTitle = "Nothing planned for today";
    static constexpr const char* emptyHint = "Use + above to add one now.";
    static constexpr const char* footer = "again or click outside to close";
    static constexpr const char* rowTip = "Add one completion";

    // "—" without tasks, else "done/count".
    static std::string score(std::int64_t completed, std::size_t count);
    // "ONE TIME", "DAILY" or "WEEKLY" below a target of 2, else "progress/target".
    static std::string badge(const DailyTask& task, std::int64_t progress);
};

// The quick panel's content: today's date and score, today's tasks (a click adds one completion), a
// one-line field that adds a one-time task for today, and how to close the panel. It reads the
// DailyTasksStore of the environment; its state (the quick-add row, the typed title) lives as long as the
// view's identity, which the controller renews on every show.
struct DailyTasksQuickPanelView {
    std::string shortcutText;
    std::function<void()> onDismiss;
    // The quick-add row opened: the panel takes the keyboard (it does not hold it otherwise).
    std::function<void()> onWantsKeyboard;
    // The row closed (by its toggle, Escape or an added task): the keyboard goes back.
    std::function<void()> onReleasesKeyboard;
    NeonPalette palette = NeonPalette::violet;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
