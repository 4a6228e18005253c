#pragma once

// What the inspector slot of the calendar planner shows while no mission is selected
// (ScheduleInspectorEmpty): how the week calendar is driven, its gestures and shortcuts, and a button that
// creates a mission. Stateless.

#include "platform/ui/view.h"

#include <functional>

namespace morvane {

struct ScheduleInspectorEmpty {
    std::function<void()> onAdd;  // the page's add-mission action

    ui::View body() const;
};

}  // namespace morvane
