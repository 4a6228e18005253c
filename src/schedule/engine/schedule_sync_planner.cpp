/*
 * Passes each call straight to the schedule engine and keeps no copy, so reads show its present
 * state and writes land in the fields its observers watch.
 */
#include "schedule/engine/schedule_sync_planner.h"

#include "schedule/engine/schedule_service.h"

#include <memory>

namespace morvane {

const std::vector<ScheduleEntry>& ScheduleSyncPlanner::activeEntries() const { return engine_.activeScheduleEntries(); }

// The mode at the moment of the call picks the list; the other planner's list is left alone.
void ScheduleSyncPlanner::setActiveEntries(std::vector<ScheduleEntry> entries) {
    if (engine_.operatingMode.get() == ScheduleOperatingMode::simple) engine_.simpleEntries = std::move(entries);
    else engine_.entries = std::move(entries);
}

bool ScheduleSyncPlanner::hardRoutineEnabled() const { return engine_.hardRoutineEnabled.get(); }

bool ScheduleSyncPlanner::isEnabled() const { return engine_.isEnabled.get(); }

void ScheduleSyncPlanner::switchOn() { engine_.isEnabled = true; }

// Both lists and the mode report through one shared vector; ending the returned Subscription
// clears it, dropping all three together.
Subscription ScheduleSyncPlanner::watch(std::function<void()> changed) {
    auto held = std::make_shared<std::vector<Subscription>>();
    held->push_back(engine_.entries.onChange([changed](auto&) { changed(); }));
    held->push_back(engine_.simpleEntries.onChange([changed](auto&) { changed(); }));
    held->push_back(engine_.operatingMode.onChange([changed](auto&) { changed(); }));
    return Subscription([held] { held->clear(); });
}

}  // namespace morvane
