#include "application.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/module_store.h"
#include "platform/qt/dbus_notifier.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/system_sound.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "enforcement/block_page_server.h"
#include "enforcement/blocking_coordinator.h"
#include "session/timer_service.h"
#include "enforcement/website_blocker_service.h"

namespace morvane {

Application::Application(bool scheduledLaunch) : scheduledLaunch_(scheduledLaunch) {
    PlayerSystemSound::useAsBackEnd();
    DBusNotifier::useAsBackEnd();

    // The state objects first (the timer restores its saved session), then the services they feed.
    TimerService::shared();
    BlocklistStore::shared();
    FocusPresetStore::shared();
    ModuleStore::shared();
    WebsiteBlockerService::shared().refreshStatus();
    BlockPageServer::shared().start();
    TimeBudgetService::shared().bind(BlocklistStore::shared());
    ScrollGuardService::shared().start();

    // Once launching is done: the session observers and the first blocking orders.
    RunLoop::main().after(0.1, lifetime_.guard([this] {
        observeSession();
        BlockingCoordinator::shared().sync();
    }));
}

void Application::shutDown() {
    subscriptions_.clear();
    BlockingCoordinator::shared().stopAll();
    SharedInstances::reset();
}

// Blocking follows the session: every change of whether it is active, whether it runs and which phase it
// is in gives fresh orders. Observers hear of a change before it is stored, so the orders are made on the
// next turn of the run loop, from the new state.
void Application::observeSession() {
    auto& timer = TimerService::shared();
    auto resync = [this] {
        RunLoop::main().post(lifetime_.guard([] { BlockingCoordinator::shared().sync(); }));
    };
    subscriptions_.push_back(timer.isSessionActive.onChange([resync](const bool&) { resync(); }));
    subscriptions_.push_back(timer.isRunning.onChange([resync](const bool&) { resync(); }));
    subscriptions_.push_back(timer.currentSessionType.onChange([resync](const SessionType&) { resync(); }));
}

}  // namespace morvane
