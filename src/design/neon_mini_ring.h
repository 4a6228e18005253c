#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

#include <optional>

namespace morvane {

// A small progress ring: a glass disc, a track, a glowing arc from 12 o'clock with a dot at its head, and
// an optional second mark across the ring. Stateless; hidden from accessibility.
struct NeonMiniRing {
    double head = 0;  // 0 … 1, clamped
    NeonPalette palette = NeonPalette::violet;
    double size = 40;
    std::optional<double> mark;  // none: no mark (0 or less: at 12 o'clock)

    ui::View body() const;
};

}  // namespace morvane
