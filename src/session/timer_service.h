#pragma once

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "model/focus_preset.h"
#include "model/pomodoro_settings.h"
#include "model/schedule_pomodoro_plan.h"
#include "model/schedule_vocabulary.h"
#include "platform/date.h"
#include "platform/kept_record.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/uuid.h"
#include "session/emergency_pass.h"
#include "syncdoc/shared_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The session state machine: whether a focus session runs, which phase of the Pomodoro cycle it is in
// and how much time is left. One instance runs three kinds of timing: the Pomodoro cycle, the chrono modes
// (a stopwatch and a countdown, each with its own clock) and scheduled blocks started by the schedule
// engine. The stopwatch clock also runs alongside every Pomodoro phase.
//
// The pages, the shell, the schedule engine and the sync hub drive it; the shell watches `isSessionActive`,
// `isRunning` and `currentSessionType` and re-syncs the blocking on each change, and goes by
// `isSessionInProgress()` for what must hold for a whole session (the quit rules, the guardian, the tray).
// The engine names none of the libraries above it: what they must act on at once it publishes through
// `events()`. The state is written to the preferences at defined moments (never per tick) and read back at
// launch with the time that passed subtracted. Every operation may be overridden. Main thread only.
class TimerService : public ObservableObject {
public:
    // What happened in the engine that a library above it acts on at that very moment: the blocking
    // coordinator brings the blocking up to date, the schedule engine re-evaluates, releases or keeps an
    // occurrence stopped, the habit log counts. Each is emitted at its point in the operation, with the
    // engine's state as it stands there, so the observers act in the engine's own order. One set for the
    // process, so that an observer listens without making the engine (and its launch restore) first.
    struct Events {
        // A scheduled block started, entered another phase of its rhythm or ended (also by the emergency
        // pass), or its hard mode was switched.
        Signal<> scheduledBlockChanged;
        // The block's clock reached the block's end date and stopped; the block itself still runs.
        Signal<> scheduledBlockReachedBoundary;
        // The user stopped the running block; emitted before the block ends.
        Signal<> scheduledBlockStoppedByUser;
        // The emergency pass ended the session; emitted once the session's end is saved.
        Signal<> emergencyPassUsed;
        // One focus session to count, at this moment: a focus phase completed, or a scheduled block ended
        // or was replaced as completed.
        Signal<Date> focusCompleted;
    };
    static Events& events();

    // The longest and shortest phase the engine runs, whatever the settings or another device ask for.
    static constexpr std::int64_t kShortestPhaseSeconds = 1;
    static constexpr std::int64_t kLongestPhaseSeconds = 24 * 3600;

    // Keys of the saved state, in the order they are written.
    struct Keys {
        static constexpr const char* timeRemaining = "vx_timer_timeRemaining";
        static constexpr const char* sessionType = "vx_timer_sessionType";
        static constexpr const char* completedSessions = "vx_timer_completedSessions";
        static constexpr const char* focusSessionsInBlock = "vx_timer_focusSessionsInBlock";
        static constexpr const char* stopAfterCurrentBreak = "vx_timer_stopAfterCurrentBreak";
        static constexpr const char* isRunning = "vx_timer_isRunning";
        static constexpr const char* isSessionActive = "vx_timer_isSessionActive";
        static constexpr const char* totalFocusMinutes = "vx_timer_totalFocusMinutes";
        static constexpr const char* savedAt = "vx_timer_savedAt";
        static constexpr const char* emergencyPassUsedAt = "vx_timer_emergencyPassUsedAt";
        static constexpr const char* stopwatchElapsed = "vx_sw_elapsed";
        static constexpr const char* stopwatchRunning = "vx_sw_running";
        static constexpr const char* stopwatchMode = "vx_sw_mode";
        static constexpr const char* stopwatchSavedAt = "vx_sw_savedAt";
        static constexpr const char* countdownSubmode = "vx_cd_submode";
        static constexpr const char* countdownDuration = "vx_cd_duration";
        static constexpr const char* countdownRemaining = "vx_cd_remaining";
        static constexpr const char* countdownRunning = "vx_cd_running";
        static constexpr const char* countdownSavedAt = "vx_cd_savedAt";
        static constexpr const char* scheduledActive = "vx_schedule_session_active_v4";
        static constexpr const char* scheduledID = "vx_schedule_session_id_v4";
        static constexpr const char* scheduledEnd = "vx_schedule_session_end_v4";
        static constexpr const char* all[] = {
            timeRemaining, sessionType, completedSessions, focusSessionsInBlock, stopAfterCurrentBreak,
            isRunning, isSessionActive, totalFocusMinutes, savedAt, emergencyPassUsedAt,
            stopwatchElapsed, stopwatchRunning, stopwatchMode, stopwatchSavedAt,
            countdownSubmode, countdownDuration, countdownRemaining, countdownRunning, countdownSavedAt,
            scheduledActive, scheduledID, scheduledEnd};
    };

