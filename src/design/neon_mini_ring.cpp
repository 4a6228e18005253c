/*
 * Draws a small ring gauge as a stack of layers: a glass disc, a dark groove, a blurred arc under
 * a sharp one, an optional mark, and a white dot at the arc's end. Every measure is a share of
 * `size`, apart from a few fixed line widths, blurs and shadows. Positions are turns clockwise
 * from 12 o'clock, brought within 0 to 1 first.
 */
#include "design/neon_mini_ring.h"

#include "design/neon_arc.h"

#include <algorithm>
#include <cmath>

namespace morvane {

using namespace ui;

View NeonMiniRing::body() const {
    // Not a number is caught before std::clamp, which would pass it through. A size of 50 gives a
    // groove 38 across.
    const double h = std::isnan(head) ? 0 : std::clamp(head, 0.0, 1.0), s = size, d = s * 0.76;
    const Color markColor = neonHex(0xF29AA6);
    View markView;
    if (mark) {
        // Written as `> 0` so that not a number fails the test and lands at 0.
        const double m = *mark > 0 ? std::min(*mark, 1.0) : 0;
        const double w = std::max(s * 0.022, 2.0), tall = s * 0.18;
        // The mark is first moved up to 12 o'clock and then turned about the ring's centre, so
        // 0.25 turns it 90 degrees to 3 o'clock. In the other order it would only spin in place at
        // the top.
        markView = RoundedRectangle(std::min(w, tall) / 2, true)
                       .fill(markColor)
                       .frame(w, tall)
                       .shadow(markColor.opacity(0.8), 3)
                       .offset(0, -d / 2)
                       .rotation(m * 360);
    }
    // Later layers cover earlier ones. At 0 both arcs are empty, and the white dot alone shows the
    // start.
    return ZStack({
                      Circle()
                          .fill(RadialGradient{Gradient{palette.glass[1], palette.glass[3], palette.glass[5]}, UnitPoint::center(), 0, s * 0.5})
                          .overlay(Circle().stroke(palette.rim.opacity(0.4), 1))
                          .shadow(palette.glow.opacity(0.55), 5),
                      Circle().stroke(Color::black(0.5), s * 0.09).frame(d, d),
                      Shape(NeonArc{0, h})
                          .stroke(palette.glow, StrokeStyle{.lineWidth = s * 0.15, .cap = LineCap::round})
                          .frame(d, d)
                          .blur(2.5)
                          .opacity(0.8),
                      Shape(NeonArc{0, h}).stroke(palette.edge, StrokeStyle{.lineWidth = s * 0.08, .cap = LineCap::round}).frame(d, d),
                      markView,
                      Circle().fill(Color::white()).frame(s * 0.15, s * 0.15).shadow(palette.glow, 3).offset(0, -d / 2).rotation(h * 360),
                  })
        .frame(s, s)
        .accessibilityHidden();
}

}  // namespace morvane
