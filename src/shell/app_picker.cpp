/*
 * Decides what the app picker shows and runs its file chooser. The sheet filters the catalogue
 * first, then gives the filtered rows to content() and the whole catalogue to emptyText(), so a
 * search without a match and an empty catalogue get different texts. No state is kept between
 * calls.
 */
#include "shell/app_picker.h"

#include "enforcement/app_blocker.h"
#include "model/text.h"

#include <algorithm>

namespace morvane::AppPicker {

std::vector<InstalledApp> filtered(const std::vector<InstalledApp>& catalogue, std::string_view search) {
    if (search.empty()) return catalogue;
    // Both sides are lowercased, so case does not matter: a search for "FIRE" becomes "fire" and
    // is found in "firefox".
    const std::string needle = lowercased(search);
    std::vector<InstalledApp> out;
    for (auto& app : catalogue)
        if (lowercased(app.name).find(needle) != std::string::npos) out.push_back(app);
    return out;
}

bool isAdded(const InstalledApp& app, const std::vector<BlockedApp>& listed) {
    return std::ranges::any_of(listed, [&](const BlockedApp& b) { return b.bundleID == app.bundleID; });
}

Content content(bool isLoading, const std::vector<InstalledApp>& rows) {
    if (isLoading) return Content::loading;
    return rows.empty() ? Content::empty : Content::list;
}

EmptyText emptyText(const std::vector<InstalledApp>& catalogue) {
    if (!catalogue.empty()) return {"No matching apps", "Try another search.", false};
    return {"No apps found", "The desktop did not return installed apps yet. Close and try again in a second.", true};
}

ui::OpenPanelOptions browseOptions() {
    ui::OpenPanelOptions options;
    options.title = "Choose Apps to Block";
    options.prompt = "Add";
    options.allowsMultipleSelection = true;
    // Programs have no extension to filter on, so every file is offered; what is no application is skipped.
    options.directory = "/usr/share/applications";
    return options;
}

void browse(std::function<void(const InstalledApp&)> onAdd, ui::Window* window) {
    // The handler holds its own onAdd, so it does not depend on the argument still existing when
    // the chosen files arrive.
    ui::OpenPanel::shared().run(browseOptions(), window, [onAdd = std::move(onAdd)](std::vector<std::filesystem::path> files) {
        for (auto& file : files)
            if (auto app = AppBlockerService::shared().installedApp(file)) onAdd(*app);
    });
}

}  // namespace morvane::AppPicker
