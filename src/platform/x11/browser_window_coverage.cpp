#include "platform/x11/browser_window_coverage.h"

#include "platform/x11/browser_window_places.h"

#include "platform/browser_scripting.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <algorithm>
#include <tuple>

namespace morvane {

namespace {

// The roles browsers give the windows that hold tabs; their dialogs, task managers, consoles, libraries,
// profile pickers and picture-in-picture windows carry others (or none), and the extension does not report
// those. Anybody can give a window another role afterwards, so the role counts as the browser gave it when
// it first showed the window, where that was seen; a window that was there before Morvane watched counts by
// the role it has.
bool isBrowserWindowRole(const std::string& role) { return role == "browser" || role == "pop-up"; }
bool isBrowserWindow(const ApplicationWindow& w) { return isBrowserWindowRole(w.bornRole.value_or(w.role)); }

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

BrowserWindowCoverage::Look BrowserWindowCoverage::look(const std::set<std::string>& bundleIDs) {
    auto askedAbout = [&](const std::string& id) { return bundleIDs.empty() || bundleIDs.count(id) > 0; };
    auto reported = BrowserScripting::shared().readWindows();
    auto forget = [&] {
        unreadSince_.clear();
        placesSeen_.clear();
        seenWithoutID_.clear();
        asked_.clear();
    };
    if (!reported) {
        forget();
        return {};
    }
    auto shown = WindowServer::shared().applicationWindows();
    if (!shown) {
        forget();
        Look out;
        // No window can be counted: a browser whose extension may not go into private windows may have
        // some open, unseen. Counted as one that has (how many is not known).
        if (WindowServer::shared().windowsUnseen())
            for (auto& r : *reported)
                if (r.privateAllowed == false && askedAbout(r.bundleID))
                    out.unread.push_back(Unread{r.bundleID, r.pid, 0, Why::privateWindows});
        return out;
    }

    // Each process's windows, and where they are.
    const double now = RunLoop::main().uptime();
    struct Shown {
        ServerWindowPlace place;
        WindowKey key;
        bool followed = false;  // it has an id, and so a place from look to look
        bool holdsTabs = false;
        std::optional<double> unreadSince;  // not accounted for at the last look, since then
    };
    std::map<std::int64_t, std::vector<Shown>> shownBy;
    std::map<std::uint32_t, std::vector<ScreenRect>> placesNow;
    std::set<WindowKey> seenWithoutID;
    std::map<std::int64_t, std::uint32_t> withoutID;  // how many windows without an id each process has
    for (auto& w : *shown) {
        Shown s;
        // A window goes by its id on the server; one without goes by its process and its place in the list.
        s.followed = w.id != 0;
        s.key = s.followed ? WindowKey{w.id, 0, 0} : WindowKey{0, w.ownerPid, ++withoutID[w.ownerPid]};
        if (!s.followed) seenWithoutID.insert(s.key);
        s.holdsTabs = isBrowserWindow(w);
        const bool isNew = s.followed ? !placesSeen_.count(w.id) : !seenWithoutID_.count(s.key);
        if (auto since = unreadSince_.find(s.key); since != unreadSince_.end()) s.unreadSince = since->second;
        else if (isNew) s.unreadSince = now;  // not read yet
        for (auto& p : {w.place, w.framePlace})
            if (p) s.place.places.push_back(*p);
        // One that moved or changed its size since the last look (or is new) is known by its size, the one
        // it has or the one it had, while the browser's word catches up; one without an id cannot be
        // followed from look to look, and is known by its size alone.
        s.place.moved = true;
        if (s.followed) {
            placesNow[w.id] = s.place.places;
            if (auto before = placesSeen_.find(w.id); before != placesSeen_.end()) {
                s.place.moved = before->second != s.place.places;
                if (s.place.moved) s.place.places.insert(s.place.places.end(), before->second.begin(), before->second.end());
            }
        }
        shownBy[w.ownerPid].push_back(std::move(s));
    }
    placesSeen_ = std::move(placesNow);
    seenWithoutID_ = std::move(seenWithoutID);

    Look out;
    out.holdsTabs.emplace();
    std::map<WindowKey, double> unreadSince;
    std::map<WindowKey, Asked> askedNow;
    std::vector<WindowKey> toAsk;  // unread windows no report was asked for since they were
    for (auto& app : Workspace::shared().runningApplications()) {
        if (!app.bundleIdentifier) continue;
        const std::string& id = *app.bundleIdentifier;
        // Its windows, and those a relay between it and the X server made for it (the server knows the relay).
        std::vector<Shown> windows;
        auto take = [&](std::int64_t pid) {
            if (auto own = shownBy.find(pid); own != shownBy.end()) windows.insert(windows.end(), own->second.begin(), own->second.end());
        };
        take(app.processIdentifier);
        for (auto relay : app.windowRelays)
            if (relay != app.processIdentifier) take(relay);
        if (windows.empty()) continue;
        if (askedAbout(id))
            (*out.holdsTabs)[app.processIdentifier] = std::ranges::any_of(windows, [](const Shown& s) { return s.holdsTabs; });
        std::erase_if(windows, [](const Shown& s) { return !s.holdsTabs; });
        if (windows.empty()) continue;

        auto own = std::ranges::find_if(*reported, [&](const BrowserScripting::ReadWindows& r) {
            return r.pid == app.processIdentifier && r.bundleID == id;
        });
        // A busy browser's last report may miss a window it just opened: its windows are judged once it
        // speaks again, each a moment after that.
        if (own != reported->end() && own->busy) {
            for (auto& s : windows)
                if (s.unreadSince) unreadSince[s.key] = now;
            continue;
        }
        const bool withoutExtension =
            own == reported->end() &&
            std::ranges::any_of(*reported, [&](const BrowserScripting::ReadWindows& r) { return r.bundleID == id; });
        // A browser none of whose processes report has no extension at all: that is told elsewhere.
        if (own == reported->end() && !withoutExtension) continue;

        // Which windows the report accounts for: those known by their place first (one moving may take any
        // report of its size), and among each, those it accounted for at the last look, then those unread
        // the longest.
        std::ranges::stable_sort(windows, [](const Shown& a, const Shown& b) {
            auto order = [](const Shown& s) {
                return std::tuple(s.place.moved, s.unreadSince.has_value(), s.unreadSince.value_or(0));
            };
            return order(a) < order(b);
        });
        std::vector<bool> accounted(windows.size(), false);
        if (!withoutExtension) {
            std::vector<ServerWindowPlace> places;
            for (auto& s : windows) places.push_back(s.place);
            // The windows are counted by what the server has: a window the browser still lists after the
            // server lost it accounts for none of them.
            std::vector<std::optional<ScreenRect>> reportedPlaces = own->places;
            reportedPlaces.resize(std::max(own->windows, reportedPlaces.size()));
            accounted = accountedFor(places, reportedPlaces);
        }
        // A window not accounted for a moment (one just opened, one the browser's word lags behind) may be
        // reported yet: it is unread once that has lasted `settleTime`, and once a report the browser made
        // after it asked so too (a busy browser's reports come seconds late). Accounted for by its size
        // alone while it moves, a window stays as it was: read, or unread since when it was.
        Unread u{id, app.processIdentifier, 0, Why::unreported};
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const Shown& w = windows[i];
            if (accounted[i]) {
                if (w.place.moved && w.followed && w.unreadSince) unreadSince[w.key] = *w.unreadSince;
                continue;
            }
            const double since = w.unreadSince.value_or(now);
            unreadSince[w.key] = since;
            bool answered = withoutExtension;
            if (!answered) {
                auto ask = asked_.find(w.key);
                if (ask == asked_.end()) {
                    toAsk.push_back(w.key);
                } else {
                    askedNow[w.key] = ask->second;
                    // An extension that never answered a request (an older one) is waited for a while only.
                    answered = own->answers >= ask->second.serial ||
                               (own->answers == 0 && now - ask->second.at >= answerWithin);
                }
            }
            if (answered && now - since >= settleTime) ++u.windows;
        }
        if (u.windows == 0 || !askedAbout(id)) continue;
        u.why = withoutExtension ? Why::profileWithoutExtension
                : own->privateAllowed == false ? Why::privateWindows
                                               : Why::unreported;
        out.unread.push_back(std::move(u));
    }
    // Every look keeps every window's clock, whichever browsers it asks about.
    unreadSince_ = std::move(unreadSince);
    if (!toAsk.empty()) {
        const Asked ask{BrowserScripting::shared().askForWindows(), now};
        for (auto& key : toAsk) askedNow[key] = ask;
    }
    asked_ = std::move(askedNow);
    return out;
}

bool BrowserWindowCoverage::profilesShareAProcess(std::string_view bundleID) { return !isFirefoxFamily(bundleID); }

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
