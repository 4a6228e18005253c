#pragma once

// The sheet of installed applications a mission's soft protection closes (ScheduleSoftAppPicker): a search
// by name and one row per app, checked while the mission's list holds its bundle identifier. A tap adds or
// removes the app at once through the binding; "Done" only closes the sheet. The catalogue is the app
// blocker's (read from the environment), loaded each time the sheet is shown: the cached list at once, else
// a scan off the main thread with a spinner meanwhile.

#include "model/blocked_app.h"
#include "model/installed_app.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <string_view>
#include <vector>

namespace morvane {

struct ScheduleSoftAppPicker {
    ui::Binding<std::vector<BlockedApp>> blockedApps;

    static constexpr double width = 460, height = 560;

    // The apps whose name contains the search text, case-insensitively in the user's language, in
    // catalogue order; every app for an empty text. The text is used as typed (a single space is a search)
    // and bundle identifiers are not searched.
    static std::vector<InstalledApp> shownApps(const std::vector<InstalledApp>& installed, std::string_view search);
    static bool isSelected(const InstalledApp& app, const std::vector<BlockedApp>& list);
    // A tap: a selected app leaves the list (every entry with its identifier), another one is appended with a
    // new id.
    static std::vector<BlockedApp> toggled(std::vector<BlockedApp> list, const InstalledApp& app);

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
