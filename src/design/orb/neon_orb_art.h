#pragma once

#include "design/neon_palette.h"
#include "platform/signal.h"
#include "platform/ui/painter.h"

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <vector>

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
// progresses; one made for a nearby progress is brought up to date only where the two differ. Main thread
// only.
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
        std::size_t patched = 0;        // of those, drawn again only where they differ from a kept one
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

    // Where the group drawn by draw() for `after` can differ from the one for `before`, in the canvas's
    // points, worked out from the geometry (the stroke's colours compared by angle): a few rectangles near
    // the arc's end for a small step. Nothing when that is not known: another size, palette or liveness, a
    // progress at the very start, a large step, or a group never drawn at this size and palette.
    std::optional<std::vector<ui::Rect>> changes(const Params& before, const Params& after, ui::Size canvas) const;

    const Statistics& statistics() const { return statistics_; }
    void clear();

    struct Static;

private:
    std::shared_ptr<Static> staticFor(const Params& params, double scale);
    // Draws into `reuse` when given, which holds the image for `reusedHead` of the same art and liveness when
    // `sameArt` (only where the two differ is it drawn again).
    std::shared_ptr<ui::Bitmap> compose(const Static& art, const Params& params, std::shared_ptr<ui::Bitmap> reuse, bool sameArt,
                                        std::optional<double> reusedHead);

    struct Composite;
    std::list<std::shared_ptr<Static>> statics_;
    std::list<Composite> composites_;
    Statistics statistics_;
    Subscription released_;  // emptied when a window that showed the orb hides or closes
};

}  // namespace morvane
