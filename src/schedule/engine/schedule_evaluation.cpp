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

// A hard block runs to its own end as it started: no mission added, edited, moved or removed, no switch of
// the schedule and no change of zone ends, shortens, replaces or weakens it. Only the emergency pass
// releases it (the evaluation's concern); what covers the present moment when it ends runs then.
bool ScheduleService::holdsHard(Date at) const { return startedBlock_ && startedBlock_->holds(at); }

std::optional<ScheduleService::HeldBlock> ScheduleService::heldBlock() const {
    const Date now = RunLoop::main().now();
    if (!holdsHard(now) || (emergencyPassBlockedUntil_ && now < *emergencyPassBlockedUntil_)) return std::nullopt;
    return HeldBlock{*startedBlock_->mission, startedBlock_->start, startedBlock_->end};
}

std::optional<ScheduleService::Running> ScheduleService::activeOccurrence(Date at) const {
    if (holdsHard(at))
        return Running{*startedBlock_->mission, startedBlock_->start, startedBlock_->end, startedBlock_->zone, true};
    if (!isEnabled.get()) return std::nullopt;
    const auto& list = activeScheduleEntries();
    if (auto started = startedOccurrence(at)) return Running{list[started->index], started->start, started->end, startedBlock_->zone};
    if (auto found = index().running(at, week(at), calendar()))
        return Running{list[found->index], found->start, found->end, calendar().timeZoneId()};
    return std::nullopt;
}

bool ScheduleService::isEntryCurrentlyActive(const ScheduleEntry& entry) const {
    auto occurrence = activeOccurrence(RunLoop::main().now());
    return occurrence && occurrence->entry.id == entry.id;
}

// Called every second while nothing runs: a value already stored is not written again.
void ScheduleService::setAutoStarted(bool value) {
    auto& prefs = Preferences::standard();
    if (prefs.boolean(Keys::autoStarted) != value) prefs.set(Keys::autoStarted, value);
}

// A block keeps the instants it started with: a change of time zone moves only what has not started. Asked
// in the zone the running block started in, the plan still holds that block unless it was edited, switched
// off or overtaken there (a block the hard routine does not hold). The timer drops a running block at
// launch; until the timer runs another block, the stored one is taken for the running one while its end is
// ahead, so that ending the application after a zone change does not end it.
std::optional<PlanIndex::Occurrence> ScheduleService::startedOccurrence(Date at) const {
    if (!startedBlock_ || !(at < startedBlock_->end)) return std::nullopt;
    const auto& timer = TimerService::shared();
    if (timer.isScheduledSessionActive.get() && timer.scheduledBlockID.get() != startedBlock_->id) return std::nullopt;
    if (startedBlock_->zone == calendar().timeZoneId()) return std::nullopt;
    return startedBlock_->occurrence(activeScheduleEntries(), at);
}

std::optional<PlanIndex::Occurrence> ScheduleService::StartedBlock::occurrence(const std::vector<ScheduleEntry>& list,
                                                                               Date at) const {
    const Calendar then = Calendar::inTimeZone(zone);
    auto found = PlanIndex(list, then).running(at, then);
    // The same occurrence (retimed perhaps), not a later one of the same mission: that one has not started.
    if (!found || list[found->index].id != id || !(found->start < end)) return std::nullopt;
    return found;
}

// Every place of the record is on disk before the block it records is enforced or announced: a kill in
// between leaves a record of a block that did not start (the next launch starts it), never a block without one.
void ScheduleService::rememberStartedBlock(StartedBlock block) {
    if (startedBlock_ == block) return;
    startedBlockRecord_.keep(Preferences::standard(), block.encode());
    startedBlock_ = std::move(block);
}

void ScheduleService::forgetStartedBlock() {
    const bool wasHard = startedBlock_ && startedBlock_->hard;
    startedBlock_.reset();
    startedBlockRecord_.remove(Preferences::standard());
    // The agent kept for a hard block follows the plan again.
    if (wasHard) agentSyncWorkItem_ = RunLoop::main().after(agentSyncDelay, lifetime_.guard([this] { syncScheduleAgent(); }));
}

void ScheduleService::tick() { evaluate(RunLoop::main().now()); }

