/*
 * Holds the Schedule page's selection, visible week and open questions, and turns the page's
 * actions into changes of the service's mission list. An action builds a new list and hands it to
 * replaceEntries with the undo manager and an action name, while the binding of entryBinding
 * assigns the list directly. Moving, resizing or deleting a recurring mission first stores a
 * pending request, which a later apply, delete or dismiss call takes. seenIDs_ is refreshed after
 * the page's own additions and removals, so that entryIDsChanged() reacts to ids that changed by
 * another way. The views learn of new state through the `changed` hook.
 */
#include "schedule/calendar/schedule_page_model.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/text.h"
#include "platform/json.h"
#include "platform/run_loop.h"
#include "platform/ui/pasteboard.h"
#include "schedule/calendar/calendar_math.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

namespace {

Weekday pageWeekday(Date date, const Calendar& calendar) {
    // A number that matches no Weekday falls back to Monday, so a mission made from it still has a
    // day.
    return fromRaw<Weekday>(calendar.weekday(date)).value_or(Weekday::mon);
}

std::vector<Uuid> idsOf(const std::vector<ScheduleEntry>& list) {
    // The ids keep the list's order, so a reordered list also compares as different in
    // entryIDsChanged().
    std::vector<Uuid> ids;
    ids.reserve(list.size());
    for (const auto& e : list) ids.push_back(e.id);
    return ids;
}

// The position of the first mission with this id; none when it has gone.
std::optional<std::size_t> positionOf(const std::vector<ScheduleEntry>& list, const Uuid& id) {
    // An index serves both the service's list and a copy of it about to be changed, which an
    // iterator could not; it holds until something is inserted or erased before it.
    auto it = std::find_if(list.begin(), list.end(), [&](const ScheduleEntry& e) { return e.id == id; });
    if (it == list.end()) return std::nullopt;
    return std::size_t(it - list.begin());
}

std::vector<Date> excludedWhere(const std::vector<Date>& dates, const std::function<bool(Date)>& keep) {
    std::vector<Date> out;
    for (Date d : dates)
        if (keep(d)) out.push_back(d);
    return out;
}

// Another program wrote what is pasted: a name long enough to take seconds to lay out would stall the page
// (and the inspector's field), so the texts a pasted mission shows are cut to a length no one types.
constexpr std::size_t kPastedTextLimit = 200;

void clampPastedTexts(ScheduleEntry& entry) {
    auto clamp = [](std::string& text) {
        // size() counts bytes, so a text of up to 200 bytes is left as it is without looking at
        // its characters.
        if (text.size() > kPastedTextLimit) text = leadingCharacters(text, kPastedTextLimit);
    };
    clamp(entry.label);
    for (auto& app : entry.softBlockedApps) {
        clamp(app.name);
        clamp(app.bundleID);
    }
    for (auto& site : entry.softBlockedSites) clamp(site.domain);
}

}  // namespace

// --- Control bar ---

std::string ScheduleControlBarRules::title(bool isEnabled) { return isEnabled ? "Calendar on" : "Calendar off"; }

std::string ScheduleControlBarRules::statusLine(bool isInBlock, const std::string& nextMission) {
    // A running block outranks the text about the next mission, and the hint to draw a week
    // appears only when there is neither.
    if (isInBlock) return "A scheduled mission is running.";
    if (!nextMission.empty()) return nextMission;
    return "Draw your week, then turn it on.";
}

std::string ScheduleControlBarRules::hardSubtitle(bool hardMode) {
    return hardMode ? "Relaunches if killed during a mission" : "Missions can still be stopped";
}

// --- Page state ---

SchedulePageModel::SchedulePageModel(ScheduleService& service, FocusPresetStore& presetStore,
                                     TimerService& timerService, BlocklistStore& blocklistStore)
    : service_(service), presetStore_(presetStore), timerService_(timerService), blocklistStore_(blocklistStore),
      visibleWeekStart_(ScheduleCalendarMath::weekStart(RunLoop::main().now(), Calendar::current())),
      seenIDs_(idsOf(service.entries.get())) {}

