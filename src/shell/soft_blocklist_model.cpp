/*
 * Backs the editing of blocked apps and sites: it supplies labels, row texts and suggestions, and
 * passes additions and removals to the shared BlocklistStore. The editing methods check isLocked()
 * first and change nothing while a session is active. A typed domain stays in newDomain until
 * commitDomain() stores it or records a refusal, or cancelDomain() drops it. The picker's apps
 * come from AppBlockerService, either from its cache at once or from a scan on a serial queue that
 * reports back through the main run loop.
 */
#include "shell/soft_blocklist_model.h"

#include "enforcement/app_blocker.h"
#include "model/blocklist_store.h"
#include "model/site_address.h"
#include "model/text.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

std::vector<QuickSite> unaddedQuickSites(const std::vector<BlockedSite>& listed) {
    std::vector<std::string> domains;
    for (auto& site : listed) domains.push_back(site.cleanDomain());
    std::vector<QuickSite> out;
    // An exact match against the listed sites' clean domains, so a quick site's domain must be
    // written in that same form. The order of quickSites is kept.
    for (auto& quick : quickSites)
        if (std::ranges::find(domains, quick.domain) == domains.end()) out.push_back(quick);
    return out;
}

// Tests only for blank text; whether the address is acceptable is decided in commitDomain().
bool DomainEntry::canAdd(std::string_view text) { return !trimmingWhitespaceAndNewlines(text).empty(); }

BlockedRowText rowText(const BlockedApp& app) { return {app.name, app.bundleID, "Remove " + app.name}; }

BlockedRowText rowText(const BlockedSite& site) {
    std::string domain = site.cleanDomain();
    return {domain, "www." + domain + " too", "Remove " + domain};
}

namespace {

// The scans of the catalogue for the pickers: user-initiated work, off the main thread.
SerialQueue& catalogueQueue() {
    // Built once, on first use, and shared by all models, so scans run one after another.
    static SerialQueue queue("com.morvane.app-picker");
    return queue;
}

}  // namespace

SoftBlocklistModel::SoftBlocklistModel() = default;
SoftBlocklistModel::~SoftBlocklistModel() = default;

// Asked afresh on each call, so a session that starts while the picker is open blocks the next
// edit.
bool SoftBlocklistModel::isLocked() const { return TimerService::shared().isSessionActive.get(); }

std::string SoftBlocklistModel::segmentLabel(SoftBlocklistSection section) const {
    auto& store = BlocklistStore::shared();
    if (section == SoftBlocklistSection::apps) return "Apps \u00B7 " + std::to_string(store.blockedApps.get().size());
    return "Sites \u00B7 " + std::to_string(store.blockedSites.get().size());
}

std::string_view SoftBlocklistModel::addButtonTitle() const {
    return selectedSection.get() == SoftBlocklistSection::apps ? "Add app" : "Add site";
}

std::vector<QuickSite> SoftBlocklistModel::chips() const {
    auto out = unaddedQuickSites(BlocklistStore::shared().blockedSites.get());
    // Cut after filtering, so when a suggested site is added the next unlisted one moves up.
    if (out.size() > chipCount) out.resize(chipCount);
    return out;
}

void SoftBlocklistModel::select(SoftBlocklistSection section) {
    if (!isLocked()) selectedSection = section;
}

void SoftBlocklistModel::pressAdd() {
    if (isLocked()) return;
    if (selectedSection.get() == SoftBlocklistSection::sites) {
        isAddingDomain = true;
        return;
    }
    // A list already loaded is reused. Without a cache the picker opens at once, with
    // isLoadingApps set until the scan reports.
    if (installedApps.get().empty()) loadInstalledApps();
    showAppPicker = true;
}

void SoftBlocklistModel::addApp(const InstalledApp& app) {
    if (isLocked()) return;
    BlocklistStore::shared().addApp(BlockedApp{.name = app.name, .bundleID = app.bundleID, .isBlocked = true});
}

void SoftBlocklistModel::removeApp(const BlockedApp& app) {
    if (!isLocked()) BlocklistStore::shared().removeApp(app);
}

void SoftBlocklistModel::addQuickSite(const QuickSite& site) {
    if (!isLocked()) BlocklistStore::shared().addSite(std::string(site.domain));
}

void SoftBlocklistModel::removeSite(const BlockedSite& site) {
    if (!isLocked()) BlocklistStore::shared().removeSite(site);
}

void SoftBlocklistModel::setNewDomain(std::string text) {
    if (isLocked()) return;
    newDomain = std::move(text);
    // The refusal was about the earlier text, so an edit withdraws it.
    if (domainRefusal.get()) domainRefusal = std::nullopt;
}

void SoftBlocklistModel::commitDomain() {
    if (isLocked()) return;
    std::string text = trimmingWhitespaceAndNewlines(newDomain.get());
    if (text.empty()) return;
    // A refused text stays in the field, which remains open for correction; nothing has been
    // stored yet.
    if (auto refusal = siteEntryError(text)) {
        domainRefusal = std::move(refusal);
        return;
    }
    BlocklistStore::shared().addSite(text);
    newDomain = std::string();
    domainRefusal = std::nullopt;
    isAddingDomain = false;
}

void SoftBlocklistModel::cancelDomain() {
    if (isLocked()) return;
    isAddingDomain = false;
    newDomain = std::string();
    domainRefusal = std::nullopt;
}

void SoftBlocklistModel::loadInstalledApps() {
    auto& blocker = AppBlockerService::shared();
    icons_.clear();
    if (auto cached = blocker.cachedInstalledApps()) {
        installedApps = std::move(*cached);
        isLoadingApps = false;
        return;
    }
    isLoadingApps = true;
    // The scan itself touches only the blocker. The model's fields are written in the guarded
    // callback, which runs on the main run loop.
    catalogueQueue().async([&blocker, done = lifetime_.guard([this](std::vector<InstalledApp> apps) {
                                // Cleared a second time because icon() may have filled the map
                                // from the old list during the scan.
                                icons_.clear();
                                installedApps = std::move(apps);
                                isLoadingApps = false;
                            })]() mutable {
        auto apps = blocker.getInstalledApps();
        RunLoop::main().post([done, apps = std::move(apps)]() mutable { done(std::move(apps)); });
    });
}

const std::optional<AppIcon>& SoftBlocklistModel::icon(const InstalledApp& app) const {
    auto it = icons_.find(app.bundleID);
    // A missing icon is remembered too, so app.icon() is asked once per bundle ID until the map is
    // cleared. The returned reference points into icons_ and must not be kept across
    // loadInstalledApps().
    if (it == icons_.end()) it = icons_.emplace(app.bundleID, app.icon()).first;
    return it->second;
}

// Covers the queue only: installedApps changes later, when the main run loop runs the posted
// result.
void SoftBlocklistModel::waitForCatalogue() { catalogueQueue().drain(); }

}  // namespace morvane
