#include "site_block_fixture.h"

#include "enforcement/app_blocker.h"
#include "enforcement/browser_lane_guard.h"
#include "model/blocklist_store.h"

using namespace morvane;
using namespace morvane::test;

namespace {

using FocusRule = SiteBlockEngine::FocusRule;

const ScreenRect chromeFrame{0, 0, 800, 600};
const ScreenRect chromeFrame2{820, 0, 800, 600};
const ScreenRect safariFrame{900, 300, 800, 600};

class SiteBlockEngineTest : public SiteBlockTest {
protected:
    void chromeAndSafari() {
        showBrowser(chromePid, chrome, {chromeFrame});
        showBrowser(safariPid, safari, {safariFrame});
        screen["Google Chrome"] = {{"11", "0 0 800 600", "https://news.example.com/"}};
        screen["Safari"] = {{"21", "900 300 1700 900", "https://docs.example.org/"}};
    }
};

TEST_F(SiteBlockEngineTest, PollsWhileAnyClientNeedsIt) {
    struct Client {
        const char* what;
        std::function<void(SiteBlockEngine&, bool)> set;
    } clients[] = {
        {"focus rule", [](auto& e, bool on) { e.setFocus(on ? FocusRule::blocklist({}) : FocusRule::off()); }},
        {"adult set",
         [](auto& e, bool on) { e.setPornDomains(on ? std::optional<DomainSet>(DomainSet{}) : std::nullopt); }},
        {"budget", [](auto& e, bool on) { e.setBudgetActive(on); }},
        {"scroll guard", [](auto& e, bool on) { e.setScrollGuardActive(on); }},
    };
    for (auto& c : clients) {
        EXPECT_FALSE(engine().isPolling()) << c.what;
        c.set(engine(), true);  // an empty list or set still counts
        EXPECT_TRUE(engine().isPolling()) << c.what;
        EXPECT_TRUE(BrowserTitleWatcher::shared().isRunning()) << c.what;
        EXPECT_EQ(BrowserTitleWatcher::shared().bundleIDs().size(), SiteBlockEngine::supportedBrowsers().size());
        c.set(engine(), false);
        EXPECT_FALSE(engine().isPolling()) << c.what;
        EXPECT_FALSE(BrowserTitleWatcher::shared().isRunning()) << c.what;
    }
    // Two clients: the engine polls until the last one lets go.
    engine().setBudgetActive(true);
    engine().setFocus(FocusRule::blocklist({"x.com"}));
    engine().setBudgetActive(false);
    EXPECT_TRUE(engine().isPolling());
    BlockPageServer::shared().waitUntilIdle();
    EXPECT_TRUE(BlockPageServer::shared().listeningPort().has_value());  // polling serves the block page
}

TEST_F(SiteBlockEngineTest, LooksAtOnceWhenStartingAndThenEveryInterval) {
    chromeAndSafari();
    engine().setFocus(FocusRule::blocklist({"x.com"}));
    EXPECT_EQ(windows->windowListRequests, 1);
    world.advance(1.4);
    EXPECT_EQ(windows->windowListRequests, 1);
    world.advance(0.1);
    EXPECT_EQ(windows->windowListRequests, 2);
    // The same rule again neither restarts the timer nor forgets the readings.
    engine().setFocus(FocusRule::blocklist({"x.com"}));
    EXPECT_EQ(windows->windowListRequests, 2);
    EXPECT_TRUE(engine().hasReading(chrome));
    world.advance(1.5);
    EXPECT_EQ(windows->windowListRequests, 3);
    // Stopping forgets the readings.
    engine().setFocus(FocusRule::off());
    EXPECT_FALSE(engine().hasReading(chrome));
    world.advance(3);
    EXPECT_EQ(windows->windowListRequests, 3);
}

TEST_F(SiteBlockEngineTest, ReadsTheFrontBrowserEveryLookAndOthersOnlyWhenNeeded) {
    chromeAndSafari();
    workspace->frontmostBundleID = chrome;
    engine().setFocus(FocusRule::blocklist({"x.com"}));
    world.advance(0);
    EXPECT_EQ(reads(), (std::vector<std::string>{"Google Chrome,Safari"}));

    world.advance(1.5);  // nothing changed: only the browser in front
    EXPECT_EQ(reads().back(), "Google Chrome");

    (*windows->windows)[1].bounds = ScreenRect{950, 300, 800, 600};  // Safari's window moved
    world.advance(1.5);
    EXPECT_EQ(reads().back(), "Google Chrome,Safari");

    accessibility->fire(safariPid, AccessibilityEvent::titleChanged);  // the watcher reports: a look at once
    world.advance(0);
    EXPECT_EQ(reads().back(), "Google Chrome,Safari");
    std::size_t before = reads().size();

    // A background browser with unchanged windows is read again once its reading is 10 s old.
    int safariReads = 0;
    for (int i = 0; i < 7; ++i) {
        world.advance(1.5);
        if (reads().back() == "Google Chrome,Safari") ++safariReads;
    }
    EXPECT_EQ(reads().size(), before + 7);
    EXPECT_EQ(safariReads, 1);
    EXPECT_EQ(reads()[before + 6], "Google Chrome,Safari");  // at 10.5 s after its last read
}

TEST_F(SiteBlockEngineTest, WithoutABrowserItReportsOnceAndLooksAgainOnlyWhenOneLaunches) {
    // With the scroll guard watching too, which needs the application in front: still one listing a look.
    engine().setBudgetActive(true);
    engine().setScrollGuardActive(true);
    world.advance(6);
    EXPECT_EQ(windows->windowListRequests, 0);
    EXPECT_TRUE(reads().empty());
    ASSERT_EQ(budget->calls.size(), 1u);  // the look at the start sees an empty screen, once
    EXPECT_TRUE(budget->calls[0].hosts.empty());
    const int listed = workspace->runningRequests;  // the watcher's start and the first look
    EXPECT_LE(listed, 2);
    EXPECT_TRUE(engine().isPolling());
    EXPECT_FALSE(engine().isLooking());

    // Another application's launch changes nothing.
    workspace->launch(FakeWorkspace::app(77, "org.example.Editor.desktop"));
    world.advance(3);
    EXPECT_EQ(workspace->runningRequests, listed);

    // A browser's launch starts the looks again, at once and then every interval, one listing each.
    windows->windows->push_back(FakeWindowServer::window(chromePid, chromeFrame));
    screen["Google Chrome"] = {{"11", "0 0 800 600", "https://news.example.com/"}};
    workspace->frontmostBundleID = chrome;
    workspace->launch(FakeWorkspace::app(chromePid, chrome));
    world.advance(0);
    EXPECT_TRUE(engine().isLooking());
    EXPECT_EQ(reads(), (std::vector<std::string>{"Google Chrome"}));
    world.advance(3);
    EXPECT_EQ(workspace->runningRequests, listed + 3);
    EXPECT_EQ(budget->calls.back().hosts, (std::set<std::string>{"news.example.com"}));
    using Tab = ScrollGuardService::Tab;
    EXPECT_EQ(scroll->calls.back(), (std::vector<Tab>{{"news.example.com", chromeFrame, false, true}}));

    // The browser quits: one more empty report, then quiet again.
    const std::size_t reports = budget->calls.size();
    workspace->terminate(chromePid);
    world.advance(6);
    EXPECT_EQ(budget->calls.size(), reports + 1);
    EXPECT_TRUE(budget->calls.back().hosts.empty());
    EXPECT_FALSE(engine().isLooking());
    // A watcher report or a request to look while waiting looks again.
    engine().lookAtOnce();
    EXPECT_EQ(budget->calls.size(), reports + 2);
}

TEST_F(SiteBlockEngineTest, HiddenLockedOrAsleepMeansNothingIsVisible) {
    chromeAndSafari();
    engine().setFocus(FocusRule::blocklist({"x.com"}));
    world.advance(0);
    EXPECT_TRUE(engine().hasReading(chrome));
    std::size_t readCount = reads().size();
    std::size_t sendCount = sends().size();

    struct Case {
        const char* what;
        std::function<void()> apply, undo;
    } cases[] = {
        {"locked", [&] { windows->session.screenIsLocked = true; }, [&] { windows->session.screenIsLocked = false; }},
        {"not on the console", [&] { windows->session.onConsole = false; }, [&] { windows->session.onConsole = true; }},
        {"displays asleep", [&] { (*windows->displays)[0].isAsleep = true; },
         [&] { (*windows->displays)[0].isAsleep = false; }},
        {"no window list", [&] { windows->windows.reset(); },
         [&] { windows->windows = std::vector<WindowListEntry>{}; }},
    };
    for (auto& c : cases) {
        auto saved = *windows->windows;
        c.apply();
        world.advance(1.5);
        EXPECT_FALSE(engine().hasReading(chrome)) << c.what;
        EXPECT_EQ(reads().size(), readCount) << c.what;
        EXPECT_EQ(sends().size(), sendCount) << c.what;
        EXPECT_TRUE(budget->calls.back().hosts.empty()) << c.what;
        c.undo();
        *windows->windows = saved;
    }
}

TEST_F(SiteBlockEngineTest, RequestsDuringAReadFoldIntoOneMoreLook) {
    chromeAndSafari();
    engine().setFocus(FocusRule::blocklist({"x.com"}));  // reads at once; the answer waits in the main queue
    ASSERT_TRUE(engine().isLookInFlight());
    engine().lookAtOnce();
    BrowserTitleWatcher::shared().onChange(safari);
    BrowserTitleWatcher::shared().onChange(chrome);
    EXPECT_EQ(reads().size(), 1u);
    world.advance(0);  // the read completes, then exactly one further look
    world.advance(0);
    EXPECT_EQ(reads().size(), 2u);
    EXPECT_EQ(reads().back(), "Google Chrome,Safari");  // both were reported
    EXPECT_FALSE(engine().isLookInFlight());
}

TEST_F(SiteBlockEngineTest, WatcherReportsAndLookAtOnceNeedPolling) {
    chromeAndSafari();
    engine();
    BrowserTitleWatcher::shared().onChange(chrome);
    engine().lookAtOnce();
    EXPECT_EQ(windows->windowListRequests, 0);
}

TEST_F(SiteBlockEngineTest, CoversAndSendsEveryBlockedTabOnScreen) {
    showBrowser(chromePid, chrome, {chromeFrame, chromeFrame2});
    screen["Google Chrome"] = {{"11", "0 0 800 600", "https://www.reddit.com/r/all"},
                               {"12", "820 0 1620 600", "https://old.reddit.com/"}};
    engine().setFocus(FocusRule::blocklist(BrowserMonitorService::normalized({"Reddit.com"})));
    world.advance(0);
    EXPECT_EQ(cover->frames, (std::vector<ScreenRect>{chromeFrame, chromeFrame2}));
    auto sent = sends();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("is \"11\" then"), std::string::npos);
    EXPECT_NE(sent[0].find("to \"http://127.0.0.1:52700/?r=focus&d=reddit.com\""), std::string::npos);
    EXPECT_NE(sent[1].find("to \"http://127.0.0.1:52700/?r=focus&d=old.reddit.com\""), std::string::npos);
    EXPECT_TRUE(world.logged("Sending a tab in Google Chrome to the block page"));
    EXPECT_TRUE(world.logged("2 tab(s) on screen"));
    EXPECT_TRUE(world.logged("Read Google Chrome"));
    // The browser is read again at the next look, though nothing changed and it is not in front.
    EXPECT_FALSE(engine().hasReading(chrome));
    screen["Google Chrome"] = {{"11", "0 0 800 600", "http://127.0.0.1:52700/?r=focus&d=reddit.com"},
                               {"12", "820 0 1620 600", "http://127.0.0.1:52700/?r=focus&d=old.reddit.com"}};
    world.advance(1.5);
    EXPECT_EQ(reads().size(), 2u);
    EXPECT_EQ(sends().size(), 2u);  // the block page is never judged again
}

