#pragma once

#include "design/orb/neon_layer_view.h"

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace morvane {

// A still background of small stars, the same for a seed on every launch. It does not move.
struct NeonStarfield {
    struct Star {
        double x = 0, y = 0;     // fractions of the width and height, [0, 1)
        double size = 0;         // diameter in points
        double brightness = 0;   // opacity of the dot
        std::uint32_t tint = 0;  // 0xRRGGBB
        bool glows() const { return brightness > 0.5; }  // such a star also gets a halo
        friend bool operator==(const Star&, const Star&) = default;
    };

    std::uint32_t seed = 3;
    int count = 170;

    // Four draws per star: x, y, size and brightness from one draw, tint. A negative count gives no stars.
    static std::vector<Star> stars(std::uint32_t seed, int count);
    ui::View body() const;
};

// The stars as layers, made once; a new size only moves them.
class NeonStarfieldView final : public NeonLayerView {
public:
    NeonStarfieldView(std::uint32_t seed, int count);
    void arrange() override;

    struct Placed {
        std::shared_ptr<ui::Layer> layer;
        double x, y;
    };
    const std::vector<Placed>& placed() const { return placed_; }

private:
    std::vector<Placed> placed_;
};

struct NeonStarfieldLayers {
    std::uint32_t seed;
    int count;
    std::shared_ptr<NeonStarfieldView> makeLayers() const { return std::make_shared<NeonStarfieldView>(seed, count); }
    void updateLayers(NeonStarfieldView&) const {}  // a view keeps the stars it was made with
};

}  // namespace morvane
