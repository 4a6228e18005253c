#pragma once

// The Schedule page (ScheduleView): the page header with the planner mode picker, then the simple planner
// or, in calendar mode, the control bar, the week calendar and the inspector of the selected mission. The
// page keeps its selection, visible week and pending dialogs in a SchedulePageModel for as long as it keeps
// its identity; missions, switches and the planner mode live in the schedule engine. While calendar mode
// shows, Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+D copy, cut, paste and duplicate missions (ScheduleKeyboardCommandMonitor).

#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "schedule/engine/schedule_operating_mode.h"

#include <functional>
#include <string>

namespace morvane {

// The bar at the top of calendar mode: the calendar's switch, the hard calendar's switch, a status line and
// "New mission".
struct ScheduleControlBar {
    ui::Binding<bool> isEnabled;
    ui::Binding<bool> hardMode;
    bool isInBlock = false;
    std::string nextMission;
    std::function<void()> onAdd;

    ui::View body() const;
};

// The Simple/Calendar picker of the page header. Setting the selection asks the page for the mode.
struct SchedulePlannerModePicker {
    ui::Binding<ScheduleOperatingMode> selection;
    bool locked = false;

    ui::View body() const;
};

// Offers Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+D pressed anywhere in the application to the actions, for as long
// as it is shown; a key whose action did nothing, a key with Alt or Super held, and every key while a text
// field is being edited go on untouched.
struct ScheduleKeyboardCommandMonitor {
    std::function<bool()> onCopy, onCut, onPaste, onDuplicate;

    ui::View body(ui::Environment& env) const;
};

struct ScheduleView {
    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