// A browser read through its extension lists every window, the focused one first: a small window in front
// of a big one does not hide the big one's tabs (every pane of its split view), and is judged itself however
// small; a window wholly covered is not; and a window whose place the extension has not told yet is judged
// as shown.
TEST_F(SiteBlockEngineTest, AnExtensionsTabIsJudgedInTheWindowItIsIn) {
    const std::string chromium = "chromium.desktop";
    const ScreenRect big{0, 0, 1050, 780}, small{20, 20, 508, 147}, behind{40, 40, 600, 400};
    showBrowser(400, chromium, {small, big, behind});
    // The big window shows two panes of a split view side by side: each is judged, and counted.
    screen["Chromium"] = {{"1:7:70", "20 20 528 167", "https://free.test/", 1},
                          {"1:8:80", "0 0 1050 780", "https://gated.test/", 2},
                          {"1:8:81", "0 0 1050 780", "https://pane.test/", 2},
                          {"1:9:90", "40 40 640 440", "https://covered.test/", 3}};
    engine().setFocus(FocusRule::blocklist({"gated.test"}));
    world.advance(0);
    EXPECT_EQ(budget->calls.back().hosts, (std::set<std::string>{"gated.test", "free.test", "pane.test"}));
    EXPECT_EQ(cover->frames, (std::vector<ScreenRect>{big}));
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_NE(sends()[0].find("is \"1:8:80\" then"), std::string::npos) << sends()[0];

    // The small window moved over the big one, its new place not reported yet: both tabs count.
    *windows->windows = {FakeWindowServer::window(400, {300, 300, 508, 300}), FakeWindowServer::window(400, big),
                         FakeWindowServer::window(400, behind)};
    screen["Chromium"] = {{"1:7:70", "20 20 528 167", "https://free.test/"},
                          {"1:8:80", "0 0 1050 780", "https://free.test/b"},
                          {"1:9:90", "40 40 640 440", "https://covered.test/"}};
    world.advance(1.5);
    EXPECT_TRUE(world.logged("3 tab(s) on screen"));
}

