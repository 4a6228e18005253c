#pragma once

// The content of a gate window (FocusGateView): on the interactive display the orb, "MORVANE MODE", the
// reason, the grid of lanes, the task panel and the summary; on the others the ambient orb and a pointer to
// the interactive display. It binds FocusGateModel and reads FocusPresetStore and TimerService from the
// environment.

#include "platform/ui/view.h"

#include <string>

namespace morvane {

struct FocusGateView {
    std::string reason;
    bool isInteractive = true;

    static constexpr double columnWidth = 1040, sideMargin = 54;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
