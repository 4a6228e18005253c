#include "enforcement/browser_lane_guard.h"

#include "enforcement/app_blocker.h"
#include "enforcement/site_block_engine.h"
#include "platform/browser_scripting.h"
#include "platform/x11/browser_window_coverage.h"
#include "platform/x11/process_control.h"
#include "platform/shared_instances.h"
#include "platform/workspace.h"

#include <algorithm>

#include <unistd.h>

namespace morvane {

namespace {

// When this process started, in the units of RunningApplication::processStartTime; 0 when unknown.
std::uint64_t ownStartTime() {
    static const std::uint64_t ticks = [] {
        auto facts = x11::readProcessFacts("/proc", ::getpid(), false);
        return facts ? facts->startTicks : 0;
    }();
    return ticks;
}

}  // namespace

BrowserLaneGuard& BrowserLaneGuard::shared() { return SharedInstances::get<BrowserLaneGuard>(); }

void BrowserLaneGuard::start(const std::set<std::string>& browserIDs, Holder holder) {
    if (browserIDs.empty()) return stop(holder);
    holders_[holder] = browserIDs;
    update();
}

void BrowserLaneGuard::stop(Holder holder) {
    holders_.erase(holder);
    update();
}

void BrowserLaneGuard::update() {
    std::set<std::string> ids;
    for (auto& [holder, browsers] : holders_) ids.insert(browsers.begin(), browsers.end());
    if (ids.empty()) {
        timer_.cancel();
        launches_.cancel();
        browserIDs_.clear();
        seen_.clear();
        quitUnread_.clear();
        startedBefore_.clear();
        return;
    }
    // A second holder, or another set, goes on with what the guard knows: a browser's grace and the
    // record of what it quit are the browser's, whichever rule holds.
    const bool running = isRunning();
    browserIDs_ = std::move(ids);
    if (running) {
        if (!timer_.isActive()) startLooking();  // a browser of a set it did not guard may run
        return;
    }
    firstCheck_ = true;
    seen_.clear();
    quitUnread_.clear();
    startedBefore_.clear();
    launches_ = Workspace::shared().didLaunchApplication().subscribe(lifetime_.guard([this](const RunningApplication& app) {
        if (timer_.isActive() || !app.bundleIdentifier || !browserIDs_.count(*app.bundleIdentifier)) return;
        // Out of the notice: the look may itself change who listens to it.
        RunLoop::main().post(lifetime_.guard([this] {
            if (isRunning() && !timer_.isActive()) startLooking();
        }));
    }));
    startLooking();
}

void BrowserLaneGuard::startLooking() {
    timer_ = RunLoop::main().repeating(checkInterval, checkInterval / 4, lifetime_.guard([this] { check(); }));
    check();
}

std::vector<std::string> BrowserLaneGuard::quitForBeingUnread() const {
    std::vector<std::string> out;
    for (auto& [browser, quit] : quitUnread_) out.push_back(quit.said);
    return out;
}

void BrowserLaneGuard::check() {
    BrowserScripting& scripting = BrowserScripting::shared();
    if (!scripting.readabilityKnown()) return;
    double now = RunLoop::main().uptime();
    bool first = std::exchange(firstCheck_, false);
    // A process with windows its extension does not read (a private window, a profile without it) opens
    // sites there unchecked, like a browser without the extension.
    const auto look = BrowserWindowCoverage::shared().look(browserIDs_);
    std::map<std::int32_t, BrowserWindowCoverage::Unread> partlyRead;
    for (auto& u : look.unread) partlyRead[u.pid] = u;
    // The processes whose own extension reports, where the reader tells them apart.
    const auto reported = scripting.readWindows();
    std::map<Identity, Seen> seen;
    std::set<Identity> listed;          // every process that runs, whether it shows a window or not
    std::set<std::string> startedHere;  // the browsers a process of which started at this look
    bool anyBrowser = false;
    for (auto& app : Workspace::shared().runningApplications()) {
        const Identity id{app.processIdentifier, app.processStartTime};
        listed.insert(id);
        if (!app.bundleIdentifier || !browserIDs_.count(*app.bundleIdentifier) || app.processIdentifier == ::getpid()) continue;
        auto known = seen_.find(id);
        if (app.activationPolicy != ActivationPolicy::regular) {
            // A browser whose windows all closed while it runs on (in the background) is the same browser
            // when it shows one again, which the desktop announces as no launch: its time goes on, and the
            // looks with it.
            if (known != seen_.end()) {
                seen[id] = known->second;
                anyBrowser = true;
            }
            continue;
        }
        anyBrowser = true;
        const std::string& browser = *app.bundleIdentifier;
        const std::int32_t pid = app.processIdentifier;
        const auto quit = quitUnread_.find(browser);
        // The time a browser started now has: the time of a first start, once per rule; the moment a profile
        // with the extension needs to connect on every later start, whether the one before was quit or its
        // user closed it. After the guard quit a process of it for a window its own connected extension did
        // not read, no time for such windows at all.
        auto startedNow = [&] {
            Seen started;
            started.browser = browser;
            started.since = now;
            started.grace = startedBefore_.count(browser) ? relaunchGrace : launchGrace;
            // A private window is told from a window of a second profile whose extension still connects only
            // where every profile has a process of its own (Firefox); where profiles share one (Chromium),
            // once a set-up profile's extension has had the time it needs.
            started.privateGrace =
                BrowserWindowCoverage::profilesShareAProcess(browser) ? std::min(started.grace, relaunchGrace) : 0;
            started.noGraceForUnreadWindows = quit != quitUnread_.end() && quit->second.unreadWindows;
            return started;
        };
        Seen s;
        if (known != seen_.end()) {
            s = known->second;
        } else if (!first) {
            s = startedNow();
        } else {
            // Running when the guard started: none, as it ran when the rule began. One that was running when
            // Morvane itself started has the time of a first start from then, for its extension to find this
            // Morvane and report every window; once its own extension reports, the windows it leaves unread
            // are judged at once, each on its own clock.
            s.browser = browser;
            s.since = now;
            if (app.processStartTime != 0 && ownStartTime() != 0 && app.processStartTime < ownStartTime()) {
                s.grace = std::max(0.0, launchGrace - now);
                s.noGraceForUnreadWindows = true;
            }
        }
        // A process that shows windows, none of which can hold tabs, shows no site. One that never showed one
        // (Firefox's profile manager, Chromium's profile picker) is no profile without the extension: its time
        // starts once it shows a window that can, as a browser's own start. One that did (a Firefox whose last
        // window closed while its Library stays open) started then: its time goes on, and a window it opens
        // again is judged as any other.
        bool showsTabs = true;
        if (look.holdsTabs)
            if (auto holds = look.holdsTabs->find(pid); holds != look.holdsTabs->end()) showsTabs = holds->second;
        if (!showsTabs) {
            if (!s.heldTabs) {
                const bool asked = s.asked;
                s = startedNow();
                s.asked = asked;
            }
            seen[id] = s;
            continue;
        }
        if (!s.heldTabs) {
            s.heldTabs = true;
            if (!first) startedHere.insert(browser);
        }
        const bool readable = scripting.canRead(browser);
        const bool ownLink = readable && (!reported || std::ranges::any_of(*reported, [&](const BrowserScripting::ReadWindows& r) {
                                              return r.pid == pid && r.bundleID == browser;
                                          }));
        const auto partly = partlyRead.find(pid);
        // Read whole, it stays. What the guard quit stays on the browser's record while the guard runs: a
        // process read, of this profile or another, says nothing of the profile that was quit.
        const bool unread = !readable || partly != partlyRead.end();
        const double elapsed = now - s.since;
        // Windows its own extension says it is kept out of: private windows, as far as Morvane can tell.
        const bool keptOut = partly != partlyRead.end() && partly->second.why == BrowserWindowCoverage::Why::privateWindows;
        if (unread && !s.asked &&
            (elapsed >= s.grace || (ownLink && (s.noGraceForUnreadWindows || (keptOut && elapsed >= s.privateGrace))))) {
            s.asked = true;
            std::string name = browser;
            for (auto& b : SiteBlockEngine::supportedBrowsers())
                if (b.bundleID == browser) name = b.name;
            std::string why;
            if (!readable) {
                why = scripting.whyUnreadable(browser);
                why = "its tabs cannot be read" + (why.empty() ? std::string(" (is the Morvane extension installed?)") : ", as " + why);
            } else {
                // "1 private window is not read, as ... To let it, ...": what the pages say of it, less its name.
                why = BrowserWindowCoverage::describe(partly->second, name).substr(name.size() + 2);
            }
            // Its own extension connected and some windows unread: a window kept from the extension.
            auto& record = quitUnread_[browser];
            if (ownLink) record.unreadWindows = true;
            record.said = name + " was asked to quit: " + why + (why.ends_with('.') ? "" : ".");
            startedBefore_.insert(browser);
            AppBlockerService::shared().quit(app, why);
        }
        seen[id] = s;
    }
    // A browser seen showing tabs that has gone, closed by its user, quit by the guard or ended otherwise:
    // every later start of it is a start again.
    for (auto& [id, s] : seen_)
        if (s.heldTabs && !listed.count(id)) startedBefore_.insert(s.browser);
    // Processes that started at the same look each had the time of a first start.
    startedBefore_.insert(startedHere.begin(), startedHere.end());
    seen_ = std::move(seen);
    // No browser it guards runs: nothing to judge until one starts, and its launch starts the looks again.
    if (!anyBrowser) timer_.cancel();
}

}  // namespace morvane
