#pragma once

// How a lane is drawn: its icon (PresetIcon, on the gate's cards, the presets list, the detail and the
// icon picker) and the gate's selectable card (FocusPresetCard).

#include "model/focus_preset.h"
#include "platform/ui/font.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane {

// Where an icon is drawn: symbols are semibold on the gate's card and medium in the presets editor; text
// icons are bold in both.
enum class PresetIconUse { gateCard, editor };

struct PresetIconGlyph {
    FocusPresetIcon::Kind kind = FocusPresetIcon::Kind::symbol;
    std::string content;  // the text, or the symbol name
    double fontSize = 0;  // symbols at `size`, text at `size` + 3
    ui::Weight weight = ui::Weight::medium;
    friend bool operator==(const PresetIconGlyph&, const PresetIconGlyph&) = default;
};

// The icon rule: an empty name is the "scope" symbol; fewer than three user-perceived characters without
// a "." are text; anything else names a symbol. A symbol name the symbol table has no glyph for is drawn as
// "scope", so no lane ever shows an empty tile.
PresetIconGlyph presetIcon(const std::string& iconName, double size, PresetIconUse use);

// "Emoji icon" or "Symbol icon", as the preset detail labels the kind (exactly the names drawn as text).
std::string presetIconKindLabel(const std::string& iconName);

// The card's chips: "N apps" first when there are apps, then up to three clean domains and "+N" for the
// rest; "Everything closed" when there is nothing.
std::vector<std::string> presetCardChips(const FocusPreset& preset);
// The same for a row `width` points wide, every chip whole: domains that do not fit are left out and
// counted in the "+N" chip instead. The first chip always stays (the card shortens it when even it alone
// is too wide). `chipWidth` gives a chip's width as drawn; chips are `spacing` apart.
std::vector<std::string> presetCardChips(const FocusPreset& preset, double width,
                                         const std::function<double(const std::string&)>& chipWidth, double spacing);
// The note as stored, or "Custom focus lane" when it is empty.
std::string presetCardSubtitle(const FocusPreset& preset);

}  // namespace morvane
