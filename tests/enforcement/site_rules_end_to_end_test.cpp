// The ways a site could get past the rules in a real browser, each tried in Debian's Chromium and Firefox
// ESR with the extension and the real host: an address that wraps the site (its source, a reader view), a
// frame, an object or an embed of another page, a small window in front of a big one, an app window, a
// renamed copy of the browser, a window whose role was changed, windows that hold no tabs and windows opened
// quickly, programs posing as browsers on the link, a browser whose extension is slow to start under a lane,
// a profile quit under a lane beside another one, and Firefox's new settings folder. Each waits for the state
// it needs, and says what it waited for when it gives up.

#include "enforcement/app_blocker.h"
#include "enforcement/browser_lane_guard.h"
#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/browser_link/extension_identity.h"
#include "platform/x11/browser_window_coverage.h"
#include "platform/x11/linux_workspace.h"
#include "platform/x11/x11_window_server.h"

#include "browser_end_to_end.h"
#include "fakes/peer_deadline.h"
#include "platform/x11/see_through_windows.h"
#include "platform/x11/x11_test_support.h"
#include "site_rules_browser_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class SiteRulesEndToEndTest : public SiteRulesBrowserTest {
protected:

    // The browser on `start`, in a profile of its own, seen by the workspace as running with one window on
    // screen; the one started before is gone.
    void startBrowser(const std::string& start, bool privateWindow = false, const BrowserStart& how = {}) {
        if (browser) {
            browser.reset();
            ASSERT_TRUE(runUntil([&] { return link->connectedBrowsers().empty(); })) << "the last browser's link stayed";
        }
        workspace->apps.clear();
        windows->windows->clear();
        folder = world.home() / ("browser-" + std::to_string(++started));
        browser = startBrowserWithExtension(GetParam(), folder, start, privateWindow, how);
        // Its launch is announced: an engine that found no browser running looks again.
        windows->windows->push_back(FakeWindowServer::window(browser->pid(), {0, 0, 800, 600}));
        workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    }

    // Quits the browser as its user does (Firefox from its menu, Chromium on a signal), and waits until it
    // and its link are gone.
    void quitBrowser() {
        if (GetParam().firefox()) {
            FirefoxControl firefox(folder / "profile");
            ASSERT_TRUE(firefox.ok()) << "Firefox took no commands";
            firefox.run("Services.startup.quit(Ci.nsIAppStartup.eAttemptQuit)");
        } else {
            ::kill(browser->pid(), SIGTERM);
        }
        ASSERT_TRUE(runUntil([&] { return browser->ended(); })) << "the browser did not quit";
        workspace->apps.clear();
        ASSERT_TRUE(runUntil([&] { return link->connectedBrowsers().empty(); }));
    }

    // When the browser last wrote the rules it keeps for the extension (Chromium's in its profile's "DNR
    // Extension Rules", Firefox's in "extension-dnr"); none before it has written any.
    std::optional<fs::file_time_type> keptRulesWritten() const {
        const fs::path profile = folder / "profile";
        fs::path file = profile / "Default" / "DNR Extension Rules" / browser_link::chromiumExtensionID / "rules.json";
        std::error_code ec;
        if (GetParam().firefox())
            for (auto& entry : fs::directory_iterator(profile / "extension-dnr", ec))
                file = entry.path();
        auto written = fs::last_write_time(file, ec);
        return ec ? std::nullopt : std::optional(written);
    }

    // An app blocker that records whom it would quit, and quits nobody.
    struct RecordingBlocker : AppBlockerService {
        std::vector<std::int32_t> quit;
        void terminateBlockedApplication(const RunningApplication& app) override { quit.push_back(app.processIdentifier); }
    };
    RecordingBlocker& installRecordingBlocker() {
        return static_cast<RecordingBlocker&>(SharedInstances::install<AppBlockerService>(std::make_unique<RecordingBlocker>()));
    }
    bool onBlockPage(const std::string& host) {
        return readLines().find("http://127.0.0.1:52700/?r=focus&d=" + host) != std::string::npos;
    }

    fs::path folder;
    int started = 0;
};

// The source of a blocked page, and Firefox's reader view of one, show the blocked site: they go to the
// block page like the page itself.
TEST_P(SiteRulesEndToEndTest, AnAddressThatWrapsABlockedSiteGoesToTheBlockPage) {
    std::vector<std::string> wrappers = {"view-source:" + sites.url("blocked.test", "/source")};
    if (GetParam().firefox()) wrappers.push_back("about:reader?url=" + SiteHosts::encodeQueryValue(sites.url("blocked.test", "/story")));
    BrowserMonitorService::shared().start({"blocked.test"});
    for (auto& address : wrappers) {
        SCOPED_TRACE(address);
        // Chromium opens no page's source from its command line: it is typed, here through DevTools.
        startBrowser(address);
        ASSERT_TRUE(runUntil([&] { return readLines().find(address.substr(0, 12)) != std::string::npos; }))
            << "the extension never reported the tab: " << readLines();
        EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << readLines();
    }
}

