/*
 * Builds a row of buttons from the options the caller passes. One lambda turns an option into a
 * button, and ForEach keys the buttons by the option's id. Selection is read from each option
 * separately, so several can be drawn as selected at once, or none.
 */
#include "design/neon_segmented.h"

#include "design/neon_glow.h"
#include "design/neon_palette.h"

namespace morvane {

using namespace ui;

View NeonSegmented::body() const {
    auto button = [height = height](const Option& option) {
        const bool selected = option.isSelected;
        // The colour is read only when the option is selected and has one; otherwise an empty view
        // takes the dot's place.
        View dot = option.dot && selected ? neonGlow(Circle().fill(*option.dot).frame(5, 5), *option.dot, 3) : EmptyView();
        View label = HStack(7, VAlign::center, {dot, Text(option.label)})
                         .font(Font::system(12.5, Weight::medium))
                         .foreground(selected ? Color::white() : neonHex(0x8E889A))
                         .padding(Edges::horizontal, 14)
                         .frame({}, height)
                         .background(Capsule().fill(selected ? Color::white(0.09) : Color::clear()))
                         .contentShape(Capsule());
        return Button(option.action, label)
            .opacity(option.isDimmed ? 0.35 : 1)
            .accessibilityRole(AccessibilityRole::radioButton)
            .accessibilitySelected(selected);
    };
    // Read as a group of radio buttons; the arrow keys go from option to option.
    return HStack(2, VAlign::center, {ForEach(options, [](const Option& o) { return o.id; }, button)})
        .padding(3)
        .background(Capsule().fill(Color::white(0.02)))
        .overlay(Capsule().stroke(Color::white(0.08), 1))
        .arrowKeyFocus(ArrowKeys::horizontal)
        .accessibilityElement(AccessibilityChildren::contain);
}

}  // namespace morvane
