#pragma once

// `morvane --schedule-watchdog`: the condition of the schedule's systemd service. It answers, from the
// stored plan alone and without a display or a toolkit, whether the application should be opened for a
// mission now: a hard block runs (to its own end, whatever the plan says), or the schedule is on and an
// occurrence of the list in force covers the present moment (or the block that ran when the application
// ended still runs, in the zone it started in); no emergency pass holds, and no instance of the
// application runs (none holds the instance lock, InstanceLock::runningInstance). An instance that was
// stopped is let go on instead. The plan is read as the application reads it, also from a damaged
// preferences file.

#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/preferences.h"

#include <filesystem>
#include <string_view>

namespace morvane::ScheduleWatchdog {

enum class Verdict { launch, scheduleOff, noOccurrence, passHolds, instanceRunning };

Verdict decide(const Preferences& prefs, Date now, const Calendar& calendar, bool instanceRunning);
std::string_view describe(Verdict verdict);

// The whole check on the real clock, the standard preferences and Paths::instanceLock(): the process's
// exit status, 0 to launch and 1 not to (systemd then skips the service without calling it a failure).
int run();

}  // namespace morvane::ScheduleWatchdog