// A free page showing a blocked site in a frame, an <object> or an <embed> (each browser gives the last two
// another request type), and under a lane a site outside it: the frame is kept out by the browser's own
// network rules. A page that loaded whole before the rule came is loaded again under it, and that load asks
// for the allowed frame and never for the kept-out one. (The page is left to load whole first: a rule that
// came while the first load still asked for its frames would leave it to chance which of them were asked for
// before it.)
TEST_P(SiteRulesEndToEndTest, ABlockedSiteInAFrameOfAFreePageIsKeptOut) {
    struct Case {
        const char* name;
        bool lane;
        std::string host;  // of the frame kept out
        std::vector<std::string> kinds = {""};  // how the page shows it: "" a frame, "object:", "embed:"
    };
    for (auto c : {Case{"a blocked site", false, "kept.test"}, Case{"a blocked site spelt with a final dot", false, "kept.test."},
                   Case{"a site outside the lane", true, "outside.test"},
                   Case{"a blocked site in an object and an embed", false, "kept.test", {"object:", "embed:"}},
                   Case{"a site outside the lane in an object and an embed", true, "outside.test", {"object:", "embed:"}}}) {
        SCOPED_TRACE(c.name);
        BrowserMonitorService::shared().stop();
        std::string path = "/frame?";
        for (auto& kind : c.kinds) path += kind + c.host + ",";
        path += "fine.test";
        const std::string page = "free.test " + path, fine = "fine.test /inner", loaded = "free.test /loaded";
        auto kept = [&] {
            return sites.requests(c.host + " /inner") + sites.requests(c.host + " /object") + sites.requests(c.host + " /embed");
        };
        const std::size_t keptBefore = kept(), fineBefore = sites.requests(fine), pagesBefore = sites.requests(page);
        // The page's last load ended: it asked for "/loaded" after it was last asked for itself.
        auto lastLoadEnded = [&] {
            std::string log = sites.log();
            auto at = log.rfind(page + "\n");
            return at != std::string::npos && log.find(loaded + "\n", at) != std::string::npos;
        };
        startBrowser(sites.url("free.test", path));
        // Its load ended once every frame of it had (the page asks for "/loaded" then).
        ASSERT_TRUE(runUntil([&] { return sites.requests(fine) > fineBefore && lastLoadEnded(); }))
            << "the page never loaded whole before the rule:\n" << sites.log();
        EXPECT_EQ(kept(), keptBefore + c.kinds.size()) << "the frame did not load before the rule:\n" << sites.log();

        if (c.lane) BrowserMonitorService::shared().startAllowlist({"free.test", "fine.test"});
        else BrowserMonitorService::shared().start({"kept.test"});
        ASSERT_TRUE(runUntil([&] {
            auto states = link->framesStates();
            return !states.empty() && states.front().applied == link->framesSerial();
        })) << "the extension never took the frame rules"
            << (link->framesStates().empty() ? std::string(" (no link)") : ": " + link->framesStates().front().refused);
        // Loaded again under the rule, its allowed frame with it; the kept-out frame is never asked for.
        ASSERT_TRUE(runUntil([&] {
            return sites.requests(page) >= pagesBefore + 2 && sites.requests(fine) >= fineBefore + 2 && lastLoadEnded();
        })) << "the page was not loaded again under the rule:\n" << sites.log() << "tabs:\n" << readLines();
        EXPECT_EQ(kept(), keptBefore + c.kinds.size()) << "the kept-out frame was asked for under the rule:\n" << sites.log();
        // A loaded browser may answer a read late or mid-reload: the page is waited for, never a block page.
        EXPECT_TRUE(runUntil([&] { return readLines().find(sites.url("free.test", path)) != std::string::npos; }))
            << "the free page stays: " << readLines();
    }
}

// A split view shows two tabs of a window side by side (Chromium's "Add tab to new split view", Firefox's
// "Add Split View"): the pane that is not the active tab is on screen as much as the other, so a budget
// counts both, and it goes to the block page while the active one stays.
TEST_P(SiteRulesEndToEndTest, EveryPaneOfASplitViewIsJudged) {
    BrowserStart how;
    how.remoteControl = true;
    engine().setBudgetActive(true);  // the engine looks, and tells the budget what is on screen
    const std::string pane = sites.url("blocked.test", "/pane");
    if (GetParam().firefox()) {
        startBrowser(sites.url("free.test", "/split"), false, how);
        FirefoxControl firefox(folder / "profile");
        ASSERT_TRUE(firefox.ok()) << "Firefox took no commands";
        ASSERT_TRUE(firefox.run("const first = gBrowser.selectedTab;"
                                "const pane = gBrowser.addTrustedTab(" + nlohmann::json(pane).dump() + ");"
                                "gBrowser.addTabSplitView([first, pane]);"
                                "gBrowser.selectedTab = first;"))
            << "Firefox made no split view";
    } else {
        startBrowser(sites.url("free.test", "/split?with=" + SiteHosts::encodeQueryValue(pane)), false, how);
    }
    const std::set<std::string> both = {"free.test", "blocked.test"};
    ASSERT_TRUE(runUntil([&] { return !budget->calls.empty() && budget->calls.back().hosts == both; }))
        << "both panes were never counted: " << readLines() << sites.log();
    BrowserMonitorService::shared().start({"blocked.test"});
    EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << "the other pane stayed: " << readLines();
    EXPECT_NE(readLines().find(sites.url("free.test", "/split")), std::string::npos) << readLines();
}

// On a real display under a compositor (xcompmgr), a window over the whole screen hides the browser only
// when it surely hides it. One at half opacity or a little more, or one of an ARGB visual with no opacity
// set (a terminal with a transparent background), lets the page show: the browser counts as shown, a budget
// counts it, and its tab goes to the block page. The same window opaque hides it.
TEST_P(SiteRulesEndToEndTest, ASeeThroughWindowOverTheBrowserHidesNothing) {
    XvfbServer xvfb("1280x800x24");
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    OpenboxWindowManager manager(xvfb.display());
    if (!manager.available()) GTEST_SKIP() << "Openbox is not available";
    if (::access("/usr/bin/xcompmgr", X_OK) != 0) GTEST_SKIP() << "xcompmgr is not installed";
    Child compositor({"/usr/bin/xcompmgr"}, xvfb.display());
    XClient x(xvfb.display());
    auto composited = [&] {
        auto atom = x.conn().atom("_NET_WM_CM_S0");
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(x.raw(), xcb_get_selection_owner(x.raw(), atom), nullptr), &std::free);
        return owner && owner->owner != XCB_WINDOW_NONE;
    };
    ASSERT_TRUE(runUntil(composited)) << "the compositor never started";
    SharedInstances::install<WindowServer>(std::make_unique<x11::X11WindowServer>(xvfb.display()));
    engine().setBudgetActive(true);
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("blocked.test", "/seen"), false,
                                        {xvfb.display()});
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    const std::size_t start = budget->calls.size();
    auto seen = [&] { return budget->calls.size() > start && budget->calls.back().hosts.count("blocked.test") > 0; };
    auto hidden = [&] { return budget->calls.size() > start && budget->calls.back().hosts.empty(); };
    ASSERT_TRUE(runUntil(seen)) << "the page was never seen: " << readLines();

    // Windows over the whole screen, as a user's terminal made full-screen.
    auto fullScreen = [&](xcb_window_t w) {
        x.setAtoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN"});
        x.map(w);
    };
    const xcb_window_t cover = x.window(0, 0, 1280, 800);
    fullScreen(cover);
    ASSERT_TRUE(runUntil(hidden)) << "an opaque window over the browser did not hide it";
    const auto opacity = x.conn().atom("_NET_WM_WINDOW_OPACITY");
    for (std::uint32_t value : {0x80000000u, 0xE6666666u}) {
        SCOPED_TRACE(value);
        x.setCardinals(cover, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {value});
        EXPECT_TRUE(runUntil(seen)) << "the page behind a window at " << value / 4294967295.0 << " opacity was unseen";
        xcb_delete_property(x.raw(), cover, opacity);
        x.sync();
        ASSERT_TRUE(runUntil(hidden)) << "the window made opaque again did not hide the browser";
    }
    // A window of an ARGB visual, no opacity set, over the opaque one; then the opaque one goes.
    auto argb = argbWindow(x, 0, 0, 1280, 800);
    ASSERT_TRUE(argb) << "the X server has no 32-bit visual";
    fullScreen(*argb);
    x.unmap(cover);
    EXPECT_TRUE(runUntil(seen)) << "the page behind a window of an ARGB visual was unseen";
    BrowserMonitorService::shared().start({"blocked.test"});
    EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << readLines();
}

