#pragma once

// The presets editor (FocusPresetsView): the lanes in a 280 point list on the left, the selected lane's
// detail beside it (name, description, icon, allowed apps and sites), the app and icon picker sheets and
// the Soft Block notice over the dimmed columns while Vesk mode is not in effect. Its state and decisions
// are FocusPresetsPageModel's (presets_page.h), made afresh each time the page is shown; the lanes are
// the preset store's.

#include "model/installed_app.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "screens/presets/app_picker.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane {

struct FocusPresetsView {
    // Where the app picker's catalogue comes from; none: the installed-app catalogue of the blocker.
    std::function<AppPickerModel::Catalogue()> catalogue;

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const FocusPresetsView&, const FocusPresetsView&) { return true; }
};

// In place of an empty apps or sites list: a note on a plate.
struct PresetEmptyLine {
    std::string text;
    ui::View body() const;
    friend bool operator==(const PresetEmptyLine&, const PresetEmptyLine&) = default;
};

// The app picker sheet, 500 x 580 points, over its own AppPickerModel, loaded each time it is shown.
struct FocusAppPickerSheet {
    std::vector<std::string> allowedBundleIDs;
    std::function<void(const InstalledApp&)> onAdd;
    AppPickerModel::Catalogue catalogue;

    static constexpr double width = 500, height = 580;
    ui::View body(ui::Environment& env) const;
};

// The icon picker sheet, 500 x 560 points: the emoji field and the grid of the 26 symbols.
struct FocusIconPickerSheet {
    std::string currentIcon;
    std::int64_t colorHex = 0;
    std::function<void(const std::string&)> onPick;

    static constexpr double width = 500, height = 560;
    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
