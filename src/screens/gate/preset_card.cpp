#include "screens/gate/preset_card.h"

#include "platform/ui/symbols.h"

namespace morvane {

PresetIconGlyph presetIcon(const std::string& iconName, double size, PresetIconUse use) {
    FocusPresetIcon icon = FocusPreset::iconFor(iconName);
    if (icon.kind == FocusPresetIcon::Kind::text) return {icon.kind, icon.name, size + 3, ui::Weight::bold};
    if (!ui::isKnownSymbol(icon.name)) icon.name = "scope";
    return {icon.kind, icon.name, size, use == PresetIconUse::gateCard ? ui::Weight::semibold : ui::Weight::medium};
}

std::string presetIconKindLabel(const std::string& iconName) {
    return !iconName.empty() && FocusPreset::iconFor(iconName).kind == FocusPresetIcon::Kind::text ? "Emoji icon"
                                                                                                   : "Symbol icon";
}

std::vector<std::string> presetCardChips(const FocusPreset& preset) {
    std::vector<std::string> chips;
    const auto apps = preset.allowedApps.size();
    if (apps > 0) chips.push_back(apps == 1 ? "1 app" : std::to_string(apps) + " apps");
    auto domains = preset.allowedDomains();
    const std::size_t shown = domains.size() >= 4 ? 3 : domains.size();
    chips.insert(chips.end(), domains.begin(), domains.begin() + static_cast<std::ptrdiff_t>(shown));
    if (domains.size() >= 4) chips.push_back("+" + std::to_string(domains.size() - 3));
    if (chips.empty()) chips.push_back("Everything closed");
    return chips;
}

std::string presetCardSubtitle(const FocusPreset& preset) {
    return preset.note.empty() ? "Custom focus lane" : preset.note;
}

}  // namespace morvane