void SchedulePageModel::notify() {
    // The hook is optional: without one the model still changes its state and tells no one.
    if (changed) changed();
}

void SchedulePageModel::setSelection(std::optional<Uuid> id, std::optional<Date> day) {
    selectedEntryID_ = id;
    selectedOccurrenceDate_ = day;
    notify();
}

void SchedulePageModel::setCalendarHasKeyboardFocus(bool focused) {
    // An unchanged value returns early, so repeated focus reports do not run the hook again.
    if (calendarHasKeyboardFocus_ == focused) return;
    calendarHasKeyboardFocus_ = focused;
    notify();
}

void SchedulePageModel::setVisibleWeekStart(Date date) {
    const Calendar calendar = Calendar::current();
    // Any day of a week may be passed. Bringing it to the Monday first makes the comparison below
    // one of weeks, so choosing another day of the week already shown changes nothing.
    const Date week = ScheduleCalendarMath::weekStart(date, calendar);
    if (week == visibleWeekStart_) return;
    visibleWeekStart_ = week;
    // The selection follows the new week. A recurring mission moves to its first day there, or to
    // no day if it has none; a one-off is deselected when its date lies outside; a one-off without
    // a date stays selected. visibleWeekStart_ has to be set before this, because visibleDate()
    // reads it.
    if (auto entry = selectedEntry()) {
        if (entry->recurrence != ScheduleRecurrence::once) {
            selectedOccurrenceDate_ = visibleDate(*entry);
        } else if (entry->scheduledDate) {
            const auto days = ScheduleCalendarMath::weekDates(week, calendar);
            if (!dayIndex(days, *entry->scheduledDate, calendar)) {
                selectedEntryID_.reset();
                selectedOccurrenceDate_.reset();
            }
        }
    }
    notify();
}

void SchedulePageModel::appear() {
    service_.startMonitoring();
    // Taken afresh when the page appears, so changes made to the list before then are not handled
    // later as new ones.
    seenIDs_ = idsOf(service_.entries.get());
    const auto& entries = service_.entries.get();
    // A selection that already exists is kept when the page appears again; otherwise the first
    // mission in list order is chosen, not the earliest in time.
    if (selectedEntryID_ || entries.empty()) return;
    const ScheduleEntry& first = entries.front();
    setSelection(first.id, first.scheduledDate ? first.scheduledDate : visibleDate(first));
}

void SchedulePageModel::entryIDsChanged() {
    auto ids = idsOf(service_.entries.get());
    if (ids == seenIDs_) return;
    seenIDs_ = std::move(ids);
    // Only a selection whose mission has gone is replaced; additions, reorderings and the loss of
    // other missions leave it alone.
    if (!selectedEntryID_ || std::find(seenIDs_.begin(), seenIDs_.end(), *selectedEntryID_) != seenIDs_.end()) return;
    if (seenIDs_.empty()) return setSelection(std::nullopt, std::nullopt);
    const ScheduleEntry& first = service_.entries.get().front();
    // The day may be none when the first mission does not occur in the visible week; selectedDay()
    // then supplies one.
    setSelection(first.id, visibleDate(first));
}

void SchedulePageModel::select(const Uuid& id, Date day) {
    selectedEntryID_ = id;
    // Unlike setSelection(), this brings the day to its start and gives the calendar the keyboard
    // focus.
    selectedOccurrenceDate_ = Calendar::current().startOfDay(day);
    calendarHasKeyboardFocus_ = true;
    notify();
}

std::optional<Date> SchedulePageModel::visibleDate(const ScheduleEntry& entry) const {
    // A one-off answers with its own date even when that lies outside the visible week; a
    // recurring mission answers only with a day of that week.
    if (entry.recurrence == ScheduleRecurrence::once) return entry.scheduledDate;
    const Calendar calendar = Calendar::current();
    for (Date day : ScheduleCalendarMath::weekDates(visibleWeekStart_, calendar))
        if (entry.occurs(day, calendar)) return day;
    return std::nullopt;
}

