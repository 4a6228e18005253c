// What a client says of itself, against what the X server does, with Debian's Chromium and Firefox ESR, the
// extension and the real host on a display of the test's own under Openbox. Each claim anybody can make
// without root leaves the browser's window shown where the server shows it: its state list saying
// "hidden" (`xprop -set _NET_WM_STATE _NET_WM_STATE_HIDDEN`), a monitor of a client's making standing for
// the screen (`xrandr --setmonitor S 16/4x16/4+0+0 <output>`), and a window the browser still lists after
// the server lost it (`xdotool windowclose` on a window of the browser's), which hides no private window
// opened since.

#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/x11/browser_window_coverage.h"
#include "platform/x11/x11_window_server.h"

#include "browser_end_to_end.h"
#include "fakes/peer_deadline.h"
#include "platform/x11/x11_test_support.h"
#include "site_rules_browser_fixture.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

class ClientClaimsEndToEndTest : public SiteRulesBrowserTest {
protected:

    // A display of the test's own under Openbox, its windows read by the real window server.
    bool startDisplay() {
        xvfb = std::make_unique<XvfbServer>("1280x800x24");
        if (!xvfb->available()) return false;
        manager = std::make_unique<OpenboxWindowManager>(xvfb->display());
        if (!manager->available()) return false;
        SharedInstances::install<WindowServer>(std::make_unique<x11::X11WindowServer>(xvfb->display()));
        x = std::make_unique<XClient>(xvfb->display());
        return x->ok();
    }


    // The browser's windows the window manager keeps, with the role each has.
    std::vector<std::pair<xcb_window_t, std::string>> browserWindows() {
        std::vector<std::pair<xcb_window_t, std::string>> out;
        for (auto w : x->conn().cardinals(x->root(), x->conn().atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
            if (x->conn().cardinal(w, x->conn().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL) != std::uint32_t(browser->pid()))
                continue;
            std::string role;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
                xcb_get_property_reply(x->raw(), xcb_get_property(x->raw(), 0, w, x->conn().atom("WM_WINDOW_ROLE"),
                                                                  XCB_ATOM_STRING, 0, 64),
                                       nullptr),
                &std::free);
            if (r && r->format == 8)
                role.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                            std::size_t(xcb_get_property_value_length(r.get())));
            out.emplace_back(w, role);
        }
        return out;
    }
    // How many windows the browser's extension reports.
    std::size_t reportedWindows() {
        std::size_t n = 0;
        for (auto& r : link->readWindows().value_or(std::vector<BrowserScripting::ReadWindows>{}))
            if (r.pid == browser->pid()) n += r.windows;
        return n;
    }

    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<OpenboxWindowManager> manager;
    std::unique_ptr<XClient> x;
};

