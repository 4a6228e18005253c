/*
 * Holds three lists in memory and mirrors them to the preferences. An operation checks the current
 * list for a duplicate or a target, then changes it through mutate; the change handlers set up in
 * the constructor do the writing. Loading raises isLoading_ so that its own assignments write
 * nothing, and saves once at the end if needed. Budget domains are normalized both on adding and
 * on loading, so a former host and the current one count as the same site.
 */
#include "model/blocklist_store.h"

#include "model/known_hosts.h"
#include "model/stored_value.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"

#include <algorithm>
#include <unordered_set>

namespace morvane {

BlocklistStore& BlocklistStore::shared() { return SharedInstances::get<BlocklistStore>(); }

namespace {
// Gives 1 for 0, 25 for 25 and 60 for 90. It serves adding and updating; minutes read from JSON
// are held to the same range by BudgetedSite::fromJson.
std::int64_t heldMinutes(std::int64_t minutes) {
    return std::clamp(minutes, BudgetedSite::fewestMinutes, BudgetedSite::mostMinutes);
}
}  // namespace

BlocklistStore::BlocklistStore() {
    // Each handler writes the list it was handed and takes the other two from their current
    // values. The handlers are in place before load() runs, so isLoading_ is what keeps them quiet
    // meanwhile.
    appsSaving_ = blockedApps.onChange([this](const std::vector<BlockedApp>& apps) {
        if (!isLoading_) save(apps, blockedSites.get(), budgetedSites.get());
    });
    sitesSaving_ = blockedSites.onChange([this](const std::vector<BlockedSite>& sites) {
        if (!isLoading_) save(blockedApps.get(), sites, budgetedSites.get());
    });
    budgetsSaving_ = budgetedSites.onChange([this](const std::vector<BudgetedSite>& budgets) {
        if (!isLoading_) save(blockedApps.get(), blockedSites.get(), budgets);
    });
    load();
}

std::string BlocklistStore::normalizedBudgetDomain(const std::string& text) {
    auto clean = BudgetedSite{.domain = text}.cleanDomain();
    if (clean == KnownHosts::xFormer || clean == KnownHosts::xFormerMobile) return std::string(KnownHosts::x);
    return clean;
}

void BlocklistStore::addBudgetedSite(const std::string& domain, std::int64_t minutesPerHour) {
    BudgetedSite site{.domain = normalizedBudgetDomain(domain), .minutesPerHour = heldMinutes(minutesPerHour)};
    auto clean = site.cleanDomain();
    if (clean.empty()) return;
    auto& list = budgetedSites.get();
    // A site that is already budgeted keeps its minutes; adding it again does not update them.
    if (std::any_of(list.begin(), list.end(), [&](const BudgetedSite& s) { return s.cleanDomain() == clean; })) return;
    budgetedSites.mutate([&](auto& sites) { sites.push_back(std::move(site)); });
}

void BlocklistStore::updateBudgetedSite(const BudgetedSite& site, std::int64_t minutesPerHour) {
    auto& list = budgetedSites.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const BudgetedSite& s) { return s.id == site.id; });
    if (it == list.end()) return;
    // `site` serves only to find the record by id. The position, not the iterator, goes into
    // mutate, so the change does not depend on which vector the iterator came from.
    auto index = static_cast<std::size_t>(it - list.begin());
    budgetedSites.mutate([&](auto& sites) { sites[index].minutesPerHour = heldMinutes(minutesPerHour); });
}

void BlocklistStore::removeBudgetedSite(const BudgetedSite& site) {
    budgetedSites.mutate([&](auto& sites) { std::erase_if(sites, [&](const BudgetedSite& s) { return s.id == site.id; }); });
}

void BlocklistStore::addApp(const BlockedApp& app) {
    auto& list = blockedApps.get();
    if (std::any_of(list.begin(), list.end(), [&](const BlockedApp& a) { return a.bundleID == app.bundleID; })) return;
    blockedApps.mutate([&](auto& apps) { apps.push_back(app); });
}

