// The engine's state: loading, saving on every assignment, the change hook, undoable list replacement, the
// planner-mode switch and the emergency pass.

#include "schedule/engine/schedule_service.h"

#include "model/stored_value.h"
#include "platform/logger.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/undo_manager.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

ScheduleService& ScheduleService::shared() { return SharedInstances::get<ScheduleService>(); }

ScheduleService::ScheduleService() {
    auto& prefs = Preferences::standard();
    Stored stored = Stored::read(prefs);
    // What was not read whole stays aside until the next save writes over it, so that it can be recovered.
    for (const auto& key : stored.keepAside) keepUnreadableCopy(prefs, key);
    isEnabled = stored.isEnabled;
    entries = std::move(stored.entries);
    simpleEntries = std::move(stored.simpleEntries);
    operatingMode = stored.operatingMode;
    hardRoutineEnabled = stored.hardRoutineEnabled;
    emergencyPassBlockedUntil_ = stored.passUntil;
    startedBlocks_ = std::move(stored.startedBlocks);
    // Every place of the record says again what their join says (records of blocks that have all ended are
    // left for the first evaluation to remove).
    const Date now = RunLoop::main().now();
    if (std::ranges::any_of(startedBlocks_, [&](const StartedBlock& b) { return now < b.end; })) keepStartedBlocks();
    lossesAtLoad_ = std::move(stored.losses);
    didFinishInit_ = true;
    if (!lossesAtLoad_.empty()) {
        std::string lost;
        for (const auto& l : lossesAtLoad_) lost += (lost.empty() ? "" : "; ") + l;
        Logger("com.morvane.app", "Schedule").error("the stored schedule could not be read whole: " + lost);
        // What was read back and taken in place of the lost is what runs from now on: stored whole, so that
        // the next launch does not read the damage again (a switch taken as on from a block that has ended
        // by then would read as off).
        save();
    }

    auto& events = TimerService::events();
    timerEvents_.push_back(events.scheduledBlockReachedBoundary.subscribe([this] { scheduledTimerReachedBoundary(); }));
    timerEvents_.push_back(events.scheduledBlockStoppedByUser.subscribe([this] { suppressCurrentOccurrence(); }));
    timerEvents_.push_back(events.emergencyPassUsed.subscribe([this] { activateEmergencyPass(); }));
}

ScheduleService::~ScheduleService() = default;

const std::vector<ScheduleEntry>& ScheduleService::activeScheduleEntries() const {
    return operatingMode.get() == ScheduleOperatingMode::calendar ? entries.get() : simpleEntries.get();
}

void ScheduleService::settingDidChange() {
    index_.reset();
    if (!didFinishInit_) return;
    save();
    scheduleDidChange();
}

void ScheduleService::save() {
    auto& prefs = Preferences::standard();
    prefs.set(Keys::entries, dumpJsonBytes(encodeValue(entries.get())));
    prefs.set(Keys::simpleEntries, dumpJsonBytes(encodeValue(simpleEntries.get())));
    prefs.set(Keys::enabled, isEnabled.get());
    prefs.set(Keys::plannerMode, std::string(toRaw(operatingMode.get())));
    prefs.set(Keys::hardRoutine, hardRoutineEnabled.get());
}

void ScheduleService::scheduleDidChange() {
    tick();
    // One agent rewrite per burst of edits, after the last of them.
    agentSyncWorkItem_ = RunLoop::main().after(agentSyncDelay, lifetime_.guard([this] { syncScheduleAgent(); }));
}

void ScheduleService::replaceEntries(std::vector<ScheduleEntry> list, UndoManager* undoManager,
                                     const std::string& actionName) {
    replace(entries, false, std::move(list), undoManager, actionName);
}

void ScheduleService::replaceSimpleEntries(std::vector<ScheduleEntry> list, UndoManager* undoManager,
                                           const std::string& actionName) {
    replace(simpleEntries, true, std::move(list), undoManager, actionName);
}

