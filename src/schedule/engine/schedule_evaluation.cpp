// The evaluation: once a second, and at once after every change, the session engine is made to run exactly
// the block of the occurrence that covers the present moment.

#include "schedule/engine/schedule_service.h"

#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"
#include "sync/sync_bridge.h"

namespace morvane {

void ScheduleService::startMonitoring() {
    clock_.cancel();
    syncScheduleAgent();
    tick();
    clock_ = RunLoop::main().repeating(evaluationInterval, 0, lifetime_.guard([this] {
        RunLoop::main().post(lifetime_.guard([this] { tick(); }));
    }));
}

void ScheduleService::stopMonitoring() { clock_.cancel(); }

void ScheduleService::scheduledTimerReachedBoundary() { tick(); }

const Calendar& ScheduleService::calendar() const {
    // The zone can change while the application runs; everything built for the old one is dropped.
    std::string zone = Calendar::defaultTimeZoneId();
    if (!calendar_ || zone != calendarZone_) {
        calendar_ = Calendar::current();
        calendarZone_ = zone;
        index_.reset();
        week_.reset();
    }
    return *calendar_;
}

const PlanIndex& ScheduleService::index() const {
    const Calendar& cal = calendar();
    if (!index_) index_.emplace(activeScheduleEntries(), cal);
    return *index_;
}

// The days change at midnight (or with the clock or the zone), not every second.
const PlanWeek& ScheduleService::week(Date now) const {
    const Calendar& cal = calendar();
    if (!week_ || !week_->covers(now)) week_.emplace(now, cal);
    return *week_;
}

std::optional<PlanIndex::Occurrence> ScheduleService::activeOccurrence(Date at) const {
    if (!isEnabled.get()) return std::nullopt;
    if (auto started = startedOccurrence(at)) return started;
    return index().running(at, week(at), calendar());
}

bool ScheduleService::isEntryCurrentlyActive(const ScheduleEntry& entry) const {
    if (!isEnabled.get()) return false;
    auto occurrence = activeOccurrence(RunLoop::main().now());
    return occurrence && activeScheduleEntries()[occurrence->index].id == entry.id;
}

// Called every second while nothing runs: a value already stored is not written again.
void ScheduleService::setAutoStarted(bool value) {
    auto& prefs = Preferences::standard();
    if (prefs.boolean(Keys::autoStarted) != value) prefs.set(Keys::autoStarted, value);
}

// A block keeps the instants it started with: a change of time zone moves only what has not started. Asked
// in the zone the running block started in, the plan still holds that block unless it was edited, switched
// off or overtaken there.
std::optional<PlanIndex::Occurrence> ScheduleService::startedOccurrence(Date at) const {
    const auto& timer = TimerService::shared();
    if (!isEnabled.get() || !timer.isScheduledSessionActive.get() || !runningZone_) return std::nullopt;
    if (*runningZone_ == calendar().timeZoneId()) return std::nullopt;
    const Calendar then = Calendar::inTimeZone(*runningZone_);
    auto occurrence = PlanIndex(activeScheduleEntries(), then).running(at, then);
    if (!occurrence || activeScheduleEntries()[occurrence->index].id != timer.scheduledBlockID.get()) return std::nullopt;
    return occurrence;
}

void ScheduleService::tick() {
    const Date now = RunLoop::main().now();
    auto occurrence = activeOccurrence(now);
    if (isCurrentlyInBlock.get() != occurrence.has_value()) isCurrentlyInBlock = occurrence.has_value();

    // A pass and a stop last at most until no occurrence runs.
    auto& prefs = Preferences::standard();
    if (!occurrence) {
        emergencyPassBlockedUntil_.reset();
        suppressedEntryID_.reset();
        suppressedStart_.reset();
        if (prefs.contains(Keys::passUntil)) prefs.remove(Keys::passUntil);
    }
    bool passHolds = emergencyPassBlockedUntil_ && now < *emergencyPassBlockedUntil_;
    bool hard = occurrence && hardRoutineEnabled.get() && !passHolds;
    if (isHardRoutineActive.get() != hard) isHardRoutineActive = hard;
    auto& timer = TimerService::shared();
    timer.setScheduledHardModeActive(hard);  // the timer acts only on a change

    if (!occurrence || passHolds) {
        // A block whose time is over or whose mission no longer runs counts; one released by a pass does not.
        if (timer.isScheduledSessionActive) timer.endScheduledBlock(!passHolds);
        if (activeEntryID.get()) activeEntryID = std::nullopt;
        setAutoStarted(false);
        FocusSessionCoordinator::shared().dismissScheduledTransition();
        refreshNextBlock(now);
        return;
    }

    const ScheduleEntry& entry = activeScheduleEntries()[occurrence->index];
    auto keepActive = [&] {
        if (activeEntryID.get() != entry.id) activeEntryID = entry.id;
        refreshNextBlock(now);
    };
    // The user stopped this occurrence. Only this one: after a night asleep the same mission's next
    // occurrence may be the first one this evaluation sees.
    bool stopped = suppressedEntryID_ == entry.id && (!suppressedStart_ || *suppressedStart_ == occurrence->start);
    if (stopped && !hardRoutineEnabled.get()) return keepActive();
    // The block of this very occurrence runs. Another occurrence of the same mission is another block (the
    // next day's of a daily mission from 00:00 to 24:00, or the first one after a sleep or a clock change
    // across the old one's end, whose clock has stopped).
    if (timer.isScheduledSessionActive && timer.scheduledBlockID.get() == entry.id) {
        const auto runningStart = timer.scheduledStartDate(), runningEnd = timer.scheduledEndDate();
        if (runningStart == occurrence->start && runningEnd == occurrence->end) return keepActive();
        // The same occurrence with its times edited (the block it runs still covers now): it goes on with
        // the new times, without a second start or the start screen, and counts once at its end.
        if (runningStart && runningEnd && *runningStart <= now && now < *runningEnd) {
            timer.retimeScheduledBlock(occurrence->start, occurrence->end);
            return keepActive();
        }
    }
    // Not running yet, another occurrence of the mission, or the timer runs another mission's block
    // (back-to-back or overlapping missions).
    ScheduleEntry starting = entry;  // the start may reach observers that change the lists
    startBlock(starting, *occurrence);
    refreshNextBlock(now);
}

void ScheduleService::startBlock(const ScheduleEntry& entry, const PlanIndex::Occurrence& occurrence) {
    bool vesk = entry.protectionMode == ScheduleProtectionMode::vesk;
    auto& presets = FocusPresetStore::shared();
    std::optional<FocusPreset> preset;
    if (vesk) {
        const auto& list = presets.presets.get();
        for (auto& p : list)
            if (entry.presetID && p.id == *entry.presetID) {
                preset = p;
                break;
            }
        if (!preset && !list.empty()) preset = list.front();
    }
    if (preset) presets.beginFocus(*preset, entry.label);
    else presets.clearActiveContext();
    FocusSessionCoordinator::shared().dismissFocusSelection();

    std::string protectionName = !vesk ? "Soft protection" : preset ? preset->name : "Focus protection";
    std::string presetName = !vesk ? "Soft Block" : protectionName;
    runningZone_ = calendar().timeZoneId();
    TimerService::shared().startScheduledBlock(entry.id, entry.label, occurrence.start, occurrence.end,
                                               entry.protectionMode, protectionName,
                                               vesk ? std::vector<BlockedApp>{} : entry.softBlockedApps,
                                               vesk ? std::vector<BlockedSite>{} : entry.softBlockedSites,
                                               entry.rhythm, entry.showFloatingProgress);
    if (activeEntryID.get() != entry.id) activeEntryID = entry.id;
    setAutoStarted(true);
    std::string timeRange = entry.startTimeString() + " \u2013 " + entry.endTimeString() + " \u00b7 " +
                            std::string(title(entry.rhythm));
    FocusSessionCoordinator::shared().showScheduledTransition(entry.label, presetName, timeRange, transitionSeconds);
}

void ScheduleService::suppressCurrentOccurrence() {
    if (hardRoutineEnabled.get()) return;
    std::optional<Uuid> id = activeEntryID.get();
    std::optional<Date> start;
    if (auto occurrence = activeOccurrence(RunLoop::main().now())) {
        const Uuid& running = activeScheduleEntries()[occurrence->index].id;
        if (!id) id = running;
        if (*id == running) start = occurrence->start;
    }
    suppressedEntryID_ = id;
    suppressedStart_ = start;
    setAutoStarted(false);
    if (id) SyncBridge::shared().blockStoppedHere(*id);
}

}  // namespace morvane