Date SchedulePageModel::defaultDateInVisibleWeek() const {
    const Calendar calendar = Calendar::current();
    const Date now = RunLoop::main().now();
    const Date end = calendar.addingDays(visibleWeekStart_, 7);
    // The end is the next Monday and is excluded, so the last moment of Sunday still counts as
    // this week.
    if (now >= visibleWeekStart_ && now < end) return calendar.startOfDay(now);
    return visibleWeekStart_;
}

// --- Planner mode ---

bool SchedulePageModel::pickerLocked(const ScheduleService& service) {
    return service.isCurrentlyInBlock.get() && service.hardRoutineEnabled.get();
}

void SchedulePageModel::requestModeChange(ScheduleOperatingMode mode) {
    if (mode == service_.operatingMode.get()) return;
    // With no block running the mode changes at once. During a block the choice waits for
    // confirmModeSwitch(), and under the hard routine it is dropped, the same condition under
    // which pickerLocked() is true.
    if (!service_.isCurrentlyInBlock.get()) {
        service_.changeOperatingMode(mode, false);
    } else if (!service_.hardRoutineEnabled.get()) {
        pendingModeSwitch_ = mode;
        notify();
    }
}

void SchedulePageModel::confirmModeSwitch() {
    // Only this path passes true, after the user has confirmed a switch asked for during a block.
    // Without a pending mode both steps do nothing.
    if (auto mode = pendingModeSwitch_) service_.changeOperatingMode(*mode, true);
    dismissModeSwitch();
}

void SchedulePageModel::dismissModeSwitch() {
    if (!pendingModeSwitch_) return;
    pendingModeSwitch_.reset();
    notify();
}

// --- Missions ---

bool SchedulePageModel::isLive(const Uuid& id) const { return service_.activeEntryID.get() == id; }

std::optional<ScheduleEntry> SchedulePageModel::selectedEntry() const {
    if (!selectedEntryID_) return std::nullopt;
    // The id may outlive its mission, so it is looked up on each call and the result is a copy, or
    // none when the mission has gone.
    const auto& list = service_.entries.get();
    if (auto at = positionOf(list, *selectedEntryID_)) return list[*at];
    return std::nullopt;
}

Date SchedulePageModel::selectedDay(const ScheduleEntry& entry) const {
    // The chosen day comes first, then the mission's first day in the visible week, then today or
    // the Monday, so callers get a day in every case.
    if (selectedOccurrenceDate_) return *selectedOccurrenceDate_;
    if (auto day = visibleDate(entry)) return *day;
    return defaultDateInVisibleWeek();
}

ScheduleEntry SchedulePageModel::newMission(Date day, int start, int end) const {
    const PomodoroSettings& settings = timerService_.settings.get();
    const auto& presets = presetStore_.presets.get();
    ScheduleEntryFields f;
    f.label = "New mission";
    // The one weekday of the given day, together with the weekly recurrence below, makes a new
    // mission repeat on the day it was drawn on; no scheduled date is set.
    f.days = {pageWeekday(day, Calendar::current())};
    f.startMinutes = start;
    f.endMinutes = end;
    f.isEnabled = true;
    f.recurrence = ScheduleRecurrence::weekly;
    // Vesk protection needs its mode on and the soft blocklist off; with both on, or with neither,
    // the mission is soft.
    f.protectionMode = settings.isVeskModeEnabled && !settings.isSoftBlocklistEnabled ? ScheduleProtectionMode::vesk
                                                                                      : ScheduleProtectionMode::soft;
    // The first lane is set even on a soft mission, though presetColorHex() uses it only for vesk
    // ones. With no lanes the field stays unset.
    if (!presets.empty()) f.presetID = presets.front().id;
    // The mission gets the blocklist as it stands now in fields of its own, which can then be
    // edited apart from the store.
    f.softBlockedApps = blocklistStore_.blockedApps.get();
    f.softBlockedSites = blocklistStore_.blockedSites.get();
    f.rhythm = ScheduleRhythm::continuous;
    f.showFloatingProgress = true;
    return ScheduleEntry(std::move(f));
}

