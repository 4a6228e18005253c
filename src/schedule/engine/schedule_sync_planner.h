#pragma once

#include "sync/sync_planner.h"

namespace morvane {

class ScheduleService;

// The schedule engine as the sync hub sees it: the missions of the planner in force, the master switch
// and the hard routine.
class ScheduleSyncPlanner : public SyncPlanner {
public:
    explicit ScheduleSyncPlanner(ScheduleService& engine) : engine_(engine) {}

    const std::vector<ScheduleEntry>& activeEntries() const override;
    void setActiveEntries(std::vector<ScheduleEntry> entries) override;
    bool hardRoutineEnabled() const override;
    bool isEnabled() const override;
    void switchOn() override;
    Subscription watch(std::function<void()> changed) override;

private:
    ScheduleService& engine_;
};

}  // namespace morvane
