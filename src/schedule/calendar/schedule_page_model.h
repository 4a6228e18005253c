#pragma once

// What the Schedule page decides, without drawing: its selection, visible week and pending dialogs, the
// planner-mode request, and the mission operations of the calendar planner (create, the clipboard,
// updates, series edits and deletes), each written back to the engine as one named undo step. The page
// keeps one model for as long as it keeps its identity; `changed` tells it that the model's own state
// changed (the engine and the stores publish their own changes).

#include "model/schedule_entry.h"
#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/ui/environment.h"
#include "platform/uuid.h"
#include "schedule/calendar/block_interaction.h"
#include "schedule/engine/schedule_operating_mode.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class BlocklistStore;
class FocusPresetStore;
class ScheduleService;
class TimerService;
class UndoManager;

// A drag of a recurring mission's occurrence, awaiting "only this" or "this and future".
struct PendingScheduleSeriesEdit {
    ScheduleEntry original;  // as stored when the gesture began
    ScheduleEntry updated;   // with the gesture applied
    Date occurrenceDate;     // start of the dragged occurrence's day
    Date targetDate;         // start of the day it was dropped on
    ScheduleSeriesEditKind kind = ScheduleSeriesEditKind::move;
    friend bool operator==(const PendingScheduleSeriesEdit&, const PendingScheduleSeriesEdit&) = default;
};

// A delete of a recurring mission's occurrence, awaiting "only this" or "this and future".
struct PendingScheduleSeriesDelete {
    ScheduleEntry entry;
    Date occurrenceDate;
    friend bool operator==(const PendingScheduleSeriesDelete&, const PendingScheduleSeriesDelete&) = default;
};

// The control bar's and the mode picker's rules.
struct ScheduleControlBarRules {
    static std::string title(bool isEnabled);  // "Calendar on", "Calendar off"
    static std::string statusLine(bool isInBlock, const std::string& nextMission);
    static std::string hardSubtitle(bool hardMode);
    static std::string hardSymbol(bool hardMode) { return hardMode ? "lock.shield" : "shield"; }
    // The calendar cannot be switched off during a mission of the hard calendar, and the hard calendar
    // cannot be switched either way during a mission.
    static bool masterSwitchDisabled(bool isInBlock, bool hardMode) { return isInBlock && hardMode; }
    static bool hardSwitchDisabled(bool isInBlock) { return isInBlock; }
    // A locked picker dims, and ignores, every mode but the selected one.
    static bool optionDimmed(bool locked, bool isSelected) { return locked && !isSelected; }
};

class SchedulePageModel {
public:
    static constexpr const char* pasteboardType = "com.morvane.schedule-entry";

    SchedulePageModel(ScheduleService& service, FocusPresetStore& presetStore, TimerService& timerService,
                      BlocklistStore& blocklistStore);

    // The window's undo manager, given on every render (none: no undo steps).
    UndoManager* undoManager = nullptr;
    // Called after the model's own state changed.
    std::function<void()> changed;

    // --- Page state ---
    const std::optional<Uuid>& selectedEntryID() const { return selectedEntryID_; }
    const std::optional<Date>& selectedOccurrenceDate() const { return selectedOccurrenceDate_; }
    Date visibleWeekStart() const { return visibleWeekStart_; }
    const std::optional<PendingScheduleSeriesEdit>& pendingSeriesEdit() const { return pendingSeriesEdit_; }
    const std::optional<PendingScheduleSeriesDelete>& pendingSeriesDelete() const { return pendingSeriesDelete_; }
    const std::optional<ScheduleOperatingMode>& pendingModeSwitch() const { return pendingModeSwitch_; }
    bool calendarHasKeyboardFocus() const { return calendarHasKeyboardFocus_; }
    void setCalendarHasKeyboardFocus(bool focused);
    // A new week (normalised to its Monday); the selection follows as the week rule says.
    void setVisibleWeekStart(Date date);

