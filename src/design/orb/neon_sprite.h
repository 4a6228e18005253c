#pragma once

#include "design/neon_palette.h"
#include "design/orb/neon_random.h"
#include "platform/ui/layer.h"
#include "platform/ui/painter.h"

#include <functional>
#include <memory>
#include <vector>

namespace morvane {

using NeonLightFunction = std::function<double(ui::Point)>;
using NeonPlaceFunction = std::function<ui::Point(ui::Point)>;

// The two pre-rendered dot images of the dust: square, premultiplied, in the given colour.
struct NeonSprite {
    static std::shared_ptr<const ui::Bitmap> soft(const ui::Color& color);   // 32 px, a Gaussian glow
    static std::shared_ptr<const ui::Bitmap> bokeh(const ui::Color& color);  // 96 px, a disc with a brighter ring

private:
    static std::shared_ptr<const ui::Bitmap> render(const ui::Color& color, int pixels, double (*alpha)(double d));
};

// Turning motes into retained layers: a speck is a dot in `hot` (hot motes) or `rim`, a soft mote the soft
// sprite in `rim`, a bokeh mote the bokeh sprite in `core`.
struct NeonDustRendering {
    static std::vector<std::shared_ptr<ui::Layer>> layers(const std::vector<NeonMote>& motes, const NeonPalette& palette);
};

// One mote set on screen: a layer per mote in a container, moved and faded on each step of its own clock.
class NeonDustSet {
public:
    NeonDustSet(std::vector<NeonMote> motes, const NeonPalette& palette, ui::Layer& container, NeonLightFunction light,
                NeonPlaceFunction place);

    void advance(double seconds);

    const std::vector<NeonMote>& motes() const { return motes_; }
    const std::vector<std::shared_ptr<ui::Layer>>& layers() const { return layers_; }
    const std::vector<float>& shown() const { return shown_; }
    double time() const { return time_; }

private:
    void render();

    std::vector<NeonMote> motes_;
    std::vector<std::shared_ptr<ui::Layer>> layers_;
    NeonLightFunction light_;
    NeonPlaceFunction place_;
    std::vector<float> shown_;
    double time_ = 0;
};

}  // namespace morvane
