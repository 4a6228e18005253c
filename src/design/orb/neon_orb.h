#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>

namespace morvane {

// The application's visual identity: a glass sphere ringed by a glowing progress tube whose bead marks the
// progress, with a bezel of 60 ticks, a halo behind it, drifting dust around it and content in its centre.
// It reports d × d to layout, though its halo and dust reach 1.15 d from its centre: leave room around it.
// Only the centre content takes clicks. What it draws is a function of its fields; the dust moves by
// itself on the shared motion clock.
class NeonOrb {
public:
    NeonOrb(double diameter, double head, NeonPalette palette = NeonPalette::violet, bool isLive = true,
            bool showsParticles = true, std::uint32_t seed = 7, std::function<ui::View()> center = {})
        : palette(palette), isLive(isLive), showsParticles(showsParticles), seed(seed), center(std::move(center)),
          diameter_(diameter), head_(head) {}

    double diameter() const { return diameter_; }
    double head() const { return head_; }  // turns clockwise from 12 o'clock; drawn limited to 0 … 1

    NeonPalette palette;
    bool isLive;            // a running session: a brighter progress glow and the head dust
    bool showsParticles;    // the ambient dust
    std::uint32_t seed;     // of the dust; the head dust takes seed + 11
    std::function<ui::View()> center;

    ui::View body() const;

private:
    double diameter_;
    double head_;
};

}  // namespace morvane
