#pragma once

// The app picker sheet (AppPickerSheet, with its AppPickerRow): the installed applications with a search,
// the ones already listed marked "Added", and Browse for an application the catalogue does not hold. A
// pick is reported and never closes the sheet; its Close button does. The decisions are AppPicker's
// (app_picker.h).

#include "model/installed_app.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "shell/app_picker.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct AppPickerSheet {
    std::vector<InstalledApp> installedApps;  // the catalogue, in display order
    bool isLoading = false;
    std::string title = std::string(AppPicker::title);
    std::function<void(const InstalledApp&)> onAdd;
    // An application's icon as its owner keeps it; without one each row reads it from the desktop.
    std::function<std::optional<AppIcon>(const InstalledApp&)> iconOf;

    ui::View body(ui::Environment& env) const;
};

// One application: a button that reports it unless it is listed already.
struct AppPickerRow {
    InstalledApp app;
    bool isAdded = false;
    std::function<void()> onAdd;
    std::optional<AppIcon> icon;

    ui::View body(ui::Environment& env) const;
    ui::View look(bool hovered) const;
};

}  // namespace morvane