void ScheduleService::replace(Setting<std::vector<ScheduleEntry>>& list, bool simple, std::vector<ScheduleEntry> newList,
                              UndoManager* undoManager, const std::string& actionName) {
    std::vector<ScheduleEntry> old = list.get();
    if (newList == old) return;
    list = std::move(newList);
    if (!undoManager) return;
    std::weak_ptr<char> managerAlive = undoManager->lifetimeToken();
    std::weak_ptr<char> alive = lifetime_.token();
    undoManager->registerUndo([this, alive, undoManager, managerAlive, simple, old = std::move(old), actionName]() {
        if (!alive.lock()) return false;
        if (!mayRestore(simple, old)) return false;
        // With the manager gone the old list is still restored, with nothing registered.
        replace(simple ? simpleEntries : entries, simple, old, managerAlive.lock() ? undoManager : nullptr, actionName);
        return true;
    });
    undoManager->setActionName(actionName);
}

// Undo bypasses the pages' lock on the running mission; under the hard routine that lock must hold, so a
// step that would take the running mission away or change it is refused.
bool ScheduleService::mayRestore(bool simple, const std::vector<ScheduleEntry>& list) const {
    bool inForce = simple == (operatingMode.get() == ScheduleOperatingMode::simple);
    if (!inForce || !isHardRoutineActive.get() || !activeEntryID.get()) return true;
    const Uuid& live = *activeEntryID.get();
    auto find = [&](const std::vector<ScheduleEntry>& l) {
        return std::find_if(l.begin(), l.end(), [&](const ScheduleEntry& e) { return e.id == live; });
    };
    const auto& current = simple ? simpleEntries.get() : entries.get();
    auto now = find(current);
    auto then = find(list);
    if (now == current.end()) return true;  // not in this list: nothing of it to protect
    return then != list.end() && *then == *now;
}

bool ScheduleService::changeOperatingMode(ScheduleOperatingMode mode, bool interruptCurrent) {
    if (mode == operatingMode.get()) return true;
    if (isCurrentlyInBlock.get()) {
        if (hardRoutineEnabled.get() || holdsHard(RunLoop::main().now()) || !interruptCurrent) return false;
        auto& timer = TimerService::shared();
        if (timer.isScheduledSessionActive) timer.endScheduledBlock(false);
        forgetStartedBlocks();
    }
    suppressedEntryID_.reset();
    suppressedStart_.reset();
    clearPass();
    Preferences::standard().remove(Keys::passUntil);
    operatingMode = mode;
    return true;
}

void ScheduleService::activateEmergencyPass() {
    suppressedEntryID_.reset();
    suppressedStart_.reset();
    Date now = RunLoop::main().now();
    auto occurrence = activeOccurrence(now);  // the held hard block's, whatever the plan says
    Date until = occurrence ? occurrence->end : now + emergencyReleaseSeconds;
    auto& timer = TimerService::shared();
    // The release is the pass's own record's to say, on disk before it takes effect: the key below alone
    // releases nothing. Spent outside an occurrence, the pass lapses at the next evaluation and is not kept.
    if (occurrence) {
        const Date spent = timer.emergencyPassUsedAt.get().value_or(now);
        timer.keepEmergencyPassRelease(
            EmergencyPass::Release{.block = occurrence->entry.id, .start = occurrence->start, .until = until, .spentAt = spent});
    }
    emergencyPassBlockedUntil_ = until;
    Preferences::standard().set(Keys::passUntil, until.toUnix());
    isHardRoutineActive = false;
    timer.setScheduledHardModeActive(false);
    FocusSessionCoordinator::shared().dismissScheduledTransition();
}

void ScheduleService::clearPass() {
    emergencyPassBlockedUntil_.reset();
    auto& timer = TimerService::shared();
    if (timer.emergencyPassRelease()) timer.keepEmergencyPassRelease(std::nullopt);
}

}  // namespace morvane
