// The catalogue half of the app blocker: the installed applications for the app pickers.

#include "enforcement/installed_app_catalogue.h"

#include "model/text.h"
#include "platform/shared_instances.h"
#include "platform/workspace.h"
#include "enforcement/app_blocker.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace morvane {

// --- Icons ---

std::optional<std::filesystem::path> WorkspaceAppIconLookup::urlForApplication(const std::string& bundleID) const {
    return Workspace::shared().urlForApplication(bundleID);
}

std::optional<AppIcon> WorkspaceAppIconLookup::iconForFile(const std::filesystem::path& path) const {
    auto file = Workspace::shared().iconForFile(path);
    if (!file) return std::nullopt;
    return AppIcon{.data = {}, .file = *file};
}

void installWorkspaceIconLookup() {
    // A factory only takes effect for an instance not made yet; tests that install their own keep it.
    static std::once_flag once;
    std::call_once(once, [] {
        SharedInstances::setFactory<AppIconLookup>([] { return std::make_unique<WorkspaceAppIconLookup>(); });
    });
}

// --- The catalogue ---

std::optional<std::vector<InstalledApp>> AppBlockerService::cachedInstalledApps() {
    std::scoped_lock lock(installedAppsCacheLock_);
    return installedAppsCache_;
}

std::optional<InstalledApp> AppBlockerService::installedApp(const std::filesystem::path& url) {
    auto app = Workspace::shared().installedApplication(url);
    if (!app || app->bundleIdentifier.empty()) return std::nullopt;
    return InstalledApp{app->name, app->bundleIdentifier, app->url};
}

std::vector<InstalledApp> AppBlockerService::getInstalledApps() {
    if (auto cached = cachedInstalledApps()) return *cached;
    Workspace& workspace = Workspace::shared();
    std::set<std::string> seen;
    std::vector<InstalledApp> list;
    // The application folders, each identifier once; entries meant only as helpers or handlers stay out.
    for (auto& app : workspace.installedApplications()) {
        if (app.bundleIdentifier.empty() || app.isHelper || !seen.insert(app.bundleIdentifier).second) continue;
        list.push_back(InstalledApp{app.name, app.bundleIdentifier, app.url});
    }
    // Regular applications that run now, helpers included: the user sees them and may want to list them.
    for (auto& running : workspace.runningApplications()) {
        if (running.activationPolicy != ActivationPolicy::regular || running.bundleURL.empty()) continue;
        auto app = installedApp(running.bundleURL);
        if (!app || !seen.insert(app->bundleID).second) continue;
        list.push_back(std::move(*app));
    }
    // By lower-cased name; equal names keep the order they were found in.
    std::vector<std::pair<std::string, InstalledApp>> keyed;
    keyed.reserve(list.size());
    for (auto& app : list) keyed.emplace_back(lowercased(app.name), std::move(app));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    list.clear();
    for (auto& [key, app] : keyed) list.push_back(std::move(app));
    if (!list.empty()) {
        std::scoped_lock lock(installedAppsCacheLock_);
        installedAppsCache_ = list;
    }
    return list;
}

void AppBlockerService::preloadInstalledApps() {
    if (cachedInstalledApps()) return;
    catalogueQueue_.async(lifetime_.guard([this] { (void)getInstalledApps(); }));
}

}  // namespace morvane
