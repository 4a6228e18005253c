#pragma once

#include "design/neon_palette.h"
#include "platform/ui/painter.h"

#include <cstddef>
#include <list>
#include <memory>

namespace morvane {

// The orb's vector group (near halo, glass, bezel, tube and bead) as one image: a square whose centre is the
// orb's centre, at least 1.6 × the diameter across, holding every glow of the group.
//
// What does not depend on the progress is drawn once per size, palette and pixel scale and kept: the halo,
// glass and track (radially symmetric, so composed as one profile by radius, each blur computed across its
// ring), the ticks unlit, the same with every tick lit under the glow of the full ring, the pixels about the
// arc's start, the glints and the bead's halo. An image for a progress is then mostly copied: inside the
// progress's sector from the lit image, outside it from the unlit one; only within a blur's reach of the
// arc's ends is its glow computed pixel by pixel, as the blurred window of the arc along its length. The
// progress stroke, the glints and the bead are drawn over that. A few images are kept for recent
// progresses. Main thread only.
class NeonOrbArt {
public:
    struct Params {
        double diameter = 384;
        double head = 0;  // turns, limited to 0 … 1
        NeonPalette palette = NeonPalette::violet;
        bool isLive = true;
    };
    struct Statistics {
        std::size_t staticRenders = 0;  // progress-independent layers drawn
        std::size_t composites = 0;     // images made for a progress
    };

    static NeonOrbArt& shared();
    NeonOrbArt();
    ~NeonOrbArt();
    NeonOrbArt(const NeonOrbArt&) = delete;
    NeonOrbArt& operator=(const NeonOrbArt&) = delete;

    // The group at `scale` pixels per point, from the cache when it was made before.
    std::shared_ptr<const ui::Bitmap> image(const Params& params, double scale);
    // Draws the group centred in a canvas (the orb gives it a square of side 1.6 × diameter).
    void draw(ui::Painter& painter, const Params& params, ui::Size canvas);

    const Statistics& statistics() const { return statistics_; }
    void clear();

    struct Static;

private:
    std::shared_ptr<Static> staticFor(const Params& params, double scale);
    // Draws into `reuse` when given (holding an image for another progress of the same art when `sameArt`).
    std::shared_ptr<ui::Bitmap> compose(const Static& art, const Params& params, std::shared_ptr<ui::Bitmap> reuse, bool sameArt);

    struct Composite;
    std::list<std::shared_ptr<Static>> statics_;
    std::list<Composite> composites_;
    Statistics statistics_;
};

}  // namespace morvane
