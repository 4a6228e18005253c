// Which browser processes show windows their extension does not read: a private window it is not let
// into, a second profile without it. The window manager's list of the browsers' own windows against what
// each process's extension reports, on the virtual clock.

#include "platform/x11/browser_window_coverage.h"

#include "fakes/fake_desktop.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using Why = BrowserWindowCoverage::Why;
using Unread = BrowserWindowCoverage::Unread;

namespace {

class CoverageTest : public WorldTest {
protected:
    CoverageTest() {
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{};
        windows.appWindows = std::vector<ApplicationWindow>{};
    }
    // Windows whose birth the window server saw, each with the role its browser gave it.
    void show(std::int64_t pid, std::vector<std::string> roles) {
        for (auto& role : roles) windows.appWindows->push_back({pid, role, false, role});
    }
    std::vector<Unread> settled(const std::set<std::string>& ids = {}) {
        coverage().unread(ids);
        world.advance(BrowserWindowCoverage::settleTime);
        return coverage().unread(ids);
    }
    BrowserWindowCoverage& coverage() { return BrowserWindowCoverage::shared(); }

    FakeBrowserScripting& scripting = FakeBrowserScripting::install();
    FakeWindowServer& windows = FakeWindowServer::install();
    FakeWorkspace& workspace = FakeWorkspace::install();
};

const char* kChromium = "chromium.desktop";
const char* kFirefox = "firefox-esr.desktop";
const char* kBrave = "brave-browser.desktop";

TEST_F(CoverageTest, AProcessShowingMoreWindowsThanItsExtensionReportsIsNotFullyRead) {
    for (auto [pid, id] : {std::pair{10, kChromium}, {11, kChromium}, {20, kFirefox}, {30, kBrave}, {40, kFirefox}})
        workspace.apps.push_back(FakeWorkspace::app(pid, id));
    // Chromium: two browser windows, one a private one, beside its task manager and a dialog-less tool
    // window, which the extension never reports. A second Chromium profile with no extension of its own.
    show(10, {"browser", "browser", "", "Organizer"});
    show(11, {"pop-up"});
    // Firefox reads all it shows (a window on another desktop or minimised counts on both sides); Brave has
    // no extension at all (told elsewhere); a second Firefox reports more than the window manager lists.
    show(20, {"browser"});
    windows.appWindows->push_back({20, "browser", true});
    show(30, {"browser"});
    show(40, {"browser"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{
        {kChromium, 10, 1, false}, {kFirefox, 20, 2, true}, {kFirefox, 40, 3, std::nullopt}};

    EXPECT_TRUE(coverage().unread().empty()) << "a window just opened is reported within a moment";
    world.advance(BrowserWindowCoverage::settleTime - 0.1);
    EXPECT_TRUE(coverage().unread({kFirefox}).empty());  // a look about other browsers keeps Chromium's clock
    world.advance(0.1);
    EXPECT_EQ(coverage().unread(), (std::vector<Unread>{{kChromium, 10, 1, Why::privateWindows},
                                                        {kChromium, 11, 1, Why::profileWithoutExtension}}));
    EXPECT_EQ(coverage().unread({kFirefox}), std::vector<Unread>{});

    // Let into private windows, it reads both: the process is read again at once. A gap that opens again
    // waits its moment again, and a gap whose cause the extension does not know is said as such.
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{kChromium, 10, 2, true}, {kChromium, 11, 1, true}};
    EXPECT_TRUE(coverage().unread().empty());
    windows.appWindows->push_back({10, "browser", false});
    EXPECT_TRUE(coverage().unread().empty());
    EXPECT_EQ(settled(), (std::vector<Unread>{{kChromium, 10, 1, Why::unreported}}));
}

TEST_F(CoverageTest, NothingIsJudgedWithoutBothSides) {
    workspace.apps.push_back(FakeWorkspace::app(10, kChromium));
    show(10, {"browser", "browser"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{kChromium, 10, 1, false}};
    windows.appWindows = std::nullopt;  // no window manager keeps a client list
    EXPECT_TRUE(settled().empty());
    windows.appWindows = std::vector<ApplicationWindow>{{10, "browser", false}, {10, "browser", false}};
    scripting.reported = std::nullopt;  // a script tool reads every window
    EXPECT_TRUE(settled().empty());
}

// Where no window can be seen at all (no display, a Wayland session), a browser whose extension may not go into
// private windows may have some open, unseen: it counts as not fully read, their number unknown; one whose
// extension goes into them, or does not say, counts as read, and so do all where only the list is missing.
TEST_F(CoverageTest, WhereNoWindowCanBeSeenABrowserKeptOutOfPrivateWindowsIsNotFullyRead) {
    for (auto [pid, id] : {std::pair{10, kChromium}, {20, kFirefox}, {40, kFirefox}})
        workspace.apps.push_back(FakeWorkspace::app(pid, id));
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{
        {kChromium, 10, 1, false}, {kFirefox, 20, 2, true}, {kFirefox, 40, 1, std::nullopt}};
    windows.appWindows = std::nullopt;
    windows.unseen = "no X display is set";
    const Unread chromium{kChromium, 10, 0, Why::privateWindows};
    EXPECT_EQ(coverage().unread(), std::vector<Unread>{chromium});
    EXPECT_EQ(coverage().unread({kFirefox}), std::vector<Unread>{});
    EXPECT_EQ(BrowserWindowCoverage::describe(chromium, "Chromium"),
              "Chromium: private windows may be open unseen, as the Morvane extension may not run in them and this "
              "screen's windows cannot be counted. To let it, " + BrowserWindowCoverage::privateWindowsHelp(kChromium) + ".");
    windows.unseen.reset();
    EXPECT_TRUE(settled().empty()) << "only the window manager's list is missing";
}

// What anybody can change about a window after its browser showed it (its role: one xprop command) does
// not change what it counts as; a window whose birth nobody saw counts whatever it says.
TEST_F(CoverageTest, AWindowCountsByWhatItsBrowserMadeItNotByWhatItSaysNow) {
    workspace.apps.push_back(FakeWorkspace::app(10, kChromium));
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{kChromium, 10, 1, false}};
    struct Case {
        const char* what;
        ApplicationWindow second;  // beside the read window
        bool unread;
    };
    const Case cases[] = {
        {"an Incognito window whose role was made \"dialog\"", {10, "dialog", false, "browser"}, true},
        {"an Incognito window whose role was removed", {10, "", false, "browser"}, true},
        {"an app window whose role was changed", {10, "GtkFileChooserDialog", false, "pop-up"}, true},
        {"a window there before anybody watched, saying it is a dialog", {10, "dialog", false, std::nullopt}, true},
        {"the task manager, as Chromium made it", {10, "", false, ""}, false},
        {"a file chooser made to say \"browser\"", {10, "browser", false, "GtkFileChooserDialog"}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        windows.appWindows = std::vector<ApplicationWindow>{{10, "browser", false, "browser"}, c.second};
        const std::vector<Unread> expected =
            c.unread ? std::vector<Unread>{{kChromium, 10, 1, Why::privateWindows}} : std::vector<Unread>{};
        EXPECT_EQ(settled(), expected);
    }
}

// A busy browser's extension, silent a while without letting go, may not have reported a window it just
// opened: nothing is said of it until it speaks again, and then the gap waits its moment anew.
TEST_F(CoverageTest, ABusyBrowserIsJudgedOnceItSpeaksAgain) {
    workspace.apps.push_back(FakeWorkspace::app(10, kChromium));
    show(10, {"browser", "browser"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{kChromium, 10, 1, true, true}};
    EXPECT_TRUE(settled().empty());
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{kChromium, 10, 1, true, false}};
    EXPECT_TRUE(coverage().unread().empty());
    EXPECT_EQ(settled(), (std::vector<Unread>{{kChromium, 10, 1, Why::unreported}}));
}

TEST_F(CoverageTest, SaysWhichWindowsAndWhyInTheBrowsersOwnWords) {
    EXPECT_EQ(BrowserWindowCoverage::describe({kFirefox, 20, 1, Why::privateWindows}, "Firefox"),
              "Firefox: 1 private window is not read, as the Morvane extension may not run in private windows. To "
              "let it, in about:addons, open Morvane and set \"Run in Private Windows\" to Allow.");
    EXPECT_EQ(BrowserWindowCoverage::describe({kChromium, 10, 2, Why::privateWindows}, "Chromium"),
              "Chromium: 2 private windows are not read, as the Morvane extension may not run in private windows. "
              "To let it, on the browser's extensions page, open the Details of Morvane and switch on \"Allow in "
              "Incognito\" (\"Allow in Private\" in some browsers).");
    EXPECT_EQ(BrowserWindowCoverage::describe({kChromium, 11, 1, Why::profileWithoutExtension}, "Chromium"),
              "Chromium: 1 window is not read, as it belongs to a profile without the Morvane extension. Add the "
              "extension to that profile too.");
    EXPECT_EQ(BrowserWindowCoverage::describe({kBrave, 30, 3, Why::unreported}, "Brave"),
              "Brave: 3 windows are not read by the Morvane extension (a private window, or a profile without the "
              "extension).");
}

}  // namespace
