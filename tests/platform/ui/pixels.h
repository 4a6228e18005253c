#pragma once

#include "platform/ui/painter.h"

namespace morvane::ui {

// How many pixels of two images of one size differ in any channel by more than `tolerance` levels.
inline int differingPixels(const Bitmap& a, const Bitmap& b, int tolerance = 0) {
    auto off = [tolerance](int u, int v) { return u - v > tolerance || v - u > tolerance; };
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            if (off(p.r, q.r) || off(p.g, q.g) || off(p.b, q.b) || off(p.a, q.a)) ++differing;
        }
    return differing;
}

}  // namespace morvane::ui
