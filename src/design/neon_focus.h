#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

namespace morvane {

// The kit's focus ring, around the control the keyboard focused: a crisp line in the violet palette's core,
// 2.5 points outside the control's shape, in a soft band of its glow. A control drawn as a plain rectangle
// gets corners of 9 points, as the kit's rows have.
inline const ui::FocusRingStyle neonFocusRing{NeonPalette::violet.core, 1.5, 2.5, NeonPalette::violet.glow.opacity(0.4), 3, 9};

// A window's content whose focused controls show the kit's ring.
inline ui::View neonFocusRings(const ui::View& content) { return content.focusRingStyle(neonFocusRing); }

}  // namespace morvane
