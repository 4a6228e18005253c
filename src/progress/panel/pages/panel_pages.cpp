// The quick panel and the shortcut's Settings row for the snapshot tool: the panel without tasks, with
// four (one done, one counted part way, a daily and a weekly one), with the quick-add row open and with
// more tasks than it shows; the row idle, recording and with a registration error. Each page has its own
// store and controller.

#include "design/neon_palette.h"
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "progress/panel/daily_tasks_quick_panel_controller.h"
#include "progress/panel/daily_tasks_quick_panel_view.h"
#include "progress/panel/daily_tasks_shortcut_settings_row.h"
#include "progress/tasks/daily_tasks_store.h"

#include <memory>

namespace morvane {
namespace {

using namespace ui;

// The panel's content at its own height, as the controller sizes the window for the day's tasks.
View panelWith(Environment& env, const std::vector<std::pair<const char*, std::int64_t>>& tasks, int progressOfSecond = 0) {
    Preferences::standard().remove(DailyTasksStore::tasksKey);  // what an earlier page stored
    Preferences::standard().remove(DailyTasksStore::logsKey);
    auto& store = SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
    const Date today = RunLoop::main().now();
    int i = 0;
    for (auto& [title, target] : tasks) {
        auto recurrence = i % 3 == 0 ? DailyTaskRecurrence::once : (i % 3 == 1 ? DailyTaskRecurrence::daily : DailyTaskRecurrence::weekly);
        store.addTask(title, target, recurrence, today);
        ++i;
    }
    if (!store.tasks.get().empty()) store.advanceProgress(store.tasks.get()[0], today);
    for (int k = 0; k < progressOfSecond && store.tasks.get().size() > 1; ++k) store.advanceProgress(store.tasks.get()[1], today);
    env.provide(store);
    return DailyTasksQuickPanelView{.shortcutText = DailyTasksShortcut{}.displayName(), .onDismiss = [] {}, .onWantsKeyboard = [] {}};
}

Size panelSize(std::size_t tasks) { return {DailyTasksQuickPanelController::width, DailyTasksQuickPanelController::contentHeight(tasks)}; }

const SnapshotPage empty("progress.quick-panel.empty", panelSize(0), [](Environment& env) { return panelWith(env, {}); });
const SnapshotPage four("progress.quick-panel.tasks", panelSize(4), [](Environment& env) {
    return panelWith(env, {{"Reply to Ana's review", 1}, {"Drink water", 3}, {"Stretch", 1}, {"Plan tomorrow", 1}}, 1);
});
// The quick-add row opened by its button, a title being typed.
const SnapshotPage adding(
    "progress.quick-panel.adding", panelSize(2),
    [](Environment& env) { return panelWith(env, {{"Reply to Ana's review", 1}, {"Drink water", 3}}, 2); },
    [](Harness& h) {
        for (const Node* b : h.findAll("Button"))
            if (b->accessibilityLabel() == QuickPanelText::addTip) {
                h.click(*b);
                break;
            }
        RunLoop::main().advance(0.2);  // the row has slid in
        h.settle();
        h.type("Book the train");
    });
const SnapshotPage many("progress.quick-panel.many", panelSize(9), [](Environment& env) {
    return panelWith(env, {{"Inbox to zero", 1}, {"Read 20 pages", 2}, {"Walk", 1}, {"Call the bank", 1}, {"Guitar practice", 1},
                           {"Review pull requests", 4}, {"Water the plants", 1}, {"Meditate", 1}, {"Journal", 1}});
});

// The row on the Settings page's column width.
constexpr Size kRow{640, 96};

View shortcutRow(Environment& env, std::optional<std::string> error) {
    auto& controller = SharedInstances::install<DailyTasksQuickPanelController>(std::make_unique<DailyTasksQuickPanelController>());
    controller.registrationError = std::move(error);
    env.provide(controller);
    return View(DailyTasksShortcutSettingsRow{}).background(neonHex(0x0B0A10));
}

const SnapshotPage rowIdle("progress.shortcut-row", kRow, [](Environment& env) { return shortcutRow(env, std::nullopt); });
const SnapshotPage rowRecording(
    "progress.shortcut-row.recording", kRow, [](Environment& env) { return shortcutRow(env, std::nullopt); },
    [](Harness& h) { h.click(h.byText(DailyTasksShortcut{}.displayName())); });
const SnapshotPage rowError("progress.shortcut-row.error", kRow, [](Environment& env) {
    return shortcutRow(env, std::string(DailyTasksQuickPanelController::takenMessage));
});

}  // namespace
}  // namespace morvane
