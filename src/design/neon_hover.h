#pragma once

#include "platform/ui/environment.h"
#include "platform/ui/timing_curve.h"
#include "platform/ui/view.h"

#include <functional>
#include <utility>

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

// The pointer handler of a control: sets its hover flag to whether the pointer is over it, inside the
// control's hover animation. This is the one place where the change is given its animation.
inline std::function<void(bool)> neonHoverHandler(ui::State<bool> hovered, NeonHoverAnimation animation) {
    return [hovered, animation](bool inside) {
        ui::withAnimation(ui::Animation::curve(animation.curve, animation.duration), [&] { hovered.set(inside); });
    };
}

// A plain button (no bezel, no pressed look of its own) whose face follows the pointer: `look` draws it at
// rest or under the pointer. The hover flag, its only state, is kept by the calling control's identity.
inline ui::View neonHoverButton(ui::Environment& env, NeonHoverAnimation animation, std::function<void()> action,
                                const std::function<ui::View(bool)>& look) {
    const auto hovered = env.state<bool>("hovered", false);
    return ui::Button(std::move(action), look(*hovered)).onHover(neonHoverHandler(hovered, animation));
}

}  // namespace morvane