// On a real display, a budget's site plays a video in picture-in-picture in a tab then left behind another,
// and a private window the extension is kept out of is opened: the budget counts only the tab shown, but
// once it is spent the tab behind is sent away all the same (its picture-in-picture ends with it), and the
// browser, read but not whole, is asked to quit, the page saying how to let the extension in.
TEST_P(SiteRulesEndToEndTest, UnderASpentBudgetATabBehindGoesAndAPrivateWindowHasTheBrowserQuit) {
    XvfbServer xvfb("1280x800x24");
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    OpenboxWindowManager manager(xvfb.display());
    if (!manager.available()) GTEST_SKIP() << "Openbox is not available";
    if (!GetParam().firefox() && ::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    SharedInstances::install<WindowServer>(std::make_unique<x11::X11WindowServer>(xvfb.display()));
    auto& blocker = installRecordingBlocker();
    engine().setBudgetActive(true);
    BrowserStart how;
    how.display = xvfb.display();
    how.remoteControl = GetParam().firefox();
    const fs::path profile = world.home() / "profile";
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("spent.test", "/video"), false, how);
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    ASSERT_TRUE(runUntil([&] { return readLines().find("spent.test") != std::string::npos; }))
        << "the extension never reported the video's tab: " << readLines();
    std::unique_ptr<FirefoxControl> firefox;
    if (GetParam().firefox()) {
        firefox = std::make_unique<FirefoxControl>(profile);
        ASSERT_TRUE(firefox->ok()) << "Firefox took no commands";
    }

    // The video in picture-in-picture: Chromium's page asks for it at the user's click, Firefox puts the
    // playing video there at its own command (Ctrl+Shift+]).
    auto pictureInPicture = [&] {
        if (firefox) {
            auto open = firefox->run("return [...Services.wm.getEnumerator(null)].some("
                                     "(w) => w.document.documentURI.includes('pictureinpicture'))");
            return open && *open == true;
        }
        Child search({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Picture in picture$"}, xvfb.display());
        return search.outcome() == "exit 0";
    };
    auto asked = Clock::now() - std::chrono::seconds(10);
    ASSERT_TRUE(runUntil([&] {
        if (pictureInPicture()) return true;
        if (Clock::now() - asked > std::chrono::seconds(3)) {
            asked = Clock::now();
            if (firefox) {
                firefox->run("PictureInPicture.onCommand({ target: gBrowser.selectedBrowser })");
            } else {
                Child click({"/usr/bin/xdotool", "mousemove", "400", "400", "click", "1"}, xvfb.display());
                waitFor([&] { return click.ended(); }, std::chrono::seconds(30));
            }
        }
        return false;
    })) << "the video never went to picture-in-picture";

    // Another tab in front of it, then a private window.
    const std::string front = sites.url("free.test", "/front");
    if (firefox) {
        ASSERT_TRUE(firefox->run("gBrowser.selectedTab = gBrowser.addTrustedTab(" + nlohmann::json(front).dump() + ");"
                                 "OpenBrowserWindow({ private: true }); return true;"));
    } else {
        ASSERT_TRUE(openThroughDevTools(profile, front));
    }
    ASSERT_TRUE(runUntil([&] {
        return readLines().find(front) != std::string::npos &&
               link->readTabsBehind({browserID}).value_or("").find("spent.test") != std::string::npos;
    })) << "the video's tab never went behind: shown " << readLines() << "behind " << link->readTabsBehind({browserID}).value_or("");
    const std::size_t behindFrom = budget->calls.size() + 1;  // the look in flight may have read it in front
    std::unique_ptr<Child> privateWindow;
    if (!firefox)
        privateWindow = std::make_unique<Child>(std::vector<std::string>{GetParam().program, "--no-sandbox", "--user-data-dir=" + profile.string(),
                                                                         "--incognito", sites.url("free.test", "/private")},
                                                xvfb.display(), 0, std::vector{noSessionBus(world.home())});
    auto unreadPrivate = [&] {
        for (auto& u : BrowserWindowCoverage::shared().unread({browserID}))
            if (u.pid == browser->pid() && u.why == BrowserWindowCoverage::Why::privateWindows) return true;
        return false;
    };
    ASSERT_TRUE(runUntil(unreadPrivate)) << "the private window was never found unread";
    ASSERT_TRUE(runUntil([&] { return budget->calls.size() > behindFrom + 1; })) << "the engine stopped looking";
    EXPECT_TRUE(pictureInPicture()) << "the picture-in-picture ended before the budget was spent";
    ASSERT_TRUE(blocker.quit.empty());
    for (std::size_t i = behindFrom; i < budget->calls.size(); ++i)
        ASSERT_EQ(budget->calls[i].hosts.count("spent.test"), 0u) << "a tab behind was counted";

    budget->answers["spent.test"] = {"spent.test", 30};
    EXPECT_TRUE(runUntil([&] {
        return link->readTabsBehind({browserID}).value_or("").find("/?r=budget&d=spent.test&m=30") != std::string::npos;
    })) << "the tab behind stayed: " << link->readTabsBehind({browserID}).value_or("");
    EXPECT_TRUE(runUntil([&] { return !pictureInPicture(); })) << "the picture-in-picture stayed";
    EXPECT_TRUE(runUntil([&] { return blocker.quit == std::vector<std::int32_t>{browser->pid()}; }))
        << "the browser with a private window was not asked to quit";
    const auto said = BrowserLaneGuard::shared().quitForBeingUnread();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("To let it, " + BrowserWindowCoverage::privateWindowsHelp(browserID)), std::string::npos) << said[0];
}

// Programs of the user connect to the link and ping, filling it: they speak for no browser, and the
// browser's own host gets a place and is read.
TEST_P(SiteRulesEndToEndTest, ConnectionsPosingAsABrowsersHostNeverKeepItOut) {
    ExtensionBrowserScripting::Settings settings;
    settings.maximumLinks = 4;
    FakeBrowserScripting::install();  // the socket is free for a link of four places
    link = &SharedInstances::install<BrowserScripting>(std::make_unique<ExtensionBrowserScripting>(settings));
    ASSERT_TRUE(link->isListening());
    std::vector<int> posers;
    const std::string ping = browser_link::frame(R"({"type":"ping"})");
    for (std::size_t i = 0; i < settings.maximumLinks; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, link->socket()->c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::write(fd, ping.data(), ping.size()), ssize_t(ping.size()));
        posers.push_back(fd);
    }
    ASSERT_TRUE(runUntil([&] { return link->connectedBrowsers().size() == settings.maximumLinks; }));
    startBrowser(sites.url("allowed.test"));
    EXPECT_TRUE(runUntil([&] { return link->canRead(browserID); })) << "the browser's host was kept out";
    for (int fd : posers) ::close(fd);
}

