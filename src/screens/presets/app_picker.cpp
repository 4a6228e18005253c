/*
 * Turns a list of installed applications into the rows of the picker. Loading takes the cached
 * list, or else a scan on a background queue whose result is posted to the main loop; both end in
 * the same step, which rebuilds the index and filters it by the current search text. The rows are
 * pointers into that index, so the two have to be replaced together.
 */
#include "screens/presets/app_picker.h"

#include "enforcement/app_blocker.h"
#include "model/text.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"

namespace morvane {

// The folded names and identifiers share their positions with apps_, which is what lets the filter
// go from a match at i to the application at i. The loop reads the member because the parameter
// has been moved from.
AppSearchIndex::AppSearchIndex(std::vector<InstalledApp> apps) : apps_(std::move(apps)) {
    names_.reserve(apps_.size());
    ids_.reserve(apps_.size());
    for (const auto& app : apps_) {
        names_.push_back(foldedForSearch(app.name));
        ids_.push_back(foldedForSearch(app.bundleID));
    }
}

std::vector<const InstalledApp*> AppSearchIndex::filter(const std::string& text) const {
    std::vector<const InstalledApp*> out;
    out.reserve(apps_.size());
    if (text.empty()) {
        for (const auto& app : apps_) out.push_back(&app);
        return out;
    }
    const std::string key = foldedForSearch(text);
    for (std::size_t i = 0; i < apps_.size(); ++i)
        if (names_[i].find(key) != std::string::npos || ids_[i].find(key) != std::string::npos)
            out.push_back(&apps_[i]);
    return out;
}

// The service is captured by reference, so it has to outlive the catalogue and any scan still
// queued.
AppPickerModel::Catalogue AppPickerModel::Catalogue::of(AppBlockerService& service) {
    Catalogue c;
    c.cached = [&service] { return service.cachedInstalledApps(); };
    c.scanInBackground = [&service](std::function<void(std::vector<InstalledApp>)> done) {
        // One queue for the life of the process: a scan still running when the sheet closes finishes there
        // (filling the shared cache) without holding anything up.
        static SerialQueue queue("com.morvane.app-picker");
        queue.async([&service, done = std::move(done)] {
            auto apps = service.getInstalledApps();
            RunLoop::main().post([done, apps = std::move(apps)]() mutable { done(std::move(apps)); });
        });
    };
    return c;
}

AppPickerModel::AppPickerModel(std::vector<std::string> allowed, std::function<void(const InstalledApp&)> onAdd)
    : allowed_(allowed.begin(), allowed.end()), onAdd_(std::move(onAdd)) {}

// The order matters: an empty catalogue also leaves no filtered rows, so it is tested before the
// search is blamed.
AppPickerModel::Body AppPickerModel::body() const {
    if (isLoading_) return Body::loading;
    if (index_.apps().empty()) return Body::noApps;
    if (filtered_.empty()) return Body::noMatches;
    return Body::list;
}

void AppPickerModel::setSearchText(std::string text) {
    objectWillChange().emit();
    searchText_ = std::move(text);
    filtered_ = index_.filter(searchText_);
}

bool AppPickerModel::isAdded(const InstalledApp& app) const {
    return allowed_.count(app.bundleID) > 0 || newlyAdded_.count(app.bundleID) > 0;
}

// A missing icon is kept as an empty entry too, so it is not looked up again.
const std::optional<AppIcon>& AppPickerModel::icon(const InstalledApp& app) const {
    auto it = icons_.find(app.bundleID);
    if (it == icons_.end()) it = icons_.emplace(app.bundleID, app.icon()).first;
    return it->second;
}

void AppPickerModel::add(const InstalledApp& app) {
    if (isAdded(app)) return;
    objectWillChange().emit();
    // Recorded before the callback, so a repeated add of the same identifier stops at the check
    // above.
    newlyAdded_.insert(app.bundleID);
    if (onAdd_) onAdd_(app);
}

void AppPickerModel::setApps(std::vector<InstalledApp> apps) {
    objectWillChange().emit();
    index_ = AppSearchIndex(std::move(apps));
    icons_.clear();
    isLoading_ = false;
    // The old rows point into the index just replaced, so they are rebuilt here, keeping any text
    // typed while loading.
    filtered_ = index_.filter(searchText_);
}

void AppPickerModel::load(const Catalogue& catalogue) {
    // An empty cached list counts as none and leads to a scan.
    if (auto cached = catalogue.cached ? catalogue.cached() : std::nullopt; cached && !cached->empty()) {
        setApps(std::move(*cached));
        return;
    }
    objectWillChange().emit();
    isLoading_ = true;
    if (!catalogue.scanInBackground) return;
    catalogue.scanInBackground(lifetime_.guard([this](std::vector<InstalledApp> apps) { setApps(std::move(apps)); }));
}

}  // namespace morvane