    // --- Page reactions ---
    // Each time the page is shown: restarts the engine's evaluation and selects the first mission when
    // nothing is selected.
    void appear();
    // After the ids of the calendar missions changed: a selection that went moves to the first mission.
    void entryIDsChanged();
    // A block asked to be selected.
    void select(const Uuid& id, Date day);

    // The day of the visible week on which a mission is shown (a one-off's own date).
    std::optional<Date> visibleDate(const ScheduleEntry& entry) const;
    // The day commands without a day of their own act on: today in this week, else its Monday.
    Date defaultDateInVisibleWeek() const;

    // --- Planner mode ---
    void requestModeChange(ScheduleOperatingMode mode);
    void confirmModeSwitch();  // "Stop Current Mission and Switch"
    void dismissModeSwitch();
    static bool pickerLocked(const ScheduleService& service);

    // --- Missions ---
    void addMission();
    void createMission(Date date, int start, int end);
    bool copyMission(const ScheduleEntry& entry, Date date);
    bool cutMission(const ScheduleEntry& entry, Date date);
    bool pasteMission(Date date);
    bool duplicateMission(const ScheduleEntry& entry, Date date);
    bool copySelectedMission();
    bool cutSelectedMission();
    bool duplicateSelectedMission();
    // The keyboard's paste: on the selected day, else the default day.
    bool pasteOnSelectedDay();
    void updateMission(const ScheduleEntry& entry);
    // The inspector's binding: no undo step.
    ui::Binding<ScheduleEntry> entryBinding(const Uuid& id, const ScheduleEntry& fallback);
    // A calendar move or resize: a one-off applies at once, a series asks.
    void calendarUpdate(const ScheduleEntry& original, const ScheduleEntry& updated, Date occurrenceDate,
                        Date targetDate, ScheduleSeriesEditKind kind);
    // The half-hour shift of a copy: after its source, else before it, else on it.
    static std::pair<int, int> shiftedRange(int start, int end);

    // --- Deletes and series edits ---
    void requestMissionDelete(const ScheduleEntry& entry, Date date);
    void deleteSelectedMission();
    void deleteMission(const Uuid& id);
    void applyEditToSingleOccurrence();
    void applyEditToFutureOccurrences();
    void deleteSingleOccurrence();
    void deleteFutureOccurrences();
    void dismissSeriesEdit();
    void dismissSeriesDelete();
    static void appendExcludedDate(Date date, ScheduleEntry& entry, const Calendar& calendar);
    // "Move recurring mission?", "Resize recurring mission?", or "Change recurring mission?" with none.
    std::string seriesEditTitle() const;

    // A mission as the plain-text summary of the pasteboard: "Deep work · 09:00–10:00".
    static std::string pasteboardSummary(const ScheduleEntry& entry);

private:
    ScheduleEntry newMission(Date day, int start, int end) const;
    void append(ScheduleEntry entry, const char* actionName);
    void selectNew(const ScheduleEntry& entry);
    std::optional<ScheduleEntry> selectedEntry() const;
    Date selectedDay(const ScheduleEntry& entry) const;
    bool isLive(const Uuid& id) const;
    void setSelection(std::optional<Uuid> id, std::optional<Date> day);
    void notify();

    ScheduleService& service_;
    FocusPresetStore& presetStore_;
    TimerService& timerService_;
    BlocklistStore& blocklistStore_;

    std::optional<Uuid> selectedEntryID_;
    std::optional<Date> selectedOccurrenceDate_;
    Date visibleWeekStart_;
    std::optional<PendingScheduleSeriesEdit> pendingSeriesEdit_;
    std::optional<PendingScheduleSeriesDelete> pendingSeriesDelete_;
    std::optional<ScheduleOperatingMode> pendingModeSwitch_;
    bool calendarHasKeyboardFocus_ = false;
    std::vector<Uuid> seenIDs_;
};

}  // namespace morvane
