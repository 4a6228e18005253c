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

// A browser shown through a relay (socat between it and the X server): the server knows the relay as its
// windows' maker, and the workspace names the relay as showing the browser's windows. They are the browser's:
// a private window opened through the relay is found unread like any other.
TEST_F(CoverageTest, AWindowShownThroughARelayIsTheBrowsers) {
    auto browser = FakeWorkspace::app(10, kChromium);
    browser.windowRelays = {77};
    workspace.apps.push_back(browser);
    show(77, {"browser", "browser"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{kChromium, 10, 1, false}};
    EXPECT_EQ(settled(), (std::vector<Unread>{{kChromium, 10, 1, Why::privateWindows}}));
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{kChromium, 10, 2, false}};
    EXPECT_TRUE(settled().empty());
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

// Only a window that can hold tabs counts, by the role its browser gave it. What anybody can change about a
// window after its browser showed it (its role: one xprop command) does not change what it counts as; a
// window whose birth nobody saw (open before Morvane started) counts by the role it has: the browsers' task
// managers, picture-in-picture, consoles, libraries and profile managers never count.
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
        {"the task manager, as Chromium made it", {10, "", false, ""}, false},
        {"a file chooser made to say \"browser\"", {10, "browser", false, "GtkFileChooserDialog"}, false},
        {"an Incognito window open before Morvane", {10, "browser", false, std::nullopt}, true},
        {"an app window open before Morvane", {10, "pop-up", false, std::nullopt}, true},
        {"Chromium's task manager, picture-in-picture or profile picker open before Morvane", {10, "", false, std::nullopt}, false},
        {"Firefox's picture-in-picture open before Morvane", {10, "PictureInPicture", false, std::nullopt}, false},
        {"Firefox's Browser Console open before Morvane", {10, "webconsole", false, std::nullopt}, false},
        {"Firefox's Library open before Morvane", {10, "Organizer", false, std::nullopt}, false},
        {"Firefox's profile manager open before Morvane", {10, "Dialog", false, std::nullopt}, false},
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

// The windows are counted by what the server has, each reported window by its place: one the browser still
// lists after another client destroyed it (`xdotool windowclose` on its developer tools) accounts for no
// other, such as a private window opened since. The place is the window's or its frame's, in the browser's
// units where they differ (a scaled display); a window moving under the pointer is known by its size while
// the browser's word on its place lags behind.
TEST_F(CoverageTest, AWindowTheBrowserListsButTheServerLostAccountsForNoOther) {
    workspace.apps.push_back(FakeWorkspace::app(10, kChromium));
    auto window = [](std::uint32_t id, std::optional<ScreenRect> place, std::optional<ScreenRect> frame = std::nullopt) {
        return ApplicationWindow{10, "browser", false, "browser", id, place, frame};
    };
    const ScreenRect normal{10, 10, 945, 1060}, ghost{301, 220, 500, 400}, incognito{20, 20, 945, 1060};
    struct Case {
        const char* what;
        std::vector<ApplicationWindow> shown;
        std::vector<std::optional<ScreenRect>> reported;
        std::size_t unread;
    };
    const Case cases[] = {
        {"a window gone from the server, a private one opened since", {window(1, normal), window(2, incognito)},
         {normal, ghost}, 1},
        {"the same, the private window elsewhere", {window(1, normal), window(2, ScreenRect{900, 20, 945, 1060})},
         {normal, ghost}, 1},
        {"both windows read", {window(1, normal), window(3, ghost)}, {normal, ghost}, 0},
        {"the browser gives its frame's place", {window(1, ScreenRect{11, 30, 943, 1039}, normal)}, {normal}, 0},
        {"a display scaled by 1.5",
         {window(1, ScreenRect{15, 15, 1417.5, 1590}), window(3, ScreenRect{451.5, 330, 750, 600})}, {normal, ghost}, 0},
        {"a scaled display, a window gone and a private one",
         {window(1, ScreenRect{15, 15, 1417.5, 1590}), window(2, ScreenRect{30, 30, 1417.5, 1590})}, {normal, ghost}, 1},
        {"places the browser does not give", {window(1, normal), window(2, incognito)}, {std::nullopt, std::nullopt}, 0},
        {"places the server does not give", {window(1, std::nullopt), window(2, std::nullopt)}, {normal, ghost}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        windows.appWindows = c.shown;
        BrowserScripting::ReadWindows read{kChromium, 10, c.reported.size(), false};
        read.places = c.reported;
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{read};
        const std::vector<Unread> expected =
            c.unread ? std::vector<Unread>{{kChromium, 10, c.unread, Why::privateWindows}} : std::vector<Unread>{};
        EXPECT_EQ(settled(), expected);
    }

    // Dragged: the window moves at every look while the browser tells of a place it left; read all along.
    BrowserScripting::ReadWindows read{kChromium, 10, 1, false};
    read.places = {normal};
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{read};
    for (int look = 1; look <= 4; ++look) {
        windows.appWindows = std::vector<ApplicationWindow>{window(1, ScreenRect{10.0 + 40 * look, 10, 945, 1060})};
        EXPECT_TRUE(coverage().unread().empty()) << "look " << look;
        world.advance(1);
    }
    // Once it stays put elsewhere, the browser's word must come to match.
    EXPECT_EQ(settled(), (std::vector<Unread>{{kChromium, 10, 1, Why::privateWindows}}));

    // Made larger: a moment later the browser still tells of the size it had, and then of the new one; a
    // browser that never does has the window unread once the moment is up.
    const ScreenRect larger{0, 0, 1920, 1080};
    read.places = {ScreenRect{170, 10, 945, 1060}};
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{read};
    EXPECT_TRUE(coverage().unread().empty());
    windows.appWindows = std::vector<ApplicationWindow>{window(1, larger)};
    world.advance(1);
    EXPECT_TRUE(coverage().unread().empty()) << "the browser's word lags behind";
    read.places = {larger};
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{read};
    EXPECT_TRUE(settled().empty());
    windows.appWindows = std::vector<ApplicationWindow>{window(1, ScreenRect{0, 0, 800, 600})};
    EXPECT_TRUE(coverage().unread().empty());
    EXPECT_EQ(settled(), (std::vector<Unread>{{kChromium, 10, 1, Why::privateWindows}}));
}

// Windows opened one after another, each reported a moment after it opened: some window is always not yet
// reported, yet none has gone unreported for its moment, and the process stays read however many come. A
// private window among them goes unread once its own moment is up.
TEST_F(CoverageTest, EachWindowIsJudgedOnItsOwnClock) {
    workspace.apps.push_back(FakeWorkspace::app(10, kChromium));
    windows.appWindows = std::vector<ApplicationWindow>{};
    BrowserScripting::ReadWindows read{kChromium, 10, 0, false};
    constexpr double reportedAfter = 1.5;  // the extension lags this much behind the window manager
    std::vector<std::pair<double, ScreenRect>> opened;  // when, and where
    std::optional<double> privateOpenedAt;
    for (int i = 1; i <= 15; ++i) {
        SCOPED_TRACE("window " + std::to_string(i));
        const double now = RunLoop::main().uptime();
        const ScreenRect place{20.0 * i, 10.0 * i, 945, 1060};
        windows.appWindows->push_back({10, "browser", false, "browser", std::uint32_t(i), place});
        if (i == 8) privateOpenedAt = now;  // never reported
        else opened.emplace_back(now, place);
        read.places.clear();
        for (auto& [when, where] : opened)
            if (now - when >= reportedAfter) read.places.push_back(where);
        read.windows = read.places.size();
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{read};
        const auto unread = coverage().unread();
        if (privateOpenedAt && now - *privateOpenedAt >= BrowserWindowCoverage::settleTime)
            EXPECT_EQ(unread, (std::vector<Unread>{{kChromium, 10, 1, Why::privateWindows}}));
        else
            EXPECT_TRUE(unread.empty());
        world.advance(0.7);
    }
}

// A busy browser's reports come seconds late: a window is judged only against a report the browser made
// after Morvane asked for one once the window was unread. A private window goes once that report leaves it
// out; an ordinary one stays however late its report comes; a browser whose extension never answered a
// request (an older one) has its windows judged once the wait for an answer is up.
TEST_F(CoverageTest, AWindowIsJudgedOnlyByAReportMadeAfterItOpened) {
    workspace.apps.push_back(FakeWorkspace::app(10, kChromium));
    scripting.asksForWindows = true;
    const ScreenRect first{0, 0, 945, 1060}, second{40, 40, 945, 1060};
    struct Case {
        const char* what;
        bool answeredBefore;                 // its extension answered an earlier request
        std::optional<double> answersAfter;  // when the browser's answer comes; none: never
        bool reportsTheWindow;
        std::optional<double> unreadAfter;   // when the window counts as unread; none: never
    };
    const Case cases[] = {
        {"an ordinary window, reported 12 s late", true, 12, true, std::nullopt},
        {"a private window, the answer 12 s late", true, 12, false, 12},
        {"a private window, answered at once", true, 0.5, false, BrowserWindowCoverage::settleTime},
        {"a private window, an older extension that never answers", false, std::nullopt, false,
         BrowserWindowCoverage::answerWithin},
    };
    std::uint32_t ids = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t one = ++ids, two = ++ids;
        BrowserScripting::ReadWindows stale{kChromium, 10, 1, false};
        stale.places = {first};
        stale.answers = c.answeredBefore ? scripting.askForWindows() : 0;
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{stale};
        windows.appWindows = std::vector<ApplicationWindow>{{10, "browser", false, "browser", one, first}};
        ASSERT_TRUE(settled().empty());
        windows.appWindows->push_back({10, "browser", false, "browser", two, second});
        const double opened = RunLoop::main().uptime();
        std::optional<double> unreadAt;
        while (RunLoop::main().uptime() < opened + 14) {
            const double after = RunLoop::main().uptime() - opened;
            if (c.answersAfter && after >= *c.answersAfter) {
                BrowserScripting::ReadWindows fresh = stale;
                if (c.reportsTheWindow) fresh.places.push_back(second);
                fresh.windows = fresh.places.size();
                fresh.answers = scripting.lastAsk;
                scripting.reported = std::vector<BrowserScripting::ReadWindows>{fresh};
            }
            if (!unreadAt && !coverage().unread().empty()) unreadAt = after;
            world.advance(0.5);
        }
        EXPECT_EQ(unreadAt, c.unreadAfter);
    }
}

// Which processes show a window that can hold tabs: one that shows only others (a profile manager) shows
// no site; one that shows none is not listed; nothing is known where no list of windows can be had.
TEST_F(CoverageTest, SaysWhichProcessesShowAWindowThatCanHoldTabs) {
    for (auto [pid, id] : {std::pair{10, kChromium}, {20, kFirefox}, {30, kFirefox}, {40, kBrave}})
        workspace.apps.push_back(FakeWorkspace::app(pid, id));
    windows.appWindows = std::vector<ApplicationWindow>{{10, "", false, ""}, {10, "browser", false, "browser"},
                                                        {20, "Dialog", false, "Dialog"}, {40, "browser", false, std::nullopt}};
    using Holds = std::map<std::int32_t, bool>;
    EXPECT_EQ(coverage().look().holdsTabs, (Holds{{10, true}, {20, false}, {40, true}}));
    EXPECT_EQ(coverage().look({kFirefox}).holdsTabs, (Holds{{20, false}}));
    windows.appWindows = std::nullopt;
    EXPECT_EQ(coverage().look().holdsTabs, std::nullopt);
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
