#pragma once

#include "platform/ui/path.h"

#include <utility>

namespace morvane {

// An arc of the circle inscribed in a rectangle, between two positions in turns clockwise from 12 o'clock
// (0.25 is 3 o'clock). Use it as a shape: ui::Shape(NeonArc{0, 0.6}).stroke(...). An arc whose end is not
// more than 0.0001 past its start draws nothing, so a reversed arc never wraps back through 12 o'clock.
struct NeonArc {
    double from = 0;
    double to = 0;

    ui::Path path(const ui::Rect& rect) const;

    // The pair an animation interpolates.
    std::pair<double, double> animatableData() const { return {from, to}; }
    void setAnimatableData(std::pair<double, double> data) { std::tie(from, to) = data; }
};

}  // namespace morvane