// Under a lane, a browser started while its extension is still on its way is not quit before the time its
// extension needs, measured here on this machine as loaded as it is.
TEST_P(SiteRulesEndToEndTest, ABrowserStartedUnderALaneIsNotQuitWhileItsExtensionStarts) {
    auto& blocker = installRecordingBlocker();
    ASSERT_TRUE(runUntil([&] { return link->readabilityKnown(); }));
    BrowserLaneGuard::shared().start({browserID});
    auto started = Clock::now();
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("allowed.test"));
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); }, BrowserLaneGuard::launchGrace))
        << "the extension did not connect within the grace";
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(runUntil([&] { return !blocker.quit.empty() || Clock::now() - started > std::chrono::seconds(5); }, 10));
    EXPECT_TRUE(blocker.quit.empty());
    RecordProperty("extension_connect_seconds", std::to_string(seconds));
    std::cout << GetParam().name << ": the extension connected " << seconds << " s after the browser started\n";
    BrowserLaneGuard::shared().stop();
}

// A private window the extension is kept out of, on a real display: its role made "dialog" and its owner
// said to be another process (as xprop does in one command each), it is still the browser's unread window.
TEST_P(SiteRulesEndToEndTest, AWindowWhoseRoleWasChangedStillCountsAsTheBrowsers) {
    XvfbServer xvfb("1280x800x24");
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    OpenboxWindowManager manager(xvfb.display());
    if (!manager.available()) GTEST_SKIP() << "Openbox is not available";
    auto& server = static_cast<x11::X11WindowServer&>(
        SharedInstances::install<WindowServer>(std::make_unique<x11::X11WindowServer>(xvfb.display())));
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("gated.test"), true, {xvfb.display()});
    workspace->apps.push_back(FakeWorkspace::app(browser->pid(), browserID));
    auto unread = [&] { return BrowserWindowCoverage::shared().unread({browserID}); };
    const std::vector<BrowserWindowCoverage::Unread> privateOne{{browserID, browser->pid(), 1,
                                                                 BrowserWindowCoverage::Why::privateWindows}};
    ASSERT_TRUE(runUntil([&] { return unread() == privateOne; })) << "the private window was never found unread";

    // Every window of the browser: its role made "dialog", its owner said to be another process.
    XClient x(xvfb.display());
    auto clients = x.conn().cardinals(x.root(), x.conn().atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    for (auto w : clients) {
        if (x.conn().cardinal(w, x.conn().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL) != std::uint32_t(browser->pid())) continue;
        x.role(w, "dialog");
        x.setCardinals(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, {1});
    }
    ASSERT_TRUE(server.births().caughtUp());
    for (int look = 0; look < 3; ++look) {
        world.advance(BrowserWindowCoverage::settleTime);
        EXPECT_EQ(unread(), privateOne) << "look " << look;
    }
}

// On a real display: a window that holds no tabs, open before Morvane watched the display (Chromium's task
// manager, Firefox's Library), then fifteen windows opened 0.7 s apart (Ctrl+N, as a user does), each
// reported a moment after it opened, so that some window is always not yet reported: the browser stays read
// throughout, and no rule quits it for its windows. A private window opened after them is found unread within
// seconds. (Judged by the windows alone: on a machine loaded several times over, a Firefox opening windows one
// after another may fall silent longer than a busy browser may, which is another rule's matter.)
TEST_P(SiteRulesEndToEndTest, WindowsThatHoldNoTabsOrOpenQuicklyLeaveTheBrowserReadAndAPrivateOneDoesNot) {
    XvfbServer xvfb("1280x800x24");
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    OpenboxWindowManager manager(xvfb.display());
    if (!manager.available()) GTEST_SKIP() << "Openbox is not available";
    if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    const bool firefox = GetParam().firefox();
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("allowed.test"), false, {xvfb.display()});
    workspace->apps.push_back(FakeWorkspace::app(browser->pid(), browserID));
    auto xdotool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/xdotool");
        Child run(arguments, xvfb.display());
        return run.outcome() == "exit 0";
    };
    XClient x(xvfb.display());
    auto browserWindows = [&] {
        std::vector<std::uint32_t> mine;
        for (auto w : x.conn().cardinals(x.root(), x.conn().atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
            if (x.conn().cardinal(w, x.conn().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL) == std::uint32_t(browser->pid()))
                mine.push_back(w);
        return mine;
    };
    auto reported = [&] {
        std::size_t windows = 0;
        for (auto& r : link->readWindows().value_or(std::vector<BrowserScripting::ReadWindows>{}))
            if (r.pid == browser->pid()) windows += r.windows;
        return windows;
    };
    ASSERT_TRUE(runUntil([&] { return browserWindows().size() == 1 && link->canRead(browserID) && reported() == 1; }))
        << "the browser's window was never shown and reported";
    const auto first = browserWindows().front();
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(first)}));
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", firefox ? "ctrl+shift+o" : "shift+Escape"}));
    ASSERT_TRUE(runUntil([&] { return browserWindows().size() == 2; })) << "the window that holds no tabs never showed";

    // Morvane starts watching now.
    SharedInstances::install<WindowServer>(std::make_unique<x11::X11WindowServer>(xvfb.display()));
    auto unread = [&] { return BrowserWindowCoverage::shared().unread({browserID}); };
    auto readFor = [&](double seconds) { return !runUntil([&] { return !unread().empty(); }, seconds); };
    EXPECT_TRUE(readFor(3 * BrowserWindowCoverage::settleTime)) << "a window that holds no tabs was counted";

    ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(first)}));
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+n"}));
        EXPECT_TRUE(readFor(0.7)) << "unread after " << i + 1 << " windows";
    }
    EXPECT_TRUE(runUntil([&] { return reported() == 16 || !unread().empty(); })) << "reported " << reported();
    EXPECT_TRUE(readFor(3 * BrowserWindowCoverage::settleTime)) << "unread after windows opened quickly";

    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", firefox ? "ctrl+shift+p" : "ctrl+shift+n"}));
    const std::vector<BrowserWindowCoverage::Unread> privateOne{{browserID, browser->pid(), 1,
                                                                 BrowserWindowCoverage::Why::privateWindows}};
    EXPECT_TRUE(runUntil([&] { return unread() == privateOne; })) << "the private window was never found unread";
}

