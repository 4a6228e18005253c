#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

#include <functional>
#include <string>

namespace morvane {

// The large round symbol button of the timer pages: a dark disc whose rim glows inwards in the palette's
// glow, a crisp rim in its core colour and a bold white symbol. It grows by 4 % while the pointer is over it.
struct NeonPlayButton {
    std::string systemImage;
    NeonPalette palette;
    double size = 72;  // side of its square, points
    std::string accessibilityLabel;
    std::function<void()> action;

    static constexpr std::uint32_t discColor = 0x07040D;
    static constexpr double hoverScale = 1.04;

    ui::View body(ui::Environment& env) const;
    // The button's face at rest or under the pointer.
    ui::View look(bool hovered) const;
};

// A quiet icon-only round button: a grey symbol in a faint ring, both brightening under the pointer.
struct NeonGhostButton {
    std::string systemImage;
    double size = 44;  // side of its square, points
    std::string accessibilityLabel;
    std::function<void()> action;

    static constexpr std::uint32_t restGlyphColor = 0xA39DAF;

    ui::View body(ui::Environment& env) const;
    // The button's face at rest or under the pointer.
    ui::View look(bool hovered) const;
};

}  // namespace morvane
