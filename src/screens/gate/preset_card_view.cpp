/*
 * Builds the gate's lane cards and lane icons as view trees, drawing what the rules in
 * preset_card.h decide. A card stacks a header, the name and note, and a row of chips inside a
 * fixed height, so the size of one part limits the others. The note's line count is worked out
 * beforehand from font heights, while the chips are chosen only once the row's width is known.
 * Selection is passed in with the card and hover is kept in the environment; together they decide
 * outline and lift.
 */
#include "screens/gate/preset_card_view.h"

#include "design/neon_hover.h"
#include "design/neon_palette.h"
#include "platform/ui/text_geometry.h"

#include <cstdint>

namespace morvane {

using namespace ui;

// The font size comes from the glyph and not from `size`, because text icons are enlarged: at size
// 15 a symbol is drawn at 15 points and a two-letter name at 18. Text also keeps its full width,
// so a narrow place does not shorten it.
View PresetIcon::body() const {
    const PresetIconGlyph glyph = presetIcon(name, size, use);
    const Font font = Font::system(glyph.fontSize, glyph.weight);
    if (glyph.kind == FocusPresetIcon::Kind::text) return Text(glyph.content).font(font).lineLimit(1).fixedSize();
    return Image::system(glyph.content).font(font);
}

namespace {

// The chip font and inset serve both drawing and measuring. A chip drawn with other values than
// these would no longer match the width it was fitted by.
const ui::Font kPresetChipFont = Font::system(10.5, Weight::medium, Design::monospaced);
const ui::Font kPresetNameFont = Font::system(18, Weight::semibold);
const ui::Font kPresetNoteFont = Font::system(13);
constexpr double kPresetChipInset = 7, kPresetChipSpacing = 6, kPresetCardInset = 20, kPresetCardSpacing = 14;

double presetCardLineHeight(const Font& font) { return TextGeometry::make("Ag", {font}, infinity)->lineHeight(); }

// A chip keeps its whole text; only the first of a row shortens, when even it alone is too wide.
View presetChip(const std::string& text, bool first) {
    View label = Text(text).font(kPresetChipFont).foreground(neonHex(0xB4AEBF)).lineLimit(1);
    if (!first) label = label.fixedSize();
    // The 3 points above and below are the 6 added to the chip's line height in presetChipRow and
    // presetNoteLines, so the three must change together.
    return label.padding(EdgeInsets{3, kPresetChipInset, 3, kPresetChipInset}).background(RoundedRectangle(6).fill(Color::white(0.06)));
}

// The chips that fit the card's width, each whole, the domains left out counted in "+N".
View presetChipRow(const FocusPreset& preset) {
    // The width is known only during layout, so the chips are chosen in this closure. It holds its
    // own copy of the preset and does not depend on the caller's reference.
    return GeometryReader([preset](Size size) {
               const auto chips = presetCardChips(
                   preset, size.width,
                   [](const std::string& text) {
                       // A text 40 points wide makes a chip of 40 + 2 × 7 = 54, and two of them
                       // need 54 + 6 + 54 = 114 points.
                       return TextGeometry::make(text, {kPresetChipFont}, infinity)->size().width + 2 * kPresetChipInset;
                   },
                   kPresetChipSpacing);
               std::vector<View> views;
               for (std::size_t i = 0; i < chips.size(); ++i) views.push_back(presetChip(chips[i], i == 0).id(chips[i]));
               return HStack(kPresetChipSpacing, std::move(views));
           })
        .frame({}, presetCardLineHeight(kPresetChipFont) + 6);
}

// The note's lines: two where the chips still fit below them inside the card, else one.
int presetNoteLines() {
    const double inside = FocusPresetCard::height - 2 * kPresetCardInset;
    const double chips = presetCardLineHeight(kPresetChipFont) + 6;
    // The insets leave 124 of the 164 points. The tile, both gaps, the 4 between name and note and
    // the chip's padding take 74, so 50 remain, less the name's and the chip's line heights. With
    // lines of 21 and 13 points, 16 are left: room for one note line of 16, not two.
    const double left = inside - 36 - kPresetCardSpacing - presetCardLineHeight(kPresetNameFont) - 4 - kPresetCardSpacing - chips;
    return left >= 2 * presetCardLineHeight(kPresetNoteFont) ? 2 : 1;
}

}  // namespace

View FocusPresetCard::body(Environment& env) const {
    const auto hovered = env.state<bool>("hovered", false);
    const Color lane = neonHex(static_cast<std::uint32_t>(preset.colorHex));
    const bool selected = isSelected;
    const Shape card = RoundedRectangle(20);

    // The tile's 36 points are also counted in presetNoteLines; a taller tile needs the same
    // change there.
    View tile = RoundedRectangle(11)
                    .fill(selected ? lane.opacity(0.18) : Color::white(0.05))
                    .frame(36, 36)
                    .overlay(View(PresetIcon{preset.iconName, 15, PresetIconUse::gateCard})
                                 .foreground(selected ? lane : NeonInk::secondary));
    // Selection changes only the badge's colours, mark and glow; its 20-point frame stays, so the
    // header does not shift.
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
                                .font(kPresetNameFont)
                                .tracking(-0.3)
                                .foreground(NeonInk::bright)
                                .lineLimit(1),
                            Text(presetCardSubtitle(preset))
                                .font(kPresetNoteFont)
                                .foreground(NeonInk::secondary)
                                .lineLimit(presetNoteLines()),
                        });

    // The chips sit at the bottom of the card, at least the stack's spacing below the texts, and never
    // below the card's edge.
    View face = VStack(0, HAlign::leading,
                       {VStack(kPresetCardSpacing, HAlign::leading, {header, texts}), Spacer(kPresetCardSpacing), presetChipRow(preset)})
                    .padding(kPresetCardInset)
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
    // One of the lanes to choose from: read as a radio button, chosen or not.
    return Button(action, face)
        .onHover(neonHoverHandler(hovered, {TimingCurve::easeOut(), 0.18}))
        .accessibilityLabel(preset.name)
        .accessibilityRole(AccessibilityRole::radioButton)
        .accessibilitySelected(selected);
}

}  // namespace morvane
