/*
 * Builds small styled controls out of the view library's primitives for cards and sheets. The free
 * functions wrap or combine the views they are given and hold no state. The two button types keep
 * a hover flag in the environment's state, and that flag picks between a resting and a brighter
 * look each time the body is drawn. The helpers in the unnamed namespace serve the heading, the
 * card surface and the symbol names.
 */
#include "shell/card_controls.h"

#include <cctype>
#include <sstream>

namespace morvane::card {

using namespace ui;

namespace {
View caps(std::string text) {
    // Works byte by byte on its own copy of the title. The cast to unsigned char is required,
    // because toupper is undefined for the negative values a plain char can hold. In the default C
    // locale just a to z change, so the bytes of accented letters in UTF-8 pass through intact.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Text(std::move(text)).font(Font::monospaced(10.5, Weight::medium)).tracking(1.6).foreground(NeonInk::faint);
}

// The fill and the outline take the same radius, so that the edge follows the corners of the
// surface under it.
View plate(View content, double radius = 14) {
    return content.background(RoundedRectangle(radius).fill(Color::white(0.024)))
        .overlay(RoundedRectangle(radius).stroke(Color::white(0.065), 1));
}

// "bolt.fill" is drawn as "bolt": rows show the outline form of their symbol, on or off.
std::string outlineSymbol(const std::string& name) {
    // Splits the name at its dots and joins again what is kept. "person.2.fill" becomes
    // "person.2", and "play.rectangle" comes out unchanged. A "fill" in the middle goes too, empty
    // pieces are dropped, and an empty name stays empty.
    std::string out, piece;
    std::istringstream pieces(name);
    while (std::getline(pieces, piece, '.')) {
        if (piece.empty() || piece == "fill") continue;
        // The dot goes in front of each piece but the first, so dropping a piece leaves no stray
        // dot at either end.
        out += (out.empty() ? "" : ".") + piece;
    }
    return out;
}
}  // namespace

View settingsGroup(const std::string& title, View content) {
    return VStack(12, HAlign::leading,
                  {
                      caps(title).padding(Edges::horizontal, 2),
                      plate(VStack(0, {std::move(content)})
                                .padding(Edges::horizontal, 16)
                                .padding(Edges::vertical, 2)),
                  });
}

View settingsLabel(const std::string& title, const std::string& detail) {
    return VStack(3, HAlign::leading,
                  {
                      Text(title).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary),
                      Text(detail).font(Font::system(12)).foreground(NeonInk::tertiary).fixedSize(false, true),
                  });
}

View icon(const std::string& name, bool isOn, const NeonPalette& palette, double size) {
    // The column is wider than the symbol's font size, 20 points for a size of 14, and does not
    // depend on the symbol, so labels beside different symbols line up. When off, the shadow stays
    // in place with a clear colour.
    return Image::system(outlineSymbol(name))
        .font(Font::system(size))
        .foreground(isOn ? palette.core : NeonInk::faint)
        .shadow(isOn ? palette.glow.opacity(0.9) : Color::clear(), 4)
        .frame(size + 6, std::nullopt);
}

// Hovering raises the strength of the fill, the outline and its glow together. A disabled button
// is dimmed to 0.4 on the outside, over whichever look the hover flag has chosen.
View PrimaryButton::body(Environment& env) const {
    auto hovered = env.state<bool>("hovered", false);
    bool hot = *hovered;
    View label = Text(title)
                     .font(Font::system(12.5, Weight::medium))
                     .foreground(Color::white())
                     .padding(Edges::horizontal, 14)
                     .frame(std::nullopt, 30)
                     .background(Capsule().fill(palette.glow.opacity(hot ? 0.22 : 0.12)))
                     .overlay(Capsule()
                                  .stroke(palette.core.opacity(hot ? 0.85 : 0.5), 1)
                                  .shadow(palette.glow.opacity(hot ? 0.9 : 0.55), 5))
                     .contentShape(Capsule());
    return Button(action, label)
        .onHover([hovered](bool inside) { hovered.set(inside); })
        .opacity(env.isEnabled() ? 1 : 0.4);
}

// Shares its height, padding and dimming with PrimaryButton, so the two can stand side by side.
// Its colours are fixed, without a palette, and hovering also lightens the title.
View PillButton::body(Environment& env) const {
    auto hovered = env.state<bool>("hovered", false);
    bool hot = *hovered;
    View label = Text(title)
                     .font(Font::system(12, Weight::medium))
                     .foreground(hot ? Color::white() : neonHex(0xCFC9DA))
                     .padding(Edges::horizontal, 14)
                     .frame(std::nullopt, 30)
                     .background(Capsule().fill(Color::white(hot ? 0.08 : 0.04)))
                     .overlay(Capsule().stroke(Color::white(hot ? 0.16 : 0.09), 1))
                     .contentShape(Capsule());
    return Button(action, label)
        .onHover([hovered](bool inside) { hovered.set(inside); })
        .opacity(env.isEnabled() ? 1 : 0.4);
}

View fieldChrome(View content) {
    // Equal minimum and maximum heights pin the field at 34 points, while the unbounded width lets
    // it fill the space it is offered with its content at the leading edge. The padding comes
    // before the frame, so it lies inside the outline.
    return std::move(content)
        .font(Font::system(13))
        .foreground(NeonInk::primary)
        .padding(Edges::horizontal, 12)
        .frame(FlexFrame{.maxWidth = infinity, .minHeight = 34, .maxHeight = 34, .alignment = Alignment::leading})
        .background(RoundedRectangle(9).fill(Color::white(0.03)))
        .overlay(RoundedRectangle(9).stroke(Color::white(0.09), 1));
}

}  // namespace morvane::card