// A browser read through its extension whose windows this X server does not show (a browser on another
// display, or under Wayland) may show its tabs anywhere: they are judged, and counted. Not so one whose
// windows the window manager keeps elsewhere (another desktop), nor anything while the screen is locked:
// nothing is counted then, but a tab of a closed site is sent away all the same, shown or not.
TEST_F(SiteBlockEngineTest, ABrowserWhoseWindowsNoListShowsIsJudgedAllTheSame) {
    const std::int32_t firefox = 500;
    workspace->apps.push_back(FakeWorkspace::app(firefox, "firefox-esr.desktop"));
    screen["Firefox"] = {{"1:3:30", "0 0 1280 800", "https://gated.test/"}};
    engine().setFocus(FocusRule::blocklist({"gated.test"}));
    world.advance(0);
    EXPECT_EQ(budget->calls.back().hosts, (std::set<std::string>{"gated.test"}));
    EXPECT_EQ(sends().size(), 1u);

    struct Case {
        const char* what;
        std::function<void()> apply, undo;
    } cases[] = {
        {"its window on another desktop", [&] { windows->appWindows = {{ApplicationWindow{firefox, "browser"}}}; },
         [&] { windows->appWindows.reset(); }},
        {"the screen locked", [&] { windows->session.screenIsLocked = true; },
         [&] { windows->session.screenIsLocked = false; }},
        {"the displays asleep", [&] { (*windows->displays)[0].isAsleep = true; },
         [&] { (*windows->displays)[0].isAsleep = false; }},
    };
    for (auto& c : cases) {
        c.apply();
        const std::size_t sent = sends().size(), covered = cover->frames.size();
        world.advance(SiteBlockEngine::interval);
        EXPECT_TRUE(budget->calls.back().hosts.empty()) << c.what;
        EXPECT_GT(sends().size(), sent) << c.what;
        EXPECT_EQ(cover->frames.size(), covered) << c.what;
        c.undo();
    }
    // With no window list to be had, it may be anywhere.
    windows->windows.reset();
    world.advance(SiteBlockEngine::interval);
    EXPECT_EQ(budget->calls.back().hosts, (std::set<std::string>{"gated.test"}));
    // So it may where Morvane has no X server to ask (no display, one it cannot reach, a Wayland session):
    // every list is empty, the screens unknown.
    windows->windows = std::vector<WindowListEntry>{};
    windows->displays = std::vector<DisplayInfo>{};
    windows->unseen = "no X display is set";
    const std::size_t sent = sends().size();
    world.advance(SiteBlockEngine::interval);
    EXPECT_EQ(budget->calls.back().hosts, (std::set<std::string>{"gated.test"}));
    EXPECT_GT(sends().size(), sent);
}