// Two windows on a real display: the big one on a free page that moves itself to a blocked site, in front
// of it a second one shrunk to a strip, focused (the extension lists it first). The big window's tab is
// judged in the big window, and goes to the block page.
TEST_P(SiteRulesEndToEndTest, ASmallWindowInFrontHidesNoTabOfTheBigOne) {
    XvfbServer xvfb("1280x800x24");
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    OpenboxWindowManager manager(xvfb.display());
    if (!manager.available()) GTEST_SKIP() << "Openbox is not available";
    SharedInstances::install<WindowServer>(std::make_unique<x11::X11WindowServer>(xvfb.display()));
    LocalSites free("free.test");
    BrowserMonitorService::shared().start({"gated.test"});
    browser = startBrowserWithExtension(GetParam(), world.home(), free.url("free.test", "/start?go=gated.test"), false,
                                        {xvfb.display()});
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));

    // The second window, as small as the browser lets it be.
    XClient x(xvfb.display());
    auto clientsOfBrowser = [&] {
        std::vector<xcb_window_t> out;
        for (auto w : x.conn().cardinals(x.root(), x.conn().atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
            if (x.conn().cardinal(w, x.conn().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL) == std::uint32_t(browser->pid()))
                out.push_back(w);
        return out;
    };
    ASSERT_TRUE(runUntil([&] { return clientsOfBrowser().size() == 2; })) << "the second window never opened";
    const xcb_window_t popup = clientsOfBrowser().back();
    x.resize(popup, 508, 100);
    auto height = [&] {
        auto g = WindowServer::shared().onScreenWindows();
        double smallest = 1e9;
        for (auto& e : g.value_or(std::vector<WindowListEntry>{}))
            if (e.serverPid == browser->pid() || e.ownerPid == browser->pid()) smallest = std::min(smallest, e.bounds->height);
        return smallest;
    };
    // A loaded browser may still be giving the new window its own size when the first resize comes: it is
    // asked again, once a second, until the strip shows.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] {
        if (height() < 150) return true;
        if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(1)) {
            x.resize(popup, 508, 100);
            asked = std::chrono::steady_clock::now();
        }
        return false;
    })) << "the second window was not shrunk: " << height();
    EXPECT_TRUE(runUntil([&] { return onBlockPage("gated.test"); }))
        << "the big window's tab stayed:\n" << readLines() << free.log();
}

// Under a lane, one profile of the browser is quit for being unread (its extension off); another profile,
// set up with the extension and started after it, is read and stays. The profile without the extension,
// started again while the set-up one runs and is read, has only the short grace again: whatever else of
// the browser runs, a start after the first gets no more.
TEST_P(SiteRulesEndToEndTest, AProfileQuitForBeingUnreadLocksNoOtherOneOut) {
    auto& blocker = installRecordingBlocker();
    const fs::path setUp = world.home() / "set-up", without = world.home() / "without";
    auto start = [&](const fs::path& folder, const BrowserStart& how = {}) {
        auto child = startBrowserWithExtension(GetParam(), folder, "about:blank", false, how);
        workspace->launch(FakeWorkspace::app(child->pid(), browserID));
        return child;
    };
    // The set-up profile has run with the extension before.
    browser = start(setUp);
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); }, 180)) << "the extension never connected";
    browser.reset();
    workspace->apps.clear();
    ASSERT_TRUE(runUntil([&] { return link->connectedBrowsers().empty() && !link->canRead(browserID); }))
        << "the link stayed";

    BrowserStart noExtension;
    noExtension.withoutExtension = true;
    auto other = start(without, noExtension);
    const std::int32_t otherPid = other->pid();
    ASSERT_TRUE(runUntil([&] { return link->readabilityKnown(); }));
    BrowserLaneGuard::shared().start({browserID});
    ASSERT_EQ(blocker.quit, (std::vector<std::int32_t>{otherPid}));
    other.reset();
    workspace->apps.clear();

    auto started = Clock::now();
    browser = start(setUp);
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); }, BrowserLaneGuard::relaunchGrace + 30))
        << "the extension did not connect";
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << GetParam().name << ": a profile started again connected " << seconds << " s after its start\n";
    RecordProperty("extension_reconnect_seconds", std::to_string(seconds));
    runUntil([] { return false; }, 2);
    std::vector<std::int32_t> quit = {otherPid};
    if (seconds < BrowserLaneGuard::relaunchGrace) {
        EXPECT_EQ(blocker.quit, quit) << "the set-up profile was quit";
    } else {
        std::cout << GetParam().name << ": the extension took " << seconds << " s to connect on this machine, beyond the "
                  << BrowserLaneGuard::relaunchGrace << " s a browser quit for being unread is given\n";
        quit = blocker.quit;
    }

    // The other profile again, beside the set-up one, which reads its one window; its own window is unread.
    std::optional<std::vector<BrowserScripting::ReadWindows>> read;
    ASSERT_TRUE(runUntil([&] {
        read = link->readWindows();
        return read && read->size() == 1 && read->front().pid == browser->pid() && read->front().windows == 1;
    })) << "the set-up profile does not read its one window: "
        << (read ? std::to_string(read->size()) + " processes, " + (read->empty() ? "" : std::to_string(read->front().windows) + " windows of " + std::to_string(read->front().pid)) : "none");
    auto again = start(without, noExtension);
    const double launched = RunLoop::main().uptime();
    windows->appWindows = std::vector<ApplicationWindow>{{browser->pid(), "browser", false, "browser"},
                                                         {again->pid(), "browser", false, "browser"}};
    while (RunLoop::main().uptime() < launched + BrowserLaneGuard::relaunchGrace - 1) world.advance(0.5);
    EXPECT_EQ(blocker.quit, quit) << "quit before its grace was up";
    while (RunLoop::main().uptime() < launched + BrowserLaneGuard::relaunchGrace + 3) world.advance(0.5);
    quit.push_back(again->pid());
    // Past the grace, the quit waits only on the browsers' answers to the guard's looks, which come in real time.
    runUntil([&] { return blocker.quit == quit; }, 30);
    EXPECT_EQ(blocker.quit, quit) << "started again beside a profile that is read, it had the long grace";
    BrowserLaneGuard::shared().stop();
}

