#pragma once

// The focus gate's look: the orb that crowns the interactive gate (GateOrb) and the starry black backdrop
// of every gate and of the mission card (FocusGateBackground). Both are violet.

#include "platform/ui/view.h"

#include <cstdint>

namespace morvane {

// The kit's orb showing the coming focus length ("25:00", "1:30:00"), with three rings that ripple out to
// seven times its size, 3 s apart, for as long as it shows. 144 × 144 points; clicks pass through it.
struct GateOrb {
    std::int64_t minutes = 25;

    static constexpr double diameter = 144;
    static constexpr int rings = 3;
    static constexpr double rippleSeconds = 9, ringSpacing = 3, rippleScale = 7;
    // How far a ring's edge may move between two frames: a faint outline one point wide that steps this
    // much still reads as a smooth ripple.
    static constexpr double ringStep = 4;
    // The frames a second the ripple needs: its edge moves fastest as a run starts, and a frame comes at
    // least every `ringStep` points of that motion.
    static double rippleFrameRate();

    ui::View body(ui::Environment& env) const;
};

// Black with a still sky of 150 stars, the same on every display and every time.
struct FocusGateBackground {
    ui::View body() const;
};

}  // namespace morvane
