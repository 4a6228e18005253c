/*
 * Keeps a record of the last blocking order in status_ and starts the block page server; no tab or
 * site is blocked here. Disabling clears the record and leaves the server alone.
 */
#include "enforcement/website_blocker_service.h"

#include "model/blocked_site.h"
#include "platform/atomic_file.h"
#include "platform/shared_instances.h"
#include "enforcement/block_page_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

namespace morvane {

namespace fs = std::filesystem;

WebsiteBlockerService& WebsiteBlockerService::shared() { return SharedInstances::get<WebsiteBlockerService>(); }

WebsiteBlockerService::WebsiteBlockerService() : WebsiteBlockerService(Settings{}) {}

WebsiteBlockerService::WebsiteBlockerService(Settings settings) : settings_(std::move(settings)) {}

void WebsiteBlockerService::refreshStatus() { status_.availability = NativeBlockerAvailability::ready(); }

void WebsiteBlockerService::serveBlockPageOnly() { BlockPageServer::shared().start(); }

void WebsiteBlockerService::startBlocking(const std::vector<std::string>& domains, const std::string& sessionType) {
    // The one cleaning rule every list of the application shares.
    std::set<std::string> clean;
    // Cleaning comes before the insert, so two spellings that clean to the same domain become one
    // entry. The set's order is also what sorts the recorded list.
    for (auto& d : domains)
        if (auto c = cleanSiteDomain(d); !c.empty()) clean.insert(std::move(c));
    // Returns before anything is written, so the previous order and its session type stay in
    // force.
    if (clean.empty()) return;
    status_.blockedDomains.assign(clean.begin(), clean.end());
    status_.sessionType = sessionType;
    status_.availability = NativeBlockerAvailability::ready();
    BlockPageServer::shared().start();
}

void WebsiteBlockerService::disableBlocking(const std::function<void()>& completion) {
    status_.blockedDomains.clear();
    status_.sessionType = "idle";
    // The record is already idle before this write and before the completion runs, so a callback
    // that reads status() sees the new state.
    if (isHelperInstalled()) writeFileAtomically(settings_.triggerFile, "idle", 0600);  // a failed write is ignored
    if (completion) completion();
}

bool WebsiteBlockerService::isHelperInstalled() const {
    std::error_code ec;
    // The error_code overload does not throw; a check that fails reads as not installed.
    return fs::exists(settings_.helperPlist, ec);
}

bool WebsiteBlockerService::isHelperCurrent() const {
    // The read is given a limit of 1 MiB (1 << 20 bytes).
    auto read = readWholeFile(settings_.helperPy, std::size_t(1) << 20);
    return read.ok() && read.text.find(helperVersionMarker) != std::string::npos;
}

void WebsiteBlockerService::installHelper(const std::function<void(bool)>& completion) {
    if (completion) completion(false);
}

void WebsiteBlockerService::uninstallHelper(const std::function<void()>& completion) {
    if (completion) completion();
}

}  // namespace morvane
