// Scheduled blocks: a wall-clock mission started by the schedule engine, with an optional Pomodoro rhythm
// inside. Every tick recomputes the phase from the block's dates, so the block cannot drift or pause.

#include "session/timer_service.h"

#include "model/focus_preset_store.h"
#include "platform/calendar.h"
#include "platform/logger.h"
#include "platform/system_sound.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service_support.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {
// The longest stretch of a block that is cut into Pomodoro phases. Missions last at most a day; the cap
// only keeps an absurd block from cutting millions of phases.
constexpr std::int64_t kLongestPlannedBlock = 2 * 24 * 3600;

std::int64_t wholeSecondsBetween(Date from, Date to) {
    return support::clampedSeconds(std::trunc(to - from), -support::kLargestCount, support::kLargestCount);
}

// "2026-03-02 09:00" in the current zone, for the journal.
std::string scheduledLogTime(const std::optional<Date>& date) {
    if (!date) return "?";
    return DateFormat("yyyy-MM-dd HH:mm", "en_US_POSIX").format(*date);
}
}  // namespace

void TimerService::logScheduledBlock(std::string_view what) const {
    static const Logger log("com.morvane.app", "Schedule");
    log.info("scheduled block \"" + scheduledMissionName.get() + "\" " + std::string(what) + " (occurrence of " +
             scheduledLogTime(scheduledStartDate_) + ", ends " + scheduledLogTime(scheduledEndDate_) + ")");
}

std::optional<std::int64_t> TimerService::scheduledEndMinutes() const {
    if (!isScheduledSessionActive || !scheduledEndDate_) return std::nullopt;
    auto calendar = Calendar::current();
    std::int64_t minutes = calendar.hour(*scheduledEndDate_) * 60 + calendar.minute(*scheduledEndDate_);
    return minutes == 0 ? 1440 : minutes;
}

void TimerService::setScheduledHardModeActive(bool active) {
    if (active == scheduledHardModeActive) return;
    scheduledHardModeActive = active;
    if (active && !isSessionActive) {
        isStopwatchMode = false;
        currentSessionType = SessionType::focus;
        timeRemaining = totalSeconds(SessionType::focus);
    }
    events().scheduledBlockChanged.emit();
}

void TimerService::startScheduledBlock(const Uuid& entryID, const std::string& missionName, Date startDate,
                                       Date endDate, ScheduleProtectionMode protectionMode,
                                       const std::string& protectionName, const std::vector<BlockedApp>& blockedApps,
                                       const std::vector<BlockedSite>& blockedSites, ScheduleRhythm rhythm,
                                       bool showFloatingProgress) {
    const Date now = RunLoop::main().now();
    if (!startDate.isFinite() || !endDate.isFinite()) return;
    if (!(endDate > now)) return;
    // A hardcore session held here is not replaced by a block the user could stop: only a block in hard
    // mode runs over it, and the session goes on when the block ends.
    if (heldSession_ && !scheduledHardModeActive) return;
    // The session's own time waits for the block's end; kept so before the block is enforced.
    holdStillUnderBlock(now);

    // A block that is replaced counts once, as if it had ended: another mission's, or a past occurrence of
    // this one whose time is up (the next day's occurrence of a daily mission, or the first one after a
    // sleep). The same occurrence started again, or retimed by an edit, is still the same block.
    if (isScheduledSessionActive) {
        bool finished = scheduledBlockID.get() != entryID || (scheduledEndDate_ && now >= *scheduledEndDate_);
        logScheduledBlock(finished ? "ended, counted" : "ended, not counted");
        if (finished) events().focusCompleted.emit(now);
    }

    cancelPendingAutoStart();
    timer_.cancel();
    stopwatchTimer_.cancel();
    countdownTimer_.cancel();
    stopwatchRunning = false;
    countdownRunning = false;
    // First, so that a held session's rules rest while the block runs over it.
    isScheduledSessionActive = true;
    isStopwatchMode = false;
    isChronoCountdownMode = false;
    isCycleInProgress = false;  // the block takes the place of a local cycle

    scheduledBlockID = entryID;
    scheduledStartDate_ = startDate;
    scheduledEndDate_ = endDate;
    scheduledTotalSeconds_ = std::max<std::int64_t>(1, wholeSecondsBetween(startDate, endDate));
    scheduledMissionName = missionName;
    scheduledProtectionMode = protectionMode;
    scheduledProtectionName = protectionName;
    scheduledBlockedApps = blockedApps;
    scheduledBlockedSites = blockedSites;
    scheduledRhythm = rhythm;
    scheduledShowFloatingProgress = showFloatingProgress;

    // The rhythm's lengths are taken now; later changes of the settings do not reach a running block.
    const auto& s = settings.get();
    scheduledFocusSeconds_ = totalSeconds(SessionType::focus, s);
    scheduledShortBreakSeconds_ = totalSeconds(SessionType::shortBreak, s);
    scheduledLongBreakSeconds_ = totalSeconds(SessionType::longBreak, s);
    scheduledLongBreakEvery_ = s.longBreakInterval();
    scheduledPlan_ = SchedulePomodoroPlan::phases(std::min(scheduledTotalSeconds_, kLongestPlannedBlock),
                                                  scheduledFocusSeconds_, scheduledShortBreakSeconds_,
                                                  scheduledLongBreakSeconds_, scheduledLongBreakEvery_);

    isRunning = true;
    isSessionActive = true;
    updateScheduledClock(now, false);
    timer_ = everySecond(&TimerService::scheduledTick);

    if (showFloatingProgress) FocusSessionCoordinator::shared().showHUD();
    else FocusSessionCoordinator::shared().dismissHUD();
    saveState();
    requestNotificationPermission();
    logScheduledBlock("started");
    events().scheduledBlockChanged.emit();
    // A hardcore session that waited at the gate still asks for its lane: the gate stays up over a block
    // without one of its own, and the lane chosen there holds until the block ends.
    if (laneDueUnderBlock() && !FocusPresetStore::shared().presets.get().empty())
        FocusSessionCoordinator::shared().requireFocusSelection(focusGateReason);
}

