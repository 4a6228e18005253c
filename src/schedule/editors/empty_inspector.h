#pragma once

// What the inspector slot of the calendar planner shows while no mission is selected
// (ScheduleInspectorEmpty): how the week calendar is driven, its gestures and shortcuts, and a button that
// creates a mission. Stateless.

#include "platform/ui/view.h"

#include <functional>

namespace morvane {

struct ScheduleInspectorEmpty {
    static constexpr const char* shortcutLine =
        "Double-click \u00B7 Move \u00B7 Resize \u00B7 Ctrl+C/X/V\nCtrl+D \u00B7 Backspace/Delete \u00B7 Ctrl+Z";

    std::function<void()> onAdd;  // the page's add-mission action

    ui::View body() const;
};

}  // namespace morvane
