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
    bool anyBrowser = false;
    for (auto& app : Workspace::shared().runningApplications()) {
        if (!app.bundleIdentifier || !browserIDs_.count(*app.bundleIdentifier)) continue;
        if (app.activationPolicy != ActivationPolicy::regular || app.processIdentifier == ::getpid()) continue;
        anyBrowser = true;
        const std::string& browser = *app.bundleIdentifier;
        const std::int32_t pid = app.processIdentifier;
        Identity id{pid, app.processStartTime};
        auto known = seen_.find(id);
        const auto quit = quitUnread_.find(browser);
        const bool quitBefore = quit != quitUnread_.end();
        // The time a browser started now has: after the guard quit a process of the browser for being
        // unread, the moment a profile with the extension needs (for a private window, the time its
        // extension needs to connect, and none for the window); otherwise the time of a first start.
        auto startedNow = [&] {
            Seen started;
            started.since = now;
            started.grace = quitBefore && quit->second.unreadable ? relaunchGrace : launchGrace;
            started.noGraceForUnreadWindows = quitBefore && quit->second.unreadWindows;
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
            s.since = now;
            if (app.processStartTime != 0 && ownStartTime() != 0 && app.processStartTime < ownStartTime()) {
                s.grace = std::max(0.0, launchGrace - now);
                s.noGraceForUnreadWindows = true;
            }
        }
        // A process that shows windows, none of which can hold tabs (Firefox's profile manager, Chromium's
        // profile picker), shows no site: it is no profile without the extension. Its time starts once it
        // shows a window that can, as a browser's own start.
        if (look.holdsTabs) {
            auto holds = look.holdsTabs->find(pid);
            if (holds != look.holdsTabs->end() && !holds->second) {
                const bool asked = s.asked;
                s = startedNow();
                s.asked = asked;
                seen[id] = s;
                continue;
            }
        }
        const bool readable = scripting.canRead(browser);
        const bool ownLink = readable && (!reported || std::ranges::any_of(*reported, [&](const BrowserScripting::ReadWindows& r) {
                                              return r.pid == pid && r.bundleID == browser;
                                          }));
        const auto partly = partlyRead.find(pid);
        // Read whole, it stays. What the guard quit stays on the browser's record while the guard runs: a
        // process read, of this profile or another, says nothing of the profile that was quit.
        const bool unread = !readable || partly != partlyRead.end();
        if (unread && !s.asked && (now - s.since >= s.grace || (ownLink && s.noGraceForUnreadWindows))) {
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
            (ownLink ? record.unreadWindows : record.unreadable) = true;
            record.said = name + " was asked to quit: " + why + (why.ends_with('.') ? "" : ".");
            AppBlockerService::shared().quit(app, why);
        }
        seen[id] = s;
    }
    seen_ = std::move(seen);
    // No browser it guards runs: nothing to judge until one starts, and its launch starts the looks again.
    if (!anyBrowser) timer_.cancel();
}

}  // namespace morvane