// A tab no window shows (behind the one its window shows, in a minimised window) counts for nothing in a
// budget, but a rule that closes its site sends it away all the same: it may play a video in
// picture-in-picture, or its sound. Nothing is covered for it. A spent budget closes its site wherever it
// is; a budget not spent counts only what shows.
TEST_F(SiteBlockEngineTest, EveryTabOfAClosedSiteGoesAwayShownOrNot) {
    const std::string chromium = "chromium.desktop";
    showBrowser(400, chromium, {{0, 0, 800, 600}});
    screen["Chromium"] = {{"1:8:80", "0 0 800 600", "https://free.test/"}};
    behind[chromium] = {{"1:8:81", "0 0 800 600", "https://gated.test/pip", 1},
                        {"1:8:82", "0 0 800 600", "https://counted.test/", 1},
                        {"1:9:90", "", "https://www.spent.test/sound", 2}};
    budget->answers["spent.test"] = {"spent.test", 12};
    engine().setFocus(FocusRule::blocklist({"gated.test"}));
    world.advance(0);
    EXPECT_EQ(budget->calls.back().hosts, (std::set<std::string>{"free.test"}));
    EXPECT_TRUE(cover->frames.empty());
    auto sent = [&](const std::string& tab) {
        return std::ranges::count_if(sends(), [&](const std::string& s) { return s.find("is \"" + tab + "\" then") != std::string::npos; });
    };
    EXPECT_EQ(sent("1:8:81"), 1);
    EXPECT_EQ(sent("1:9:90"), 1);
    EXPECT_EQ(sends().size(), 2u);
    EXPECT_NE(sends()[1].find("r=budget&d=spent.test&m=12"), std::string::npos) << sends()[1];

    // Behind the one shown, the tabs of a browser with no window on screen at all go too.
    windows->windows->clear();
    windows->appWindows = {{ApplicationWindow{400, "browser"}}};
    world.advance(SiteBlockEngine::interval);
    EXPECT_TRUE(budget->calls.back().hosts.empty());
    EXPECT_EQ(sent("1:8:81"), 2);
    EXPECT_EQ(sent("1:8:80"), 0);
}

