#include "design/neon_arc.h"

#include <algorithm>

namespace morvane {

ui::Path NeonArc::path(const ui::Rect& rect) const {
    ui::Path p;
    if (!(to - from > 0.0001)) return p;
    double radius = std::min(rect.width, rect.height) / 2;
    // Angles from 3 o'clock, clockwise on screen: 0 turns is -90°.
    p.addArc(rect.center(), radius, from * 360 - 90, to * 360 - 90, true);
    return p;
}

}  // namespace morvane