void TimerService::retimeScheduledBlock(Date startDate, Date endDate) {
    if (!isScheduledSessionActive || !startDate.isFinite() || !endDate.isFinite()) return;
    const Date now = RunLoop::main().now();
    if (!(endDate > now)) return;
    if (scheduledStartDate_ == startDate && scheduledEndDate_ == endDate) return;
    scheduledStartDate_ = startDate;
    scheduledEndDate_ = endDate;
    scheduledTotalSeconds_ = std::max<std::int64_t>(1, wholeSecondsBetween(startDate, endDate));
    // The rhythm keeps the lengths it was started with, cut over the new interval.
    scheduledPlan_ = SchedulePomodoroPlan::phases(std::min(scheduledTotalSeconds_, kLongestPlannedBlock),
                                                  scheduledFocusSeconds_, scheduledShortBreakSeconds_,
                                                  scheduledLongBreakSeconds_, scheduledLongBreakEvery_);
    updateScheduledClock(now, false);
    if (!timer_.isActive()) timer_ = everySecond(&TimerService::scheduledTick);
    saveState();
    logScheduledBlock("retimed");
    events().scheduledBlockChanged.emit();
}

TimerService::RhythmCut TimerService::RhythmCut::of(const PomodoroSettings& s) {
    return {.focus = totalSeconds(SessionType::focus, s), .shortBreak = totalSeconds(SessionType::shortBreak, s),
            .longBreak = totalSeconds(SessionType::longBreak, s),
            .longBreakEvery = std::clamp<std::int64_t>(s.longBreakInterval(), 1, support::kLargestCount)};
}

std::optional<TimerService::RhythmCut> TimerService::scheduledCut() const {
    if (!isScheduledSessionActive) return std::nullopt;
    return RhythmCut{scheduledFocusSeconds_, scheduledShortBreakSeconds_, scheduledLongBreakSeconds_, scheduledLongBreakEvery_};
}

void TimerService::recutScheduledBlock(const RhythmCut& cut) {
    if (!isScheduledSessionActive || scheduledCut() == cut) return;
    scheduledFocusSeconds_ = std::clamp(cut.focus, kShortestPhaseSeconds, kLongestPhaseSeconds);
    scheduledShortBreakSeconds_ = std::clamp(cut.shortBreak, kShortestPhaseSeconds, kLongestPhaseSeconds);
    scheduledLongBreakSeconds_ = std::clamp(cut.longBreak, kShortestPhaseSeconds, kLongestPhaseSeconds);
    scheduledLongBreakEvery_ = std::clamp<std::int64_t>(cut.longBreakEvery, 1, support::kLargestCount);
    scheduledPlan_ = SchedulePomodoroPlan::phases(std::min(scheduledTotalSeconds_, kLongestPlannedBlock),
                                                  scheduledFocusSeconds_, scheduledShortBreakSeconds_,
                                                  scheduledLongBreakSeconds_, scheduledLongBreakEvery_);
    updateScheduledClock(RunLoop::main().now(), false);
    saveState();
    events().scheduledBlockChanged.emit();
}