void SchedulePageModel::append(ScheduleEntry entry, const char* actionName) {
    auto list = service_.entries.get();
    list.push_back(std::move(entry));
    service_.replaceEntries(std::move(list), undoManager, actionName);
    // Read back after the change, so that entryIDsChanged() finds nothing new and leaves the
    // selection to the caller.
    seenIDs_ = idsOf(service_.entries.get());
}

void SchedulePageModel::selectNew(const ScheduleEntry& entry) {
    selectedEntryID_ = entry.id;
    // A pasted or duplicated recurring mission may have no day in the visible week; the selected
    // day is then none although the mission is selected.
    selectedOccurrenceDate_ = entry.scheduledDate ? entry.scheduledDate : visibleDate(entry);
    calendarHasKeyboardFocus_ = true;
    notify();
}

void SchedulePageModel::addMission() {
    const Calendar calendar = Calendar::current();
    const Date now = RunLoop::main().now();
    const int minute = calendar.hour(now) * 60 + calendar.minute(now);
    // Rounds up to the next quarter: 12:40 is minute 760, and 774 / 15 * 15 gives 765, while 765
    // itself stays. From 22:00 on the start is held at 1320, so the hour added below ends within
    // the day.
    const int start = std::clamp((minute + 14) / 15 * 15, 0, 1320);
    const Date day = defaultDateInVisibleWeek();
    ScheduleEntry entry = newMission(day, start, start + 60);
    // The id is taken before the mission is moved into append().
    const Uuid id = entry.id;
    append(std::move(entry), "Create Mission");
    select(id, day);
}

void SchedulePageModel::createMission(Date date, int start, int end) {
    const Date day = Calendar::current().startOfDay(date);
    ScheduleEntry entry = newMission(day, start, end);
    const Uuid id = entry.id;
    append(std::move(entry), "Create Mission");
    select(id, day);
}

std::string SchedulePageModel::pasteboardSummary(const ScheduleEntry& entry) {
    return entry.label + " \u00B7 " + entry.startTimeString() + "\u2013" + entry.endTimeString();
}

bool SchedulePageModel::copyMission(const ScheduleEntry& entry, Date date) {
    ui::Pasteboard& pasteboard = ui::Pasteboard::general();
    // Cleared first, then filled with two forms of the mission: JSON under the page's own type,
    // which pasteMission() reads back, and a line of text for other programs.
    pasteboard.clearContents();
    pasteboard.setData(pasteboardType, dumpJson(entry.toJson()));
    pasteboard.setString(pasteboardSummary(entry));
    selectedEntryID_ = entry.id;
    selectedOccurrenceDate_ = Calendar::current().startOfDay(date);
    notify();
    return true;
}

bool SchedulePageModel::cutMission(const ScheduleEntry& entry, Date date) {
    // Checked before anything is copied, so a refused cut leaves both the pasteboard and the
    // selection untouched.
    if (isLive(entry.id)) return false;
    if (!copyMission(entry, date)) return false;
    // A one-off goes at once, but a recurring mission only raises the delete question. The copy is
    // on the pasteboard by then and stays there if the question is dismissed.
    requestMissionDelete(entry, date);
    return true;
}

std::pair<int, int> SchedulePageModel::shiftedRange(int start, int end) {
    // Moves a copy half an hour later so that it does not cover its source: 600 to 660 becomes 630
    // to 690. Where that would pass midnight it goes earlier, 1380 to 1440 becoming 1350 to 1410.
    // A range with room on neither side, such as 0 to 1440, stays put. A moved range is at least
    // 15 minutes long.
    const int length = std::max(end - start, 15);
    if (start + 30 + length <= 1440) return {start + 30, start + 30 + length};
    if (start >= 30) return {start - 30, start - 30 + length};
    return {start, end};
}