// Every rule that closes sites has a browser whose tabs cannot be read quit, as a lane does: one running
// when the rule starts at once, and started again meanwhile, once its short grace is up. A rule that closes
// nothing (a budget not spent, a Soft Block list without a site) leaves it; so does the end of the rule.
TEST_F(SiteBlockEngineTest, WhileARuleClosesSitesABrowserThatCannotBeReadIsQuit) {
    SharedInstances::install<AppBlockerService>(std::make_unique<AppBlockerService>());
    scripting->setReadable(std::set<std::string>{chrome});
    auto& guard = BrowserLaneGuard::shared();
    struct Case {
        const char* what;
        std::function<void(bool)> set;
    } cases[] = {
        {"a Soft Block list", [&](bool on) { engine().setFocus(on ? FocusRule::blocklist({"gated.test"}) : FocusRule::off()); }},
        {"a lane", [&](bool on) { engine().setFocus(on ? FocusRule::allowlist({"docs.test"}) : FocusRule::off()); }},
        {"the adult-content protection",
         [&](bool on) { engine().setPornDomains(on ? std::optional(DomainSet{"adult.test"}) : std::nullopt); }},
        {"a spent budget",
         [&](bool on) {
             if (on) budget->answers["spent.test"] = {"spent.test", 20};
             else budget->answers.clear();
             world.advance(SiteBlockEngine::interval);
         }},
    };
    showBrowser(chromePid, chrome, {chromeFrame});  // read: it stays
    engine().setBudgetActive(true);
    EXPECT_FALSE(guard.isRunning()) << "a budget not spent closes nothing";
    engine().setFocus(FocusRule::blocklist({}));
    EXPECT_FALSE(guard.isRunning()) << "a list without a site closes nothing";
    workspace->appsQuitWhenAsked = true;
    std::int32_t pid = 60;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string running = std::to_string(++pid), again = std::to_string(++pid);
        workspace->requests.clear();
        workspace->apps.push_back(FakeWorkspace::app(pid - 1, "firefox-esr.desktop"));
        c.set(true);
        EXPECT_TRUE(guard.isHeldBy(BrowserLaneGuard::Holder::siteRules));
        EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide " + running, "terminate " + running}));
        workspace->requests.clear();
        workspace->launch(FakeWorkspace::app(pid, "firefox-esr.desktop"));
        world.advance(BrowserLaneGuard::relaunchGrace - 2);
        EXPECT_TRUE(workspace->requests.empty());
        world.advance(3);
        EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide " + again, "terminate " + again}));
        c.set(false);
        EXPECT_FALSE(guard.isRunning());
    }
}

