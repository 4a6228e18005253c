#pragma once

#include "platform/ui/view.h"

namespace morvane {

// A glow around what `view` draws: a shadow at no offset. A clear colour (a control's unlit state) draws
// none, and so costs no offscreen image.
inline ui::View neonGlow(const ui::View& view, ui::Color color, double radius) {
    return color.isClear() ? view : view.shadow(color, radius);
}

}  // namespace morvane
