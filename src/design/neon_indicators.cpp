/*
 * Builds the small views that show a value, a state or a hint, and the stepper that adjusts one.
 * Most are pure functions of their fields; the spinner alone keeps a flag in the environment,
 * which starts its turning. Numbers are made drawable before they reach a frame: the bar passes
 * its progress through one clamp for both the drawing and the spoken value, so the two agree.
 * Optional parts become an EmptyView, so each layout keeps one shape of code.
 */
#include "design/neon_indicators.h"

#include "design/neon_arc.h"
#include "design/neon_glow.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "model/text.h"
#include "platform/ui/animation.h"

#include <algorithm>
#include <cmath>

namespace morvane {

using namespace ui;

View NeonStepper::body() const {
    auto button = [](const char* symbol, const char* spoken, bool enabled, const std::function<void()>& action) {
        // Disabling stops the click, while the opacity only shows it; both follow the same flag.
        return View(NeonGhostButton{symbol, 26, spoken, action}).disabled(!enabled).opacity(enabled ? 1 : 0.35);
    };
    // Digits of equal width and a minimum of 52 points keep the plus button still while a short
    // value changes, say from 9 to 10; a figure wider than that pushes it outwards.
    View figure = HStack(4, VAlign::firstTextBaseline,
                         {
                             Text(value).font(Font::system(17, Weight::light).monospacedDigit()).foreground(NeonInk::bright),
                             unit ? Text(*unit).font(Font::monospaced(11)).foreground(NeonInk::faint) : EmptyView(),
                         })
                      .frame(FlexFrame{.minWidth = 52});
    // One control for the keyboard and for screen readers: a spin button whose arrows step it, named by the
    // row that shows it; the two buttons are its parts for the pointer.
    auto adjust = [canDecrease = canDecrease, canIncrease = canIncrease, decrease = decrease,
                   increase = increase](AccessibilityAdjustment a) {
        // An adjustment does not pass through the two buttons, so their disabled state cannot hold
        // it back and the limits are tested again here. The closure is tested too, because calling
        // an empty std::function throws.
        if (a == AccessibilityAdjustment::increment && canIncrease && increase) increase();
        if (a == AccessibilityAdjustment::decrement && canDecrease && decrease) decrease();
    };
    // With a unit the spoken value joins both, so "25" and "min" read as "25 min".
    View stepper = HStack(10, VAlign::center,
                          {button("minus", "Less", canDecrease, decrease), figure, button("plus", "More", canIncrease, increase)})
                       .accessibilityValue(unit ? value + " " + *unit : value);
    if (range) stepper = stepper.accessibilityRange(range->value, range->minimum, range->maximum);
    return stepper.accessibilityAdjustableAction(adjust).focusRingShape(Capsule());
}

View NeonStat::body() const {
    // Without a palette the dot is an EmptyView, and the caption stands alone in its row.
    View dot = palette ? neonGlow(Circle().fill(palette->core).frame(5, 5), palette->glow, 3) : EmptyView();
    return VStack(7, HAlign::leading,
                  {
                      Text(value)
                          .font(Font::system(size, Weight::light).monospacedDigit())
                          .foreground(NeonInk::bright)
                          .lineLimit(1)
                          .minimumScaleFactor(0.6),
                      HStack(7, VAlign::center, {dot, neonCaps(uppercased(label), 10, 1.4)}),
                  });
}

// Not a number needs its own test: it fails both comparisons, so it would otherwise come back
// unchanged and reach the widths and std::lround.
double NeonBar::clampedProgress(double progress) {
    if (std::isnan(progress) || progress <= 0) return 0;
    return progress > 1 ? 1 : progress;
}

// Clamps for itself, so callers may pass raw progress. 0.125 reads "13 percent", and 0.996 already
// reads "100 percent" although the bar is not quite full.
std::string NeonBar::spokenValue(double progress) {
    // Halves round away from zero, as std::lround does.
    return std::to_string(std::lround(clampedProgress(progress) * 100)) + " percent";
}

View NeonBar::body() const {
    const double p = clampedProgress(progress);
    // A negative, infinite or not-a-number height draws a bar of no thickness, in a row still 6
    // points tall.
    const double thickness = std::isfinite(height) && height > 0 ? height : 0;
    // The width is known only inside the reader, so its closure takes copies of what it needs and
    // does not rely on this value still existing when it is called.
    View bar = GeometryReader([p, thickness, palette = palette, showsHead = showsHead](Size size) {
        const double w = std::isfinite(size.width) ? std::max(0.0, size.width) : 0;
        View fill, head;
        // In a track 200 wide and 3 thick, a progress of 0.5 fills 100 points, and 0.01 would fill
        // 2 but is raised to 3. The outer minimum comes last, so a track narrower than its
        // thickness is not overrun.
        if (p > 0) {
            // Even a tiny progress shows a round dot as wide as the bar is thick, within the track.
            const double fillWidth = std::min(std::max(w * p, thickness), w);
            fill = Capsule()
                       .fill(LinearGradient{{palette.deep.opacity(0.85), palette.edge}, UnitPoint::leading(), UnitPoint::trailing()})
                       .frame(fillWidth, thickness)
                       .shadow(palette.glow.opacity(0.7), 4);
            if (showsHead) {
                // The head's centre follows the end of the fill, and the head never leaves the bar.
                const double d = thickness + 5;
                // With w 200 and d 8, progress 0.5 puts the head's left edge at 96 and its centre
                // at 100; progress 1 stops at 192 instead of 196, and 0.01 gives -2, raised to 0.
                // Below a width of 8 the upper limit is negative and the result is 0; std::clamp
                // would have its bounds reversed there.
                head = Circle().fill(Color::white()).frame(d, d).shadow(palette.glow, 4).offset(std::max(0.0, std::min(w - d, w * p - d / 2)), 0);
            }
        }
        // Leading alignment makes the head's offset count from the left edge, and the order puts
        // the head over the fill and the fill over the track. The 6 extra points hold the head,
        // which is 5 taller than the bar.
        return ZStack(Alignment::leading, {Capsule().fill(Color::white(0.08)).frame(w, thickness), fill, head})
            .frame(w, thickness + 6, Alignment::leading);
    });
    return bar.frame({}, thickness + 6)
        .accessibilityValue(spokenValue(progress))
        .accessibilityRole(AccessibilityRole::progressBar)
        .accessibilityLabel("");
}

View NeonStatus::body() const {
    // The clear colour makes neonGlow return the dot without a shadow.
    View dot = neonGlow(Circle().fill(isLive ? palette.core : Color::white(0.22)).frame(6, 6), isLive ? palette.glow : Color::clear(), 4);
    return HStack(7, VAlign::center, {dot, neonCaps(uppercased(text), 10, 1.4, isLive ? palette.label : NeonInk::faint)});
}

View NeonTag::body() const {
    return neonCaps(uppercased(text), 9, 1.2, color).padding(Edges::horizontal, 7).frame({}, 18).overlay(Capsule().stroke(Color::white(0.10), 1));
}

View NeonNote::body() const {
    return HStack(9, VAlign::firstTextBaseline,
                  {
                      Image::system(icon).font(Font::system(11.5)).foreground(NeonInk::faint),
                      Text(text).font(Font::system(12)).foreground(NeonInk::tertiary).fixedSize(false, true),
                  });
}

View NeonSpinner::body(Environment& env) const {
    // The flag must start false and change on appearing: that change from 0 to 360 degrees is what
    // the repeating animation runs along. A whole turn ends where it began, so the restart does
    // not show.
    const auto turning = env.state<bool>("turning", false);
    return Shape(NeonArc{0, 0.75})
        .stroke(NeonInk::accent, 2)
        .frame(16, 16)
        .rotation(*turning ? 360 : 0)
        .animation(Animation::linear(1).repeatForever(false), *turning)
        .onAppear([turning] { turning.set(true); });
}

View neonSearchField(std::string placeholder, Binding<std::string> text) {
    // The text field is plain because neonField draws the surroundings.
    return neonField(HStack(9, VAlign::center,
                            {
                                Image::system("magnifyingglass").font(Font::system(12.5)).foreground(NeonInk::faint),
                                TextField(std::move(placeholder), std::move(text)).textFieldStyle(TextFieldStyle::plain),
                            }));
}

View neonEmptyState(std::string title, std::string hint, std::vector<View> after) {
    std::vector<View> lines = {
        Text(std::move(title)).font(Font::system(14, Weight::medium)).foreground(NeonInk::secondary),
        Text(std::move(hint))
            .font(Font::system(12))
            .foreground(NeonInk::tertiary)
            .multilineTextAlignment(TextAlignment::center)
            .frame(FlexFrame{.maxWidth = 260})
            .fixedSize(false, true),
    };
    for (auto& v : after) lines.push_back(std::move(v));
    // The equal spacers above and below centre the lines; the inner stack alone has the 10 point
    // gaps.
    return VStack(0, HAlign::center, {Spacer(), VStack(10, HAlign::center, std::move(lines)), Spacer()});
}

}  // namespace morvane
