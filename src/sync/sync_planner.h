#pragma once

#include "model/schedule_entry.h"
#include "platform/signal.h"

#include <functional>
#include <vector>

namespace morvane {

// What the sync hub reads and writes of the schedule engine, which sits above it (the engine reports a
// stopped block to the hub). The application hands the hub the engine's own implementation at start-up.
// Main thread only.
class SyncPlanner {
public:
    virtual ~SyncPlanner() = default;

    // The missions of the planner in force (the calendar's or the simple planner's).
    virtual const std::vector<ScheduleEntry>& activeEntries() const = 0;
    // Replaces the list of the planner in force; the engine saves it and re-evaluates.
    virtual void setActiveEntries(std::vector<ScheduleEntry> entries) = 0;
    virtual bool hardRoutineEnabled() const = 0;
    // The schedule's master switch; the hub only ever switches it on.
    virtual bool isEnabled() const = 0;
    virtual void switchOn() = 0;
    // Calls `changed` at every assignment of either mission list or of the planner mode (as the assignment
    // announces itself, before the new value is stored: the hub reacts later, debounced).
    [[nodiscard]] virtual Subscription watch(std::function<void()> changed) = 0;
};

}  // namespace morvane
