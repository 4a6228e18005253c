#pragma once

// The full-screen card of a starting scheduled mission (ScheduledMissionTransitionView): the mission, its
// hours and protection, and the seconds of its stay counting down in the orb. It binds the
// TransitionCardModel its window provides in the environment, and takes no input.

#include "platform/ui/view.h"

namespace morvane {

struct ScheduledMissionTransitionView {
    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