// Under a local commitment (the adult-content protection), with no page of Morvane open, the browsers'
// host manifest is removed, then edited to start another program, each time before the browser starts:
// Morvane's looks write it again whole, the extension connects, and the blocked site goes to the block page.
TEST_P(SiteRulesEndToEndTest, AHostManifestRemovedOrEditedIsWrittenAgainWhileACommitmentHolds) {
    BrowserExtensionSetup::useHostProgram(MORVANE_BROWSER_HOST);
    struct Restore {
        ~Restore() { BrowserExtensionSetup::useHostProgram({}); }
    } restore;
    const auto manifest = BrowserExtensionSetup().manifestFor(browserID);
    ASSERT_TRUE(manifest);
    const std::string whole = BrowserExtensionSetup().hostManifest(GetParam().firefox());
    engine().setPornDomains(DomainSet{"adult.test"});
    BrowserStart how;
    how.standardPlaces = true;
    struct Case {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"removed", [&] { fs::remove(*manifest); }},
        {"edited",
         [&] {
             auto text = nlohmann::json::parse(whole);
             text["path"] = "/bin/true";
             std::ofstream(*manifest) << text.dump(2);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        startBrowser(sites.url("adult.test", std::string("/") + c.name), false, how);
        EXPECT_TRUE(runUntil([&] { return link->canRead(browserID); }))
            << "the extension never connected: " << link->whyUnreadable(browserID);
        EXPECT_TRUE(runUntil([&] { return readLines().find("http://127.0.0.1:52700/?r=porn") != std::string::npos; }))
            << readLines();
        std::ifstream in(*manifest);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), whole);
    }
}

// A tab the user sends to a blocked site while the extension is linked to Morvane lands on the block page,
// which says why: the rules the extension keeps for the browser's start leave pages in tabs to Morvane once
// it is reached. Started again on that site while the rule holds, the browser refuses it before the
// extension reaches Morvane (Firefox then shows an empty page), and the tab still goes to the block page.
TEST_P(SiteRulesEndToEndTest, ATabSentToABlockedSiteLandsOnTheBlockPage) {
    BrowserStart how;
    how.remoteControl = GetParam().firefox();
    BrowserMonitorService::shared().start({"blocked.test"});
    startBrowser(sites.url("free.test", "/tab"), false, how);
    ASSERT_TRUE(runUntil([&] {
        auto states = link->framesStates();
        return !states.empty() && states.front().applied == link->framesSerial();
    })) << "the extension never took the rules";
    const std::string typed = sites.url("blocked.test", "/typed");
    if (GetParam().firefox()) {
        FirefoxControl firefox(folder / "profile");
        ASSERT_TRUE(firefox.ok()) << "Firefox took no commands";
        ASSERT_TRUE(firefox.run("gBrowser.selectedTab = gBrowser.addTrustedTab(" + nlohmann::json(typed).dump() + "); return true;"));
    } else {
        ASSERT_TRUE(openThroughDevTools(folder / "profile", typed)) << "Chromium opened no tab";
    }
    EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << "the tab never reached the block page: " << readLines();

    // Quit as the user quits it, and started again on the site.
    ASSERT_NO_FATAL_FAILURE(quitBrowser());
    browser = startBrowserWithExtension(GetParam(), folder, sites.url("blocked.test", "/again"), false, how);
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    EXPECT_TRUE(runUntil([&] { return link->canRead(browserID) && onBlockPage("blocked.test"); }))
        << "the tab started on the site never reached the block page: " << readLines();
}