bool SchedulePageModel::pasteMission(Date date) {
    // Whatever another program put there under our type: the tolerant decoder holds the minutes within the
    // day, and anything that is not one mission object is no paste.
    const auto data = ui::Pasteboard::general().data(pasteboardType);
    if (!data) return false;
    const auto json = parseJson(*data);
    if (!json || !json->is_object()) return false;
    auto decoded = ScheduleEntry::fromJson(*json);
    if (!decoded) return false;
    ScheduleEntry entry = std::move(*decoded);
    clampPastedTexts(entry);
    const Calendar calendar = Calendar::current();
    // A new id lets the same contents be pasted more than once, and beside the mission they were
    // copied from; lookups here go by id and stop at the first match.
    entry.id = Uuid::random();
    // Only a one-off takes the target day, with its weekday to match. A recurring mission keeps
    // its own days, so `date` has no effect on it.
    if (entry.recurrence == ScheduleRecurrence::once) {
        entry.scheduledDate = calendar.startOfDay(date);
        entry.days = {pageWeekday(date, calendar)};
    }
    std::tie(entry.startMinutes, entry.endMinutes) = shiftedRange(entry.startMinutes, entry.endMinutes);
    // Copied before append() moves the mission away, since selectNew() still needs its id,
    // recurrence and date.
    const ScheduleEntry pasted = entry;
    append(std::move(entry), "Paste Mission");
    selectNew(pasted);
    return true;
}

bool SchedulePageModel::duplicateMission(const ScheduleEntry& entry, Date date) {
    ScheduleEntry copy = entry;
    // All but the id, the minutes and a one-off's date carries over, so the copy of a series keeps
    // its excluded dates and its first and last days.
    copy.id = Uuid::random();
    if (copy.recurrence == ScheduleRecurrence::once) copy.scheduledDate = Calendar::current().startOfDay(date);
    std::tie(copy.startMinutes, copy.endMinutes) = shiftedRange(copy.startMinutes, copy.endMinutes);
    const ScheduleEntry duplicated = copy;
    append(std::move(copy), "Duplicate Mission");
    selectNew(duplicated);
    return true;
}

bool SchedulePageModel::copySelectedMission() {
    auto entry = selectedEntry();
    // Without a selected mission the result is false and the pasteboard keeps what it had.
    return entry && copyMission(*entry, selectedDay(*entry));
}

bool SchedulePageModel::cutSelectedMission() {
    auto entry = selectedEntry();
    if (!entry || isLive(entry->id)) return false;
    return cutMission(*entry, selectedDay(*entry));
}

bool SchedulePageModel::duplicateSelectedMission() {
    auto entry = selectedEntry();
    return entry && duplicateMission(*entry, selectedDay(*entry));
}

bool SchedulePageModel::pasteOnSelectedDay() {
    // Pasting needs no selected mission, only a day: the selected one, or else today or the Monday
    // of the visible week.
    return pasteMission(selectedOccurrenceDate_ ? *selectedOccurrenceDate_ : defaultDateInVisibleWeek());
}

void SchedulePageModel::updateMission(const ScheduleEntry& entry) {
    auto list = service_.entries.get();
    const auto at = positionOf(list, entry.id);
    // A mission deleted in the meantime is not brought back by a late edit.
    if (!at) return;
    list[*at] = entry;
    service_.replaceEntries(std::move(list), undoManager, "Edit Mission");
    // The edit may have moved the mission to another day, so the selected day is worked out again.
    // seenIDs_ needs no refresh, because the id stays the same.
    selectedOccurrenceDate_ = entry.scheduledDate ? entry.scheduledDate : visibleDate(entry);
    notify();
}

