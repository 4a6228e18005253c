#pragma once

// The week calendar of the calendar planner (ScheduleWeekCalendar): a header to change week, then seven
// day columns, Monday first, by 24 hour rows in a vertical scroll view, each occurrence of the visible week
// drawn as a mission block (ScheduleCalendarBlockView) that moves, resizes and offers its mission's
// clipboard commands. A drag in an empty part of a day draws a new mission; a double click makes one. The
// calendar changes no mission: it reports every action through its callbacks, and writes only the visible
// week, through its binding.

#include "model/focus_preset.h"
#include "model/schedule_entry.h"
#include "platform/date.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "schedule/calendar/block_interaction.h"

#include <functional>
#include <optional>
#include <vector>

namespace morvane {

struct ScheduleCalendarBlockView {
    ScheduleEntry entry;
    Date occurrenceDate;
    std::vector<Date> weekDates;
    int dayIndex = 0;
    double dayWidth = 0;
    double hourHeight = 64;
    double timeGutter = 48;
    bool isSelected = false;
    bool isActive = false;  // its block runs now and this occurrence is today's
    bool isLocked = false;  // its block runs now: no edits
    bool uses24HourTime = true;
    ui::Color color;
    std::function<void()> onSelect;
    std::function<void(bool)> onInteractionChanged;
    std::function<void(const ScheduleEntry&, Date, ScheduleSeriesEditKind)> onUpdate;
    std::function<bool()> onCopy, onCut, onPaste, onDuplicate;
    std::function<void()> onDelete;
    int minimumMinutes = 15;
    // The running block drawn over other blocks: solid, so that their texts do not show through it.
    bool isOverOthers = false;
    // Points of its day left free at its trailing side: the running block over a block that lies wholly under
    // it leaves it that strip, where it shows, takes clicks and is dragged away.
    double trailingGap = 0;

    static constexpr double runningGap = 8;

    static constexpr const char* lockedHelp = "This mission is running";
    static constexpr const char* editHelp = "Drag to move \u00B7 drag the top or bottom edge to resize";
    // The block's context menu.
    ui::Menu menu() const;

    ui::View body(ui::Environment& env) const;
};

struct ScheduleWeekCalendar {
    std::vector<ScheduleEntry> entries;
    std::vector<FocusPreset> presets;
    std::optional<Uuid> selectedEntryID;
    std::optional<Date> selectedOccurrenceDate;
    std::optional<Uuid> activeEntryID;
    bool uses24HourTime = true;
    ui::Binding<Date> visibleWeekStart;
    std::function<void(const Uuid&, Date)> onSelect;
    std::function<void(Date, int, int)> onCreate;
    std::function<void(const ScheduleEntry&, const ScheduleEntry&, Date, Date, ScheduleSeriesEditKind)> onUpdate;
    std::function<bool(const ScheduleEntry&, Date)> onCopy, onCut;
    std::function<bool(Date)> onPaste;
    std::function<bool(const ScheduleEntry&, Date)> onDuplicate;
    std::function<void(const ScheduleEntry&, Date)> onDelete;
    double hourHeight = 64;

    static constexpr const char* gridSpace = "scheduleCalendarGrid";
    static constexpr double nowRefreshInterval = 30;

    ui::View body(ui::Environment& env) const;

private:
    ui::View header(Date weekStart, const std::vector<Date>& week, Date now, ui::State<std::optional<Date>> pickedDay) const;
};

}  // namespace morvane
