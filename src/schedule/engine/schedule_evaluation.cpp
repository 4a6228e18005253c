// The evaluation: once a second, and at once after every change, the session engine is made to run exactly
// the block of the occurrence that covers the present moment.

#include "schedule/engine/schedule_service.h"

#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"
#include "sync/sync_bridge.h"

#include <algorithm>
#include <tuple>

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
bool ScheduleService::holdsHard(Date at) const {
    return std::ranges::any_of(startedBlocks_, [at](const StartedBlock& b) { return b.holds(at); });
}

// Several hard blocks held at once (records of different missions, found by a launch) run as one, the way
// the plan picks among overlapping missions: the one that began first (then the one that ends first, then
// the one earlier in the plan), with its interval, protecting as all of them do; when it ends, the next
// runs on to its own end.
std::optional<ScheduleService::Running> ScheduleService::heldOccurrence(Date at) const {
    const auto& list = activeScheduleEntries();
    auto rank = [&](const StartedBlock& b) {
        auto inPlan = std::ranges::find_if(list, [&](const ScheduleEntry& e) { return e.id == b.id; });
        return std::tuple(b.start, b.end, inPlan - list.begin());
    };
    const StartedBlock* lead = nullptr;
    for (const auto& b : startedBlocks_)
        if (b.holds(at) && (!lead || rank(b) < rank(*lead))) lead = &b;
    if (!lead) return std::nullopt;
    Running out{*lead->mission, lead->start, lead->end, lead->zone, true, lead->lane, lead->cut};
    for (const auto& b : startedBlocks_) {
        if (&b == lead || !b.holds(at)) continue;
        StartedBlock::joinProtection(out.entry, out.lane, *b.mission, b.lane);
        out.cut = StartedBlock::joinCut(out.cut, b.cut);
    }
    return out;
}

std::optional<ScheduleService::HeldBlock> ScheduleService::heldBlock() const {
    const Date now = RunLoop::main().now();
    if (emergencyPassBlockedUntil_ && now < *emergencyPassBlockedUntil_) return std::nullopt;
    auto held = heldOccurrence(now);
    if (!held) return std::nullopt;
    return HeldBlock{held->entry, held->start, held->end};
}

const ScheduleService::StartedBlock* ScheduleService::startedRecord(const Uuid& id) const {
    auto found = std::ranges::find_if(startedBlocks_, [&](const StartedBlock& b) { return b.id == id; });
    return found == startedBlocks_.end() ? nullptr : &*found;
}