ui::Binding<ScheduleEntry> SchedulePageModel::entryBinding(const Uuid& id, const ScheduleEntry& fallback) {
    // Both functions look the mission up by id each time, so they go on working when the list is
    // reordered. Once it has gone, reading gives `fallback` and writing does nothing. They hold
    // `this`, so the model must outlive the binding.
    return {[this, id, fallback] {
                const auto& list = service_.entries.get();
                const auto at = positionOf(list, id);
                return at ? list[*at] : fallback;
            },
            [this, id](ScheduleEntry value) {
                auto list = service_.entries.get();
                const auto at = positionOf(list, id);
                if (!at) return;
                list[*at] = value;
                service_.entries = std::move(list);
                const Calendar calendar = Calendar::current();
                if (value.recurrence == ScheduleRecurrence::once) {
                    // The list is already stored here; without a date there is no day to select
                    // and no week to show.
                    if (!value.scheduledDate) return;
                    selectedOccurrenceDate_ = calendar.startOfDay(*value.scheduledDate);
                    setVisibleWeekStart(*value.scheduledDate);
                    // setVisibleWeekStart() returns without notifying when the week is already
                    // shown, so the new day is announced here as well.
                    notify();
                } else if (selectedOccurrenceDate_ && !value.occurs(*selectedOccurrenceDate_, calendar)) {
                    selectedOccurrenceDate_ = visibleDate(value);
                    notify();
                }
            }};
}

void SchedulePageModel::calendarUpdate(const ScheduleEntry& original, const ScheduleEntry& updated, Date occurrenceDate,
                                       Date targetDate, ScheduleSeriesEditKind kind) {
    // A one-off has no other occurrences to ask about, so it is stored at once. updateMission()
    // finds it by id, so `updated` must carry the id of `original`.
    if (original.recurrence == ScheduleRecurrence::once) return updateMission(updated);
    const Calendar calendar = Calendar::current();
    // Nothing in the list changes yet. Both days are brought to their starts because the split
    // into series compares them with other day starts.
    pendingSeriesEdit_ = PendingScheduleSeriesEdit{original, updated, calendar.startOfDay(occurrenceDate),
                                                   calendar.startOfDay(targetDate), kind};
    notify();
}

// --- Deletes and series edits ---

void SchedulePageModel::appendExcludedDate(Date date, ScheduleEntry& entry, const Calendar& calendar) {
    const Date day = calendar.startOfDay(date);
    // Each day is listed at most once, however often it is excluded.
    for (Date excluded : entry.excludedDates)
        if (calendar.isSameDay(excluded, day)) return;
    entry.excludedDates.push_back(day);
}

void SchedulePageModel::requestMissionDelete(const ScheduleEntry& entry, Date date) {
    if (isLive(entry.id)) return;
    // Only a recurring mission needs the question of one occurrence or all later ones.
    if (entry.recurrence == ScheduleRecurrence::once) return deleteMission(entry.id);
    const Date day = Calendar::current().startOfDay(date);
    // The mission in question becomes the selected one, so the page shows what the dialog asks
    // about.
    selectedEntryID_ = entry.id;
    selectedOccurrenceDate_ = day;
    pendingSeriesDelete_ = PendingScheduleSeriesDelete{entry, day};
    notify();
}

void SchedulePageModel::deleteSelectedMission() {
    if (auto entry = selectedEntry()) requestMissionDelete(*entry, selectedDay(*entry));
}

void SchedulePageModel::deleteMission(const Uuid& id) {
    const auto& current = service_.entries.get();
    if (isLive(id) || !positionOf(current, id)) return;
    std::vector<ScheduleEntry> kept;
    for (const auto& e : current)
        if (e.id != id) kept.push_back(e);
    // The selection leaves the mission before the list does, so a listener called by
    // replaceEntries() does not find a selected id that is gone. It passes to the first mission
    // left, or to none.
    if (selectedEntryID_ == id) {
        if (kept.empty()) {
            selectedEntryID_.reset();
            selectedOccurrenceDate_.reset();
        } else {
            selectedEntryID_ = kept.front().id;
            selectedOccurrenceDate_ = visibleDate(kept.front());
        }
    }
    service_.replaceEntries(std::move(kept), undoManager, "Delete Mission");
    seenIDs_ = idsOf(service_.entries.get());
    notify();
}