// The browser's window, on screen all along, with a claim against it: a budget counts its page at every look
// while the claim stands, and a rule sends its tab to the block page under all of them at once.
TEST_P(ClientClaimsEndToEndTest, WhatAClientSaysHidesNoWindowTheServerShows) {
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or Openbox is not available";
    engine().setBudgetActive(true);
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("watched.test", "/seen"), false,
                                        {xvfb->display()});
    workspace->launch(FakeWorkspace::app(browser->pid(), browserID));
    auto seenIn = [&](std::size_t call) { return budget->calls[call].hosts.count("watched.test") > 0; };
    ASSERT_TRUE(runUntil([&] { return !budget->calls.empty() && seenIn(budget->calls.size() - 1); }))
        << "the page was never seen: " << readLines();
    ASSERT_TRUE(runUntil([&] { return !browserWindows().empty(); })) << "the browser's window was never managed";

    auto hidden = [&](bool on) {
        for (auto& [w, role] : browserWindows()) {
            if (on) x->setAtoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
            else xcb_delete_property(x->raw(), w, x->conn().atom("_NET_WM_STATE"));
        }
        x->sync();
    };
    auto smallMonitor = [&](bool on) {
        if (on) ASSERT_TRUE(setMonitor(x->raw(), x->root(), "SMALL", 0, 0, 16, 16, true, true)) << "no RandR monitors";
        else deleteMonitor(x->raw(), x->root(), "SMALL");
    };
    struct Claim {
        const char* what;
        std::function<void(bool)> make;
    };
    const Claim claims[] = {
        {"its window's state list says hidden", hidden},
        {"a 16 x 16 monitor stands for the screen", smallMonitor},
        {"both", [&](bool on) { hidden(on), smallMonitor(on); }},
    };
    for (auto& claim : claims) {
        SCOPED_TRACE(claim.what);
        claim.make(true);
        // The look under way may have begun before the claim; the three after it each see the page.
        const std::size_t from = budget->calls.size() + 1;
        ASSERT_TRUE(runUntil([&] { return budget->calls.size() >= from + 3; })) << "the engine stopped looking";
        for (std::size_t call = from; call < from + 3; ++call) EXPECT_TRUE(seenIn(call)) << "look " << call - from << ": " << readLines();
        claim.make(false);
        ASSERT_TRUE(runUntil([&] { return seenIn(budget->calls.size() - 1); }));
    }
    claims[2].make(true);
    BrowserMonitorService::shared().start({"watched.test"});
    EXPECT_TRUE(runUntil([&] { return readLines().find("http://127.0.0.1:52700/?r=focus&d=watched.test") != std::string::npos; }))
        << "the tab stayed: " << readLines();
    claims[2].make(false);
}

INSTANTIATE_TEST_SUITE_P(Browsers, ClientClaimsEndToEndTest, ::testing::ValuesIn(kEndToEndBrowsers),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

// Chromium alone keeps listing a window of its own that another client destroyed (`xdotool windowclose` on
// its pop-up, or on its undocked developer tools). That window accounts for none of the windows the server
// has: an Incognito window opened since, which the extension is kept out of, is found unread.
class ChromiumClaimsEndToEndTest : public ClientClaimsEndToEndTest {};

TEST_P(ChromiumClaimsEndToEndTest, AWindowTheBrowserListsAfterTheServerLostItHidesNoPrivateOne) {
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or Openbox is not available";
    const fs::path folder = world.home() / "browser";
    browser = startBrowserWithExtension(GetParam(), folder, sites.url("free.test", "/start"), false, {xvfb->display()});
    workspace->apps.push_back(FakeWorkspace::app(browser->pid(), browserID));
    auto popup = [&]() -> std::optional<xcb_window_t> {
        for (auto& [w, role] : browserWindows())
            if (role == "pop-up") return w;
        return std::nullopt;
    };
    ASSERT_TRUE(runUntil([&] { return popup() && browserWindows().size() == 2 && reportedWindows() == 2; }))
        << "the pop-up never opened, or was never reported: " << readLines();

    xcb_destroy_window(x->raw(), *popup());
    x->sync();
    ASSERT_TRUE(runUntil([&] { return browserWindows().size() == 1; })) << "the pop-up stayed";
    if (runUntil([&] { return reportedWindows() == 1; }, 5)) GTEST_SKIP() << "this Chromium let the lost window go";

    // `chromium --incognito` while it runs: the running browser opens the window.
    Child incognito({GetParam().program, "--no-sandbox", "--user-data-dir=" + (folder / "profile").string(), "--incognito",
                     sites.url("free.test", "/private")},
                    xvfb->display(), 0, {noSessionBus(folder)});
    ASSERT_TRUE(runUntil([&] { return browserWindows().size() == 2; })) << "the Incognito window never opened";
    EXPECT_EQ(reportedWindows(), 2u) << "the extension reports the lost window still";
    const std::vector<BrowserWindowCoverage::Unread> privateOne{
        {browserID, browser->pid(), 1, BrowserWindowCoverage::Why::privateWindows}};
    EXPECT_TRUE(runUntil([&] { return BrowserWindowCoverage::shared().unread({browserID}) == privateOne; }))
        << "the Incognito window went unfound";
}

INSTANTIATE_TEST_SUITE_P(Browsers, ChromiumClaimsEndToEndTest, ::testing::Values(kEndToEndBrowsers[0]),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

}  // namespace
