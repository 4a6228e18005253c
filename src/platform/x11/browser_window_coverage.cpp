#include "platform/x11/browser_window_coverage.h"

#include "platform/x11/browser_window_places.h"

#include "platform/browser_scripting.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <algorithm>

namespace morvane {

namespace {

// The roles browsers give their own windows; their dialogs, tool windows, task managers and libraries
// carry others (or none), and the extension does not report those. Anybody can give a window another role
// afterwards, so the role counts as the browser gave it, where that was seen; a window whose birth nobody
// saw (it was there before Morvane) counts whatever it says, so that no role set meanwhile hides it.
bool isBrowserWindowRole(const std::string& role) { return role == "browser" || role == "pop-up"; }
bool isBrowserWindow(const ApplicationWindow& w) { return !w.bornRole || isBrowserWindowRole(*w.bornRole); }

bool isFirefoxFamily(std::string_view bundleID) {
    return bundleID.find("firefox") != std::string_view::npos || bundleID.find("mozilla") != std::string_view::npos;
}

// "1 private window is", "2 windows are".
std::string windowsAre(std::size_t count, std::string_view kind) {
    std::string text = std::to_string(count) + " ";
    if (!kind.empty()) text += std::string(kind) + " ";
    return text + (count == 1 ? "window is" : "windows are");
}

}  // namespace

BrowserWindowCoverage& BrowserWindowCoverage::shared() { return SharedInstances::get<BrowserWindowCoverage>(); }

std::vector<BrowserWindowCoverage::Unread> BrowserWindowCoverage::unread(const std::set<std::string>& bundleIDs) {
    auto reported = BrowserScripting::shared().readWindows();
    if (!reported) {
        since_.clear();
        return {};
    }
    auto shown = WindowServer::shared().applicationWindows();
    if (!shown && WindowServer::shared().windowsUnseen()) {
        // No window can be counted: a browser whose extension may not go into private windows may have
        // some open, unseen. Counted as one that has (how many is not known).
        std::vector<Unread> out;
        for (auto& r : *reported)
            if (r.privateAllowed == false && (bundleIDs.empty() || bundleIDs.count(r.bundleID)))
                out.push_back(Unread{r.bundleID, r.pid, 0, Why::privateWindows});
        since_.clear();
        return out;
    }
    if (!shown) {
        since_.clear();
        return {};
    }
    // Each process's windows, where they are, and whether they moved since the last look.
    std::map<std::int64_t, std::vector<ServerWindowPlace>> shownBy;
    std::map<std::uint32_t, std::vector<ScreenRect>> placesNow;
    for (auto& w : *shown) {
        if (!isBrowserWindow(w)) continue;
        ServerWindowPlace place;
        for (auto& p : {w.place, w.framePlace})
            if (p) place.places.push_back(*p);
        auto before = placesSeen_.find(w.id);
        place.moved = w.id == 0 || before == placesSeen_.end() || before->second != place.places;
        if (w.id != 0) placesNow[w.id] = place.places;
        shownBy[w.ownerPid].push_back(std::move(place));
    }
    placesSeen_ = std::move(placesNow);

    const double now = RunLoop::main().uptime();
    std::vector<Unread> out;
    std::map<std::int32_t, double> since;
    for (auto& app : Workspace::shared().runningApplications()) {
        if (!app.bundleIdentifier) continue;
        const std::string& id = *app.bundleIdentifier;
        // Its windows, and those a relay between it and the X server made for it (the server knows the relay).
        auto windows = shownBy.find(app.processIdentifier);
        for (auto relay : app.windowRelays)
            if (auto relayed = shownBy.find(relay); relayed != shownBy.end() && relay != app.processIdentifier) {
                auto& own = shownBy[app.processIdentifier];
                own.insert(own.end(), relayed->second.begin(), relayed->second.end());
                windows = shownBy.find(app.processIdentifier);
            }
        if (windows == shownBy.end()) continue;
        auto own = std::ranges::find_if(*reported, [&](const BrowserScripting::ReadWindows& r) {
            return r.pid == app.processIdentifier && r.bundleID == id;
        });
        Unread u{id, app.processIdentifier, 0, Why::unreported};
        if (own == reported->end()) {
            // A browser none of whose processes report has no extension at all: that is told elsewhere.
            if (std::ranges::none_of(*reported, [&](const BrowserScripting::ReadWindows& r) { return r.bundleID == id; }))
                continue;
            u.windows = windows->second.size();
            u.why = Why::profileWithoutExtension;
        } else {
            // A busy browser's last report may miss a window it just opened: judged once it speaks again.
            // The windows are counted by what the server has: a window the browser still lists after the
            // server lost it accounts for none of them.
            if (own->busy) continue;
            std::vector<std::optional<ScreenRect>> reportedPlaces = own->places;
            reportedPlaces.resize(std::max(own->windows, reportedPlaces.size()));
            const std::size_t accounted = accountedWindows(windows->second, reportedPlaces);
            if (windows->second.size() <= accounted) continue;
            u.windows = windows->second.size() - accounted;
            u.why = own->privateAllowed == false ? Why::privateWindows : Why::unreported;
        }
        auto seen = since_.find(u.pid);
        double first = seen != since_.end() ? seen->second : now;
        since[u.pid] = first;
        // Every caller's look keeps every process's clock, whichever browsers it asks about.
        if (now - first >= settleTime && (bundleIDs.empty() || bundleIDs.count(id))) out.push_back(std::move(u));
    }
    since_ = std::move(since);
    return out;
}

std::string BrowserWindowCoverage::privateWindowsHelp(std::string_view bundleID) {
    if (isFirefoxFamily(bundleID))
        return "in about:addons, open Morvane and set \"Run in Private Windows\" to Allow";
    return "on the browser's extensions page, open the Details of Morvane and switch on \"Allow in Incognito\" "
           "(\"Allow in Private\" in some browsers)";
}

std::string BrowserWindowCoverage::describe(const Unread& unread, std::string_view browserName) {
    std::string name(browserName);
    switch (unread.why) {
    case Why::privateWindows:
        if (unread.windows == 0)
            return name + ": private windows may be open unseen, as the Morvane extension may not run in them and "
                          "this screen's windows cannot be counted. To let it, " + privateWindowsHelp(unread.bundleID) + ".";
        return name + ": " + windowsAre(unread.windows, "private") +
               " not read, as the Morvane extension may not run in private windows. To let it, " +
               privateWindowsHelp(unread.bundleID) + ".";
    case Why::profileWithoutExtension:
        return name + ": " + windowsAre(unread.windows, "") + " not read, as " + (unread.windows == 1 ? "it belongs" : "they belong") +
               " to a profile without the Morvane extension. Add the extension to that profile too.";
    case Why::unreported:
        return name + ": " + windowsAre(unread.windows, "") +
               " not read by the Morvane extension (a private window, or a profile without the extension).";
    }
    return name;
}

}  // namespace morvane
