/*
 * Draws the gate's orb with its rippling rings, and the still backdrop behind it. One state flag
 * drives the motion: the rings are first laid out at the orb's size, appearing sets the flag, and
 * the body built after that animates them to their large, transparent end.
 */
#include "screens/gate/gate_orb.h"

#include "design/neon_palette.h"
#include "design/orb/neon_orb.h"
#include "design/orb/neon_starfield.h"
#include "screens/gate/focus_gate.h"

#include <cmath>

namespace morvane {

using namespace ui;

// Divides the edge's speed in the first millisecond by the step allowed per frame. A run carries
// the edge (7 - 1) * 144 / 2 = 432 points; at an even pace over 9 s that would be 48 points a
// second, or 12 frames, and easing out starts faster than that.
double GateOrb::rippleFrameRate() {
    const Animation run = Animation::easeOut(rippleSeconds);
    constexpr double dt = 1e-3;
    const double fastest = (rippleScale - 1) * diameter / 2 * run.progress(dt) / dt;  // points a second
    return std::ceil(fastest / ringStep);
}

View GateOrb::body(Environment& env) const {
    const auto rippling = env.state<bool>("rippling", false);
    const NeonPalette& palette = NeonPalette::violet;
    std::vector<View> layers;
    static const double rate = rippleFrameRate();
    // The rings start at 0, 3 and 6 s. As three spacings make up one 9 s run, they stay evenly
    // spread when they repeat.
    for (int i = 0; i < rings; ++i) {
        // The animation runs whenever `rippling` changes; it turns true once, when the orb shows, and each
        // ring then grows and fades again and again, its first run delayed by its place.
        layers.push_back(Circle()
                             .stroke(palette.rim.opacity(0.4), 1)
                             .frame(diameter, diameter)
                             .scale(*rippling ? rippleScale : 1)
                             .opacity(*rippling ? 0 : 0.45)
                             .animation(Animation::easeOut(rippleSeconds).repeatForever(false).delay(ringSpacing * i).frameRate(rate),
                                        *rippling));
    }
    const std::string label = gateOrbLabel(minutes);
    // The label and the palette are captured by value, so the closure does not depend on this
    // call's locals.
    layers.push_back(NeonOrb(diameter, 0, palette, true, true, 31, [label, palette] {
        return Text(label)
            .font(Font::system(30, Weight::thin).monospacedDigit())
            .foreground(NeonInk::bright)
            .shadow(palette.glow.opacity(0.6), 8);
    }));
    return ZStack(std::move(layers))
        .frame(diameter, diameter)
        .allowsHitTesting(false)
        .onAppear([rippling] { rippling.set(true); });
}

View FocusGateBackground::body() const {
    return ZStack({View(NeonInk::void_), View(NeonStarfield{41, 150}).allowsHitTesting(false)});
}

}  // namespace morvane