TEST_F(SiteBlockEngineTest, FrontBrowserWithoutLinesIsAskedForItsFrontWindow) {
    showBrowser(arcPid, arc, {chromeFrame});
    workspace->frontmostBundleID = arc;
    scripting->setHandler([](const std::string& script) -> std::optional<std::string> {
        if (script.starts_with("tell application \"Arc\"")) return "https://reddit.com/";
        return std::nullopt;  // the read script gives nothing for it
    });
    engine().setFocus(FocusRule::blocklist({"reddit.com"}));
    world.advance(0);
    EXPECT_EQ(scriptsStarting("tell application \"Arc\"").size(), 1u);
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_NE(sends()[0].find(
                  "set URL of active tab of front window to \"http://127.0.0.1:52700/?r=focus&d=reddit.com\""),
              std::string::npos);
    EXPECT_EQ(cover->frames, (std::vector<ScreenRect>{chromeFrame}));
}

TEST_F(SiteBlockEngineTest, ReasonsAreTestedInOrderWithTheirQueryItems) {
    auto& e = engine();
    Date now = world.loop().now();
    budget->answers["youtube.com"] = {"youtube.com", 12};
    budget->answers["m.youtube.com"] = {"youtube.com", 3};
    budget->answers["adult.com"] = {"adult.com", 1};
    scroll->answers["x.com"] = {"x.com", 7};
    scroll->answers["youtube.com"] = {"youtube.com", 9};
    e.setPornDomains(DomainSet{"adult.com"});
    e.setFocus(FocusRule::blocklist({"adult.com", "reddit.com"}));
    const std::string page = "http://127.0.0.1:52700/";
    struct Case {
        const char* host;
        std::optional<std::string> address;
    } blocklist[] = {
        {"adult.com", page + "?r=porn"},
        {"video.adult.com", page + "?r=porn"},
        {"reddit.com", page + "?r=focus&d=reddit.com"},
        {"youtube.com", page + "?r=budget&d=youtube.com&m=12"},
        {"m.youtube.com", page + "?r=budget&d=youtube.com&m=3"},
        {"x.com", page + "?r=scroll&d=x.com&m=7"},
        {"news.com", std::nullopt},
    };
    for (auto& c : blocklist) EXPECT_EQ(e.blockPage(c.host, now), c.address) << c.host;

    e.setFocus(FocusRule::allowlist({"github.com"}));
    EXPECT_EQ(e.blockPage("gist.github.com", now), std::nullopt);
    EXPECT_EQ(e.blockPage("news.com", now), page + "?r=focus&d=news.com&a=1");
    EXPECT_EQ(e.blockPage("adult.com", now), page + "?r=porn");
    EXPECT_EQ(e.blockPage("a&r=porn.news.com", now), page + "?r=focus&d=a%26r%3Dporn.news.com&a=1");
}

