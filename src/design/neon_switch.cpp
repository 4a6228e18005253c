/*
 * Draws an on/off switch and a radio card, neither of which stores its own value. NeonToggle()
 * wraps a Toggle in NeonSwitchStyle, whose makeBody() passes the configuration on to
 * NeonSwitchBody for drawing. The switch reads its binding on each render and writes the inverse
 * back on a click. The card takes isSelected from the caller and only reports clicks through its
 * action, so its selected look changes when the caller renders it with a new flag.
 */
#include "design/neon_switch.h"

#include "design/neon_glow.h"
#include "design/neon_hover.h"
#include "design/neon_list.h"
#include "design/neon_surface.h"

namespace morvane {

using namespace ui;

View NeonSwitchStyle::makeBody(NeonToggleConfiguration configuration) const {
    return NeonSwitchBody{std::move(configuration), palette};
}

View NeonToggle(Binding<bool> isOn, View label, NeonSwitchStyle style) {
    return Toggle(std::move(isOn), std::move(label)).toggleStyle(style);
}

View NeonSwitchBody::body(Environment& env) const {
    const bool on = configuration.isOn.get();
    // The track's colours: the fill is the kit's accent whatever the palette; outline and glow take it.
    View track = neonGlow(Capsule()
                              .fill(on ? NeonInk::accent : Color::white(0.10))
                              .overlay(Capsule().stroke(on ? palette.edge.opacity(0.6) : Color::white(0.08), 1)),
                          on ? palette.glow.opacity(0.45) : Color::clear(), 5);
    View knob = Circle()
                    .fill(on ? Color::white() : neonHex(0xC9C3D4))
                    .frame(14, 14)
                    .shadow(Color::black(0.35), 1.5, 0, 0.5)
                    .padding(3);
    // The knob's 14 points plus 3 of padding on each side make 20, the track's height. Switching
    // the alignment therefore moves it by 34 - 20 = 14 points.
    View switchView = ZStack(on ? Alignment::trailing : Alignment::leading, {track, knob}).frame(34, 20).contentShape(Capsule());
    // The knob's slide and the colours animate with the switch's spring.
    auto toggle = [isOn = configuration.isOn] {
        constexpr NeonSpring s = NeonSwitchStyle::toggleSpring;
        // The binding is read at the click rather than taken from `on`, so the current value is
        // flipped even if it changed since this render.
        withAnimation(Animation::spring(s.response, s.dampingFraction, s.blendDuration), [&] { isOn.set(!isOn.get()); });
    };
    return HStack(10, VAlign::center, {configuration.label, Button(toggle, switchView)})
        .opacity(env.isEnabled() ? 1 : 0.4)
        .accessibilityValue(on ? "On" : "Off");
}

View NeonChoice::body(Environment& env) const {
    auto look = [this](bool hovered) {
        // Selection wins over hover: the ring of a selected card stays the same under the pointer.
        const Color ringColor = isSelected ? palette.core.opacity(0.9) : Color::white(hovered ? 0.32 : 0.2);
        View radio = ZStack({
                                Circle().stroke(ringColor, 1).frame(15, 15),
                                isSelected ? neonGlow(Circle().fill(palette.core).frame(7, 7), palette.glow, 4) : EmptyView(),
                            })
                         .padding(Edges::top, 2);
        View titleLine = HStack(8, VAlign::center,
                                {
                                    icon ? View(NeonIcon{*icon, isSelected, palette, 13}) : EmptyView(),
                                    Text(title)
                                        .font(Font::system(14, Weight::medium))
                                        .foreground(isSelected ? NeonInk::bright : neonHex(0xD9D4E2)),
                                });
        // Free in width but fixed to its ideal height, so a long detail wraps instead of being cut
        // off.
        View detailView =
            detail ? Text(*detail).font(Font::system(12)).foreground(NeonInk::tertiary).fixedSize(false, true) : EmptyView();
        // The plate takes its content's size, so the padding and the full-width frame have to be
        // applied before it.
        return neonPlate(HStack(13, VAlign::top, {radio, VStack(5, HAlign::leading, {titleLine, detailView}), Spacer(0)})
                             .padding(16)
                             .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::topLeading}),
                         14, isSelected, palette)
            .contentShape(RoundedRectangle(14));
    };
    // Named by its title; the detail is what a reader says after it.
    View card = neonHoverButton(env, NeonHoverAnimations::standard, action, look)
                    .opacity(env.isEnabled() ? 1 : 0.45)
                    .accessibilityRole(AccessibilityRole::radioButton)
                    .accessibilitySelected(isSelected)
                    .accessibilityLabel(title);
    return detail ? card.accessibilityHint(*detail) : card;
}

}  // namespace morvane