    static constexpr const char* focusGateReason = "Choose your next focus";

    // The hardcore session in progress, kept while it runs as a promise's record (platform/kept_record.h:
    // under "vx_timer_hardcoreSession_v1", in running-session.json beside the data and in the real home's
    // state folder), written and synced before the session is enforced. It carries everything the session
    // enforces: its kind (a Pomodoro cycle or a countdown), its mode, its lane, the Soft Block lists it started
    // with (and every entry added since), the phase and its end, and the lengths it runs by. A relaunch brings
    // the session back as strict as the strictest of its records says, joined field by field (this record in
    // each place, the saved state, the settings, the kept shared document's strict session, the stored lane),
    // whatever one of them lost or says less: hardcore, in its mode, with its lane or, where no record names
    // one, at the focus gate; never with more of a break than it had left, and a break that ran out leads to
    // the gate. A session that waited between two phases or at the gate goes on from there.
    struct HeldSession {
        enum class Clock { pomodoro, countdown };
        static constexpr const char* key = "vx_timer_hardcoreSession_v1";
        static constexpr const char* fileName = "running-session.json";

        Clock clock = Clock::pomodoro;
        bool veskMode = false;                  // a focus phase needs a lane
        std::optional<FocusTaskContext> lane;   // the running focus phase's
        SessionType phase = SessionType::focus;
        std::int64_t focusSessionsInBlock = 0;
        std::optional<Date> endsAt;             // where a clock runs: the end of its phase (or countdown)
        std::int64_t remaining = 0;             // where none runs: the time left (between phases, at the gate)
        // The cycle's block ends with the long break that runs (the settings' focus limit was reached).
        bool endsAfterBreak = false;
        // The settings the session runs by: its lengths, its limit and its mode (none in a record of an
        // earlier version: the settings as they are then).
        std::optional<PomodoroSettings> settings;
        // In Soft Block mode, what it keeps closed: every app and site the lists held while it ran.
        std::vector<BlockedApp> softBlockedApps;
        std::vector<std::string> softBlockedSites;

        Bytes encode() const;
        static std::optional<HeldSession> decode(const Bytes& data);
        // Of two records that disagree, one as strict as both, field by field: a focus phase over a break,
        // then the later end of a focus phase and the earlier end of a break; Vesk mode when either says so;
        // the lane both allow (the one named, or what two lanes have in common); every listed app and site;
        // the fewer focus phases done and a block that goes on over one that ends; the stricter of each
        // length (below).
        static std::optional<HeldSession> stricter(const std::optional<HeldSession>& a, const std::optional<HeldSession>& b,
                                                   Date now);
        // `wanted` as far as a held session run by `held` lets it be: a longer focus phase, shorter breaks, long
        // breaks as rare, a block at least as long (no limit over any), hardcore, and the held mode; the
        // switches that enforce nothing (sounds, auto-start, the floating progress) as wanted.
        static PomodoroSettings heldTo(PomodoroSettings wanted, const PomodoroSettings& held);
        // Whether two records say the same but for a second of the end's rounding.
        bool sameAs(const HeldSession& other) const;
        bool operator==(const HeldSession&) const = default;
    };
    // The hardcore session this engine holds (started here, or brought back by the launch): none outside one.
    const std::optional<HeldSession>& heldSession() const { return heldSession_; }