TEST_F(SiteBlockEngineTest, PagesThatAreNotWebSitesAreNeverJudgedNorReported) {
    showBrowser(chromePid, chrome, {chromeFrame, chromeFrame2, {0, 620, 800, 400}, {820, 620, 800, 400}});
    screen["Google Chrome"] = {{"1", "0 0 800 600", "http://127.0.0.1:52700/?r=focus&d=a.com"},
                               {"2", "820 0 1620 600", "http://localhost:8080/"},
                               {"3", "0 620 800 1020", "file:///home/me/notes.html"},
                               {"4", "820 620 1620 1020", "https://www.morvane.app/help"}};
    engine().setFocus(FocusRule::allowlist({}));
    world.advance(0);
    EXPECT_TRUE(world.logged("4 tab(s) on screen"));
    EXPECT_TRUE(sends().empty());
    EXPECT_TRUE(cover->frames.empty());
    EXPECT_TRUE(budget->calls.back().hosts.empty());
}

TEST_F(SiteBlockEngineTest, ScrollGuardHearsOfTheTabsOnlyWhileItWatches) {
    chromeAndSafari();
    windows->windows->insert(windows->windows->begin() + 1, FakeWindowServer::window(chromePid, chromeFrame2));
    screen["Google Chrome"] = {{"11", "0 0 800 600", "https://a.com/"}, {"12", "820 0 1620 600", "https://b.com/"}};
    workspace->frontmostBundleID = chrome;
    windows->pointer = ScreenPoint{1500, 800};  // over the part of Safari's window that Chrome does not hide
    engine().setFocus(FocusRule::blocklist({}));
    world.advance(0);
    EXPECT_TRUE(scroll->calls.empty());

    engine().setScrollGuardActive(true);
    world.advance(1.5);
    ASSERT_FALSE(scroll->calls.empty());
    using Tab = ScrollGuardService::Tab;
    EXPECT_EQ(scroll->calls.back(), (std::vector<Tab>{{"a.com", chromeFrame, false, true},
                                                      {"b.com", chromeFrame2, false, false},
                                                      {"docs.example.org", safariFrame, true, false}}));
    // Chrome shown through a relay (socat between it and the X server, which knows the relay as its windows'
    // maker): the workspace names the relay, and the windows are Chrome's all the same.
    const std::int32_t relay = 900;
    for (auto& w : *windows->windows)
        if (w.ownerPid == chromePid) w.ownerPid = relay;
    for (auto& a : workspace->apps)
        if (a.processIdentifier == chromePid) a.windowRelays = {relay};
    world.advance(1.5);
    EXPECT_EQ(scroll->calls.back(), (std::vector<Tab>{{"a.com", chromeFrame, false, true},
                                                      {"b.com", chromeFrame2, false, false},
                                                      {"docs.example.org", safariFrame, true, false}}));
    workspace->apps.clear();
    world.advance(1.5);
    EXPECT_TRUE(scroll->calls.back().empty());
}

TEST_F(SiteBlockEngineTest, ElapsedTimeIsCappedAndNeverNegative) {
    showBrowser(chromePid, chrome, {});  // running, no window on screen: looked for at every interval
    engine().setBudgetActive(true);
    world.advance(1.5);
    world.loop().setWallClock(world.loop().now() + 3600);  // the computer slept for an hour
    world.advance(1.5);
    world.loop().setWallClock(world.loop().now() - 600);   // the clock was set back
    world.advance(1.5);
    ASSERT_EQ(budget->calls.size(), 4u);
    EXPECT_EQ(budget->calls[0].elapsed, 0);  // starting sets the last look
    EXPECT_EQ(budget->calls[1].elapsed, 1.5);
    EXPECT_EQ(budget->calls[2].elapsed, 5);
    EXPECT_EQ(budget->calls[3].elapsed, 0);
}