void ScheduleService::evaluate(Date now) {
    // The stored block goes at its end, and not before: a launch that does not find it (in another zone,
    // under another clock, with its mission gone) leaves it for the next.
    if (startedBlock_ && !(now < startedBlock_->end)) forgetStartedBlock();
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
    bool hard = occurrence && (hardRoutineEnabled.get() || occurrence->held) && !passHolds;
    if (isHardRoutineActive.get() != hard) isHardRoutineActive = hard;
    auto& timer = TimerService::shared();
    timer.setScheduledHardModeActive(hard);  // the timer acts only on a change

    if (!occurrence || passHolds) {
        // A block whose time is over or whose mission no longer runs counts; one released by a pass does not.
        // Its record goes with it; a record of a block the timer does not run stays (see above).
        const bool runsStarted = startedBlock_ && timer.isScheduledSessionActive && timer.scheduledBlockID.get() == startedBlock_->id;
        if (timer.isScheduledSessionActive) timer.endScheduledBlock(!passHolds);
        if (passHolds || runsStarted) forgetStartedBlock();
        if (activeEntryID.get()) activeEntryID = std::nullopt;
        setAutoStarted(false);
        FocusSessionCoordinator::shared().dismissScheduledTransition();
        refreshNextBlock(now);
        return;
    }

    const ScheduleEntry& entry = occurrence->entry;
    auto keepActive = [&] {
        if (activeEntryID.get() != entry.id) activeEntryID = entry.id;
        // Switched on during the block, the hard routine holds it from then on, also across a relaunch.
        if (hard && startedBlock_ && startedBlock_->id == entry.id && !startedBlock_->hard) {
            StartedBlock hardened = *startedBlock_;
            hardened.hard = true;
            rememberStartedBlock(std::move(hardened));
        }
        refreshNextBlock(now);
    };
    // The user stopped this occurrence. Only this one: after a night asleep the same mission's next
    // occurrence may be the first one this evaluation sees.
    bool stopped = suppressedEntryID_ == entry.id && (!suppressedStart_ || *suppressedStart_ == occurrence->start);
    if (stopped && !hard) return keepActive();
    // The block of this very occurrence runs. Another occurrence of the same mission is another block (the
    // next day's of a daily mission from 00:00 to 24:00, or the first one after a sleep or a clock change
    // across the old one's end, whose clock has stopped).
    if (timer.isScheduledSessionActive && timer.scheduledBlockID.get() == entry.id) {
        const auto runningStart = timer.scheduledStartDate(), runningEnd = timer.scheduledEndDate();
        if (runningStart == occurrence->start && runningEnd == occurrence->end) return keepActive();
        // The same occurrence with its times edited (the block it runs still covers now): it goes on with
        // the new times, without a second start or the start screen, and counts once at its end. A block
        // the hard routine holds keeps its times (it never gets here).
        if (!occurrence->held && runningStart && runningEnd && *runningStart <= now && now < *runningEnd) {
            timer.retimeScheduledBlock(occurrence->start, occurrence->end);
            const bool same = startedBlock_ && startedBlock_->id == entry.id;
            rememberStartedBlock({.id = entry.id, .start = occurrence->start, .end = occurrence->end, .zone = occurrence->zone,
                                  .hard = same && startedBlock_->hard, .mission = entry,
                                  .lane = same ? startedBlock_->lane : FocusPresetStore::shared().activeContext.get()});
            return keepActive();
        }
    }
    // Not running yet (or dropped at launch), another occurrence of the mission, or the timer runs another
    // mission's block (back-to-back or overlapping missions).
    const Running starting = *occurrence;  // the start may reach observers that change the lists
    startBlock(starting, hard);
    refreshNextBlock(now);
}

void ScheduleService::startBlock(const Running& occurrence, bool hard) {
    const ScheduleEntry& entry = occurrence.entry;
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
    // The block started before (a relaunch, in this home or another) runs in the lane it started with, not in
    // what the presets say now.
    std::optional<FocusTaskContext> startedLane;
    if (vesk && startedBlock_ && startedBlock_->id == entry.id && startedBlock_->start == occurrence.start)
        startedLane = startedBlock_->lane;
    if (startedLane) presets.activeContext = startedLane;
    else if (preset) presets.beginFocus(*preset, entry.label);
    else presets.clearActiveContext();
    FocusSessionCoordinator::shared().dismissFocusSelection();

    std::string protectionName = !vesk ? "Soft protection" : startedLane ? startedLane->presetName : preset ? preset->name : "Focus protection";
    std::string presetName = !vesk ? "Soft Block" : protectionName;
    // Recorded first: the timer's start enforces the block and announces it.
    rememberStartedBlock({.id = entry.id, .start = occurrence.start, .end = occurrence.end, .zone = occurrence.zone,
                          .hard = hard || occurrence.held, .mission = entry, .lane = presets.activeContext.get()});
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
    const Date now = RunLoop::main().now();
    if (hardRoutineEnabled.get() || holdsHard(now)) return;
    std::optional<Uuid> id = activeEntryID.get();
    std::optional<Date> start;
    if (auto occurrence = activeOccurrence(now)) {
        const Uuid& running = occurrence->entry.id;
        if (!id) id = running;
        if (*id == running) start = occurrence->start;
    }
    suppressedEntryID_ = id;
    suppressedStart_ = start;
    forgetStartedBlock();  // a stop the hard routine allows ends the block for good
    setAutoStarted(false);
    if (id) SyncBridge::shared().blockStoppedHere(*id);
}

}  // namespace morvane
