#pragma once

#include "platform/ui/painter.h"

namespace morvane::ui {

// How many pixels of two images of one size differ in any channel.
inline int differingPixels(const Bitmap& a, const Bitmap& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) ++differing;
        }
    return differing;
}

}  // namespace morvane::ui
