#include "screens/gate/preset_card_view.h"

#include "design/neon_hover.h"
#include "design/neon_palette.h"

#include <cstdint>

namespace morvane {

using namespace ui;

View PresetIcon::body() const {
    const PresetIconGlyph glyph = presetIcon(name, size, use);
    const Font font = Font::system(glyph.fontSize, glyph.weight);
    if (glyph.kind == FocusPresetIcon::Kind::text) return Text(glyph.content).font(font).lineLimit(1).fixedSize();
    return Image::system(glyph.content).font(font);
}

namespace {

View chip(const std::string& text) {
    return Text(text)
        .font(Font::system(10.5, Weight::medium, Design::monospaced))
        .foreground(neonHex(0xB4AEBF))
        .lineLimit(1)
        .fixedSize()
        .padding(EdgeInsets{3, 7, 3, 7})
        .background(RoundedRectangle(6).fill(Color::white(0.06)));
}

}  // namespace

View FocusPresetCard::body(Environment& env) const {
    const auto hovered = env.state<bool>("hovered", false);
    const Color lane = neonHex(static_cast<std::uint32_t>(preset.colorHex));
    const bool selected = isSelected;
    const Shape card = RoundedRectangle(20);

    View tile = RoundedRectangle(11)
                    .fill(selected ? lane.opacity(0.18) : Color::white(0.05))
                    .frame(36, 36)
                    .overlay(View(PresetIcon{preset.iconName, 15, PresetIconUse::gateCard})
                                 .foreground(selected ? lane : NeonInk::secondary));
    View badge = Circle()
                     .fill(selected ? lane : Color::clear())
                     .overlay(Circle().strokeBorder(selected ? Color::clear() : Color::white(0.16), 1.5))
                     .overlay(If(selected, Image::system("checkmark")
                                               .font(Font::system(10, Weight::heavy))
                                               .foreground(neonHex(0x0A0612))))
                     .frame(20, 20)
                     .shadow(selected ? lane.opacity(0.9) : Color::clear(), 5);
    View header = HStack(VAlign::center, {tile, Spacer(), badge});

    View texts = VStack(4, HAlign::leading,
                        {
                            Text(preset.name)
                                .font(Font::system(18, Weight::semibold))
                                .tracking(-0.3)
                                .foreground(NeonInk::bright)
                                .lineLimit(1),
                            Text(presetCardSubtitle(preset))
                                .font(Font::system(13))
                                .foreground(NeonInk::secondary)
                                .lineLimit(2),
                        });
    const auto chips = presetCardChips(preset);
    // Chips keep their whole text; a row too long for the card is cut at its edge.
    View chipRow = HStack(6, {ForEach(chips, [](const std::string& c) { return c; }, chip)})
                       .frame(FlexFrame{.minWidth = 0, .maxWidth = infinity, .alignment = Alignment::leading})
                       .clipped();

    View face = VStack(14, HAlign::leading, {header, texts, Spacer(0), chipRow})
                    .padding(20)
                    .frame(FlexFrame{.maxWidth = infinity, .minHeight = height, .maxHeight = height,
                                     .alignment = Alignment::topLeading})
                    .background(ZStack({
                        card.fill(neonHex(selected ? 0x07050C : 0x060509)),
                        // Only the selected card glows from the middle of its top edge.
                        card.fill(RadialGradient{Gradient{lane.opacity(selected ? 0.2 : 0), lane.opacity(0)},
                                                 UnitPoint::top(), 0, 220}),
                    }))
                    .overlay(card.stroke(selected  ? lane.opacity(0.6)
                                         : *hovered ? Color::white(0.14)
                                                    : Color::white(0.07),
                                         1))
                    .shadow(selected ? lane.opacity(0.25) : Color::clear(), 18)
                    .offset(0, *hovered && !selected ? -2 : 0)
                    .contentShape(card);
    return Button(action, face)
        .onHover(neonHoverHandler(hovered, {TimingCurve::easeOut(), 0.18}))
        .accessibilityLabel(preset.name);
}

}  // namespace morvane
