#include "schedule/engine/schedule_watchdog.h"

#include "model/stored_value.h"
#include "platform/instance_lock.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "schedule/engine/plan_index.h"
#include "schedule/engine/schedule_service.h"

namespace morvane::ScheduleWatchdog {

Verdict decide(const Preferences& prefs, Date now, const Calendar& calendar, bool instanceRunning) {
    using Keys = ScheduleService::Keys;
    if (!prefs.boolean(Keys::enabled).value_or(false)) return Verdict::scheduleOff;
    if (auto until = prefs.number(Keys::passUntil); until && *until > 0 && now < Date::fromUnix(*until))
        return Verdict::passHolds;
    auto mode = ScheduleOperatingMode::calendar;
    if (auto raw = prefs.string(Keys::plannerMode))
        mode = fromRaw<ScheduleOperatingMode>(std::string_view(*raw)).value_or(mode);
    auto list = readStoredList<ScheduleEntry>(prefs, mode == ScheduleOperatingMode::calendar ? Keys::entries
                                                                                            : Keys::simpleEntries);
    // The block that ran when the application ended runs on to its end, in the zone it started in.
    auto started = ScheduleService::StartedBlock::load(prefs);
    bool ranOn = started && now < started->end && started->occurrence(list.items, now);
    if (!ranOn && !PlanIndex(list.items, calendar).running(now, calendar)) return Verdict::noOccurrence;
    if (instanceRunning) return Verdict::instanceRunning;
    return Verdict::launch;
}

std::string_view describe(Verdict verdict) {
    switch (verdict) {
        case Verdict::launch: return "a mission runs now: opening the application";
        case Verdict::scheduleOff: return "the schedule is off";
        case Verdict::noOccurrence: return "no mission runs now";
        case Verdict::passHolds: return "the emergency pass holds";
        case Verdict::instanceRunning: return "the application runs already";
    }
    return "";
}

int run() {
    auto verdict = decide(Preferences::standard(), RunLoop::main().now(), Calendar::current(),
                          InstanceLock::isHeld(Paths::instanceLock()));
    // Under the hard routine the service asks every 15 s: only an opening is worth a line in the journal.
    Logger log("com.morvane.app", "Schedule");
    std::string line = "watchdog: " + std::string(describe(verdict));
    if (verdict == Verdict::launch) log.info(line);
    else log.debug(line);
    return verdict == Verdict::launch ? 0 : 1;
}

}  // namespace morvane::ScheduleWatchdog
