#pragma once

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "platform/signal.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// The Soft Block lists (the apps and sites closed while a session runs in Soft Block mode) and the sites
// with an hourly time budget, kept as three JSON arrays in the standard preferences, in insertion order.
// Writing a list (assigning it, or through the operations) publishes it and then writes all three keys,
// except while the store loads. Operations never report failures. Main thread only.
//
// Stored lists are read element by element: a record that does not decode is dropped and the good ones
// are kept, and the stored value is first copied aside under its key with "_unreadable" appended. A budget's
// minutes beyond 1 to 60 are read as the nearest end, and the stored list is kept aside the same way.
class BlocklistStore : public ObservableObject {
public:
    static constexpr const char* appsKey = "vx_blockedApps";
    static constexpr const char* sitesKey = "vx_blockedSites";
    static constexpr const char* budgetsKey = "vx_budgetedSites";

    static BlocklistStore& shared();
    BlocklistStore();

    // `sink` delivers the current list at once and then every new one.
    Published<std::vector<BlockedApp>> blockedApps{this};
    Published<std::vector<BlockedSite>> blockedSites{this};
    Published<std::vector<BudgetedSite>> budgetedSites{this};

    // Adds a budget for the site's normalized domain with its minutes per hour held to 1 to 60; nothing when
    // the domain is empty or already budgeted.
    virtual void addBudgetedSite(const std::string& domain, std::int64_t minutesPerHour);
    // Sets the minutes (held to 1 to 60) of the listed site with that id; nothing when none is listed.
    virtual void updateBudgetedSite(const BudgetedSite& site, std::int64_t minutesPerHour);
    virtual void removeBudgetedSite(const BudgetedSite& site);
    // Appends the rule unchanged unless an app with the same bundle identifier (exact) is listed.
    virtual void addApp(const BlockedApp& app);
    // Removes the apps at these positions (positions past the end are ignored).
    virtual void removeApp(const std::set<std::size_t>& offsets);
    virtual void removeApp(const BlockedApp& app);
    // Appends a site with the text as typed unless a listed site has the same clean domain.
    virtual void addSite(const std::string& domain);
    virtual void removeSite(const BlockedSite& site);

    // The clean domain of a typed budget site, with the social network's former hosts mapped to its
    // current domain.
    static std::string normalizedBudgetDomain(const std::string& text);

private:
    void save();
    void save(const std::vector<BlockedApp>& apps, const std::vector<BlockedSite>& sites,
              const std::vector<BudgetedSite>& budgets);
    void load();

    bool isLoading_ = false;
    Subscription appsSaving_, sitesSaving_, budgetsSaving_;
};

}  // namespace morvane