// A folder closed to writes for as long as it lives, as a user closes their own (chmod 500); root, whom
// permissions do not hold back, makes it immutable where the file system lets it. closed() says whether it is.
class ClosedFolder {
public:
    explicit ClosedFolder(fs::path folder) : folder_(std::move(folder)) {
        if (::getuid() != 0) {
            ::chmod(folder_.c_str(), 0500);
        } else if (int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
        const fs::path probe = folder_ / "probe";
        int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        closed_ = fd < 0;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    ~ClosedFolder() {
        if (int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
        ::chmod(folder_.c_str(), 0700);
    }
    bool closed() const { return closed_; }

private:
    fs::path folder_;
    bool closed_ = false;
};

// A browser closed while a rule holds, then Morvane ends (the tray's Quit, or a signal during a hardcore
// session), then the browser started again while Morvane is away and sent to the rule's site. A Soft Block
// session's rule is lifted by the end: the site loads, also when Morvane could not write its record at the end
// (its state folder closed to it), which still holds the session's planned end. A hardcore session's is a
// promise that refuses Quit: its site stays refused (while a spent budget's, lifted by the end, loads), across
// Morvane's relaunch too, until the relaunched Morvane sends the tab to its block page. The ends are the
// browser's clock's.
TEST_P(SiteRulesEndToEndTest, WhatABrowserStartedWhileMorvaneIsAwayRefusesIsWhatHoldsSoLong) {
    BrowserStart how;
    how.remoteControl = GetParam().firefox();
    const Date planned = Date::fromUnix(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) + 1500;
    struct Case {
        const char* name;
        AwayHold session;
        bool held;
        bool stateClosed = false;  // the state folder closed to writes as Morvane ends
    } cases[] = {
        {"Soft Block", AwayHold::takenUp(planned), false},
        {"Soft Block, the record not written at the end", AwayHold::takenUp(planned), false, true},
        {"a hardcore session", AwayHold::held(planned), true},
    };
    const fs::path record = browser_link::awayRecordPath();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stateClosed) {
            fs::create_directories(world.home() / "closable");
            if (!ClosedFolder(world.home() / "closable").closed()) {
                std::cout << "a folder cannot be closed to writes here: " << c.name << " not tried\n";
                continue;
            }
        }
        BrowserMonitorService::shared().start({"blocked.test"}, c.session);
        link->setFrameBlocks("budget", FrameBlocks{.blocked = {"spent.test"}, .heldApart = {{"spent.test", AwayHold::takenUp(planned)}}});
        const auto keptAtStart = keptRulesWritten();
        startBrowser(sites.url("free.test", "/tab"), false, how);
        ASSERT_TRUE(runUntil([&] {
            auto states = link->framesStates();
            return !states.empty() && states.front().applied == link->framesSerial();
        })) << "the extension never took the rules";
        // A browser starts with the rules it keeps only once it has saved them, a moment after they changed (a
        // browser that ends sooner starts with the ones it had before): Firefox in its store of them, Chromium
        // once it has saved their checksum in its preferences too, seconds later. The only set given here.
        if (GetParam().firefox()) {
            ASSERT_TRUE(runUntil([&] { return keptRulesWritten() != keptAtStart; })) << "Firefox never kept the rules";
        } else {
            ASSERT_TRUE(runUntil([&] {
                std::ifstream in(folder / "profile" / "Default" / "Preferences");
                auto prefs = nlohmann::json::parse(in, nullptr, false);
                const auto at = nlohmann::json::json_pointer(std::string("/extensions/settings/") +
                                                             browser_link::chromiumExtensionID + "/dnr_dynamic_ruleset");
                return prefs.is_object() && prefs.contains(at);
            })) << "Chromium never kept the rules";
        }

        // The browser closed, then Morvane ends: the services lift their orders as they stop.
        ASSERT_NO_FATAL_FAILURE(quitBrowser());
        std::optional<ClosedFolder> closed;
        if (c.stateClosed) {
            ASSERT_TRUE(runUntil([&] { return readFile(record).find("blocked blocked.test") != std::string::npos; }))
                << "the session never reached the record: " << readFile(record);
            closed.emplace(record.parent_path());
            ASSERT_TRUE(closed->closed());
        }
        link->applicationEnds();
        if (c.stateClosed) {
            EXPECT_NE(readFile(record).find("blocked blocked.test"), std::string::npos) << "the record was written";
        }
        BrowserMonitorService::shared().stop();
        link->setFrameBlocks("budget", FrameBlocks{});
        FakeBrowserScripting::install();  // Morvane is gone, its socket with it

        // Started again: once the extension has judged what holds while Morvane is away (it writes the rules
        // the browser keeps anew; a browser refuses nothing by the rules it kept until it has loaded its
        // extensions, a second or so into its start), the spent budget's site loads and the session's is opened,
        // as a user would.
        const std::string path = "/again-" + std::to_string(c.held), again = "blocked.test " + path;
        const auto keptBefore = keptRulesWritten();
        browser = startBrowserWithExtension(GetParam(), folder, sites.url("free.test", path), false, how);
        ASSERT_TRUE(runUntil([&] { return keptRulesWritten() != keptBefore; })) << "the extension never judged the rules";
        std::unique_ptr<FirefoxControl> firefox;  // one session for the run
        if (GetParam().firefox()) firefox = std::make_unique<FirefoxControl>(folder / "profile");
        auto open = [&](const std::string& address) {
            if (firefox) {
                ASSERT_TRUE(firefox->ok()) << "Firefox took no commands";
                ASSERT_TRUE(firefox->run("gBrowser.selectedTab = gBrowser.addTrustedTab(" + nlohmann::json(address).dump() +
                                         "); return true;"));
            } else {
                ASSERT_TRUE(openThroughDevTools(folder / "profile", address)) << "Chromium opened no tab";
            }
        };
        open(sites.url("spent.test", path));
        ASSERT_TRUE(runUntil([&] { return sites.requests("spent.test " + path) > 0; }))
            << "the spent budget's site stayed refused: " << sites.log();
        open(sites.url("blocked.test", path));
        if (!c.held) {
            EXPECT_TRUE(runUntil([&] { return sites.requests(again) > 0; })) << "the site stayed refused: " << sites.log();
            browser.reset();
            link = &SharedInstances::install<BrowserScripting>(std::make_unique<ExtensionBrowserScripting>());
            continue;
        }
        // Morvane comes back (its guardian starts it): what held while it was away holds on until its own
        // orders, the session's, are in place; the tab goes to its block page, the site never reached. The
        // browser is among the running programs before the link listens, as it is for a Morvane that starts
        // while it runs: its host, which connects at once, is known by its browser.
        workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
        link = &SharedInstances::install<BrowserScripting>(std::make_unique<ExtensionBrowserScripting>());
        ASSERT_TRUE(link->isListening());
        ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); })) << "the extension never reached Morvane again";
        BrowserMonitorService::shared().start({"blocked.test"}, c.session);
        link->ordersInPlace();
        EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << "the tab never reached the block page: " << readLines();
        EXPECT_EQ(sites.requests(again), 0u) << "the promise's site was let in: " << sites.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, SiteRulesEndToEndTest, ::testing::ValuesIn(kEndToEndBrowsers),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

// Chromium alone has these. A page opened as an app shows its site in a window of its own: read like a
// tab, it goes to the block page. A copy of the browser under another name is the browser all the same.
class ChromiumEndToEndTest : public SiteRulesEndToEndTest {};

TEST_P(ChromiumEndToEndTest, AnAppWindowIsReadLikeATab) {
    XvfbServer xvfb("1280x800x24");
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    BrowserMonitorService::shared().start({"blocked.test"});
    startBrowser(sites.url("allowed.test"), false, {xvfb.display()});
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); })) << "the extension never connected";
    // `chromium --app=URL` while it runs: the running browser opens the app window.
    Child app({GetParam().program, "--no-sandbox", "--user-data-dir=" + (folder / "profile").string(),
               "--app=" + sites.url("blocked.test", "/app")}, xvfb.display(), 0, {noSessionBus(folder)});
    EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << "the app window's site stayed: " << readLines();
}

TEST_P(ChromiumEndToEndTest, ARenamedCopyOfTheBrowserIsTheBrowser) {
    // The build's files linked under another folder, its program under another name.
    fs::path copy = world.home() / "x";
    std::error_code ec;
    fs::create_directories(copy);
    for (auto& entry : fs::directory_iterator("/usr/lib/chromium")) {
        fs::path to = copy / (entry.path().filename() == "chromium" ? fs::path("webview") : entry.path().filename());
        fs::create_hard_link(entry.path(), to, ec);
        if (ec) fs::copy(entry.path(), to, fs::copy_options::recursive, ec);
    }
    ASSERT_TRUE(fs::exists(copy / "webview")) << "the browser could not be copied";
    // The workspace as it is: the copy is known by its build, no entry naming it. It sees every browser of
    // the user on this machine, other tests' too, whose extensions talk to other links: under the rule the
    // guard asks such unread browsers to quit, and a real app blocker would quit them, this copy with them
    // (and other tests' browsers). Whom it would quit is only recorded.
    installRecordingBlocker();
    SharedInstances::install<Workspace>(std::make_unique<x11::LinuxWorkspace>(
        x11::LinuxWorkspace::Settings{.applicationFolders = {world.home() / "applications"}, .displayName = ":9876"}));
    BrowserMonitorService::shared().start({"blocked.test"});
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("blocked.test", "/renamed"), false,
                                        {{}, (copy / "webview").string(), {}});
    windows->windows->push_back(FakeWindowServer::window(browser->pid(), {0, 0, 800, 600}));
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); })) << "the copy's extension never spoke for it";
    EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << readLines();
}