std::optional<ScheduleService::Running> ScheduleService::activeOccurrence(Date at) const {
    if (auto held = heldOccurrence(at)) return held;
    if (!isEnabled.get()) return std::nullopt;
    if (auto started = startedOccurrence(at)) return started;
    if (auto found = index().running(at, week(at), calendar())) {
        Running running{activeScheduleEntries()[found->index], found->start, found->end, calendar().timeZoneId()};
        // The block started before (a relaunch, in this home or another) runs in the lane it started with, not
        // in what the presets say now.
        if (const auto* record = startedRecord(running.entry.id); record && record->start == running.start) {
            running.lane = record->lane;
            running.cut = record->cut;
        }
        return running;
    }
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
std::optional<ScheduleService::Running> ScheduleService::startedOccurrence(Date at) const {
    const auto& timer = TimerService::shared();
    const auto& list = activeScheduleEntries();
    for (const auto& record : startedBlocks_) {
        if (!(at < record.end) || record.zone == calendar().timeZoneId()) continue;
        if (timer.isScheduledSessionActive.get() && timer.scheduledBlockID.get() != record.id) continue;
        if (auto found = record.occurrence(list, at))
            return Running{list[found->index], found->start, found->end, record.zone, false, record.lane, record.cut};
    }
    return std::nullopt;
}

std::optional<PlanIndex::Occurrence> ScheduleService::StartedBlock::occurrence(const std::vector<ScheduleEntry>& list,
                                                                               Date at) const {
    const Calendar then = Calendar::inTimeZone(zone);
    auto found = PlanIndex(list, then).running(at, then);
    // The same occurrence (retimed perhaps), not a later one of the same mission: that one has not started.
    if (!found || list[found->index].id != id || !(found->start < end)) return std::nullopt;
    return found;
}

void ScheduleService::keepStartedBlocks() {
    if (startedBlocks_.empty()) startedBlockRecord_.remove(Preferences::standard());
    else startedBlockRecord_.keep(Preferences::standard(), StartedBlock::encodeList(startedBlocks_));
}

// Every place of the record is on disk before the block it records is enforced or announced: a kill in
// between leaves a record of a block that did not start (the next launch starts it), never a block without one.
// The new block takes the place of the records of other blocks the hard routine does not hold; those it
// holds are each held to their own end.
void ScheduleService::rememberStartedBlock(StartedBlock block) {
    auto blocks = startedBlocks_;
    std::erase_if(blocks, [&](const StartedBlock& b) { return b.id == block.id || !b.hard; });
    blocks.push_back(std::move(block));
    std::ranges::sort(blocks, [](const StartedBlock& a, const StartedBlock& b) {
        return std::tuple(a.start, a.end, a.id.toString()) < std::tuple(b.start, b.end, b.id.toString());
    });
    if (blocks == startedBlocks_) return;
    startedBlocks_ = std::move(blocks);
    keepStartedBlocks();
}

void ScheduleService::forgetStartedBlocks(const std::function<bool(const StartedBlock&)>& drop) {
    bool wasHard = false;
    const auto removed = std::erase_if(startedBlocks_, [&](const StartedBlock& b) {
        const bool goes = !drop || drop(b);
        wasHard = wasHard || (goes && b.hard);
        return goes;
    });
    if (drop && !removed) return;
    keepStartedBlocks();
    // The agent kept for a hard block follows the plan again.
    if (wasHard) agentSyncWorkItem_ = RunLoop::main().after(agentSyncDelay, lifetime_.guard([this] { syncScheduleAgent(); }));
}

void ScheduleService::tick() { evaluate(RunLoop::main().now()); }

void ScheduleService::evaluate(Date now) {
    // A stored block goes at its end, and not before: a launch that does not find it (in another zone,
    // under another clock, with its mission gone) leaves it for the next.
    forgetStartedBlocks([now](const StartedBlock& b) { return !(now < b.end); });
    auto occurrence = activeOccurrence(now);
    if (isCurrentlyInBlock.get() != occurrence.has_value()) isCurrentlyInBlock = occurrence.has_value();

    // A pass and a stop last at most until no occurrence runs.
    auto& prefs = Preferences::standard();
    if (!occurrence) {
        clearPass();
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
        // Its record goes with it (every record the pass released); a record of a block the timer does not
        // run stays (see above).
        const auto running = timer.isScheduledSessionActive ? timer.scheduledBlockID.get() : std::nullopt;
        if (timer.isScheduledSessionActive) timer.endScheduledBlock(!passHolds);
        if (passHolds) forgetStartedBlocks();
        else if (running) forgetStartedBlocks([&](const StartedBlock& b) { return b.id == *running; });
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
        if (const auto* record = startedRecord(entry.id); hard && record && !record->hard) {
            StartedBlock hardened = *record;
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
        if (runningStart == occurrence->start && runningEnd == occurrence->end) {
            // Held blocks that begin or end under a running one change what it must protect: it goes on,
            // protecting as all of them do, without the start screen.
            if (occurrence->held && !runsAsAsked(*occurrence)) {
                const Running again = *occurrence;
                startBlock(again, hard, false);
            }
            return keepActive();
        }
        // The same occurrence with its times edited (the block it runs still covers now): it goes on with
        // the new times, without a second start or the start screen, and counts once at its end. A block
        // the hard routine holds keeps its times (it never gets here).
        if (!occurrence->held && runningStart && runningEnd && *runningStart <= now && now < *runningEnd) {
            timer.retimeScheduledBlock(occurrence->start, occurrence->end);
            const auto* record = startedRecord(entry.id);
            rememberStartedBlock({.id = entry.id, .start = occurrence->start, .end = occurrence->end, .zone = occurrence->zone,
                                  .hard = record && record->hard, .mission = entry,
                                  .lane = record ? record->lane : FocusPresetStore::shared().activeContext.get(),
                                  .cut = record ? record->cut : timer.scheduledCut()});
            return keepActive();
        }
    }
    // A hardcore session held by the timer is not replaced by a block that is not hard (the timer refuses
    // it): the block waits until the session ends, without its lane or its card meanwhile.
    if (!hard && timer.heldSession()) {
        refreshNextBlock(now);
        return;
    }
    // Not running yet (or dropped at launch), another occurrence of the mission, or the timer runs another
    // mission's block (back-to-back or overlapping missions).
    const Running starting = *occurrence;  // the start may reach observers that change the lists
    startBlock(starting, hard);
    refreshNextBlock(now);
}

bool ScheduleService::runsAsAsked(const Running& occurrence) const {
    const auto& timer = TimerService::shared();
    const ScheduleEntry& entry = occurrence.entry;
    const bool vesk = entry.protectionMode == ScheduleProtectionMode::vesk;
    if (timer.scheduledProtectionMode.get() != entry.protectionMode || timer.scheduledRhythm.get() != entry.rhythm) return false;
    if (!vesk && (timer.scheduledBlockedApps.get() != entry.softBlockedApps || timer.scheduledBlockedSites.get() != entry.softBlockedSites))
        return false;
    if (occurrence.cut && timer.scheduledCut() != occurrence.cut) return false;
    return !vesk || !occurrence.lane || FocusPresetStore::shared().activeContext.get() == occurrence.lane;
}

void ScheduleService::startBlock(const Running& occurrence, bool hard, bool announce) {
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
    const std::optional<FocusTaskContext> startedLane = vesk ? occurrence.lane : std::nullopt;
    if (startedLane) {
        presets.activeContext = startedLane;
    } else if (preset) {
        presets.beginFocus(*preset, entry.label);
        // Held records that name no lane (one of them soft): the preset's, allowing nothing their lists name.
        if (occurrence.held && presets.activeContext.get()) {
            ScheduleEntry asStarted = entry, asListed = entry;
            asListed.protectionMode = ScheduleProtectionMode::soft;
            auto lane = presets.activeContext.get();
            StartedBlock::joinProtection(asStarted, lane, asListed, std::nullopt);
            if (lane != presets.activeContext.get()) presets.activeContext = lane;
        }
    } else {
        presets.clearActiveContext();
    }
    FocusSessionCoordinator::shared().dismissFocusSelection();

    std::string protectionName = !vesk ? "Soft protection" : startedLane ? startedLane->presetName : preset ? preset->name : "Focus protection";
    // A block started before keeps the rhythm's lengths it started with.
    auto& timer = TimerService::shared();
    const auto cut = occurrence.cut ? *occurrence.cut : TimerService::RhythmCut::of(timer.settings.get());
    // Recorded first: the timer's start enforces the block and announces it. A held block has its records.
    if (!occurrence.held)
        rememberStartedBlock({.id = entry.id, .start = occurrence.start, .end = occurrence.end, .zone = occurrence.zone,
                              .hard = hard, .mission = entry, .lane = presets.activeContext.get(), .cut = cut});
    timer.startScheduledBlock(entry.id, entry.label, occurrence.start, occurrence.end, entry.protectionMode, protectionName,
                              vesk ? std::vector<BlockedApp>{} : entry.softBlockedApps,
                              vesk ? std::vector<BlockedSite>{} : entry.softBlockedSites, entry.rhythm, entry.showFloatingProgress);
    timer.recutScheduledBlock(cut);
    if (activeEntryID.get() != entry.id) activeEntryID = entry.id;
    setAutoStarted(true);
    if (!announce) return;
    std::string timeRange = entry.startTimeString() + " \u2013 " + entry.endTimeString() + " \u00b7 " +
                            std::string(title(entry.rhythm));
    // The card names what is in force (the block joined with a hardcore session it runs over), and says it is
    // active only where it keeps something out now (not with empty lists, nor in a break of its rhythm that
    // runs over no hardcore session's focus).
    const auto protection = timer.scheduledProtection();
    const bool laned = protection ? protection->vesk : vesk;
    const std::string presetName = !laned ? "Soft Block" : protection ? protection->name : protectionName;
    const bool active = protection && protection->keepsSomethingOut();
    FocusSessionCoordinator::shared().showScheduledTransition(entry.label, presetName, timeRange, transitionSeconds,
                                                              active);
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
    forgetStartedBlocks();  // a stop the hard routine allows ends the block for good
    setAutoStarted(false);
    if (id) SyncBridge::shared().blockStoppedHere(*id);
}

}  // namespace morvane
