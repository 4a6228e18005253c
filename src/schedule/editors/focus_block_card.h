#pragma once

// The card of one focus block of the simple planner (ScheduleSimpleEntryCard): its name, switch, weekdays,
// start and end in steps of an hour and five minutes, and rhythm, with tags for its length and protection
// and the "Live" and "Overlap" markers. It edits the block through a binding, every change at once and
// without undo; deleting and "Advanced in Calendar" are the planner's. While the block runs under the hard
// routine the card is locked.

#include "model/pomodoro_settings.h"
#include "model/schedule_entry.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>
#include <set>
#include <string>

namespace morvane {

// One "minus" or "plus" of a time control: a small ghost button, faded and inert when not enabled.
struct ScheduleSimpleStepButton {
    std::string symbol;  // "minus" or "plus"
    bool enabled = true;
    std::function<void()> action;

    ui::View body() const;
};

// A time of day over two step rows ("1H" by 60 minutes, "5M" by 5). A step is offered only when it lands
// within [minimum, maximum]: one that would cross a bound is disabled rather than clamped.
struct ScheduleSimpleTimeControl {
    std::string label;  // "FROM" or "TO"
    ui::Binding<int> minutes;
    int minimum = 0, maximum = 1440;
    bool uses24HourTime = true;
    bool disabled = false;

    bool canStep(int by) const;
    ui::View body() const;
};

struct ScheduleSimpleEntryCard {
    ui::Binding<ScheduleEntry> entry;
    bool isActive = false;     // the engine runs this block now
    bool hardMode = false;     // the engine's hard routine
    bool hasOverlap = false;   // the block collides with another
    bool uses24HourTime = true;
    PomodoroSettings pomodoroSettings;
    std::function<void()> onAdvanced;
    std::function<void()> onDelete;

    // Running under the hard routine: nothing may change.
    bool isLocked() const { return isActive && hardMode; }
    // What the day chips show and edit from: every day for a daily block, else its days.
    std::set<Weekday> displayedDays() const;
    // A chip's tap: adds the day, or removes it unless it is the last one; the block becomes weekly.
    void toggleDay(Weekday day) const;
    // "M–F" and "All": the block becomes weekly on Monday to Friday, or on every day.
    void setWeekdays() const;
    void setAllDays() const;
    // The line under the rhythm switch.
    static std::string rhythmNote(ScheduleRhythm rhythm, const PomodoroSettings& settings);

    ui::View body() const;

private:
    void writeWeekly(std::set<Weekday> days) const;
};

}  // namespace morvane
