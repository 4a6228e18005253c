#pragma once

#include "model/focus_preset.h"
#include "model/schedule_entry.h"
#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/kept_record.h"
#include "platform/relative_date_format.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/uuid.h"
#include "schedule/engine/plan_index.h"
#include "schedule/engine/schedule_operating_mode.h"
#include "session/timer_service.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class Preferences;
class UndoManager;

// The schedule engine: it owns the user's missions in two planners (the simple planner's recurring focus
// blocks and the calendar's missions), decides every second whether one of the list in force must run
// now, and drives the session engine's scheduled blocks accordingly: it starts the block of the occurrence
// that covers the present, ends it when no occurrence does, honours the user's stop, the hard routine and
// the emergency pass, and names the next block. It also keeps the launch agent that reopens the
// application for a mission while it is closed (schedule_agent.h). From its creation it answers what the
// session engine reports of a running block (`TimerService::events()`): the block's clock at its end, the
// user's stop and the emergency pass.
//
// The five stored settings are written to the preferences on every assignment and re-evaluated at once;
// the agent follows 0.4 s after the last change. Main thread only.
class ScheduleService : public ObservableObject {
public:
    struct Keys {
        static constexpr const char* entries = "vx_schedule_entries";
        static constexpr const char* simpleEntries = "vx_schedule_simple_entries_v1";
        static constexpr const char* enabled = "vx_schedule_enabled";
        static constexpr const char* plannerMode = "vx_schedule_planner_mode";
        static constexpr const char* hardRoutine = "vx_schedule_hardRoutine_v3";
        static constexpr const char* passUntil = "vx_schedule_passUntil";      // seconds since 1970
        static constexpr const char* autoStarted = "vx_schedule_autoStarted";  // written only
        static constexpr const char* startedBlock = "vx_schedule_startedBlock_v1";  // StartedBlock
    };
    static constexpr const char* passUntilKey = Keys::passUntil;
    static constexpr const char* autoStartedKey = Keys::autoStarted;
    static constexpr double evaluationInterval = 1.0;
    static constexpr double agentSyncDelay = 0.4;
    static constexpr double emergencyReleaseSeconds = 3600;
    static constexpr std::int64_t transitionSeconds = 5;

    // A published stored setting: every assignment (equal values included) stores the value and then,
    // once the engine has loaded, saves the stored settings and re-evaluates. Observers hear of the change
    // before it is stored, as with any published property.
    template <class T>
    class Setting : public Published<T> {
    public:
        Setting(ScheduleService* owner, T initial) : Published<T>(owner, std::move(initial)), owner_(owner) {}
        void set(T value) {
            Published<T>::set(std::move(value));
            owner_->settingDidChange();
        }
        Setting& operator=(T value) {
            set(std::move(value));
            return *this;
        }
        template <class F>
        void mutate(F&& fn) {
            T copy = this->get();
            fn(copy);
            set(std::move(copy));
        }

    private:
        ScheduleService* owner_;
    };

    // The block the engine started last, stored while it runs so that the next launch knows it (the timer
    // drops a running block at launch): its mission as it started, its instants, the time zone they were
    // worked out in, and whether the hard routine holds it. A zone change moves only what has not started:
    // the running block keeps the instants it started with, also across a relaunch. A hard block runs to
    // its own end as it started, whatever happens to the plan meanwhile. The record goes when the block ends
    // at its end, by the emergency pass, or by a stop or change the hard routine allows, never because one
    // launch did not find it.
    struct StartedBlock {
        Uuid id;
        Date start;
        Date end;
        std::string zone;
        bool hard = false;
        std::optional<ScheduleEntry> mission;  // as it started
        // The lane it started with (a vesk mission's), so that a relaunch (in another home, with the presets
        // edited meanwhile) runs it in that very lane.
        std::optional<FocusTaskContext> lane;
        // The Pomodoro rhythm's lengths it started with, so that a relaunch after the settings were changed
        // cuts it as it started.
        std::optional<TimerService::RhythmCut> cut;
        bool olderRecord = false;              // read from a record without its hardness (not stored)