INSTANTIATE_TEST_SUITE_P(Browsers, ChromiumEndToEndTest, ::testing::Values(kEndToEndBrowsers[0]),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

// Firefox alone keeps its settings in two places.
class FirefoxEndToEndTest : public SiteRulesEndToEndTest {};

// Firefox started first on a home of its own makes ~/.config/mozilla, not ~/.mozilla: Morvane's setup,
// finding that folder, writes the host manifest where Firefox reads it, and its extension is read.
TEST_P(FirefoxEndToEndTest, ItsNewFolderGetsTheHostManifest) {
    BrowserMonitorService::shared().start({"blocked.test"});
    BrowserStart how;
    how.newMozillaFolder = true;
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("blocked.test"), false, how);
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    windows->windows->push_back(FakeWindowServer::window(browser->pid(), {0, 0, 800, 600}));
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); })) << "the extension never connected";
    EXPECT_TRUE(runUntil([&] { return onBlockPage("blocked.test"); })) << readLines();
}

// Firefox's chatbot sidebar loads the page its settings name (about:config, then Ctrl+Alt+X), in no tab:
// under a rule, a blocked site is refused there as in a frame. The load is followed in Firefox itself, to
// its end: before the rule it loads, under it the browser stops it and the site never hears of it.
TEST_P(FirefoxEndToEndTest, ABlockedSiteInTheSidebarIsKeptOut) {
    BrowserStart how;
    how.remoteControl = true;
    startBrowser(sites.url("free.test", "/tab"), false, how);
    FirefoxControl firefox(folder / "profile");
    ASSERT_TRUE(firefox.ok()) << "Firefox took no commands";
    // The status the sidebar's load of `address` ended with (0: loaded).
    auto loadInTheSidebar = [&](const std::string& address) {
        const std::string url = nlohmann::json(address).dump();
        return firefox.run("return new Promise((resolve) => {"
                           "  const observer = { observe(subject) {"
                           "    const channel = subject.QueryInterface(Ci.nsIChannel);"
                           "    if (channel.URI.asciiSpec !== " + url + ") return;"
                           "    Services.obs.removeObserver(observer, 'http-on-stop-request');"
                           "    resolve(channel.status);"
                           "  } };"
                           "  Services.obs.addObserver(observer, 'http-on-stop-request');"
                           "  Services.prefs.setBoolPref('browser.ml.chat.enabled', true);"
                           "  Services.prefs.setStringPref('browser.ml.chat.provider', " + url + ");"
                           "  SidebarController.show('viewGenaiChatSidebar');"
                           "});");
    };
    EXPECT_EQ(loadInTheSidebar(sites.url("blocked.test", "/before")), nlohmann::json(0))
        << "no page loaded in the sidebar";
    EXPECT_EQ(sites.requests("blocked.test /before"), 1u) << sites.log();

    BrowserMonitorService::shared().start({"blocked.test"});
    ASSERT_TRUE(runUntil([&] {
        auto states = link->framesStates();
        return !states.empty() && states.front().applied == link->framesSerial();
    })) << "the extension never took the rules";
    auto status = loadInTheSidebar(sites.url("blocked.test", "/during"));
    ASSERT_TRUE(status) << "the sidebar's load never ended";
    EXPECT_NE(*status, nlohmann::json(0)) << "the blocked site loaded in the sidebar";
    EXPECT_EQ(sites.requests("blocked.test /during"), 0u) << sites.log();
}

// Firefox quit with its chatbot sidebar open on a blocked site, and started again while the rule holds:
// it restores the sidebar and loads it at its start, before its extension has reached Morvane. The rules
// the extension kept from its last run refuse it from that start: the site never hears of it.
TEST_P(FirefoxEndToEndTest, ASidebarRestoredAtItsStartIsKeptOut) {
    BrowserStart how;
    how.remoteControl = true;
    BrowserMonitorService::shared().start({"blocked.test"});
    startBrowser(sites.url("free.test", "/tab"), false, how);
    const std::string sidebar = sites.url("blocked.test", "/sidebar");
    auto rulesTaken = [&] {
        auto states = link->framesStates();
        return !states.empty() && states.front().applied == link->framesSerial();
    };
    {
        FirefoxControl firefox(folder / "profile");
        ASSERT_TRUE(firefox.ok()) << "Firefox took no commands";
        ASSERT_TRUE(runUntil(rulesTaken)) << "the extension never took the rules";
        ASSERT_TRUE(firefox.run("Services.prefs.setBoolPref('browser.ml.chat.enabled', true);"
                                "Services.prefs.setStringPref('browser.ml.chat.provider', " + nlohmann::json(sidebar).dump() + ");"
                                "SidebarController.show('viewGenaiChatSidebar'); return true;"));
        ASSERT_TRUE(runUntil([&] {
            auto open = firefox.run("return SidebarController.isOpen && SidebarController.currentID");
            return open && *open == "viewGenaiChatSidebar";
        })) << "the sidebar never opened";
        firefox.run("Services.startup.quit(Ci.nsIAppStartup.eAttemptQuit)");
    }
    ASSERT_TRUE(runUntil([&] { return browser->ended(); })) << "Firefox did not quit";
    workspace->apps.clear();
    ASSERT_TRUE(runUntil([&] { return link->connectedBrowsers().empty(); }));

    // Started again on the same profile, the rule still in force.
    browser = startBrowserWithExtension(GetParam(), folder, sites.url("free.test", "/again"), false, how);
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    FirefoxControl firefox(folder / "profile");
    ASSERT_TRUE(firefox.ok()) << "Firefox took no commands";
    const std::string restored = "const panel = document.getElementById('sidebar');"
                                 "const inner = panel && panel.contentDocument && panel.contentDocument.querySelector('browser');"
                                 "return SidebarController.isOpen && SidebarController.currentID + ' ' +"
                                 "  Services.prefs.getStringPref('browser.ml.chat.provider') + ' ' +"
                                 "  (inner && inner.currentURI ? inner.currentURI.prePath + inner.currentURI.pathQueryRef : '');";
    std::optional<nlohmann::json> shown;
    ASSERT_TRUE(runUntil([&] {
        shown = firefox.run(restored);
        return shown && shown->is_string() && shown->get<std::string>().starts_with("viewGenaiChatSidebar " + sidebar);
    })) << "the sidebar was not restored on the blocked site: " << (shown ? shown->dump() : "no answer");
    ASSERT_TRUE(runUntil(rulesTaken)) << "the extension never reached Morvane again";
    EXPECT_EQ(sites.requests("blocked.test /sidebar"), 0u) << sites.log() << "the sidebar shows " << firefox.run(restored)->dump();
}

INSTANTIATE_TEST_SUITE_P(Browsers, FirefoxEndToEndTest, ::testing::Values(kEndToEndBrowsers[1]),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

}  // namespace
