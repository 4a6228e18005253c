#include "schedule/engine/schedule_service.h"

#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

namespace morvane {

ScheduleService& ScheduleService::shared() { return SharedInstances::get<ScheduleService>(); }

void ScheduleService::scheduledTimerReachedBoundary() { evaluate(); }

// With no missions of its own yet, nothing is due and nothing is ended here.
void ScheduleService::evaluate() {}

void ScheduleService::suppressCurrentOccurrence() {
    if (hardRoutineEnabled) return;
    Preferences::standard().set(autoStartedKey, false);
}

void ScheduleService::activateEmergencyPass() {
    // Without missions of its own no block is known to run, so the release lasts the full hour.
    passUntil_ = RunLoop::main().now() + emergencyReleaseSeconds;
    Preferences::standard().set(passUntilKey, passUntil_->toUnix());
    isHardRoutineActive = false;
    TimerService::shared().setScheduledHardModeActive(false);
    FocusSessionCoordinator::shared().dismissScheduledTransition();
}

}  // namespace morvane
