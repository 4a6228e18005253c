#include "design/neon_pill.h"

#include <algorithm>

namespace morvane {

using namespace ui;

Path NeonPill::path(const Rect& rect) const {
    const Rect r{rect.x + inset, rect.y + inset, rect.width - 2 * inset, rect.height - 2 * inset};
    const double radius = std::min(r.width, r.height) / 2;
    const double midY = r.y + r.height / 2;
    Path p;
    // Angles grow clockwise on screen (y down): the left cap runs from the bottom through 9 o'clock to the
    // top, the right cap from the top through 3 o'clock back to the bottom; the sides join them.
    p.addArc({r.x + radius, midY}, radius, 90, 270, true);
    p.addArc({r.x + r.width - radius, midY}, radius, 270, 90, true);
    p.closeSubpath();
    return p;
}

View NeonPillLabel::body() const {
    return HStack(8, VAlign::center, content)
        .font(Font::system(12.5, Weight::medium))
        .padding(Edges::horizontal, 12)
        .frame({}, height)
        .foreground(hovered ? Color::white() : neonHex(restTextColor))
        .background(Capsule().fill(Color::white(hovered ? 0.04 : 0)))
        .overlay(Shape(NeonPill{}).stroke(Color::white(hovered ? 0.24 : 0.10), 1))
        .contentShape(Capsule());
}

View neonCaps(const View& text, double size, double tracking, Color color) {
    return text.font(Font::system(size, Weight::medium, Design::monospaced)).tracking(tracking).foreground(color);
}

View neonCaps(std::string text, double size, double tracking, Color color) {
    return neonCaps(Text(std::move(text)), size, tracking, color);
}

}  // namespace morvane
