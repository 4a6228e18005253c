#include "schedule/engine/schedule_watchdog.h"

#include "platform/instance_lock.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "schedule/engine/plan_index.h"
#include "schedule/engine/schedule_service.h"

#include <algorithm>

namespace morvane::ScheduleWatchdog {

Verdict decide(const Preferences& prefs, Date now, const Calendar& calendar, bool instanceRunning) {
    // Read as the application reads it, also from a damaged file.
    const auto stored = ScheduleService::Stored::read(prefs);
    // A hard block runs to its end whatever the plan and the switch say; the block that ran when the
    // application ended otherwise runs on only while the plan holds it, in the zone it started in.
    const auto& started = stored.startedBlocks;
    const bool held = std::ranges::any_of(started, [now](const auto& b) { return b.holds(now); });
    if (!held && !stored.isEnabled) return Verdict::scheduleOff;
    if (stored.passUntil && now < *stored.passUntil) return Verdict::passHolds;
    const auto& list = stored.operatingMode == ScheduleOperatingMode::calendar ? stored.entries : stored.simpleEntries;
    bool ranOn = held || std::ranges::any_of(started, [&](const auto& b) { return now < b.end && b.occurrence(list, now); });
    if (!ranOn && !PlanIndex(list, calendar).running(now, calendar)) return Verdict::noOccurrence;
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
    // The application runs when it holds its lock, known by what it runs: a lock held by anything else, a
    // namesake or no process at all leaves a mission to open it.
    const auto instance = InstanceLock::runningInstance(Paths::instanceLock());
    auto verdict = decide(Preferences::standard(), RunLoop::main().now(), Calendar::current(), false);
    if (verdict == Verdict::launch && instance) {
        verdict = Verdict::instanceRunning;
        // A stopped instance enforces nothing: it goes on while a mission wants it.
        if (MorvaneProcess::isHeldStill(*instance)) MorvaneProcess::letContinue(*instance);
    }
    // Under the hard routine the service asks every 15 s: only an opening is worth a line in the journal.
    Logger log("com.morvane.app", "Schedule");
    std::string line = "watchdog: " + std::string(describe(verdict));
    if (verdict == Verdict::launch) log.info(line);
    else log.debug(line);
    return verdict == Verdict::launch ? 0 : 1;
}

}  // namespace morvane::ScheduleWatchdog