        // Nothing when the value does not hold a whole record (id, end and zone at least; a record of an
        // older version has no start, hardness or mission, see Stored::read). A value that holds several
        // records (blocks of different missions held at once) gives the first.
        static std::optional<StartedBlock> load(const Preferences& prefs);
        static std::optional<StartedBlock> decode(const Bytes& data);
        Bytes encode() const;
        void store(Preferences& prefs) const;
        // Every record a value holds: one (an object) or several (an array of them); nothing when it is not
        // whole. One record is written as an object, as before; several as an array.
        static std::optional<std::vector<StartedBlock>> decodeList(const Bytes& data);
        static Bytes encodeList(const std::vector<StartedBlock>& blocks);
        // The record is kept in several places (platform/kept_record.h): under its key in the settings, in
        // running-block.json beside the data, and in the state folder under the real home, so that a settings
        // file damaged or edited where it held the record, a copy removed, or a launch under another home
        // does not lose the block. Written and removed together by the engine; a launch reads them all and
        // joins them (joinAll()).
        static constexpr const char* fileName = "running-block.json";
        static std::filesystem::path copyFile();  // <library>/Application Support/Morvane/running-block.json
        static std::optional<StartedBlock> loadCopy();
        // Every whole record among the files a launch reads.
        static std::vector<StartedBlock> loadFiles();
        // Removes the files this process writes (a test's or a page's fresh start).
        static void removeCopies();

        // The longest a block of this record can last: its mission's length, longer by what the clock is put
        // back meanwhile in its zone (a day and an hour without a mission).
        double longestLength() const;
        // The record as it can be, read at `now`: a block recorded when it started has started (a start
        // ahead of `now` is taken as `now`), and it lasts no longer than its mission (an end beyond it, 1e300
        // say, is taken as the mission's end).
        StartedBlock sane(Date now) const;
        // Two records of the same block joined field by field, each as strict as the stricter of the two:
        // the earlier start and the later end (held to the longest the joined mission lasts, counted back
        // from that end), hard when either is, and what the two missions protect joined (joinProtection()).
        // The rest (its zone, label, days) is the record's with the later end.
        static StartedBlock joined(const StartedBlock& a, const StartedBlock& b);
        // What two missions (with their lanes) protect, joined: a lane when either has one (what both allow
        // when both do), allowing nothing that a soft list of either names; soft lists listing what either
        // lists; the nonstop rhythm when either has it (a Pomodoro rhythm's breaks lift the blocking);
        // the earlier start and the later end of day. The result is at least as strict as each in every
        // field. The rest is `mission`'s.
        static void joinProtection(ScheduleEntry& mission, std::optional<FocusTaskContext>& lane, const ScheduleEntry& other,
                                   const std::optional<FocusTaskContext>& otherLane);
        // Two cuts joined: the longer focus phase, the shorter breaks, the long break more seldom.
        static std::optional<TimerService::RhythmCut> joinCut(const std::optional<TimerService::RhythmCut>& a,
                                                              const std::optional<TimerService::RhythmCut>& b);
        // Every record found, made sane at `now` and joined: one record per mission, in order of start. Records
        // of different missions are all kept, each held to its own end; none replaces another.
        static std::vector<StartedBlock> joinAll(const std::vector<StartedBlock>& records, Date now);
        // A hard block that has begun and not ended at `at`: it runs whatever the plan says.
        bool holds(Date at) const { return hard && mission && start <= at && at < end; }
        // Its occurrence in `list` at `at`, asked in its own zone: none when the mission was removed,
        // switched off, edited away or overtaken there, or when what covers `at` there is a later occurrence.
        std::optional<PlanIndex::Occurrence> occurrence(const std::vector<ScheduleEntry>& list, Date at) const;
        bool operator==(const StartedBlock&) const = default;
    };

    // The engine's stored state as a launch reads it, also from a preferences file damaged where it held
    // part of it: each setting is read back where its text is whole (a mission list up to the damage,
    // mission by mission), and a setting lost is taken from what the other settings say of it (the five
    // stored settings are always written together, and a stored block or a block started when the
    // application ended says the schedule was on, under the hard routine). `losses` names what could not
    // be read, for the launch notice. The engine and the watchdog read it so.
    struct Stored {
        bool isEnabled = false;
        std::vector<ScheduleEntry> entries;
        std::vector<ScheduleEntry> simpleEntries;
        ScheduleOperatingMode operatingMode = ScheduleOperatingMode::calendar;
        bool hardRoutineEnabled = false;
        // The end of the emergency pass's release, where its own record holds one (emergency_pass.h).
        std::optional<Date> passUntil;
        std::vector<StartedBlock> startedBlocks;  // joined (StartedBlock::joinAll())
        std::vector<std::string> losses;     // "the Hard calendar switch (taken as on: ...)"
        std::vector<std::string> keepAside;  // keys holding a value that was not read whole

