#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

#include <string>
#include <vector>

namespace morvane {

// The kit's capsule: two half circles joined by straight sides, shrunk by `inset` on every side. In a
// rectangle taller than wide it is the circle of the rectangle's width. Use it as a shape:
// ui::Shape(NeonPill{}).stroke(...).
struct NeonPill {
    double inset = 0;

    ui::Path path(const ui::Rect& rect) const;
    // The same pill shrunk by `amount` more, so that a stroke drawn inside the bounds stays inside.
    NeonPill insetBy(double amount) const { return {inset + amount}; }
    friend bool operator==(const NeonPill&, const NeonPill&) = default;
};

// The chrome of pill-shaped controls around content (a symbol and a text, side by side): a capsule with a
// faint outline that brightens, and a fill that appears, while `hovered`. The owner keeps the hover flag.
// Content without a font of its own is set in 12.5-pt medium text; the whole capsule takes clicks.
struct NeonPillLabel {
    double height = 30;
    bool hovered = false;
    std::vector<ui::View> content;

    static constexpr std::uint32_t restTextColor = 0xCFC9DA;

    ui::View body() const;
};

// The kit's caption style: small monospaced medium letters, spaced out, faint by default. The letters are
// left as they are: pass capitals where capitals are wanted.
ui::View neonCaps(const ui::View& text, double size = 10.5, double tracking = 1.6, ui::Color color = NeonInk::faint);
ui::View neonCaps(std::string text, double size = 10.5, double tracking = 1.6, ui::Color color = NeonInk::faint);

}  // namespace morvane