void BlocklistStore::removeApp(const std::set<std::size_t>& offsets) {
    blockedApps.mutate([&](auto& apps) {
        // The offsets refer to positions before the removal, so the list is rebuilt in one pass.
        // For {0, 2} on A, B, C, D this keeps B and D; erasing one by one in that order would
        // shift the rest and take A and D.
        std::vector<BlockedApp> kept;
        kept.reserve(apps.size());
        for (std::size_t i = 0; i < apps.size(); ++i)
            if (!offsets.contains(i)) kept.push_back(std::move(apps[i]));
        apps = std::move(kept);
    });
}

void BlocklistStore::removeApp(const BlockedApp& app) {
    blockedApps.mutate([&](auto& apps) { std::erase_if(apps, [&](const BlockedApp& a) { return a.id == app.id; }); });
}

void BlocklistStore::addSite(const std::string& domain) {
    BlockedSite site{.domain = domain};
    auto clean = site.cleanDomain();
    auto& list = blockedSites.get();
    if (std::any_of(list.begin(), list.end(), [&](const BlockedSite& s) { return s.cleanDomain() == clean; })) return;
    blockedSites.mutate([&](auto& sites) { sites.push_back(std::move(site)); });
}

void BlocklistStore::removeSite(const BlockedSite& site) {
    blockedSites.mutate([&](auto& sites) { std::erase_if(sites, [&](const BlockedSite& s) { return s.id == site.id; }); });
}

void BlocklistStore::save() { save(blockedApps.get(), blockedSites.get(), budgetedSites.get()); }

// Takes the lists as arguments so that a handler can pass on the one just delivered. The three
// keys are rewritten together, whichever list changed.
void BlocklistStore::save(const std::vector<BlockedApp>& apps, const std::vector<BlockedSite>& sites,
                          const std::vector<BudgetedSite>& budgets) {
    auto& prefs = Preferences::standard();
    prefs.set(appsKey, dumpJsonBytes(encodeValue(apps)));
    prefs.set(sitesKey, dumpJsonBytes(encodeValue(sites)));
    prefs.set(budgetsKey, dumpJsonBytes(encodeValue(budgets)));
}

void BlocklistStore::load() {
    auto& prefs = Preferences::standard();
    // Without this flag, assigning blockedApps below would run its handler and write the sites and
    // budgets keys from lists that are still empty.
    isLoading_ = true;
    bool writeBack = false;

    auto apps = readStoredList<BlockedApp>(prefs, appsKey);
    auto sites = readStoredList<BlockedSite>(prefs, sitesKey);
    OutOfRangeCount movedMinutes;
    auto budgets = readStoredList<BudgetedSite>(prefs, budgetsKey);
    // The copies must come before any save, which overwrites the same keys. A key that was never
    // stored is not damage and gets no copy.
    if (apps.present && !apps.complete) keepUnreadableCopy(prefs, appsKey);
    if (sites.present && !sites.complete) keepUnreadableCopy(prefs, sitesKey);
    if (budgets.present && !budgets.complete) keepUnreadableCopy(prefs, budgetsKey);
    if (movedMinutes.count() > 0) {
        keepOutOfRangeValue(prefs, budgetsKey, "minutes per hour beyond 1 to 60 are taken as the nearest of the two");
        writeBack = true;
    }

    // An array is taken even when some of its elements were dropped; otherwise the list stays
    // empty. A readable apps array alone is enough to have the three keys rewritten below.
    if (apps.isArray) {
        blockedApps = std::move(apps.items);
        writeBack = true;
    }
    if (sites.isArray) blockedSites = std::move(sites.items);
    if (budgets.isArray) {
        std::vector<BudgetedSite> rebuilt;
        std::unordered_set<std::string> seen;
        for (auto& stored : budgets.items) {
            // The first budget for a domain wins and keeps its id and minutes. If a former host is
            // stored with 10 minutes and the current one later with 20, one record with 10
            // remains, under the current domain.
            auto domain = normalizedBudgetDomain(stored.domain);
            if (domain.empty() || seen.contains(domain)) continue;
            seen.insert(domain);
            if (domain != stored.cleanDomain()) writeBack = true;
            rebuilt.push_back(BudgetedSite{.id = stored.id, .domain = domain, .minutesPerHour = stored.minutesPerHour});
        }
        budgetedSites = std::move(rebuilt);
    }

    // The save waits until the three lists are in place, since it writes them together.
    isLoading_ = false;
    if (writeBack) save();
}

}  // namespace morvane
