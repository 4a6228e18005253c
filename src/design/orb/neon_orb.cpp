#include "design/orb/neon_orb.h"

#include "design/orb/neon_orb_art.h"
#include "design/orb/neon_particles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace morvane {

using namespace ui;

namespace {
// The same for equal palettes, and all but surely different for different ones: the identity of the layers
// drawn in a palette.
std::int64_t paletteKey(const NeonPalette& p) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](const Color& c) {
        for (double v : {c.red, c.green, c.blue, c.alpha}) h = (h ^ std::bit_cast<std::uint64_t>(v)) * 0x100000001b3ull;
    };
    for (const Color& c : {p.core, p.edge, p.deep, p.hot, p.glow, p.rim, p.label}) mix(c);
    for (const Color& c : p.glass) mix(c);
    return std::bit_cast<std::int64_t>(h);
}

// The vector group as a canvas value: a new progress repaints only where the group changes.
struct ArtContent final : CanvasContent {
    explicit ArtContent(const NeonOrbArt::Params& art) : art(art) {}
    NeonOrbArt::Params art;
    void draw(Painter& p, Size size) const override { NeonOrbArt::shared().draw(p, art, size); }
    std::optional<std::vector<Rect>> changedSince(const CanvasContent& before, Size size) const override {
        const auto* was = dynamic_cast<const ArtContent*>(&before);
        if (!was) return std::nullopt;
        return NeonOrbArt::shared().changes(was->art, art, size);
    }
};

}  // namespace

View NeonOrb::body() const {
    const double d = std::isfinite(diameter_) && diameter_ > 0 ? diameter_ : 0, u = d / 384, t = d - 40 * u;
    const double h = std::isnan(head_) ? 0 : std::clamp(head_, 0.0, 1.0);
    // Each layer keeps its place in the stack (an empty slot when the dust is off), so the layer views keep
    // their identity when the orb changes. A new palette makes them anew under its own identity: inside an
    // animation the old orb fades out over the new one, each drawn from its own cached art, so no frame
    // draws art for a palette in between. The new one stands in full beneath the old from the start: where
    // the orb is opaque (glass, tube) the two then mix in proportion, with no dimming half way.
    NeonOrbArt::Params art{d, h, palette, isLive};
    View group = Canvas(std::make_shared<const ArtContent>(art));
    View layers = ZStack({
                             View(NeonBackdrop{d, palette}).frame(2.3 * d, 2.3 * d).frame(d, d),
                             group.frame(1.6 * d, 1.6 * d).frame(d, d),
                             showsParticles ? View(NeonDustField{d, palette, seed}).frame(2.3 * d, 2.3 * d).frame(d, d) : EmptyView(),
                             View(NeonHeadDust{d, t / 2, h, palette, isLive, seed + 11u}).frame(1.4 * d, 1.4 * d).frame(d, d),
                         })
                      .allowsHitTesting(false)
                      .id(paletteKey(palette))
                      .transition(Transition::asymmetric(Transition::identity(), Transition::opacity()));
    // In a stack of their own, so that a leaving orb is drawn there, beneath the centre content.
    return ZStack({ZStack({std::move(layers)}), center ? center() : EmptyView()})
        .frame(d, d);
}

}  // namespace morvane
