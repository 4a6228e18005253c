/*
 * Draws the kit's four labelled actions. Each body builds a `look` closure that paints the face
 * lit or at rest, and passes it to neonHoverButton with a copy of the action. That function reads
 * the hover flag and calls `look` once with it, so the face changes with the pointer only by the
 * body running again with the new flag.
 */
#include "design/neon_action_buttons.h"

#include "design/neon_glow.h"
#include "design/neon_hover.h"
#include "design/neon_pill.h"

namespace morvane {

using namespace ui;

namespace {
// The symbol before a button's title, when it has one (none takes no place, and no spacing either).
View symbol(const std::optional<std::string>& name, Font font) { return name ? Image::system(*name).font(font) : EmptyView(); }
// For a symbol coloured apart from its title; the overload above sets no colour and leaves it to
// the view around it.
View symbol(const std::optional<std::string>& name, Font font, Color color) {
    return name ? Image::system(*name).font(font).foreground(color) : EmptyView();
}
}  // namespace

View NeonPrimaryButton::body(Environment& env) const {
    // Capturing `this` holds because neonHoverButton calls `look` before it returns and does not
    // keep it.
    auto look = [this](bool lit) {
        return HStack(7, VAlign::center,
                      {
                          symbol(systemImage, Font::system(11.5, Weight::semibold), palette.core),
                          Text(title).font(Font::system(12.5, Weight::medium)).foreground(Color::white()),
                      })
            .padding(Edges::horizontal, 14)
            .frame({}, 30)
            .background(Capsule().fill(palette.glow.opacity(lit ? 0.22 : 0.12)))
            .overlay(Shape(NeonPill{0}).stroke(palette.core.opacity(lit ? 0.85 : 0.5), 1).shadow(palette.glow.opacity(lit ? 0.9 : 0.55), 5))
            .contentShape(Capsule());
    };
    return neonHoverButton(env, NeonHoverAnimations::standard, action, look).opacity(env.isEnabled() ? 1 : 0.4);
}

View NeonPillButton::body(Environment& env) const {
    auto look = [this](bool lit) {
        return View(NeonPillLabel{height, lit, {symbol(systemImage, Font::system(11, Weight::semibold)), Text(title)}});
    };
    return neonHoverButton(env, NeonHoverAnimations::standard, action, look).opacity(env.isEnabled() ? 1 : 0.4);
}

View NeonTextButton::body(Environment& env) const {
    // The colour is set on the stack, since symbol and title set none of their own and must change
    // together.
    auto look = [this](bool lit) {
        return HStack(6, VAlign::center, {symbol(systemImage, Font::system(11, Weight::medium)), Text(title)})
            .font(Font::system(12.5, Weight::medium))
            .foreground(lit ? Color::white() : color)
            .contentShape(Rectangle());
    };
    return neonHoverButton(env, NeonHoverAnimations::quick, action, look);
}

View NeonRemoveButton::body(Environment& env) const {
    auto look = [](bool lit) {
        return Image::system("trash")
            .font(Font::system(12))
            .foreground(lit ? neonHex(0xF29AA6) : NeonInk::faint)
            .frame(28, 28)
            .overlay(Circle().stroke(Color::white(lit ? 0.18 : 0.08), 1))
            .contentShape(Circle());
    };
    // The face is a bare symbol, so the spoken name has to be put on the button.
    return neonHoverButton(env, NeonHoverAnimations::quick, action, look).accessibilityLabel(label);
}

}  // namespace morvane
