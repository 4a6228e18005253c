#pragma once

// One button of a control row, as the row's view places it: how it looks and the one engine call a click
// makes. The views draw it with the kit's button of its style; a click calls `action` once.

#include "design/neon_palette.h"

#include <functional>
#include <string>

namespace morvane {

struct ControlButton {
    enum class Style {
        ghost,  // NeonGhostButton: icon only, `label` is its accessibility label
        play,   // NeonPlayButton in `palette`: `label` is its accessibility label
        pill,   // a pill of the immersion view: symbol and `label` as its title
    };
    Style style = Style::ghost;
    std::string symbol;
    std::string label;
    const NeonPalette* palette = &NeonPalette::violet;
    double size = 44;
    // Run the call inside the screens' spring (response 0.3 s, damping fraction 0.825, no blend).
    bool springAnimated = false;
    std::function<void()> action;
    bool enabled = true;  // a disabled button shows its disabled state and takes no clicks
};

}  // namespace morvane