    // What may be asked of the engine while it holds a session. Everything that would weaken a held session
    // is refused here, whoever asks (a page, a shortcut, the tray, the sync hub): it neither pauses, resets,
    // skips nor changes its phase, the timer page keeps its mode, and a settings write keeps what the session
    // runs by (HeldSession::heldTo). The pages offer only what this allows.
    enum class Change {
        pause,            // pause() of the Pomodoro clock
        reset,            // reset()
        skip,             // skipSession(), the HUD's and immersion's "Finished" and "Skip"
        choosePhase,      // switchSession(to:), the phase picker
        switchTimerMode,  // isStopwatchMode, the Pomodoro / Stopwatch switch
        switchChronoMode, // isChronoCountdownMode, the stopwatch / countdown switch
        chooseProtection, // the mode and the enforcement (Protection page)
    };
    virtual bool allows(Change change) const;
    // What the launch could not read of the engine's records ("the emergency pass's date (counted as used
    // this week)"), for the launch notice; empty when it read everything.
    const std::vector<std::string>& lossesAtLoad() const { return lossesAtLoad_; }

    // The phase of a scheduled block at a moment.
    struct ScheduledPhase {
        SessionType type = SessionType::focus;
        std::int64_t remaining = 0;
        bool operator==(const ScheduledPhase&) const = default;
    };

    static TimerService& shared();
    // Sets the initial values and restores the saved state (which may schedule a resume 0.3 s later).
    TimerService();
    ~TimerService() override;

    // --- Published state -------------------------------------------------------------------------------
    Published<bool> isRunning{this, false};  // the Pomodoro clock (or a scheduled block's clock) counts
    Published<SessionType> currentSessionType{this, SessionType::focus};  // running or coming next
    Published<std::int64_t> completedSessions{this, 0};     // focus phases since the last reset
    Published<std::int64_t> focusSessionsInBlock{this, 0};  // focus phases in the current block of the cycle
    Published<bool> isSessionActive{this, false};           // a clock counts for a session (what blocks)
    // A Pomodoro cycle was started and has not ended: from the start of a phase until reset(), the
    // emergency pass, the end of the cycle's block, or a scheduled block or a followed session taking over.
    // Unlike `isSessionActive` it holds while a phase is paused and between phases (the half second before
    // the next one starts, or the gate waiting for the next focus phase's lane).
    Published<bool> isCycleInProgress{this, false};
    Published<std::int64_t> totalFocusMinutes{this, 0};     // a stored total kept across launches
    Published<std::optional<Date>> emergencyPassUsedAt{this};
    Published<bool> scheduledHardModeActive{this, false};
    Published<bool> isScheduledSessionActive{this, false};
    Published<std::optional<Uuid>> scheduledBlockID{this};
    Published<bool> scheduledShowFloatingProgress{this, true};
    Published<ScheduleProtectionMode> scheduledProtectionMode{this, ScheduleProtectionMode::vesk};
    Published<ScheduleRhythm> scheduledRhythm{this, ScheduleRhythm::continuous};
    Published<std::vector<BlockedApp>> scheduledBlockedApps{this};
    Published<std::vector<BlockedSite>> scheduledBlockedSites{this};
    Published<std::string> scheduledMissionName{this};
    Published<std::string> scheduledProtectionName{this};
    Published<std::int64_t> scheduledMissionRemaining{this, 0};
    // Written whole by the settings pages and the sync hub (who also save it). A write while the
    // Pomodoro clock is stopped refills the current phase under the new settings.
    Published<PomodoroSettings> settings;
    Published<std::int64_t> timeRemaining;  // seconds left in the current phase
    Published<bool> isStopwatchMode{this, false};  // the timer page shows the chrono mode
    Published<std::int64_t> stopwatchElapsed{this, 0};
    Published<bool> stopwatchRunning{this, false};
    Published<bool> isChronoCountdownMode{this, false};  // the chrono mode shows the countdown
    Published<std::int64_t> countdownDuration{this, 3600};
    Published<std::int64_t> countdownRemaining{this, 3600};
    Published<bool> countdownRunning{this, false};
    // True from the launch restore's scheduling of a resume until the resume runs; other components
    // hold back their reactions meanwhile.
    bool isAboutToResume = false;

