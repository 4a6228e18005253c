#pragma once

// The content of a gate window (FocusGateView): on the interactive display the orb, "VESK MODE", the
// reason, the grid of lanes, the task panel and the summary; on the others the ambient orb and a pointer to
// the interactive display. It binds FocusGateModel and reads FocusPresetStore and TimerService from the
// environment.

#include "platform/ui/view.h"

#include <string>

namespace morvane {

struct FocusGateView {
    std::string reason;
    bool isInteractive = true;

    // The interactive column: at most this wide, this far from the sides, and at least this far from the
    // top and bottom where its lanes scroll.
    static constexpr double columnWidth = 1040, sideMargin = 54, verticalMargin = 32;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
