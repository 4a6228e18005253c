#include "shell/morvane_app.h"

#include "enforcement/app_blocker.h"
#include "enforcement/block_page_server.h"
#include "enforcement/blocking_coordinator.h"
#include "enforcement/website_blocker_service.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/module_store.h"
#include "platform/browser_scripting.h"
#include "platform/shared_instances.h"
#include "platform/ui/window.h"
#include "progress/deadline/deadline_store.h"
#include "progress/habit/habit_store.h"
#include "progress/tasks/daily_tasks_store.h"
#include "protection/adult/vesk_porn_store.h"
#include "rules/budget/time_budget_service.h"
#include "rules/creator/creator_gate_service.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/creator/obs_web_socket_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "schedule/engine/schedule_service.h"
#include "schedule/engine/schedule_sync_planner.h"
#include "session/timer_service.h"
#include "sync/account_center.h"
#include "sync/sync_bridge.h"
#include "wellbeing/posture/posture_guard_service.h"

namespace morvane {

MorvaneApp::MorvaneApp(ShellHost& host) : delegate_(std::make_unique<AppDelegate>(host)) {
    // The state objects, in the order the pages list them (the timer restores its saved session first).
    // Those of modules that are not built yet join here as they come.
    TimerService::shared();
    AppBlockerService::shared();
    BlocklistStore::shared();
    FocusPresetStore::shared();
    ScheduleService::shared();
    TimeBudgetService::shared();
    DailyTasksStore::shared();
    HabitStore::shared();
    DeadlineStore::shared();
    VeskPornStore::shared();
    ModuleStore::shared();
    PostureGuardService::shared();

    // Then the services they feed. The blocking coordinator, like the schedule engine and the habit log
    // above, follows the session engine's events from its creation on.
    BlockingCoordinator::shared();
    WebsiteBlockerService::shared().refreshStatus();
    BlockPageServer::shared().start();
    TimeBudgetService::shared().bind(BlocklistStore::shared());
    ScrollGuardService::shared().start();
    SyncBridge::shared().start({.timer = &TimerService::shared(),
                                .blocklists = &BlocklistStore::shared(),
                                .planner = std::make_unique<ScheduleSyncPlanner>(ScheduleService::shared()),
                                .enforce = [] { BlockingCoordinator::shared().sync(); },
                                .transports = {SyncTransport::cloud, SyncTransport::account},
                                .applicationActive = &ui::Application::activeChanged()});
    CreatorGateService::shared().bind(CreatorGateStore::shared(), OBSWebSocketService::shared());
}

MorvaneApp::~MorvaneApp() = default;

void MorvaneApp::stopServices() {
    // First, while the orders still stand: the browsers keep only what a promise that refuses Quit names
    // (the ones closed now too, through the record), whatever the services lift below as they stop.
    if (SharedInstances::exists<BrowserScripting>()) BrowserScripting::shared().applicationEnds();
    delegate_.reset();
    BlockingCoordinator::shared().stopAll();
    // A sign-in that could not be kept ends with this run, on the server too.
    if (SharedInstances::exists<SyncBridge>())
        if (auto* account = SyncBridge::shared().account()) account->willQuit();
    // The catalogue's background scan reads the workspace, which the reset may destroy before the blocker
    // that runs the scan (shared instances go newest first, and the workspace is often made later): let a
    // scan that is still running finish first.
    if (SharedInstances::exists<AppBlockerService>()) AppBlockerService::shared().waitForCatalogue();
}

void MorvaneApp::shutDown() {
    stopServices();
    SharedInstances::reset();
}

}  // namespace morvane