    // --- Derived values --------------------------------------------------------------------------------
    // Not used yet in this ISO week (a date ahead of the clock counts as used).
    virtual bool emergencyPassAvailable() const;
    // Whether the session under way has the pass at all: a hardcore session held here has it only in Vesk mode
    // on a Pomodoro cycle (one in Soft Block mode, or a countdown, holds to its end), under a block too. Used over
    // a block that runs over a held session, the pass ends the block alone.
    virtual bool emergencyPassOffered() const;
    // A session under way, running or not: a clock counts, or a Pomodoro cycle is in progress.
    virtual bool isSessionInProgress() const;
    virtual bool effectiveIsHardcore() const;
    virtual bool effectiveVeskModeEnabled() const;
    virtual std::string timeString() const;  // "25:00", "1:00:00"
    virtual std::optional<std::int64_t> scheduledEndMinutes() const;
    virtual double progress() const;
    virtual std::string stopwatchString() const;  // "01:02:05"
    virtual double stopwatchProgress() const;     // share of the current hour
    virtual bool isChronoActive() const;
    virtual std::string countdownString() const;
    virtual double countdownProgress() const;  // share still left

    // --- The Pomodoro cycle ----------------------------------------------------------------------------
    virtual void toggleTimer();
    // Starts or resumes the current phase, unless Vesk mode first needs a lane: then the focus gate is
    // raised and nothing starts.
    virtual void start(bool skipFocusGate = false);
    virtual void pause();
    virtual void reset();
    virtual void skipSession();
    // Ignored while the clock runs.
    virtual void switchSession(SessionType type);
    // Once per ISO week, during an active session that has the pass (emergencyPassOffered): ends it and
    // releases the schedules. The pass ends what offered it and nothing under it: over a block that runs over
    // a held hardcore session it ends the block, and the session goes on as it was kept. The pass's record
    // says it was spent before anything ends.
    virtual void useEmergencyPass();
    // The block occurrence the week's pass released, as its record keeps it (emergency_pass.h); none once
    // the schedule engine let it go. The engine records it, every place of the record on disk before the
    // release takes effect.
    std::optional<EmergencyPass::Release> emergencyPassRelease() const;
    void keepEmergencyPassRelease(std::optional<EmergencyPass::Release> release);
    virtual void completeSession();
    virtual void scheduleAutoStart();
    virtual void showHUDIfNeeded();

    // --- Stopwatch and countdown -----------------------------------------------------------------------
    virtual void startStopwatchEngine();
    virtual void pauseStopwatchEngine();
    virtual void toggleStopwatch();
    virtual void startStopwatch();
    virtual void pauseStopwatch();
    virtual void resetStopwatch();
    virtual void setCountdownDuration(std::int64_t seconds);
    virtual void toggleCountdown();
    virtual void startCountdown();
    virtual void pauseCountdown();
    virtual void resetCountdown();
    virtual void completeCountdown();

    // --- Persistence -----------------------------------------------------------------------------------
    virtual void saveState();
    virtual void resumeSoon(Task action);
    virtual void restoreState();

