/*
 * Exercises the shared schedule service under hard mode: an emergency pass must lift it in the
 * service, the timer and the session coordinator together, while the hard routine setting must
 * keep the auto-started mark from being cleared.
 */
#include "schedule/engine/schedule_service.h"

#include "fakes/test_world.h"
#include "platform/preferences.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

#include <gtest/gtest.h>

using namespace morvane;

class ScheduleServiceTest : public test::WorldTest {};

TEST_F(ScheduleServiceTest, TheEmergencyPassReleasesForAnHourAndLeavesHardMode) {
    auto& service = ScheduleService::shared();
    // Service flag, timer flag and transition are all set up first, so the checks after the pass
    // cannot succeed on default values.
    service.isHardRoutineActive = true;
    TimerService::shared().setScheduledHardModeActive(true);
    FocusSessionCoordinator::shared().showScheduledTransition("Thesis", "Deep Work", "09:00", 30);

    service.activateEmergencyPass();
    // Exact equality works because the world's loop clock does not advance between the call and
    // this reading.
    auto until = world.loop().now() + 3600;
    EXPECT_EQ(service.passUntil(), until);
    EXPECT_EQ(Preferences::standard().number(ScheduleService::passUntilKey), until.toUnix());
    EXPECT_FALSE(service.isHardRoutineActive);
    EXPECT_FALSE(TimerService::shared().scheduledHardModeActive);
    EXPECT_FALSE(FocusSessionCoordinator::shared().transition());
}

TEST_F(ScheduleServiceTest, TheHardRoutineKeepsAStoppedOccurrence) {
    auto& service = ScheduleService::shared();
    auto& prefs = Preferences::standard();
    prefs.set(ScheduleService::autoStartedKey, true);
    service.hardRoutineEnabled = true;
    service.suppressCurrentOccurrence();
    EXPECT_EQ(prefs.boolean(ScheduleService::autoStartedKey), true);
    // Only this setting differs between the two identical calls, so it alone accounts for the mark
    // going from true to false.
    service.hardRoutineEnabled = false;
    service.suppressCurrentOccurrence();
    EXPECT_EQ(prefs.boolean(ScheduleService::autoStartedKey), false);
}
