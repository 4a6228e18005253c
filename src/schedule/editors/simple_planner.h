#pragma once

// The simple planner (ScheduleSimplePlanner): recurring focus blocks, each a mission of the engine's
// simple list with weekdays and a time range, created in one tap (the add buttons or five quick presets)
// and edited in place on their cards. Creating and deleting are undo steps of the window's undo manager;
// card edits are written straight into the engine's list. The planner keeps no state: everything it shows
// comes from the engine and the stores it reads from the environment.

#include "model/schedule_entry.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

class BlocklistStore;
class FocusPresetStore;
class ScheduleService;
class TimerService;
class UndoManager;

// One quick preset: the new block's label, days and hours.
struct ScheduleSimplePreset {
    std::string id;
    std::string label;
    std::string icon;  // a system symbol name
    std::set<Weekday> days;
    int start = 0, end = 0;  // minutes from midnight

    // "Weekdays", "Morning", "Afternoon", "Evening" and "Every Day", in that order.
    static const std::vector<ScheduleSimplePreset>& all();
    friend bool operator==(const ScheduleSimplePreset&, const ScheduleSimplePreset&) = default;
};

// The row of preset pills in a horizontal scroll view.
struct ScheduleSimplePresetRow {
    std::function<void(const ScheduleSimplePreset&)> onAdd;
    std::vector<ScheduleSimplePreset> presets;

    // The pill's symbol: the preset's icon in its outline form ("briefcase.fill" is "briefcase").
    static std::string pillSymbol(const std::string& icon);
    ui::View body() const;
};

// What the planner shows in place of the list while there is no block.
struct ScheduleSimpleEmptyState {
    std::function<void()> onAdd;
    ui::View body() const;
};

struct ScheduleSimplePlanner {
    std::function<void()> onOpenCalendar;  // given by the page: shows the calendar planner

    static constexpr const char* createActionName = "Create Focus Block";
    static constexpr const char* deleteActionName = "Delete Focus Block";

    // The planner's operations on the engine and the stores.
    struct Actions {
        ScheduleService& service;
        FocusPresetStore& presetStore;
        TimerService& timerService;
        BlocklistStore& blocklistStore;
        UndoManager* undoManager = nullptr;

        // A block of an hour, Monday to Friday, from the first quarter hour at or after now (22:00 at the
        // latest), as the undo step "Create Focus Block".
        void addBlock() const;
        // A new block with the given label, days and hours and the defaults for the rest, appended to the
        // list as the undo step "Create Focus Block". Overlaps, the planner mode and a running block are not
        // looked at.
        void append(const std::string& label, const std::set<Weekday>& days, int start, int end) const;
        // Removes the block as the undo step "Delete Focus Block", unless it runs now under the hard routine.
        void deleteBlock(const Uuid& id) const;
        // The new block append() would make (a fresh id each time).
        ScheduleEntry newBlock(const std::string& label, const std::set<Weekday>& days, int start, int end) const;
    };

    // The start addBlock() gives at `minuteOfDay` minutes past midnight.
    static int defaultStart(int minuteOfDay);

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
