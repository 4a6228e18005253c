#pragma once

// The mission inspector of the calendar planner (ScheduleEntryInspector): the selected mission's switch,
// name, times, schedule, protection, rhythm and floating progress, the overlap warning and the delete
// button. It is a view over a binding to the mission: every control writes the whole mission back at once,
// and the host turns each write into a new list for the engine. It saves nothing and registers no undo.
//
// While the mission is live (the engine runs its occurrence now) the inspector locks it: its controls are
// disabled, the soft protection editor is locked, and the actions that check the lock (the end steps, the
// day shortcuts, the schedule's kind and date) do nothing.
//
// The time fields apply their text on Return, or when the keyboard focus leaves both fields, and follow
// changes made elsewhere unless the user is typing in them. A text still being typed when the mission goes
// live is dropped: nothing typed changes a live mission.

#include "model/focus_preset.h"
#include "model/pomodoro_settings.h"
#include "model/schedule_entry.h"
#include "platform/date.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

struct ScheduleEntryInspector {
    enum class TimeField { start, end };

    ui::Binding<ScheduleEntry> entry;
    std::vector<FocusPreset> presets;  // offered by the preset picker, in the store's order
    PomodoroSettings pomodoroSettings;
    bool uses24HourTime = true;
    bool isActive = false;    // the mission is live
    bool hasOverlap = false;  // it collides with another calendar mission
    Date occurrenceDate;      // the day of the occurrence selected on the calendar
    std::function<void()> onDelete;
    // Set while a block of the hard calendar runs to its end and this mission waits for it (it covers the
    // present moment, or it is the running one and was changed since it started): what waits, and until
    // when. Empty otherwise.
    std::string waitNote;

    // The texts of the two time fields.
    struct TimeTexts {
        std::string start, end;
        friend bool operator==(const TimeTexts&, const TimeTexts&) = default;
    };

    // The preset the mission names, when it is still in the list.
    std::optional<FocusPreset> chosenPreset() const;

    // --- Time ---
    // Both texts from the mission, on the user's clock.
    TimeTexts loadTimeText() const;
    // Applies the start when it reads as a time (0:00 to 23:59) before the mission's end, then the end when
    // it reads as a time (24:00 and 12:00 AM included) after the start as it now stands; each is a write of
    // its own. Returns the texts reloaded from the mission, so a refused text shows the stored time again.
    // While live nothing is applied: the texts are reloaded.
    TimeTexts applyTimeText(const TimeTexts& typed) const;
    // "−15m" and "+15m": the end moves by `minutes`, kept at least a quarter hour after the start and at
    // most at 24:00. Nothing while live.
    void stepEnd(int minutes) const;

    // --- Schedule ---
    // The kind of the mission. Choosing another kind rewrites its date, series bounds, exceptions and days
    // together; choosing the kind it has changes nothing, and nothing changes while the mission is live.
    ui::Binding<ScheduleRecurrence> recurrenceBinding() const;
    // The date of a one-off mission (the selected occurrence's day when it has none). A new date is stored
    // as the start of its day and becomes the only weekday. Writes are ignored while live.
    ui::Binding<Date> scheduledDateBinding() const;
    // A day chip: adds the day, or removes it unless it is the only one. Nothing while live.
    void toggleDay(Weekday day) const;
    // "Weekdays", "Weekend" and "Every day". Nothing while live.
    void setDays(std::set<Weekday> days) const;
    // The date bounds of a series as one line ("Series from Mar 2, 2026 onward"); empty for a one-off.
    std::string seriesRangeText() const;
    // The date in the user's locale, medium style, without the time.
    static std::string shortDate(Date date);

    // --- Texts ---
    // "3 allowed apps · 0 allowed sites".
    static std::string presetSummary(const FocusPreset& preset);
    // The second line of the Pomodoro note.
    static std::string pomodoroNote(const PomodoroSettings& settings);

    // --- Pieces shared by its sections ---
    static ui::View fieldLabel(std::string text);
    static ui::View inspectorDivider();
    static ui::View smallDayButton(std::string title, std::function<void()> action);

    ui::View body(ui::Environment& env) const;

private:
    void write(ScheduleEntry value) const { entry.set(std::move(value)); }
};

}  // namespace morvane