void SchedulePageModel::applyEditToSingleOccurrence() {
    auto pending = std::move(pendingSeriesEdit_);
    // Moving from an optional leaves it holding a value, so it is reset as well. This closes the
    // dialog whatever happens below, and a second call finds nothing to apply.
    pendingSeriesEdit_.reset();
    notify();
    if (!pending) return;
    auto list = service_.entries.get();
    const auto at = positionOf(list, pending->original.id);
    // A mission that went live while the dialog was open is not split under its running block.
    if (!at || isLive(pending->original.id)) return;
    const Calendar calendar = Calendar::current();
    ScheduleEntry series = pending->original;
    // The series skips the day the occurrence was on, while the one-off goes to the day it was
    // dropped on: moving Wednesday the 4th to Thursday the 5th excludes the 4th and schedules the
    // 5th.
    appendExcludedDate(pending->occurrenceDate, series, calendar);
    ScheduleEntry single = pending->updated;
    single.id = Uuid::random();
    single.recurrence = ScheduleRecurrence::once;
    single.scheduledDate = pending->targetDate;
    // The fields that belong to a series are cleared, so the one-off depends on its scheduled date
    // and not on limits copied from the series.
    single.recurrenceStartDate.reset();
    single.recurrenceEndDate.reset();
    single.excludedDates.clear();
    single.days = {pageWeekday(pending->targetDate, calendar)};
    const Uuid singleID = single.id;
    list[*at] = std::move(series);
    // Placed right after its series, so the two stay neighbours in the list; the index is still
    // good, as the line above replaced an element without moving any.
    list.insert(list.begin() + std::ptrdiff_t(*at) + 1, std::move(single));
    service_.replaceEntries(std::move(list), undoManager, "Edit Occurrence");
    seenIDs_ = idsOf(service_.entries.get());
    setSelection(singleID, pending->targetDate);
}

void SchedulePageModel::applyEditToFutureOccurrences() {
    auto pending = std::move(pendingSeriesEdit_);
    pendingSeriesEdit_.reset();
    notify();
    if (!pending) return;
    auto list = service_.entries.get();
    const auto at = positionOf(list, pending->original.id);
    if (!at || isLive(pending->original.id)) return;
    const Calendar calendar = Calendar::current();
    const ScheduleEntry& original = pending->original;
    // The earlier of the two days divides the series. Moving Wednesday the 4th to Monday the 2nd
    // splits at the 2nd, so the old series ends on the 1st and does not overlap the new one;
    // moving it to Friday the 6th splits at the 4th.
    const Date split = pending->targetDate < pending->occurrenceDate ? pending->targetDate : pending->occurrenceDate;
    const Date dayBefore = calendar.startOfDay(calendar.addingDays(split, -1));
    // A series without a first day reaches back without limit, so it has an earlier part. One that
    // starts on the split day or later has none and is replaced as a whole.
    const bool hasEarlier =
        !original.recurrenceStartDate || calendar.startOfDay(*original.recurrenceStartDate) < split;

    ScheduleEntry future = pending->updated;
    future.id = Uuid::random();
    // The times and days come from the edited mission, but the recurrence and the last day from
    // the original, so the later part ends when the series would have.
    future.recurrence = original.recurrence;
    future.scheduledDate.reset();
    future.recurrenceStartDate = split;
    future.recurrenceEndDate = original.recurrenceEndDate;
    // Excluded dates from the split day on go with the later part, and those up to the day before
    // with the earlier one, so a day skipped before stays skipped.
    future.excludedDates = excludedWhere(original.excludedDates, [split](Date d) { return d >= split; });
    const Uuid futureID = future.id;
    if (hasEarlier) {
        ScheduleEntry earlier = original;
        earlier.recurrenceEndDate = dayBefore;
        earlier.excludedDates = excludedWhere(original.excludedDates, [dayBefore](Date d) { return d <= dayBefore; });
        // The earlier part keeps the original id and place, so whatever refers to the series by id
        // still finds it; the later part is the one with a new id.
        list[*at] = std::move(earlier);
        list.insert(list.begin() + std::ptrdiff_t(*at) + 1, std::move(future));
    } else {
        list[*at] = std::move(future);
    }
    service_.replaceEntries(std::move(list), undoManager, "Edit Future Occurrences");
    seenIDs_ = idsOf(service_.entries.get());
    setSelection(futureID, pending->targetDate);
}

