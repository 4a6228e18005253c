#include "enforcement/browser_lane_guard.h"

#include "enforcement/app_blocker.h"
#include "platform/browser_scripting.h"
#include "platform/x11/browser_window_coverage.h"
#include "platform/shared_instances.h"
#include "platform/workspace.h"

#include <unistd.h>

namespace morvane {

BrowserLaneGuard& BrowserLaneGuard::shared() { return SharedInstances::get<BrowserLaneGuard>(); }

void BrowserLaneGuard::start(const std::set<std::string>& browserIDs) {
    if (isRunning() && browserIDs == browserIDs_) return;
    browserIDs_ = browserIDs;
    firstCheck_ = true;
    seen_.clear();
    quitUnread_.clear();
    timer_ = RunLoop::main().repeating(checkInterval, checkInterval / 4, lifetime_.guard([this] { check(); }));
    check();
}

void BrowserLaneGuard::stop() {
    timer_.cancel();
    browserIDs_.clear();
    seen_.clear();
    quitUnread_.clear();
}

void BrowserLaneGuard::check() {
    BrowserScripting& scripting = BrowserScripting::shared();
    if (!scripting.readabilityKnown()) return;
    double now = RunLoop::main().uptime();
    bool first = std::exchange(firstCheck_, false);
    // A process with windows its extension does not read (a private window, a profile without it) opens
    // sites there unchecked, like a browser without the extension.
    std::set<std::int32_t> partlyRead;
    for (auto& u : BrowserWindowCoverage::shared().unread(browserIDs_)) partlyRead.insert(u.pid);
    std::map<Identity, Seen> seen;
    for (auto& app : Workspace::shared().runningApplications()) {
        if (!app.bundleIdentifier || !browserIDs_.count(*app.bundleIdentifier)) continue;
        if (app.activationPolicy != ActivationPolicy::regular || app.processIdentifier == ::getpid()) continue;
        const std::string& browser = *app.bundleIdentifier;
        Identity id{app.processIdentifier, app.processStartTime};
        auto known = seen_.find(id);
        const auto quit = quitUnread_.find(browser);
        // Running when the guard started: none. Started again after the guard quit the browser for being
        // unread: the moment a profile with the extension needs. Otherwise the time of a first start.
        double grace = first ? 0.0
                       : quit != quitUnread_.end() && quit->second == QuitFor::unreadable ? relaunchGrace
                                                                                           : launchGrace;
        Seen s = known != seen_.end() ? known->second : Seen{now, grace, false, quit != quitUnread_.end()};
        bool readable = scripting.canRead(browser);
        if (readable && !partlyRead.count(app.processIdentifier)) {
            quitUnread_.erase(browser);
        } else if (!s.asked && (now - s.since >= s.grace || (readable && s.noGraceForUnreadWindows))) {
            s.asked = true;
            quitUnread_[browser] = readable ? QuitFor::unreadWindows : QuitFor::unreadable;
            std::string why;
            if (readable) {
                why = "some of its windows cannot be read (a private window, or a profile without the Morvane extension)";
            } else {
                why = scripting.whyUnreadable(browser);
                why = "its tabs cannot be read" + (why.empty() ? std::string(" (is the Morvane extension installed?)") : ", as " + why);
            }
            AppBlockerService::shared().quit(app, why);
        }
        seen[id] = s;
    }
    seen_ = std::move(seen);
}

}  // namespace morvane