    // --- Scheduled blocks ------------------------------------------------------------------------------
    virtual void setScheduledHardModeActive(bool active);
    virtual void startScheduledBlock(const Uuid& entryID, const std::string& missionName, Date startDate, Date endDate,
                                     ScheduleProtectionMode protectionMode, const std::string& protectionName,
                                     const std::vector<BlockedApp>& blockedApps,
                                     const std::vector<BlockedSite>& blockedSites, ScheduleRhythm rhythm,
                                     bool showFloatingProgress);
    // The running block's occurrence was retimed by an edit of its mission: it keeps running, with the new
    // interval for its clock and its rhythm's phases. No start, nothing counted; it counts once at its end.
    // Nothing outside a block, or for an interval that has already ended.
    virtual void retimeScheduledBlock(Date startDate, Date endDate);
    virtual void endScheduledBlock(bool recordCompletion = true);
    virtual void stopScheduledSessionByUser();
    // How a block with the Pomodoro rhythm is cut: its phase lengths in seconds, taken from the settings
    // when it starts.
    struct RhythmCut {
        std::int64_t focus = 0;
        std::int64_t shortBreak = 0;
        std::int64_t longBreak = 0;
        std::int64_t longBreakEvery = 1;
        static RhythmCut of(const PomodoroSettings& settings);
        bool operator==(const RhythmCut&) const = default;
    };
    // The running block's cut; none outside a block.
    std::optional<RhythmCut> scheduledCut() const;
    // The running block cut anew with these lengths (each held to the engine's range), so that a block
    // started again after a relaunch keeps the lengths it first started with, whatever the settings say
    // now. No start, nothing counted. Nothing outside a block.
    virtual void recutScheduledBlock(const RhythmCut& cut);
    // The running block's interval (the occurrence it was started for); none outside a block.
    std::optional<Date> scheduledStartDate() const { return scheduledStartDate_; }
    std::optional<Date> scheduledEndDate() const { return scheduledEndDate_; }
    virtual ScheduledPhase scheduledPhase(Date at) const;
    virtual void updateScheduledClock(Date at, bool announceTransition);
    virtual void clearScheduledMetadata();
    // What the running block keeps out, joined with what the hardcore session it runs over keeps out (one whose
    // focus phase or countdown the block holds still): a lane where either has one, allowing only what both
    // lanes allow and nothing a Soft Block list of either names (a session waiting at the gate asks for a lane
    // of the user's choosing: the one chosen at the gate, which stays up meanwhile); else every app and site the
    // block's lists and the session's name (what it listed while it ran and what its lists name now). None
    // outside a block. The blocking coordinator enforces it, and the pages and the mission card name it.
    struct Protection {
        bool vesk = false;                      // only the lane's apps and sites stay usable
        std::optional<FocusTaskContext> lane;   // none in a Vesk block without a preset: nothing is kept out
        std::vector<BlockedApp> blockedApps;    // where not Vesk: each one closed
        std::vector<BlockedSite> blockedSites;
        std::string name;                       // the lane's, or the block's protection
        // A hardcore session's focus phase or countdown waits under the block: what it keeps out holds in the
        // block's breaks too.
        bool held = false;
        // A lane, or a list that names something.
        bool keepsSomethingOut() const { return vesk ? lane.has_value() : !blockedApps.empty() || !blockedSites.empty(); }
        bool operator==(const Protection&) const = default;
    };
    virtual std::optional<Protection> scheduledProtection() const;

    // --- Following a shared session --------------------------------------------------------------------
    // Takes over a session started on another device: its mode, and its phase and time at this moment.
    // Values that are not finite leave the timer alone; times are held to the engine's range. A session of
    // this machine's own taken back from the document (`ownSession`) goes on through the focus gate's rule,
    // as a relaunch resumes one. A hardcore session held here is left alone: the document neither moves nor
    // ends it.
    void adopt(const SharedSession::Plan& plan, const TimerPosition& position, bool ownSession = false);
    // Leaves a followed session: idle at a fresh focus phase, stopwatch at 0, countdown full. Nothing while
    // a hardcore session is held here.
    void quiet();

private:
    // The full length of a phase under the given settings, held to 1 s ... 24 h.
    static std::int64_t totalSeconds(SessionType type, const PomodoroSettings& settings);
    std::int64_t totalSeconds(SessionType type) const { return totalSeconds(type, settings.get()); }
    void resetTime();
    bool shouldRequireFocusGate(bool skipFocusGate) const;
    void cancelPendingAutoStart();
    void sendNotification(SessionType ended, bool blockFinished);
    void playSound(SessionType ended);
    void requestNotificationPermission();
    void tick();
    void stopwatchTick();
    void countdownTick();
    void scheduledTick();
    // An info line in the journal about the running block: its mission, its occurrence and its end.
    void logScheduledBlock(std::string_view what) const;
    // Ends the running block, counted or not as its caller said: the timer idle, or the held session it ran
    // over going on; saved, and the blocking told.
    void closeScheduledBlock();
    void halt();
    // Stops the stopwatch and the countdown and sets them back: the stopwatch to 0, the countdown full.
    void resetChronoClocks();
    // A repeating 1 s timer whose tick runs on the next turn of the main queue, and only while this lives.
    TimerHandle everySecond(void (TimerService::*tick)());