void TimerService::scheduledTick() {
    if (!scheduledEndDate_) return;
    const Date now = RunLoop::main().now();
    focusDueUnderBlock(now);
    updateScheduledClock(now, true);
    if (scheduledEndDate_ && now >= *scheduledEndDate_) {
        // The block's time is up: the clock stops and the schedule engine ends the block.
        timer_.cancel();
        events().scheduledBlockReachedBoundary.emit();
    }
}

TimerService::ScheduledPhase TimerService::scheduledPhase(Date at) const {
    if (scheduledRhythm != ScheduleRhythm::pomodoro || !scheduledStartDate_ || !scheduledEndDate_)
        return {SessionType::focus, scheduledMissionRemaining};
    std::int64_t total = std::max<std::int64_t>(1, wholeSecondsBetween(*scheduledStartDate_, *scheduledEndDate_));
    std::int64_t elapsed = std::clamp<std::int64_t>(wholeSecondsBetween(*scheduledStartDate_, at), 0, total);

    std::vector<SchedulePomodoroPhase> computed;
    if (scheduledPlan_.empty())
        computed = SchedulePomodoroPlan::phases(std::min(total, kLongestPlannedBlock), scheduledFocusSeconds_,
                                                scheduledShortBreakSeconds_, scheduledLongBreakSeconds_,
                                                scheduledLongBreakEvery_);
    const auto& plan = scheduledPlan_.empty() ? computed : scheduledPlan_;
    // Phases are contiguous and ordered, so their ends rise: the first end past `elapsed`.
    auto it = std::upper_bound(plan.begin(), plan.end(), elapsed,
                               [](std::int64_t e, const SchedulePomodoroPhase& p) { return e < p.end; });
    if (it == plan.end()) return {SessionType::focus, 0};
    return {it->type, std::max<std::int64_t>(0, it->end - elapsed)};
}

void TimerService::updateScheduledClock(Date at, bool announceTransition) {
    if (!scheduledEndDate_) return;
    scheduledMissionRemaining =
        std::max<std::int64_t>(0, support::clampedSeconds(std::ceil(*scheduledEndDate_ - at), 0, support::kLargestCount));
    if (at < *scheduledEndDate_) {
        auto [type, remaining] = scheduledPhase(at);
        SessionType previous = currentSessionType;
        currentSessionType = type;
        timeRemaining = remaining;
        if (type != previous) {
            if (announceTransition) {
                playSound(previous);
                sendNotification(previous, false);
            }
            events().scheduledBlockChanged.emit();
        }
    } else {
        timeRemaining = 0;
    }
}

void TimerService::endScheduledBlock(bool recordCompletion) {
    if (!isScheduledSessionActive) return;
    logScheduledBlock(recordCompletion ? "ended, counted" : "ended, not counted");
    if (recordCompletion) events().focusCompleted.emit(RunLoop::main().now());
    closeScheduledBlock();
}

void TimerService::closeScheduledBlock() {
    timer_.cancel();
    isRunning = false;
    isSessionActive = false;
    isScheduledSessionActive = false;
    scheduledBlockID = std::nullopt;
    clearScheduledMetadata();
    currentSessionType = SessionType::focus;
    timeRemaining = totalSeconds(SessionType::focus);
    FocusPresetStore::shared().clearActiveContext();
    FocusSessionCoordinator::shared().dismissHUD();
    goOnAfterBlock();
    saveState();
    events().scheduledBlockChanged.emit();
}

void TimerService::stopScheduledSessionByUser() {
    if (!isScheduledSessionActive) return;
    if (scheduledHardModeActive) return;  // a hard block cannot be stopped from the timer
    // Told first, so that the occurrence is marked stopped before anything reacts to the block's end.
    events().scheduledBlockStoppedByUser.emit();
    endScheduledBlock(false);
}

void TimerService::clearScheduledMetadata() {
    scheduledStartDate_.reset();
    scheduledEndDate_.reset();
    scheduledTotalSeconds_ = 0;
    scheduledFocusSeconds_ = 0;
    scheduledShortBreakSeconds_ = 0;
    scheduledLongBreakSeconds_ = 0;
    scheduledLongBreakEvery_ = 0;
    scheduledPlan_.clear();
    scheduledMissionRemaining = 0;
    scheduledMissionName = std::string();
    scheduledProtectionName = std::string();
    scheduledProtectionMode = ScheduleProtectionMode::vesk;
    scheduledRhythm = ScheduleRhythm::continuous;
    scheduledBlockedApps = std::vector<BlockedApp>();
    scheduledBlockedSites = std::vector<BlockedSite>();
}

}  // namespace morvane
