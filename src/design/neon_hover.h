#pragma once

#include "platform/ui/environment.h"
#include "platform/ui/timing_curve.h"

#include <functional>

namespace morvane {

// How a control's look follows the pointer: the hover flag changes along a curve of a given length.
struct NeonHoverAnimation {
    ui::TimingCurve curve = ui::TimingCurve::easeOut();
    double duration = 0.15;  // seconds
};

// The kit's hover fades, by kind of control.
namespace NeonHoverAnimations {
// Text and remove buttons, app-picker rows.
inline constexpr NeonHoverAnimation quick{ui::TimingCurve::easeOut(), 0.12};
// Primary, pill and ghost buttons, choice cards, chips and list rows.
inline constexpr NeonHoverAnimation standard{ui::TimingCurve::easeOut(), 0.15};
// The play button's growth.
inline constexpr NeonHoverAnimation playButton{ui::TimingCurve::easeOut(), 0.18};
}  // namespace NeonHoverAnimations

// The pointer handler of a control: sets its hover flag to whether the pointer is over it. This is the one
// place where the change is given its animation; until views can animate, the new look shows at once.
inline std::function<void(bool)> neonHoverHandler(ui::State<bool> hovered, NeonHoverAnimation animation) {
    (void)animation;
    return [hovered](bool inside) { hovered.set(inside); };
}

}  // namespace morvane
