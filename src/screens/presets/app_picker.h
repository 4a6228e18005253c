#pragma once

// The app picker sheet (FocusAppPickerSheet): the catalogue of installed applications, filtered by a
// search text, with the ones the preset already allows marked as added. It stays open after each
// addition; only closing it ends the visit.

#include "model/installed_app.h"
#include "platform/signal.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

class AppBlockerService;

// The catalogue with each name and bundle identifier folded once for searching, so that each keystroke
// only compares.
class AppSearchIndex {
public:
    AppSearchIndex() = default;
    explicit AppSearchIndex(std::vector<InstalledApp> apps);

    const std::vector<InstalledApp>& apps() const { return apps_; }
    // The applications whose name, or else bundle identifier, contains the text, ignoring case and
    // accents ("cafe" finds "Café"), in catalogue order. The text is used as typed (not trimmed); an empty
    // text keeps everything.
    std::vector<const InstalledApp*> filter(const std::string& text) const;

private:
    std::vector<InstalledApp> apps_;
    std::vector<std::string> names_, ids_;  // folded
};

class AppPickerModel : public ObservableObject {
public:
    static constexpr const char* title = "Allow an app";
    static constexpr const char* searchPlaceholder = "Search apps";
    static constexpr const char* addedTag = "Added";
    static constexpr const char* noAppsTitle = "No apps found";
    static constexpr const char* noAppsHint = "No installed apps were found yet. Close and try again in a second.";
    static constexpr const char* noMatchesTitle = "No matching apps";
    static constexpr const char* noMatchesHint = "Try another search.";

    // Where the catalogue comes from: the shared cache (cheap, on the main thread) and a full scan, which
    // `scanInBackground` runs off the main thread and hands back on the main queue.
    struct Catalogue {
        std::function<std::optional<std::vector<InstalledApp>>()> cached;
        std::function<void(std::function<void(std::vector<InstalledApp>)> done)> scanInBackground;
        static Catalogue of(AppBlockerService& service);
    };

    // `allowed`: the preset's bundle identifiers; `onAdd` is called once per added application.
    AppPickerModel(std::vector<std::string> allowed, std::function<void(const InstalledApp&)> onAdd);

    enum class Body { loading, noApps, noMatches, list };
    Body body() const;
    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string text);
    // The rows shown, in catalogue order.
    const std::vector<const InstalledApp*>& filtered() const { return filtered_; }
    bool isAdded(const InstalledApp& app) const;
    // The application's icon: read from its desktop entry and the icon theme the first time a row shows
    // it after the catalogue loaded, then kept, so that a keystroke only filters and draws.
    const std::optional<AppIcon>& icon(const InstalledApp& app) const;
    // A click on a row: an added row does nothing; otherwise the row turns to "Added" at once and the
    // caller hears of the application.
    void add(const InstalledApp& app);

    // Each time the sheet comes on screen: the cached catalogue at once, else a background scan with the
    // spinner. A scan that ends after the sheet has gone changes nothing.
    void load(const Catalogue& catalogue);

private:
    void setApps(std::vector<InstalledApp> apps);

    std::set<std::string> allowed_, newlyAdded_;
    std::function<void(const InstalledApp&)> onAdd_;
    AppSearchIndex index_;
    bool isLoading_ = true;
    std::string searchText_;
    std::vector<const InstalledApp*> filtered_;
    mutable std::map<std::string, std::optional<AppIcon>> icons_;  // by bundle identifier, for this catalogue
    Lifetime lifetime_;
};

}  // namespace morvane
