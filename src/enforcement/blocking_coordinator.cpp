#include "enforcement/blocking_coordinator.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/text.h"
#include "platform/calendar.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "enforcement/app_blocker.h"
#include "enforcement/browser_lane_guard.h"
#include "enforcement/site_block_engine.h"
#include "session/timer_service.h"
#include "enforcement/website_blocker_service.h"
#include "sync/sync_bridge.h"
#include "syncdoc/focus_service.h"
#include "syncdoc/focus_standing.h"
#include "syncdoc/sync_document.h"

#include <algorithm>
#include <set>

namespace morvane {

BlockingCoordinator& BlockingCoordinator::shared() { return SharedInstances::get<BlockingCoordinator>(); }

BlockingCoordinator::BlockingCoordinator()
    : followingScheduledBlocks_(TimerService::events().scheduledBlockChanged.subscribe([this] { sync(); })) {}

bool BlockingCoordinator::followsRemoteSession() const { return SyncBridge::shared().followsRemoteSession(); }

const SyncDocument& BlockingCoordinator::sharedDocument() const { return SyncBridge::shared().document(); }

std::vector<std::string> BlockingCoordinator::laneBrowserBundleIDs() {
    std::set<std::string> readable;
    for (auto& browser : SiteBlockEngine::supportedBrowsers()) readable.insert(browser.bundleID);
    std::vector<std::string> ids;
    for (auto& id : AppBlockerService::browserBundleIDs())
        if (readable.count(id)) ids.push_back(id);
    return ids;
}

AwayHold BlockingCoordinator::awayHold(const TimerService& timer, bool heldThroughBlock, Date now) {
    const auto left = [&](std::int64_t seconds) { return now + static_cast<double>(seconds); };
    Date end = left(timer.timeRemaining.get());
    if (timer.isScheduledSessionActive.get()) {
        if (heldThroughBlock && timer.scheduledEndDate()) end = *timer.scheduledEndDate();
    } else if (timer.isStopwatchMode.get() && timer.isChronoActive()) {
        // The countdown to its end; the stopwatch until it is stopped, which only Morvane can do.
        end = timer.isChronoCountdownMode.get() && timer.countdownRunning.get() ? left(timer.countdownRemaining.get())
                                                                                 : Date::distantFuture();
    } else if (const auto& held = timer.heldSession(); held && held->endsAt) {
        end = *held->endsAt;  // the hardcore session's phase, to the second its record keeps
    }
    const bool promise = timer.isSessionInProgress() && timer.effectiveIsHardcore();
    return promise ? AwayHold::held(end) : AwayHold::takenUp(end);
}

void BlockingCoordinator::sync() {
    TimerService& timer = TimerService::shared();
    AppBlockerService& apps = AppBlockerService::shared();
    WebsiteBlockerService& web = WebsiteBlockerService::shared();
    BrowserMonitorService& monitor = BrowserMonitorService::shared();

    // A running block protects as it says, joined with the hardcore session it runs over; what that session
    // keeps out holds in the block's breaks too.
    const auto block = timer.scheduledProtection();
    const bool isFocus = timer.currentSessionType.get() == SessionType::focus || (block && block->held);
    const bool active = timer.isSessionActive.get() && (isFocus || (timer.isStopwatchMode.get() && timer.isChronoActive()));
    // A hardcore session held here is this machine's own, whatever the shared document says of its device.
    const bool following = !timer.heldSession() && followsRemoteSession();
    const bool vesk = block ? block->vesk : timer.effectiveVeskModeEnabled();
    const auto& lane = block ? block->lane : FocusPresetStore::shared().activeContext.get();

    // Vesk mode with a chosen lane, on this machine's own session.
    if (vesk && !following && isFocus && lane) {
        if (!active) {
            BrowserLaneGuard::shared().stop();
            apps.stopBlocking();
            web.disableBlocking();
            monitor.stop();
            return;
        }
        std::set<std::string> allowed(lane->allowedBundleIDs.begin(), lane->allowedBundleIDs.end());
        std::set<std::string> browsers;
        if (!lane->allowedDomains.empty())
            for (auto& id : laneBrowserBundleIDs()) browsers.insert(id);
        allowed.insert(browsers.begin(), browsers.end());
        apps.startAllowlist(std::vector<std::string>(allowed.begin(), allowed.end()));
        // The lane's browsers stay only while their tabs can be read.
        if (browsers.empty()) BrowserLaneGuard::shared().stop();
        else BrowserLaneGuard::shared().start(browsers);
        web.serveBlockPageOnly();
        monitor.startAllowlist(lane->allowedDomains, awayHold(timer, block && block->held, RunLoop::main().now()));
        return;
    }

    // Soft Block: every other case, including Vesk mode without a lane, breaks and followed sessions.
    BrowserLaneGuard::shared().stop();
    const bool scheduled = block.has_value();
    const std::vector<BlockedApp>& localApps = scheduled ? block->blockedApps : BlocklistStore::shared().blockedApps.get();

    const SyncDocument& document = sharedDocument();
    FocusStanding standing = FocusStanding::current(document, RunLoop::main().now(), Calendar::current());
    std::optional<Uuid> listID;
    if (standing.session && !scheduled) listID = standing.blocklistID;
    SharedBlocklist list = document.rules.blocklist(listID);

    std::vector<BlockedApp> serviceApps;
    std::vector<std::string> serviceDomains;
    for (auto& service : FocusService::named(list.services)) {
        for (auto& bundleID : service.macApps)
            serviceApps.push_back(BlockedApp{.name = service.name, .bundleID = bundleID, .isBlocked = true});
        serviceDomains.insert(serviceDomains.end(), service.domains.begin(), service.domains.end());
    }

    const bool soft = active && (!vesk || following);
    // A hardcore session held here keeps closed whatever its lists held while it ran, however they read now.
    const auto& held = timer.heldSession();
    const bool heldLists = held && !scheduled && !held->veskMode;

    if (soft) {
        std::vector<BlockedApp> blocked;
        if (!list.isMain()) {
            for (auto& a : list.macApps) blocked.push_back(BlockedApp{.name = a.name, .bundleID = a.bundleID, .isBlocked = true});
        } else {
            blocked = localApps;
        }
        blocked.insert(blocked.end(), serviceApps.begin(), serviceApps.end());
        if (heldLists)
            for (const auto& app : held->softBlockedApps)
                if (std::ranges::none_of(blocked, [&](const BlockedApp& a) { return a.isBlocked && a.bundleID == app.bundleID; }))
                    blocked.push_back(app);
        apps.startBlocking(blocked);
    } else {
        apps.stopBlocking();
    }

    std::vector<std::string> domains;
    if (!list.isMain()) {
        domains = list.sites;
    } else {
        const auto& sites = scheduled ? block->blockedSites : BlocklistStore::shared().blockedSites.get();
        for (auto& site : sites)
            if (scheduled || site.isBlocked) domains.push_back(site.domain);
    }
    domains.insert(domains.end(), serviceDomains.begin(), serviceDomains.end());
    if (heldLists)
        for (const auto& site : held->softBlockedSites)
            if (std::ranges::find(domains, site) == domains.end()) domains.push_back(site);
    // A rule whose domain cleans to nothing names no site; the enforcers never see it.
    std::erase_if(domains, [](const std::string& domain) { return cleanSiteDomain(domain).empty(); });

    if (soft) {
        std::string sessionType = lowercased(std::string(label(isFocus ? SessionType::focus : timer.currentSessionType.get())));
        web.startBlocking(domains, sessionType);
        monitor.start(domains, awayHold(timer, block && block->held, RunLoop::main().now()));
    } else {
        web.disableBlocking();
        monitor.stop();
    }
}

void BlockingCoordinator::stopAll() {
    BrowserLaneGuard::shared().stop();
    AppBlockerService::shared().stopBlocking();
    WebsiteBlockerService::shared().disableBlocking();
    BrowserMonitorService::shared().stop();
}

}  // namespace morvane
