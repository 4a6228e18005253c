#include "enforcement/site_block_engine.h"

#include "platform/browser_scripting.h"
#include "platform/shared_instances.h"
#include "platform/workspace.h"
#include "protection/adult/local_adult_content_monitor.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "enforcement/block_page_server.h"
#include "enforcement/blocking_coordinator.h"
#include "enforcement/browser_lane_guard.h"
#include "enforcement/browser_title_watcher.h"
#include "rules/creator/creator_gate_service.h"

#include <algorithm>

namespace morvane {

const std::vector<SiteBlockEngine::Browser>& SiteBlockEngine::supportedBrowsers() {
    static const std::vector<Browser> browsers = [] {
        std::vector<Browser> list = {
            {"Brave Browser", "com.brave.Browser", false, true},
            {"Arc", "company.thebrowser.Browser", false, false},
            {"Google Chrome", "com.google.Chrome", false, true},
            {"Microsoft Edge", "com.microsoft.edgemac", false, true},
            {"Safari", "com.apple.Safari", true, true},
        };
        // The browsers the extension reads on Linux, by the desktop-file ids of their packages, Flatpak and
        // Snap builds. The extension lists every window with its place, in the browser's own units, which
        // need not match the window server's frames: a tab is paired with its window where the places
        // match beyond doubt, and judged as shown wherever they do not.
        const std::pair<const char*, std::vector<const char*>> onLinux[] = {
            {"Chromium",
             {"chromium.desktop", "chromium-browser.desktop", "org.chromium.Chromium.desktop",
              "chromium_chromium.desktop"}},
            {"Google Chrome",
             {"google-chrome.desktop", "google-chrome-beta.desktop", "google-chrome-unstable.desktop",
              "google-chrome-canary.desktop", "com.google.Chrome.desktop"}},
            {"Brave", {"brave-browser.desktop", "com.brave.Browser.desktop", "brave_brave.desktop"}},
            {"Microsoft Edge",
             {"microsoft-edge.desktop", "microsoft-edge-beta.desktop", "microsoft-edge-dev.desktop",
              "com.microsoft.Edge.desktop"}},
            {"Vivaldi", {"vivaldi-stable.desktop", "com.vivaldi.Vivaldi.desktop", "vivaldi_vivaldi-stable.desktop"}},
            {"Opera",
             {"opera.desktop", "com.opera.Opera.desktop", "opera_opera.desktop", "opera-beta_opera-beta.desktop",
              "opera-developer_opera-developer.desktop"}},
            {"Firefox",
             {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop", "firefox_firefox.desktop"}},
        };
        for (auto& [name, ids] : onLinux)
            for (auto* id : ids) list.push_back({name, id, false, true, true});
        return list;
    }();
    return browsers;
}

SiteBlockEngine& SiteBlockEngine::shared() { return SharedInstances::get<SiteBlockEngine>(); }

SiteBlockEngine::SiteBlockEngine() : browsers_(supportedBrowsers()), lastLook_(RunLoop::main().now()) {
    BrowserTitleWatcher::shared().onChange = lifetime_.guard([this](const std::string& id) { watcherReported(id); });
    // The services the engine feeds tell it through these whether they need it to poll.
    TimeBudgetService::shared().setEngineHook(lifetime_.guard([this](bool active) { setBudgetActive(active); }));
    ScrollGuardService::shared().setEngineHook(lifetime_.guard([this](bool active) { setScrollGuardActive(active); }),
                                               lifetime_.guard([this] { lookAtOnce(); }));
    // The creator gate sends its sites to its wall itself; while it is closed on some, the browsers must be
    // read all the same.
    CreatorGateService::shared().setClosingHook(lifetime_.guard([this](bool closing) {
        if (closing == creatorGateCloses_) return;
        creatorGateCloses_ = closing;
        guardBrowsers();
    }));
    // The adult-content monitor moves each finished set in here (it keeps none of its own) and takes the one
    // it replaces back, to free it away from the main thread.
    LocalAdultContentMonitorService::shared().onHeldChange = lifetime_.guard([this] { keepAdultOutOfFrames(); });
    LocalAdultContentMonitorService::shared().setEngineHook([this, alive = lifetime_.token()](std::optional<DomainSet> domains) {
        std::optional<DomainSet> previous;
        if (alive.expired()) return previous;
        previous = std::move(pornDomains_);
        setPornDomains(std::move(domains));
        return previous;
    });
}

SiteBlockEngine::~SiteBlockEngine() {
    // The services and the watcher may outlive the engine; their hooks are guarded, but leave them clean.
    if (SharedInstances::exists<BrowserTitleWatcher>()) BrowserTitleWatcher::shared().onChange = nullptr;
    if (SharedInstances::exists<LocalAdultContentMonitorService>()) {
        LocalAdultContentMonitorService::shared().setEngineHook(nullptr);
        LocalAdultContentMonitorService::shared().onHeldChange = nullptr;
    }
    if (SharedInstances::exists<CreatorGateService>()) CreatorGateService::shared().setClosingHook(nullptr);
    if (SharedInstances::exists<BrowserLaneGuard>()) BrowserLaneGuard::shared().stop(BrowserLaneGuard::Holder::siteRules);
}

void SiteBlockEngine::setFocus(FocusRule rule) {
    focus_ = std::move(rule);
    std::vector<std::string> domains(focus_.domains.begin(), focus_.domains.end());
    std::sort(domains.begin(), domains.end());
    if (focus_.kind == FocusRule::Kind::blocklist) {
        keepOutOfFrames("focus", FrameBlocks{.blocked = std::move(domains), .hold = focus_.hold});
    } else if (focus_.kind == FocusRule::Kind::allowlist) {
        domains.emplace_back(homeDomain);  // never judged, so never kept out
        keepOutOfFrames("focus", FrameBlocks{.allowedOnly = std::move(domains), .hold = focus_.hold});
    } else {
        keepOutOfFrames("focus", FrameBlocks{});
    }
    timerRule();
}

void SiteBlockEngine::setPornDomains(std::optional<DomainSet> domains) {
    pornDomains_ = std::move(domains);
    keepAdultOutOfFrames();
    timerRule();
}

void SiteBlockEngine::keepAdultOutOfFrames() {
    FrameBlocks part;
    if (!pornDomains_) return keepOutOfFrames("adult", std::move(part));
    {
        part.blocked.reserve(pornDomains_->count());
        pornDomains_->forEach([&](std::string_view d) { part.blocked.emplace_back(d); });
        std::sort(part.blocked.begin(), part.blocked.end());
    }
    // A commitment is a promise that refuses Quit; the temporary protection is taken up again at a relaunch.
    // Neither has an end of its own.
    const bool held = LocalAdultContentMonitorService::shared().heldByCommitment();
    part.hold = held ? AwayHold::held(Date::distantFuture()) : AwayHold::takenUp(Date::distantFuture());
    keepOutOfFrames("adult", std::move(part));
}

void SiteBlockEngine::keepOutOfFrames(const char* source, const std::map<std::string, Date>& until) {
    FrameBlocks part;
    for (auto& [host, end] : until) {
        part.blocked.push_back(host);
        part.heldApart[host] = AwayHold::takenUp(end);
    }
    keepOutOfFrames(source, std::move(part));
}

void SiteBlockEngine::keepOutOfFrames(const char* source, FrameBlocks part) {
    auto& last = frameParts_[source];
    auto near = [](const FrameBlocks& a, const FrameBlocks& b) {
        if (a.blocked != b.blocked || a.allowedOnly != b.allowedOnly || !a.hold.near(b.hold) ||
            a.heldApart.size() != b.heldApart.size())
            return false;
        return std::ranges::all_of(a.heldApart, [&](const auto& entry) {
            auto other = b.heldApart.find(entry.first);
            return other != b.heldApart.end() && entry.second.near(other->second);
        });
    };
    if (near(last, part)) return;
    last = part;
    BrowserScripting::shared().setFrameBlocks(source, std::move(part));
    guardBrowsers();
}

bool SiteBlockEngine::closesSites() const {
    if (creatorGateCloses_) return true;
    return std::ranges::any_of(frameParts_, [](const auto& part) { return !part.second.empty(); });
}

void SiteBlockEngine::guardBrowsers() {
    auto& guard = BrowserLaneGuard::shared();
    const bool closes = closesSites();
    if (closes == guard.isHeldBy(BrowserLaneGuard::Holder::siteRules)) return;
    if (!closes) return guard.stop(BrowserLaneGuard::Holder::siteRules);
    auto ids = BlockingCoordinator::laneBrowserBundleIDs();
    guard.start(std::set<std::string>(ids.begin(), ids.end()), BrowserLaneGuard::Holder::siteRules);
}

void SiteBlockEngine::setBudgetActive(bool active) {
    budgetActive_ = active;
    timerRule();
}

void SiteBlockEngine::setScrollGuardActive(bool active) {
    scrollGuardActive_ = active;
    timerRule();
}

void SiteBlockEngine::timerRule() {
    if (focus_.kind == FocusRule::Kind::off && !pornDomains_ && !budgetActive_ && !scrollGuardActive_) {
        polling_ = false;
        timer_.cancel();
        launches_.cancel();
        readings_.clear();
        BrowserTitleWatcher::shared().stop();
        keepOutOfFrames("budget", FrameBlocks{});
        keepOutOfFrames("scroll", FrameBlocks{});
        return;
    }
    if (polling_) return;
    polling_ = true;
    std::set<std::string> ids;
    for (auto& b : browsers_) ids.insert(b.bundleID);
    BrowserTitleWatcher::shared().start(ids);
    BlockPageServer::shared().start();
    launches_ = Workspace::shared().didLaunchApplication().subscribe(
        lifetime_.guard([this](const RunningApplication& app) { browserLaunched(app); }));
    startLooking();
}

void SiteBlockEngine::startLooking() {
    lastLook_ = RunLoop::main().now();
    timer_ = RunLoop::main().repeating(interval, timerTolerance, lifetime_.guard([this] { look(); }));
    look();
}

void SiteBlockEngine::browserLaunched(const RunningApplication& app) {
    if (!polling_ || timer_.isActive() || !app.bundleIdentifier) return;
    for (auto& b : browsers_)
        if (b.bundleID == *app.bundleIdentifier) {
            // Out of the notice: the look may itself change who listens to it.
            RunLoop::main().post(lifetime_.guard([this] {
                if (polling_ && !timer_.isActive()) startLooking();
            }));
            return;
        }
}

void SiteBlockEngine::lookAtOnce() {
    if (!polling_) return;
    if (!timer_.isActive()) startLooking();
    else if (lookInFlight_) lookAgain_ = true;
    else look();
}

void SiteBlockEngine::watcherReported(const std::string& bundleID) {
    if (!polling_) return;
    changed_.insert(bundleID);
    if (!timer_.isActive()) startLooking();
    else if (lookInFlight_) lookAgain_ = true;
    else look();
}

std::optional<std::string> SiteBlockEngine::windowsUnseenNote() {
    auto why = WindowServer::shared().windowsUnseen();
    if (!why) return std::nullopt;
    return "Morvane cannot see this screen's windows, as " + *why +
           ": every browser tab counts as shown, but a window the browser extension does not report (a private "
           "window, a profile without it) and a program no desktop entry names go unseen.";
}

bool SiteBlockEngine::listsEveryWindow(const std::string& bundleID) const {
    return std::ranges::any_of(browsers_,
                               [&](const Browser& b) { return b.bundleID == bundleID && b.listsEveryWindow; });
}

void SiteBlockEngine::look() {
    if (lookInFlight_) return;
    RunLoop& loop = RunLoop::main();
    Date now = loop.now();
    // A clock set back must not take seconds off a budget.
    double elapsed = std::clamp(now - lastLook_, 0.0, elapsedCap);
    lastLook_ = now;

    // One listing of the running applications serves the whole look.
    Workspace& workspace = Workspace::shared();
    const std::vector<RunningApplication> running = workspace.runningApplications();
    std::map<std::int32_t, std::string> owners;
    for (auto& app : running) {
        if (!app.bundleIdentifier) continue;
        for (auto& b : browsers_)
            if (b.bundleID == *app.bundleIdentifier) owners[app.processIdentifier] = b.bundleID;
    }
    // A browser shown through a relay (socat between it and the X server) has its windows made, as the server
    // knows them, by the relay: they are the browser's all the same. A browser's own process comes first.
    for (auto& app : running) {
        if (!app.bundleIdentifier || !owners.count(app.processIdentifier)) continue;
        for (auto relay : app.windowRelays) owners.try_emplace(relay, owners[app.processIdentifier]);
    }

    underPointer_.reset();
    FramesByBrowser visible, hidden;
    // Whether the screens surely show nothing: the session locked or away, every display asleep.
    bool dark = false;
    if (!owners.empty()) {
        WindowServer& server = WindowServer::shared();
        std::vector<ScreenRect> displays;
        ScreenSessionState session = server.sessionState();
        if (!session.screenIsLocked && session.onConsole) {
            if (auto active = server.activeDisplays()) {
                for (auto& d : *active)
                    if (!d.isAsleep) displays.push_back(d.bounds);
                dark = !active->empty() && displays.empty();
            }
        } else {
            dark = true;
        }
        if (auto list = server.onScreenWindows()) {
            std::vector<ScreenWindow> windows;
            windows.reserve(list->size());
            for (auto& entry : *list)
                if (auto w = ScreenWindow::from(entry)) windows.push_back(*w);

            if (scrollGuardActive_) {
                if (auto point = server.pointerLocation())
                    if (auto w = window(*point, windows))
                        if (auto owner = owners.find(w->pid); owner != owners.end())
                            underPointer_ = std::make_pair(owner->second, w->frame);
            }

            std::set<std::int32_t> pids, glimpsed;
            for (auto& [pid, id] : owners) {
                pids.insert(pid);
                if (listsEveryWindow(id)) glimpsed.insert(pid);
            }
            auto placed = placedWindows(windows, pids, displays, glimpsed);
            for (auto& w : placed.visible) visible[owners[w.pid]].push_back(w.frame);
            for (auto& w : placed.hidden) hidden[owners[w.pid]].push_back(w.frame);
        }
    }
    // Only a browser whose reader lists every window has its tabs paired with windows not on screen.
    std::erase_if(hidden, [&](const auto& entry) { return !listsEveryWindow(entry.first); });
    // Such a browser is judged without a visible window too, unless the screens surely show nothing: its
    // tabs are then left out only in the windows found among those the user cannot see (hidden). One whose
    // windows are on no list of this X server at all (a browser on another display, or under Wayland, or
    // no list to be had) may show them anywhere: every tab it lists counts as shown.
    if (!dark) {
        std::optional<std::optional<std::vector<ApplicationWindow>>> census;  // asked once, when needed
        for (auto& [pid, id] : owners) {
            if (!listsEveryWindow(id) || visible.count(id)) continue;
            bool elsewhere = hidden.count(id) > 0;
            if (!elsewhere) {
                if (!census) census = WindowServer::shared().applicationWindows();
                elsewhere = !*census || std::ranges::none_of(**census, [&](const ApplicationWindow& w) {
                    auto owner = owners.find(static_cast<std::int32_t>(w.ownerPid));
                    return owner != owners.end() && owner->second == id;
                });
            }
            if (elsewhere) visible[id];  // no frame of its own on screen, judged all the same
        }
    }
    static const std::vector<ScreenRect> none;
    auto hiddenOf = [&](const std::string& id) -> const std::vector<ScreenRect>& {
        auto it = hidden.find(id);
        return it == hidden.end() ? none : it->second;
    };
    // A browser whose reader lists every tab is read while it runs, whatever shows: a tab of a closed site
    // goes wherever it is (behind another, in a minimised window, while the screens are dark).
    std::set<std::string> listing;
    for (auto& [pid, id] : owners)
        if (listsEveryWindow(id)) listing.insert(id);

    std::erase_if(readings_, [&](const auto& entry) { return !visible.count(entry.first) && !listing.count(entry.first); });

    auto frontApp = workspace.frontmostApplicationAmong(running);
    std::optional<std::string> front = frontApp ? frontApp->bundleIdentifier : std::nullopt;

    std::vector<Browser> toRead;
    for (auto& b : browsers_) {
        auto frames = visible.find(b.bundleID);
        if (frames == visible.end() && !listing.count(b.bundleID)) continue;
        auto reading = readings_.find(b.bundleID);
        // A reader that lists every window answers from the browser's last report at no cost: read at every look.
        bool read = b.listsEveryWindow || reading == readings_.end() || (front && *front == b.bundleID) ||
                    changed_.count(b.bundleID) || reading->second.windows != frames->second ||
                    reading->second.hidden != hiddenOf(b.bundleID) || now - reading->second.date >= backgroundRefresh;
        if (read) toRead.push_back(b);
    }
    for (auto& b : toRead) changed_.erase(b.bundleID);

    // What the browsers reach the tab reader by is put back where the user took it away, while a browser
    // runs that could need it.
    if (!owners.empty()) worker_.async([] { BrowserScripting::shared().keepLinkInPlace(); });

    if (toRead.empty()) {
        handle(visible, hidden, elapsed, now, front);
        // No browser runs: nothing can show until one starts, and its launch starts the looks again.
        if (owners.empty()) timer_.cancel();
        return;
    }

    lookInFlight_ = true;
    std::optional<Browser> frontBrowser;
    for (auto& b : toRead)
        if (front && b.bundleID == *front) frontBrowser = b;
    auto done = lifetime_.guard([this, front, hidden](const std::vector<Browser>& read, const TabsByBrowser& tabs,
                                                      const TabsByBrowser& behind, const FramesByBrowser& onScreen,
                                                      Date at, double seconds) {
        finishRead(read, tabs, behind, onScreen, hidden, at, seconds, front);
    });
    worker_.async([&loop, done, toRead, frontBrowser, visible, now, elapsed] {
        BrowserScripting& scripting = BrowserScripting::shared();
        std::vector<std::string> ids;
        for (auto& b : toRead) ids.push_back(b.bundleID);
        TabsByBrowser tabs = parseTabs(scripting.readTabs(ids, readScript(toRead)).value_or(std::string()), toRead);
        TabsByBrowser behind = parseTabs(scripting.readTabsBehind(ids).value_or(std::string()), toRead);
        if (frontBrowser) {
            auto it = tabs.find(frontBrowser->bundleID);
            if (it == tabs.end() || it->second.empty()) {
                // The read found no window of the browser in front: ask for its front window directly.
                if (auto address = scripting.frontAddress(frontBrowser->bundleID, frontWindowScript(*frontBrowser)))
                    tabs[frontBrowser->bundleID] = {WindowTab{"", 1, std::nullopt, *address}};
            }
        }
        loop.post([done, toRead, tabs = std::move(tabs), behind = std::move(behind), visible, now, elapsed]() mutable {
            done(toRead, tabs, behind, visible, now, elapsed);
        });
    });
}

void SiteBlockEngine::finishRead(const std::vector<Browser>& read, const TabsByBrowser& tabs,
                                 const TabsByBrowser& behind, const FramesByBrowser& onScreen,
                                 const FramesByBrowser& hidden, Date now, double elapsed,
                                 const std::optional<std::string>& front) {
    lookInFlight_ = false;
    std::string names;
    for (auto& b : read) {
        auto frames = onScreen.find(b.bundleID);
        auto others = hidden.find(b.bundleID);
        auto found = tabs.find(b.bundleID);
        auto back = behind.find(b.bundleID);
        readings_[b.bundleID] = Reading{frames != onScreen.end() ? frames->second : std::vector<ScreenRect>{},
                                        others != hidden.end() ? others->second : std::vector<ScreenRect>{},
                                        found != tabs.end() ? found->second : std::vector<WindowTab>{},
                                        back != behind.end() ? back->second : std::vector<WindowTab>{}, now};
        if (!names.empty()) names += ", ";
        names += b.name;
    }
    log_.debug("Read " + names);
    handle(onScreen, hidden, elapsed, now, front);
    if (lookAgain_) {
        lookAgain_ = false;
        if (polling_) lookAtOnce();  // requests that came during the read, folded into one look
    }
}

// --- BrowserMonitorService ---

BrowserMonitorService& BrowserMonitorService::shared() { return SharedInstances::get<BrowserMonitorService>(); }

HostSet BrowserMonitorService::normalized(const std::vector<std::string>& domains) {
    HostSet set;
    for (auto& d : domains)
        if (auto n = SiteBlockEngine::normalizedDomain(d)) set.insert(std::move(*n));
    return set;
}

void BrowserMonitorService::start(const std::vector<std::string>& domains, AwayHold hold) {
    SiteBlockEngine::shared().setFocus(SiteBlockEngine::FocusRule::blocklist(normalized(domains), hold));
}

void BrowserMonitorService::startAllowlist(const std::vector<std::string>& domains, AwayHold hold) {
    SiteBlockEngine::shared().setFocus(SiteBlockEngine::FocusRule::allowlist(normalized(domains), hold));
}

void BrowserMonitorService::stop() { SiteBlockEngine::shared().setFocus(SiteBlockEngine::FocusRule::off()); }

}  // namespace morvane