        // `now` decides which of two records that disagree still holds.
        static Stored read(const Preferences& prefs, Date now = RunLoop::main().now());
    };

    static ScheduleService& shared();
    // Loads the stored settings; starts no clock and evaluates nothing (see startMonitoring()).
    ScheduleService();
    ~ScheduleService() override;

    // --- Stored settings -------------------------------------------------------------------------------
    Setting<bool> isEnabled{this, false};                  // master switch
    Setting<std::vector<ScheduleEntry>> entries{this, {}};        // the calendar planner's missions
    Setting<std::vector<ScheduleEntry>> simpleEntries{this, {}};  // the simple planner's focus blocks
    Setting<ScheduleOperatingMode> operatingMode{this, ScheduleOperatingMode::calendar};
    // A running block cannot be stopped, the planner cannot be switched during it, and the agent reopens
    // the application every 15 s during it.
    Setting<bool> hardRoutineEnabled{this, false};

    // --- Written by the engine -------------------------------------------------------------------------
    Published<std::string> nextBlockDescription{this};  // "Deep work · Tomorrow 09:00 · in 20 hr."
    Published<bool> isCurrentlyInBlock{this, false};    // an occurrence of the list in force covers now
    Published<bool> isHardRoutineActive{this, false};   // ... and the hard routine holds it (no pass)
    // The mission whose occurrence runs now, also while the user has stopped it; none during a pass.
    Published<std::optional<Uuid>> activeEntryID{this};

    // `entries` in the calendar mode, `simpleEntries` in the simple mode: the only list that runs.
    const std::vector<ScheduleEntry>& activeScheduleEntries() const;

    // Replaces a whole list as one named undo step ("Create Mission" ...); nothing when the list is equal.
    // Undo restores the old list and registers the redo. The step holds the undo manager weakly (a window's;
    // none: no step). While the hard routine holds a running mission, an undo or redo that would remove or
    // change that mission is refused and stays available.
    void replaceEntries(std::vector<ScheduleEntry> list, UndoManager* undoManager, const std::string& actionName);
    void replaceSimpleEntries(std::vector<ScheduleEntry> list, UndoManager* undoManager,
                              const std::string& actionName);

    // --- Evaluation ------------------------------------------------------------------------------------
    // (Re)starts the 1 s evaluation: synchronises the agent, evaluates at once, then every second.
    virtual void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return clock_.isActive(); }
    // One evaluation of the present moment.
    void tick();
    // The session engine's block clock reached the block's end (or the clock format changed).
    virtual void scheduledTimerReachedBoundary();
    // The user stopped the running block: it is not started again during this occurrence. Nothing under
    // the hard routine.
    virtual void suppressCurrentOccurrence();
    bool isEntryCurrentlyActive(const ScheduleEntry& entry) const;

    // --- Overlaps --------------------------------------------------------------------------------------
    // Whether the mission collides in time with another (different id) of the calendar list, or of the
    // simple list. Ranges that only touch do not collide.
    bool overlaps(const ScheduleEntry& entry) const;
    bool simpleOverlaps(const ScheduleEntry& entry) const;

    // --- Planner mode and emergency pass ----------------------------------------------------------------
    // True when the engine is now in `mode`. During an occurrence: refused under the hard routine, and
    // unless `interruptCurrent`; a running block then ends uncounted.
    bool changeOperatingMode(ScheduleOperatingMode mode, bool interruptCurrent);
    // The pass was spent: no block runs until the end of the occurrence running now.
    virtual void activateEmergencyPass();
    std::optional<Date> passUntil() const { return emergencyPassBlockedUntil_; }

    // --- Held blocks -----------------------------------------------------------------------------------
    // The hard block that runs now to its own end, whatever the plan says: its mission as it started and
    // its end (of several held at once, the one that began first, protecting as all of them do). None when
    // no hard block runs or the emergency pass released it.
    struct HeldBlock {
        ScheduleEntry mission;
        Date start, end;
    };
    std::optional<HeldBlock> heldBlock() const;
    // What the schedule lost when the launch read a damaged preferences file ("the Hard calendar switch
    // (taken as on: a mission was running)"), for the launch notice; empty when it read everything.
    const std::vector<std::string>& lossesAtLoad() const { return lossesAtLoad_; }

    // --- Launch agent ----------------------------------------------------------------------------------
    // Installs the agent for the missions still to come (every 15 s while a hard block runs to its end), or
    // removes it when there is none.
    void syncScheduleAgent();