void SchedulePageModel::deleteSingleOccurrence() {
    auto pending = std::move(pendingSeriesDelete_);
    pendingSeriesDelete_.reset();
    notify();
    if (!pending) return;
    auto list = service_.entries.get();
    const auto at = positionOf(list, pending->entry.id);
    if (!at || isLive(pending->entry.id)) return;
    ScheduleEntry series = pending->entry;
    // One occurrence is removed by excluding its day; the mission itself stays in the list even if
    // no other day is left to it.
    appendExcludedDate(pending->occurrenceDate, series, Calendar::current());
    list[*at] = std::move(series);
    service_.replaceEntries(std::move(list), undoManager, "Delete Occurrence");
    seenIDs_ = idsOf(service_.entries.get());
    // The selected occurrence has gone, so neither a mission nor a day stays selected, unlike
    // deleteMission(), which passes on to another mission.
    setSelection(std::nullopt, std::nullopt);
}

void SchedulePageModel::deleteFutureOccurrences() {
    auto pending = std::move(pendingSeriesDelete_);
    pendingSeriesDelete_.reset();
    notify();
    if (!pending) return;
    auto list = service_.entries.get();
    const auto at = positionOf(list, pending->entry.id);
    if (!at || isLive(pending->entry.id)) return;
    const Calendar calendar = Calendar::current();
    const ScheduleEntry& entry = pending->entry;
    const Date day = calendar.startOfDay(pending->occurrenceDate);
    // When the series starts on this day or later nothing would be left before it, so the whole
    // mission is erased instead of keeping one that ends before it begins.
    if (entry.recurrenceStartDate && !(calendar.startOfDay(*entry.recurrenceStartDate) < day)) {
        list.erase(list.begin() + std::ptrdiff_t(*at));
    } else {
        const Date dayBefore = calendar.startOfDay(calendar.addingDays(day, -1));
        ScheduleEntry series = entry;
        // Deleting from Wednesday the 4th on sets the last day to Tuesday the 3rd; exclusions
        // after that day no longer matter and are dropped.
        series.recurrenceEndDate = dayBefore;
        series.excludedDates = excludedWhere(entry.excludedDates, [dayBefore](Date d) { return d <= dayBefore; });
        list[*at] = std::move(series);
    }
    service_.replaceEntries(std::move(list), undoManager, "Delete Future Occurrences");
    seenIDs_ = idsOf(service_.entries.get());
    setSelection(std::nullopt, std::nullopt);
}

void SchedulePageModel::dismissSeriesEdit() {
    if (!pendingSeriesEdit_) return;
    // The list was never touched while the question was open, so dropping the request is all that
    // cancelling takes.
    pendingSeriesEdit_.reset();
    notify();
}

void SchedulePageModel::dismissSeriesDelete() {
    if (!pendingSeriesDelete_) return;
    pendingSeriesDelete_.reset();
    notify();
}

std::string SchedulePageModel::seriesEditTitle() const {
    // With no edit pending the title is a neutral one, so it can be asked for at any time, such as
    // after the request has been taken.
    if (!pendingSeriesEdit_) return "Change recurring mission?";
    return pendingSeriesEdit_->kind == ScheduleSeriesEditKind::move ? "Move recurring mission?"
                                                                    : "Resize recurring mission?";
}

}  // namespace morvane
