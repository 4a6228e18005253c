/*
 * Works out what a preset's card says: its icon, its subtitle and the chips for its allowed apps
 * and domains. Both chip functions share one row builder and one cap on domains; the one given a
 * width then leaves out domains one by one until the row fits, measuring through the caller's
 * function.
 */
#include "screens/gate/preset_card.h"

#include "platform/ui/symbols.h"

namespace morvane {

PresetIconGlyph presetIcon(const std::string& iconName, double size, PresetIconUse use) {
    FocusPresetIcon icon = FocusPreset::iconFor(iconName);
    if (icon.kind == FocusPresetIcon::Kind::text) return {icon.kind, icon.name, size + 3, ui::Weight::bold};
    // A symbol name the kit does not know is replaced here, so the card still gets an icon it can
    // draw.
    if (!ui::isKnownSymbol(icon.name)) icon.name = "scope";
    return {icon.kind, icon.name, size, use == PresetIconUse::gateCard ? ui::Weight::semibold : ui::Weight::medium};
}

// An empty name counts as a symbol, whatever iconFor() makes of it.
std::string presetIconKindLabel(const std::string& iconName) {
    return !iconName.empty() && FocusPreset::iconFor(iconName).kind == FocusPresetIcon::Kind::text ? "Emoji icon"
                                                                                                   : "Symbol icon";
}

namespace {

// The app chip, then the first `shown` domains, then "+N" for the domains left out.
std::vector<std::string> presetCardChipRow(const FocusPreset& preset, const std::vector<std::string>& domains,
                                           std::size_t shown) {
    std::vector<std::string> chips;
    const auto apps = preset.allowedApps.size();
    if (apps > 0) chips.push_back(apps == 1 ? "1 app" : std::to_string(apps) + " apps");
    // `shown` must not exceed the number of domains, or the range would run past the end; both
    // callers start from presetCardDomainsShown(), which keeps to that.
    chips.insert(chips.end(), domains.begin(), domains.begin() + static_cast<std::ptrdiff_t>(shown));
    if (shown < domains.size()) chips.push_back("+" + std::to_string(domains.size() - shown));
    if (chips.empty()) chips.push_back("Everything closed");
    return chips;
}

// Three domains are shown in full, while four become three names and "+1".
std::size_t presetCardDomainsShown(std::size_t domains) { return domains >= 4 ? 3 : domains; }

}  // namespace

std::vector<std::string> presetCardChips(const FocusPreset& preset) {
    const auto domains = preset.allowedDomains();
    return presetCardChipRow(preset, domains, presetCardDomainsShown(domains.size()));
}

std::vector<std::string> presetCardChips(const FocusPreset& preset, double width,
                                         const std::function<double(const std::string&)>& chipWidth, double spacing) {
    const auto domains = preset.allowedDomains();
    // Without an app chip the first domain is the chip that always stays.
    const std::size_t least = preset.allowedApps.empty() ? std::min<std::size_t>(1, domains.size()) : 0;
    // Tries the longest row first. With 2 apps and 5 domains that is "2 apps", three names and
    // "+2"; if it is too wide, two names and "+3" come next.
    for (std::size_t shown = presetCardDomainsShown(domains.size()); shown > least; --shown) {
        auto chips = presetCardChipRow(preset, domains, shown);
        // Counts the gaps between chips. The row has at least one chip, so the subtraction cannot
        // wrap around.
        double needed = spacing * double(chips.size() - 1);
        for (const auto& chip : chips) needed += chipWidth(chip);
        if (needed <= width) return chips;
    }
    // The shortest row is returned unmeasured, so it can be wider than `width`.
    return presetCardChipRow(preset, domains, least);
}

std::string presetCardSubtitle(const FocusPreset& preset) {
    return preset.note.empty() ? "Custom focus lane" : preset.note;
}

}  // namespace morvane
