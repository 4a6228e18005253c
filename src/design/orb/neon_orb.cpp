#include "design/orb/neon_orb.h"

#include "design/orb/neon_orb_art.h"
#include "design/orb/neon_particles.h"

#include <algorithm>
#include <cmath>

namespace morvane {

using namespace ui;

View NeonOrb::body() const {
    const double d = std::isfinite(diameter_) && diameter_ > 0 ? diameter_ : 0, u = d / 384, t = d - 40 * u;
    const double h = std::isnan(head_) ? 0 : std::clamp(head_, 0.0, 1.0);
    // Each layer keeps its place in the stack (an empty slot when the dust is off), so the layer views keep
    // their identity when the orb changes.
    NeonOrbArt::Params art{d, h, palette, isLive};
    View group = Canvas([art](Painter& p, Size size) { NeonOrbArt::shared().draw(p, art, size); });
    return ZStack({
                      View(NeonBackdrop{d, palette}).frame(2.3 * d, 2.3 * d).frame(d, d).allowsHitTesting(false),
                      group.frame(1.6 * d, 1.6 * d).frame(d, d).allowsHitTesting(false),
                      showsParticles
                          ? View(NeonDustField{d, palette, seed}).frame(2.3 * d, 2.3 * d).frame(d, d).allowsHitTesting(false)
                          : EmptyView(),
                      View(NeonHeadDust{d, t / 2, h, palette, isLive, seed + 11u}).frame(1.4 * d, 1.4 * d).frame(d, d).allowsHitTesting(false),
                      center ? center() : EmptyView(),
                  })
        .frame(d, d);
}

}  // namespace morvane
