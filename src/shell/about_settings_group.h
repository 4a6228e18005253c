#pragma once

#include "platform/ui/view.h"
#include "shell/update_checker.h"

#include <optional>

namespace morvane {

// The "About" card of the Settings page: the application's name and running version, whether it is the
// latest, and, when the update check found a newer build, how to install it with a Download button that
// opens the download page in the user's browser. Showing the card starts an update check (the checker
// sends at most one a day). The checker comes from the environment.
struct AboutSettingsGroup {
    // Shown instead of the checker's notice when set (design previews).
    std::optional<ReleaseNotice> previewNews;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
