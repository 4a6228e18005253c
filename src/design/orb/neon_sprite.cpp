/*
 * Draws two dot images for dust, gives each mote a layer, and steps those layers through time. The
 * images are computed from an alpha curve over the distance from the centre, and layers of one
 * kind share one image. A set builds its layers once, hidden, and adds them to a container. From
 * then on a step adds to the clock, asks the motes for their state, and changes position and
 * opacity. Motes, layers and last shown opacities are parallel lists, joined by index.
 */
#include "design/orb/neon_sprite.h"

#include <cmath>
#include <cstring>

namespace morvane {

namespace {
// The second factor brings the glow to 0 at d = 1; the Gaussian alone would still leave about
// 0.011 there, 3 of 255, and show the edge of the square.
double softAlpha(double d) { return std::exp(-4.5 * d * d) * (1 - NeonMote::smoothstep((d - 0.8) / 0.2)); }
// Flat at 0.5 up to d = 0.62, then a rise towards 0.85 that the fade from 0.86 outwards cuts off,
// which leaves the ring.
double bokehAlpha(double d) {
    return (1 - NeonMote::smoothstep((d - 0.86) / 0.14)) * (0.5 + 0.35 * NeonMote::smoothstep((d - 0.62) / 0.3));
}
std::uint8_t byteOf(double v) { return std::uint8_t(std::lround(v * 255)); }  // halves away from zero
}  // namespace

std::shared_ptr<const ui::Bitmap> NeonSprite::render(const ui::Color& color, int n, double (*alpha)(double)) {
    auto [r, g, b] = neonChannels(color);
    auto image = std::make_shared<ui::Bitmap>(n, n, 1);
    std::uint8_t* px = image->pixels();
    const double half = n / 2.0;
    // The sprite is symmetric about both middle lines (mirrored offsets have the very same length), so a
    // quarter is computed and each pixel written to its four mirrored places.
    for (int y = 0; y < (n + 1) / 2; ++y)
        for (int x = 0; x < (n + 1) / 2; ++x) {
            double d = std::hypot(x + 0.5 - half, y + 0.5 - half) / half;
            double a = std::clamp(alpha(d), 0.0, 1.0);
            const std::uint8_t v[4] = {byteOf(r * a), byteOf(g * a), byteOf(b * a), byteOf(a)};
            for (int yy : {y, n - 1 - y})
                for (int xx : {x, n - 1 - x}) std::memcpy(px + (std::size_t(yy) * std::size_t(n) + std::size_t(xx)) * 4, v, 4);
        }
    return image;
}

std::shared_ptr<const ui::Bitmap> NeonSprite::soft(const ui::Color& color) { return render(color, 32, softAlpha); }
std::shared_ptr<const ui::Bitmap> NeonSprite::bokeh(const ui::Color& color) { return render(color, 96, bokehAlpha); }

std::vector<std::shared_ptr<ui::Layer>> NeonDustRendering::layers(const std::vector<NeonMote>& motes,
                                                                   const NeonPalette& palette) {
    auto soft = NeonSprite::soft(palette.rim);
    auto bokeh = NeonSprite::bokeh(palette.core);
    std::vector<std::shared_ptr<ui::Layer>> out;
    out.reserve(motes.size());
    for (const NeonMote& m : motes) {
        auto layer = ui::Layer::make();
        switch (m.kind) {
        case NeonMote::Kind::speck:
            layer->setBounds({m.size, m.size});
            layer->setCornerRadius(m.size / 2);
            layer->setBackgroundColor(m.hot ? palette.hot : palette.rim);
            break;
        case NeonMote::Kind::soft:
            // At the mote's own radius d is 1 / 2.4 = 0.42, where the glow is still about 0.46, so
            // the image has to reach beyond the mote's size.
            layer->setBounds({2.4 * m.size, 2.4 * m.size});
            layer->setContents(soft);
            break;
        case NeonMote::Kind::bokeh:
            layer->setBounds({m.size, m.size});
            layer->setContents(bokeh);
            break;
        }
        out.push_back(std::move(layer));
    }
    return out;
}

// layers_ is built from motes_, not from the moved-from parameter, so motes_ must stay declared
// before it.
NeonDustSet::NeonDustSet(std::vector<NeonMote> motes, const NeonPalette& palette, ui::Layer& container,
                         NeonLightFunction light, NeonPlaceFunction place)
    : motes_(std::move(motes)), layers_(NeonDustRendering::layers(motes_, palette)), light_(std::move(light)),
      place_(std::move(place)), shown_(motes_.size(), 0.0f) {
    for (auto& layer : layers_) {
        layer->setOpacity(0);
        container.addSublayer(layer);  // later motes above earlier ones
    }
    render();
}

void NeonDustSet::advance(double seconds) {
    time_ += seconds;
    render();
}

void NeonDustSet::render() {
    for (std::size_t i = 0; i < motes_.size(); ++i) {
        const NeonMote& m = motes_[i];
        // The phase shifts a mote within its own loop: phase 0.25 of an 8-second loop starts 2
        // seconds in.
        NeonMote::State s = m.state(m.phase * m.loop() + time_, light_);
        float a = float(s.opacity);
        if (s.opacity < 0.02) a = 0;
        // A mote that fades out gets one last write of opacity 0, at its old place; later steps
        // skip it until it is lit again.
        if (a <= 0 && shown_[i] <= 0) continue;  // already hidden: untouched
        if (a > 0) layers_[i]->setPosition(place_(s.point));
        layers_[i]->setOpacity(a);
        shown_[i] = a;
    }
}

}  // namespace morvane
