#pragma once

// The Extensions page (ExtensionsView with its ExtensionRow): the optional modules grouped by category,
// each with its switch and tag, and the count of those switched on. Every value is read from the module
// switches and the adult-content protection when the page is drawn; a switch shows what the store holds,
// so a refused change leaves it where it was.

#include "model/vesk_module.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct ExtensionRowState {
    VeskModule module;
    std::string_view title, detail, icon;
    bool isOn = false;
    // The adult-content module while its commitment runs: the switch is disabled and shows `help` on hover.
    bool isLocked = false;
    std::optional<std::string_view> tag;  // "Locked", else "Advanced" for the advanced modules
    bool tagInPaletteLabel = false;       // "Locked" is drawn in the violet palette's label colour
    std::string_view help;
    bool operator==(const ExtensionRowState&) const = default;
};

struct ExtensionSection {
    std::string_view title, caption;  // "Rules", "Progress", "Experience"
    std::vector<ExtensionRowState> rows;
    bool operator==(const ExtensionSection&) const = default;
};

namespace ExtensionsPage {

inline constexpr std::string_view title = "Extensions";
inline constexpr std::string_view subtitle = "Keep the app minimal, or build your own focus machine";
inline constexpr std::string_view lockedHelp = "Disable protection from Vesk Porn after the commitment ends.";
inline constexpr double dividerInset = 50;

// Rules, Progress, Experience, each with its modules in their usual order. The schedule module ("Core")
// has no row here and is never counted.
std::vector<ExtensionSection> sections();
int enabledCount();
// The header's status: "3 on", live unless the count is 0.
std::string statusText();
bool statusIsLive();

// The switch: asks the module switches; refused while the row is locked. Returns whether the module is
// now as asked.
bool setEnabled(VeskModule module, bool enabled);

}  // namespace ExtensionsPage

}  // namespace morvane
