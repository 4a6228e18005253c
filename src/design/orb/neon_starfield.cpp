/*
 * Scatters a fixed set of stars from a seed and shows them as layers. Positions are fractions of
 * the area, so the view can build its dots and halos once, before it has a size. arrange() then
 * turns the fractions into points for the current bounds; until it runs, the layers have been
 * given no position.
 */
#include "design/orb/neon_starfield.h"

#include "design/neon_palette.h"
#include "design/orb/neon_random.h"
#include "design/orb/neon_sprite.h"

#include <cmath>

namespace morvane {

using namespace ui;

std::vector<NeonStarfield::Star> NeonStarfield::stars(std::uint32_t seed, int count) {
    std::vector<Star> out;
    if (count <= 0) return out;
    out.reserve(std::size_t(count));
    // The order of the draws is part of the picture: one draw more or less per star changes the
    // stars after it.
    NeonRandom rng(seed);
    for (int i = 0; i < count; ++i) {
        Star s;
        s.x = rng.next();
        s.y = rng.next();
        // A draw of 0.5 gives q = 0.11, size 0.71 and brightness 0.17; a halo needs q above 0.61,
        // so a draw above about 0.86.
        double q = std::pow(rng.next(), 3.2);  // most stars are small and faint
        s.size = 0.55 + 1.5 * q;
        s.brightness = 0.1 + 0.62 * q;
        double t = rng.next();
        s.tint = t < 0.64 ? 0xEEEAF6 : t < 0.88 ? 0xD8E3FF : 0xFFE9D4;
        out.push_back(s);
    }
    return out;
}

NeonStarfieldView::NeonStarfieldView(std::uint32_t seed, int count) {
    auto glow = NeonSprite::soft(Color::white());
    for (const NeonStarfield::Star& s : NeonStarfield::stars(seed, count)) {
        if (s.glows()) {
            auto halo = Layer::make();
            halo->setBounds({6 * s.size, 6 * s.size});
            halo->setContents(glow);
            halo->setOpacity(0.35 * s.brightness);
            // Added before the dot, so the dot lies on top of its halo.
            root()->addSublayer(halo);
            placed_.push_back({halo, s.x, s.y});
        }
        auto dot = Layer::make();
        dot->setBounds({s.size, s.size});
        dot->setCornerRadius(s.size / 2);
        dot->setBackgroundColor(neonHex(s.tint));
        dot->setOpacity(s.brightness);
        root()->addSublayer(dot);
        placed_.push_back({dot, s.x, s.y});
    }
}

void NeonStarfieldView::arrange() {
    LayerTransaction tx;
    Size b = bounds();
    for (auto& p : placed_) p.layer->setPosition({p.x * b.width, p.y * b.height});
}

View NeonStarfield::body() const { return NeonStarfieldLayers{seed, count}; }

}  // namespace morvane