TEST_F(SiteBlockEngineTest, ServicesSwitchTheEngineThroughTheirHooks) {
    // A budget that exists before the engine does is told to the engine when it is made.
    BlocklistStore::shared().addBudgetedSite("youtube.com", 5);
    budget->bind(BlocklistStore::shared());
    world.advance(0);
    EXPECT_FALSE(engine().isPolling());
    world.advance(0);
    EXPECT_TRUE(engine().budgetActive());
    EXPECT_TRUE(engine().isPolling());

    scroll->rule.mutate([&](ScrollGuard& r) { r.closed = {{"x.com", world.loop().now() + 600}}; });
    scroll->start();
    EXPECT_TRUE(engine().scrollGuardActive());

    auto site = BlocklistStore::shared().budgetedSites.get().front();
    BlocklistStore::shared().removeBudgetedSite(site);
    world.advance(0);
    EXPECT_FALSE(engine().budgetActive());
    EXPECT_TRUE(engine().isPolling());  // the closed site still needs it
}

}  // namespace

namespace {

// Every rule that sends tabs away keeps its sites out of the frames of other pages too: each hands its own
// part to the tab reader when it changes, and takes it back when it lets go.
TEST_F(SiteBlockEngineTest, EveryRuleKeepsItsSitesOutOfFrames) {
    using Blocks = std::map<std::string, FrameBlocks>;
    BrowserMonitorService::shared().start({"Reddit.com", "https://www.news.example/x"});
    EXPECT_EQ(scripting->frameBlocks(), (Blocks{{"focus", {{"news.example", "reddit.com"}, std::nullopt}}}));
    BrowserMonitorService::shared().startAllowlist({"docs.example"});
    EXPECT_EQ(scripting->frameBlocks(),
              (Blocks{{"focus", {{}, std::vector<std::string>{"docs.example", std::string(SiteBlockEngine::homeDomain)}}}}));

    engine().setPornDomains(DomainSet{"adult.example", "more.example"});
    EXPECT_EQ(scripting->frameBlocks().at("adult").blocked, (std::vector<std::string>{"adult.example", "more.example"}));

    // A spent budget and a closed site, from the services' own state, at the next look.
    auto& lists = SharedInstances::install<BlocklistStore>(std::make_unique<BlocklistStore>());
    lists.budgetedSites = std::vector<BudgetedSite>{BudgetedSite{.domain = "spent.example", .minutesPerHour = 1}};
    auto& budgets = SharedInstances::install<TimeBudgetService>(std::make_unique<TimeBudgetService>());
    budgets.bind(lists);
    budgets.observe({"spent.example"}, 61, world.loop().now());
    ScrollGuard closed = scroll->rule.get();
    closed.closed["closed.example"] = world.loop().now() + 600;
    scroll->rule = closed;
    // A browser's launch: the engine, which found none running, looks again.
    windows->windows->push_back(FakeWindowServer::window(chromePid, {0, 0, 800, 600}));
    workspace->launch(FakeWorkspace::app(chromePid, chrome));
    world.advance(SiteBlockEngine::interval);
    EXPECT_EQ(scripting->frameBlocks().at("budget").blocked, (std::vector<std::string>{"spent.example"}));
    EXPECT_EQ(scripting->frameBlocks().at("scroll").blocked, (std::vector<std::string>{"closed.example"}));

    // The closed site reopens: its part goes at the next look. Every client off: nothing is kept out.
    world.advance(600);
    EXPECT_FALSE(scripting->frameBlocks().count("scroll"));
    engine().setPornDomains(std::nullopt);
    BrowserMonitorService::shared().stop();
    world.advance(SiteBlockEngine::interval);
    EXPECT_EQ(scripting->frameBlocks().count("adult") + scripting->frameBlocks().count("focus"), 0u);
}

}  // namespace