    std::optional<Date> scheduledStartDate_;
    std::optional<Date> scheduledEndDate_;
    std::int64_t scheduledTotalSeconds_ = 0;
    std::int64_t scheduledFocusSeconds_ = 0;
    std::int64_t scheduledShortBreakSeconds_ = 0;
    std::int64_t scheduledLongBreakSeconds_ = 0;
    std::int64_t scheduledLongBreakEvery_ = 0;
    // The block's phases, cut once when it starts (its lengths do not change while it runs).
    std::vector<SchedulePomodoroPhase> scheduledPlan_;

    ScopedTimer timer_;
    bool stopAfterCurrentBreak_ = false;
    ScopedTimer pendingAutoStart_;
    ScopedTimer stopwatchTimer_;
    ScopedTimer countdownTimer_;
    std::vector<ScopedTimer> pendingResumes_;

    // Stops the Pomodoro clock (a pause, the end of a phase); pause() itself is refused while a session is held.
    void stopPomodoroClock();
    // The hardcore session's record: written where it is not what the session is now, removed when the
    // session ends (at each save).
    void keepHeldSession();
    // The rules of the held session on the properties anyone may write (the settings, the timer page's modes).
    void holdWrites();
    // The record of the session as it is now (a Pomodoro cycle, or a countdown).
    HeldSession heldNow(bool countdown) const;
    // The strictest record of a hardcore session that the launch finds, none when there is none.
    std::optional<HeldSession> readHeldSession(Date now);
    // Brings the held session back at launch from the saved state where it tells more, else from the record. A
    // saved state of a block (`blockSaved`) tells nothing of the session it ran over.
    void restoreHeldSession(HeldSession held, Date now, bool blockSaved);
    // Sets the held cycle going from its record with `left` seconds of its phase (a break that ran out leads to
    // the next focus phase; one that ended the block ends the session): false when it is over, else the cycle
    // is ready to start (through the gate's rule).
    bool goOnWithHeldCycle(const HeldSession& held, std::int64_t left);
    // A block in hard mode runs over the held session: its focus phase or countdown stands still meanwhile,
    // kept with the time it has left (a break runs on), so that none of the session's time runs off under a
    // block that keeps out less.
    void holdStillUnderBlock(Date now);
    // The held session's break ran out under the block: its next focus phase is due, and waits as one held
    // still does (whole, in Vesk mode at the gate), kept so.
    void focusDueUnderBlock(Date now);
    // The held session as a block runs over it, where it keeps something out (a focus phase or a countdown).
    const HeldSession* heldUnderBlock() const;
    // A held session in Vesk mode waits at the gate under a block that has no lane of its own: the gate stays
    // until a lane is chosen.
    bool laneDueUnderBlock() const;
    // A block in hard mode ran over the held session: at its end the session goes on where its record says.
    void goOnAfterBlock();
    // The session of this machine's own that the kept shared document holds as strict (none otherwise).
    std::optional<HeldSession> heldByKeptDocument(Date now) const;
    // The session the saved state tells of, where the settings' hardcore switch is on: a Pomodoro phase or a
    // countdown that ran when it was saved (none otherwise).
    std::optional<HeldSession> heldBySavedState(Date now) const;
    // What the user has done and chosen, read at every launch whatever else it finds (a block, a held session,
    // a shared document, no saved clock): the totals, and the countdown's length (full, stopped). Each is held
    // to its range; one out of it is kept aside and said in the journal.
    void restoreKept();
    // The countdown's length as stored: 3600 where there is none (or 0 or less), at most the longest phase.
    static std::int64_t storedCountdownDuration();
    // The totals as last read or written: a save never writes less, but after the user's reset of the count.
    struct Totals {
        std::int64_t completedSessions = 0;
        std::int64_t focusMinutes = 0;
    } keptTotals_;
    // The emergency pass as the launch reads it (EmergencyPass::read), written back in every place.
    void restoreEmergencyPass(Date now);
    // Writes the pass's record where it is not what the timer holds (its date, and the release kept).
    void keepEmergencyPass();
    std::optional<EmergencyPass> passKept_;
    KeptRecord passRecord_{EmergencyPass::key, EmergencyPass::fileName};
    std::optional<HeldSession> heldSession_;
    KeptRecord heldSessionRecord_{HeldSession::key, HeldSession::fileName};
    std::vector<std::string> lossesAtLoad_;

    Subscription settingsRefill_;
    Lifetime lifetime_;
};

}  // namespace morvane