private:
    friend class ScheduleServiceProbe;
    void settingDidChange();
    void save();
    void scheduleDidChange();
    void replace(Setting<std::vector<ScheduleEntry>>& list, bool simple, std::vector<ScheduleEntry> newList,
                 UndoManager* undoManager, const std::string& actionName);
    bool mayRestore(bool simple, const std::vector<ScheduleEntry>& list) const;

    // The occurrence that runs at a moment: the held hard block, or the plan's (in the started block's zone
    // while that block runs there).
    struct Running {
        ScheduleEntry entry;
        Date start, end;
        std::string zone;
        bool held = false;  // the hard block that runs to its end whatever the plan says
        // The lane it runs in when its record names one (the lane it started with); else the preset's.
        std::optional<FocusTaskContext> lane;
        std::optional<TimerService::RhythmCut> cut;  // likewise, the rhythm's lengths; else the settings'
    };

    // The calendar in force and the index of the list in force, rebuilt when either changed.
    const Calendar& calendar() const;
    const PlanIndex& index() const;
    const PlanWeek& week(Date now) const;
    std::optional<Running> activeOccurrence(Date at) const;
    // The hard blocks held at `at`, joined: the one that began first, protecting as all of them do.
    std::optional<Running> heldOccurrence(Date at) const;
    std::optional<Running> startedOccurrence(Date at) const;
    const StartedBlock* startedRecord(const Uuid& id) const;
    bool holdsHard(Date at) const;
    // Whether the session engine's block protects as `occurrence` asks (its protection, lists, rhythm and lane).
    bool runsAsAsked(const Running& occurrence) const;
    void evaluate(Date now);
    void startBlock(const Running& occurrence, bool hard, bool announce = true);
    void rememberStartedBlock(StartedBlock block);
    // Forgets the records `drop` picks (every record by default), from every place.
    void forgetStartedBlocks(const std::function<bool(const StartedBlock&)>& drop = {});
    void keepStartedBlocks();
    // The pass is over (no occurrence runs, or the planner changed): its release goes from its record.
    void clearPass();
    void setAutoStarted(bool value);
    void refreshNextBlock(Date now);
    std::string describeNextBlock(const ScheduleEntry& entry, Date start, Date now, const PlanWeek& week);
    static bool overlaps(const ScheduleEntry& entry, const std::vector<ScheduleEntry>& list);

    ScopedTimer clock_;
    std::optional<Date> emergencyPassBlockedUntil_;
    std::optional<Uuid> suppressedEntryID_;
    std::optional<Date> suppressedStart_;  // the start of the stopped occurrence, so a later one still runs
    std::vector<StartedBlock> startedBlocks_;  // one per mission, in order of start
    KeptRecord startedBlockRecord_{Keys::startedBlock, StartedBlock::fileName};
    std::vector<std::string> lossesAtLoad_;
    ScopedTimer agentSyncWorkItem_;
    bool didFinishInit_ = false;

    mutable std::optional<Calendar> calendar_;
    mutable std::string calendarZone_;
    mutable std::optional<PlanIndex> index_;
    mutable std::optional<PlanWeek> week_;
    struct Formatters {
        std::string zone;
        std::unique_ptr<DateFormat> weekday;
        std::unique_ptr<RelativeDateTimeFormat> relative;
    } formatters_;
    Lifetime lifetime_;
    std::vector<Subscription> timerEvents_;
};

}  // namespace morvane
