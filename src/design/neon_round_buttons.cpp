/*
 * Draws two round symbol buttons whose faces depend only on their own fields and a hover flag.
 * Each body() hands neonHoverButton its action and a callback into look(), which builds the face
 * for the flag it is given. Symbols scale with the button's side, while the crisp outlines and
 * outer shadows stay fixed in points.
 */
#include "design/neon_round_buttons.h"

#include "design/neon_hover.h"

namespace morvane {

using namespace ui;

View NeonPlayButton::body(Environment& env) const {
    return neonHoverButton(env, NeonHoverAnimations::playButton, action, [this](bool hovered) { return look(hovered); })
        .accessibilityLabel(accessibilityLabel);
}

View NeonPlayButton::look(bool hovered) const {
    const double s = size;
    View symbol = Image::system(systemImage)
                      .font(Font::system(s * 0.3, Weight::bold))
                      .foreground(Color::white())
                      .shadow(palette.glow.opacity(0.9), 6);
    // The play triangle's weight sits left of its box; nudged right it looks centred in the disc.
    if (systemImage == "play.fill") symbol = symbol.offset(s * 0.03, 0);
    // At the default side of 72 the inner glow is a border 14.4 points wide, blurred by 8.64.
    return ZStack({
               Circle().fill(neonHex(discColor)),
               // Blurred, then clipped to the disc: the rim glows inwards only.
               Circle().strokeBorder(palette.glow.opacity(0.45), s * 0.2).blur(s * 0.12).clip(Circle()),
               Circle().strokeBorder(palette.core, 1.5),
               symbol,
           })
        .frame(s, s)
        .shadow(palette.glow.opacity(0.6), 9)
        .shadow(palette.glow.opacity(0.3), 23)
        .scale(hovered ? hoverScale : 1)
        .contentShape(Circle());
}

View NeonGhostButton::body(Environment& env) const {
    return neonHoverButton(env, NeonHoverAnimations::standard, action, [this](bool hovered) { return look(hovered); })
        .accessibilityLabel(accessibilityLabel);
}

View NeonGhostButton::look(bool hovered) const {
    // Nothing fills the disc, so the content shape makes the gap between symbol and ring take the
    // pointer too.
    return Image::system(systemImage)
        .font(Font::system(size * 0.33, Weight::medium))
        .foreground(hovered ? Color::white() : neonHex(restGlyphColor))
        .frame(size, size)
        .overlay(Circle().stroke(Color::white(hovered ? 0.24 : 0.10), 1))
        .contentShape(Circle());
}

}  // namespace morvane
