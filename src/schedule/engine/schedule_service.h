#pragma once

#include "platform/date.h"
#include "platform/signal.h"

#include <optional>

namespace morvane {

// The schedule engine: it starts and ends the scheduled blocks of the session engine from the user's
// missions. This first form holds what the session engine calls back; the missions, their evaluation
// every second and the planner come with the schedule work. Main thread only.
class ScheduleService : public ObservableObject {
public:
    static constexpr const char* passUntilKey = "vx_schedule_passUntil";      // seconds since 1970
    static constexpr const char* autoStartedKey = "vx_schedule_autoStarted";  // Boolean
    static constexpr double emergencyReleaseSeconds = 3600;

    static ScheduleService& shared();
    ScheduleService() = default;
    ~ScheduleService() override = default;

    // The hard routine: while on, the user cannot stop a running block.
    Published<bool> hardRoutineEnabled{this, false};
    Published<bool> isHardRoutineActive{this, false};

    // Until when the emergency pass keeps the schedules released.
    std::optional<Date> passUntil() const { return passUntil_; }

    // The session engine's block clock reached its end: evaluate at once rather than at the next second.
    virtual void scheduledTimerReachedBoundary();
    // The user stopped the running block: do not start this occurrence again. Nothing in the hard routine.
    virtual void suppressCurrentOccurrence();
    // The emergency pass was used: release the schedules, leave hard mode and close the mission-start card.
    virtual void activateEmergencyPass();

private:
    void evaluate();

    std::optional<Date> passUntil_;
};

}  // namespace morvane
