// The decisions of the blocking coordinator: one row per situation, the three orders it gives.

#include "blocking_test_support.h"

#include "enforcement/browser_lane_guard.h"
#include "enforcement/site_block_engine.h"
#include "platform/x11/browser_window_coverage.h"

#include "model/blocklist_store.h"
#include "session/timer_service.h"
#include "syncdoc/shared_session.h"

#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {

// What a lane that lists sites allows besides its apps: every browser the engine reads, on macOS and on
// Linux, each kept only while its tabs can be read.
std::string allowedWithBrowsers(std::set<std::string> apps) {
    for (auto& b : SiteBlockEngine::supportedBrowsers()) apps.insert(b.bundleID);
    std::vector<std::string> ids(apps.begin(), apps.end());
    return joined(ids, true);
}

enum class Lane { none, appsAndSites, appsOnly, sitesOnly };
enum class Shared { none, mainList, namedList, emptyNamedList };

struct Situation {
    const char* name;
    bool vesk = true;  // the Pomodoro settings' mode (a scheduled block's mode when one runs)
    Lane lane = Lane::none;
    SessionType phase = SessionType::focus;
    bool active = true;
    bool chronoMode = false, chronoRunning = false;
    bool following = false;
    Shared shared = Shared::none;
    bool scheduled = false;
    std::vector<std::string> orders;
    // A Pomodoro rhythm begun this long ago (a start typed earlier than now): 1520 s is its first break.
    double startedAgo = -1;
};

class CoordinatorTest : public BlockingTest {
protected:
    CoordinatorTest() {
        auto& store = BlocklistStore::shared();
        store.blockedApps = {BlockedApp{.name = "Mail", .bundleID = "org.gnome.Evolution.desktop"},
                             BlockedApp{.name = "Chat", .bundleID = "chat.desktop", .isBlocked = false}};
        store.blockedSites = {BlockedSite{.domain = "news.example"},
                              BlockedSite{.domain = "off.example", .isBlocked = false}};
    }

    void arrange(const Situation& s) {
        auto& timer = TimerService::shared();
        PomodoroSettings settings;
        settings.isVeskModeEnabled = s.vesk;
        timer.settings = settings;
        timer.isScheduledSessionActive = s.scheduled;
        timer.scheduledProtectionMode = s.vesk ? ScheduleProtectionMode::vesk : ScheduleProtectionMode::soft;
        timer.scheduledBlockedApps = {BlockedApp{.name = "Game", .bundleID = "game.desktop", .isBlocked = false}};
        timer.scheduledBlockedSites = {BlockedSite{.domain = "Play.example/path", .isBlocked = false}};
        timer.currentSessionType = s.phase;
        timer.isSessionActive = s.active;
        timer.isStopwatchMode = s.chronoMode;
        timer.stopwatchRunning = s.chronoRunning;

        auto& presets = FocusPresetStore::shared();
        if (s.lane == Lane::none) {
            presets.activeContext = std::nullopt;
        } else {
            FocusTaskContext lane;
            lane.presetName = "Write";
            if (s.lane != Lane::sitesOnly) lane.allowedBundleIDs = {"org.gnome.gedit.desktop"};
            if (s.lane != Lane::appsOnly) lane.allowedDomains = {"docs.example"};
            presets.activeContext = lane;
        }

        coordinator->following = s.following;
        coordinator->document = SyncDocument();
        if (s.shared != Shared::none) {
            SharedRules rules;
            auto main = rules.main();
            main.services = {"whatsapp"};
            rules.setMain(main);
            std::optional<Uuid> listID;
            if (s.shared != Shared::mainList) {
                SharedBlocklist list;
                if (s.shared == Shared::namedList) {
                    list.sites = {"Video.example"};
                    list.services = {"discord"};
                    list.macApps = {{"Steam", "steam.desktop"}};
                }
                listID = list.id;
                rules.blocklists.push_back(list);
            }
            Date now = RunLoop::main().now();
            SharedSession session(SharedSession::Plan::pomodoro(1500, 300, 900, 4), now - 60, std::nullopt, false,
                                  false, std::nullopt, std::nullopt, listID);
            coordinator->document.setRules(rules, now, "phone");
            coordinator->document.setSession(session, now, "phone");
        }
    }
};

TEST_F(CoordinatorTest, DecidesEachSituation) {
    const std::vector<std::string> nothing = {"apps: stop", "web: disable", "monitor: off"};
    const std::vector<std::string> localSoft = {"apps: block org.gnome.Evolution.desktop,chat.desktop-",
                                                "web: block news.example (focus)", "monitor: block news.example"};
    const Situation rows[] = {
        // Vesk mode on this machine's own session, a lane chosen.
        {.name = "lane, focus, active",
         .lane = Lane::appsAndSites,
         .orders = {"apps: allow " + allowedWithBrowsers({"org.gnome.gedit.desktop"}), "web: serve",
                    "monitor: allow docs.example"}},
        {.name = "lane with apps only: browsers are quit",
         .lane = Lane::appsOnly,
         .orders = {"apps: allow org.gnome.gedit.desktop", "web: serve", "monitor: allow "}},
        {.name = "lane with sites only: the readable browsers and nothing else",
         .lane = Lane::sitesOnly,
         .orders = {"apps: allow " + allowedWithBrowsers({}), "web: serve", "monitor: allow docs.example"}},
        {.name = "lane, focus, paused", .lane = Lane::appsAndSites, .active = false, .orders = nothing},
        {.name = "no lane, focus, active", .orders = nothing},
        {.name = "lane, short break", .lane = Lane::appsAndSites, .phase = SessionType::shortBreak, .orders = nothing},
        {.name = "stopwatch running during a break",
         .lane = Lane::appsAndSites,
         .phase = SessionType::shortBreak,
         .chronoMode = true,
         .chronoRunning = true,
         .orders = nothing},
        // Soft Block.
        {.name = "soft, focus, active", .vesk = false, .orders = localSoft},
        {.name = "soft, long break", .vesk = false, .phase = SessionType::longBreak, .orders = nothing},
        {.name = "soft, not active", .vesk = false, .active = false, .orders = nothing},
        {.name = "soft, stopwatch running in a break",
         .vesk = false,
         .phase = SessionType::shortBreak,
         .chronoMode = true,
         .chronoRunning = true,
         .orders = {localSoft[0], "web: block news.example (short break)", localSoft[2]}},
        {.name = "soft, stopwatch stopped in a break",
         .vesk = false,
         .phase = SessionType::shortBreak,
         .chronoMode = true,
         .orders = nothing},
        // Following a session of another device: Vesk mode is ignored.
        {.name = "following, lane chosen", .lane = Lane::appsAndSites, .following = true, .orders = localSoft},
        {.name = "following, not active", .active = false, .following = true, .orders = nothing},
        {.name = "shared session on the main list: its services add to the local lists",
         .vesk = false,
         .shared = Shared::mainList,
         .orders = {"apps: block org.gnome.Evolution.desktop,chat.desktop-,net.whatsapp.WhatsApp",
                    "web: block news.example,whatsapp.com (focus)", "monitor: block news.example,whatsapp.com"}},
        {.name = "shared session naming a list: it replaces the local lists",
         .following = true,
         .shared = Shared::namedList,
         .orders = {"apps: block steam.desktop,com.hnc.Discord", "web: block Video.example,discord.com,discord.gg (focus)",
                    "monitor: block discord.com,discord.gg,video.example"}},
        {.name = "shared session naming an empty list",
         .vesk = false,
         .shared = Shared::emptyNamedList,
         .orders = {"apps: block ", "web: block  (focus)", "monitor: block "}},
        {.name = "scheduled block: every entry counts, the shared list does not",
         .vesk = false,
         .shared = Shared::namedList,
         .scheduled = true,
         .orders = {"apps: block game.desktop,net.whatsapp.WhatsApp", "web: block Play.example/path,whatsapp.com (focus)",
                    "monitor: block play.example,whatsapp.com"}},
        {.name = "scheduled Vesk block without a lane", .scheduled = true, .orders = nothing},
    };
    for (auto& row : rows) {
        arrange(row);
        EXPECT_EQ(syncOrders(), row.orders) << row.name;
    }
}

// A hardcore session held here is this machine's own, whatever the shared document says of its device (its
// id removed or damaged makes the document's session look like another device's): its lane is enforced.
TEST_F(CoordinatorTest, AHeldHardcoreSessionIsNeverTakenForAFollowedOne) {
    auto& timer = TimerService::shared();
    PomodoroSettings settings;
    settings.isHardcore = true;
    timer.settings = settings;
    FocusTaskContext lane;
    lane.presetName = "Write";
    lane.allowedBundleIDs = {"org.gnome.gedit.desktop"};
    FocusPresetStore::shared().activeContext = lane;
    timer.start(true);
    ASSERT_TRUE(timer.heldSession());
    coordinator->following = true;
    EXPECT_EQ(syncOrders(), (std::vector<std::string>{"apps: allow org.gnome.gedit.desktop", "web: serve", "monitor: allow "}));
}

// A hardcore Soft Block session keeps closed what its lists held while it ran, whatever they say later: an
// entry removed (a line of the settings deleted before a relaunch, a list from another device) or switched
// off still counts; one added counts too, and is kept with the session.
TEST_F(CoordinatorTest, AHeldSoftBlockSessionKeepsEveryEntryItsListsHeld) {
    auto& timer = TimerService::shared();
    PomodoroSettings settings;
    settings.isHardcore = true;
    settings.isSoftBlocklistEnabled = true;
    timer.settings = settings;
    timer.start(true);
    ASSERT_TRUE(timer.heldSession());
    auto& store = BlocklistStore::shared();
    store.blockedApps = {BlockedApp{.name = "Mail", .bundleID = "org.gnome.Evolution.desktop", .isBlocked = false},
                         BlockedApp{.name = "Game", .bundleID = "game.desktop"}};
    store.blockedSites = {};
    timer.saveState();  // the record takes what the lists add
    store.blockedApps = {};
    EXPECT_EQ(syncOrders(), (std::vector<std::string>{"apps: block org.gnome.Evolution.desktop,game.desktop",
                                                      "web: block news.example (focus)", "monitor: block news.example"}));
}

// A block in hard mode runs over a hardcore session (a mission made during it): what is enforced is the two
// joined, never the block's alone. One session, blocks one after another over it, each as the schedule engine
// starts it (its lane in the store for a Vesk block, none for a Soft one).
struct OverHeld {
    const char* name;
    ScheduleProtectionMode mode = ScheduleProtectionMode::soft;
    std::optional<FocusTaskContext> lane;  // a Vesk block's
    std::vector<BlockedApp> apps;
    std::vector<BlockedSite> sites;
    std::vector<std::string> orders;
    // A Pomodoro rhythm begun this long ago (a start typed earlier than now): 1520 s is its first break.
    double startedAgo = -1;
};

class HeldUnderBlockTest : public CoordinatorTest {
protected:
    static FocusTaskContext lane(const char* name, std::vector<std::string> apps, std::vector<std::string> sites) {
        FocusTaskContext c;
        c.presetName = name;
        c.allowedBundleIDs = std::move(apps);
        c.allowedDomains = std::move(sites);
        return c;
    }
    // Starts the hardcore session: Vesk in `sessionLane`, or Soft Block with the fixture's lists.
    void holdSession(const std::optional<FocusTaskContext>& sessionLane) {
        auto& timer = TimerService::shared();
        PomodoroSettings settings;
        settings.isHardcore = true;
        settings.isSoftBlocklistEnabled = !sessionLane;
        timer.settings = settings;
        FocusPresetStore::shared().activeContext = sessionLane;
        timer.start(true);
        ASSERT_TRUE(timer.heldSession());
    }
    void runBlocks(const std::vector<OverHeld>& rows) {
        auto& timer = TimerService::shared();
        for (const auto& row : rows) {
            const Date now = RunLoop::main().now();
            timer.setScheduledHardModeActive(true);
            FocusPresetStore::shared().activeContext = row.lane;
            const std::string protectionName = row.lane ? row.lane->presetName : "Soft protection";
            const bool pomodoro = row.startedAgo >= 0;
            timer.startScheduledBlock(Uuid::random(), row.name, pomodoro ? now - row.startedAgo : now, now + 60, row.mode,
                                      protectionName, row.apps, row.sites,
                                      pomodoro ? ScheduleRhythm::pomodoro : ScheduleRhythm::continuous, false);
            if (pomodoro) {
                ASSERT_EQ(timer.currentSessionType.get(), SessionType::shortBreak) << row.name;
            }
            EXPECT_EQ(syncOrders(), row.orders) << row.name;
            world.advance(60);
            timer.setScheduledHardModeActive(false);
            timer.endScheduledBlock(true);
            world.advance(0);
            ASSERT_TRUE(timer.isRunning) << "the session goes on after " << row.name;
        }
    }
};

TEST_F(HeldUnderBlockTest, OverAVeskSessionOnlyWhatBothAllowStaysUsable) {
    holdSession(lane("Write", {"org.gnome.gedit.desktop"}, {"docs.example"}));
    const std::vector<std::string> sessionLane = {"apps: allow " + allowedWithBrowsers({"org.gnome.gedit.desktop"}), "web: serve",
                                                  "monitor: allow docs.example"};
    runBlocks({
        {.name = "Soft, its lists empty", .orders = sessionLane},
        {.name = "Soft, listing the lane's app and a site above the lane's",
         .apps = {BlockedApp{.name = "Editor", .bundleID = "org.gnome.gedit.desktop"}},
         .sites = {BlockedSite{.domain = "example"}},
         .orders = {"apps: allow ", "web: serve", "monitor: allow "}},
        {.name = "Vesk, another lane",
         .mode = ScheduleProtectionMode::vesk,
         .lane = lane("Read", {"org.gnome.gedit.desktop", "org.gnome.Terminal.desktop"}, {"docs.example", "wiki.example"}),
         .orders = sessionLane},
        {.name = "Vesk, a lane with nothing in common",
         .mode = ScheduleProtectionMode::vesk,
         .lane = lane("Play", {"game.desktop"}, {"play.example"}),
         .orders = {"apps: allow ", "web: serve", "monitor: allow "}},
        {.name = "Vesk without a preset", .mode = ScheduleProtectionMode::vesk, .orders = sessionLane},
        {.name = "Vesk, in a break of its rhythm",
         .mode = ScheduleProtectionMode::vesk,
         .lane = lane("Read", {"org.gnome.gedit.desktop", "org.gnome.Terminal.desktop"}, {"docs.example", "wiki.example"}),
         .orders = sessionLane,
         .startedAgo = 1520},
    });
}

TEST_F(HeldUnderBlockTest, OverASoftBlockSessionBothListsAreClosed) {
    holdSession(std::nullopt);
    runBlocks({
        {.name = "Soft, its lists empty",
         .orders = {"apps: block org.gnome.Evolution.desktop", "web: block news.example (focus)", "monitor: block news.example"}},
        {.name = "Soft, its own lists",
         .apps = {BlockedApp{.name = "Game", .bundleID = "game.desktop", .isBlocked = false}},
         .sites = {BlockedSite{.domain = "play.example"}},
         .orders = {"apps: block game.desktop,org.gnome.Evolution.desktop", "web: block play.example,news.example (focus)",
                    "monitor: block news.example,play.example"}},
        {.name = "Vesk, a lane that lists the session's app and site",
         .mode = ScheduleProtectionMode::vesk,
         .lane = lane("Read", {"org.gnome.Evolution.desktop", "org.gnome.gedit.desktop"}, {"news.example", "docs.example"}),
         .orders = {"apps: allow " + allowedWithBrowsers({"org.gnome.gedit.desktop"}), "web: serve", "monitor: allow docs.example"}},
        {.name = "Soft, its own lists, in a break of its rhythm",
         .sites = {BlockedSite{.domain = "play.example"}},
         .orders = {"apps: block org.gnome.Evolution.desktop", "web: block news.example (focus)", "monitor: block news.example"},
         .startedAgo = 1520},
    });
    // The session's lists emptied meanwhile take nothing away: it keeps closed what they held while it ran.
    auto& store = BlocklistStore::shared();
    store.blockedApps = {};
    store.blockedSites = {};
    runBlocks({{.name = "Soft, its lists empty, the session's emptied",
                .orders = {"apps: block org.gnome.Evolution.desktop", "web: block news.example (focus)", "monitor: block news.example"}}});
}

TEST_F(CoordinatorTest, SitesWhoseDomainCleansToNothingAreNotHandedOn) {
    BlocklistStore::shared().blockedSites.mutate([](auto& sites) {
        sites.insert(sites.begin(), BlockedSite{.domain = "https://"});
        sites.push_back(BlockedSite{.domain = " \n"});
    });
    arrange({.name = "soft", .vesk = false});
    EXPECT_EQ(syncOrders(), (std::vector<std::string>{"apps: block org.gnome.Evolution.desktop,chat.desktop-",
                                                      "web: block news.example (focus)", "monitor: block news.example"}));
}

// The coordinator follows a scheduled block from the session engine's events alone: the block's lists come
// into force as it starts and are lifted as it ends.
TEST_F(CoordinatorTest, FollowsAScheduledBlockAsItStartsAndEnds) {
    auto& timer = TimerService::shared();
    Date now = RunLoop::main().now();
    log.clear();
    timer.startScheduledBlock(Uuid::random(), "Inbox", now, now + 3600, ScheduleProtectionMode::soft, "Soft protection",
                              {BlockedApp{.name = "Game", .bundleID = "game.desktop"}},
                              {BlockedSite{.domain = "play.example"}}, ScheduleRhythm::continuous, false);
    EXPECT_EQ(log, (std::vector<std::string>{"apps: block game.desktop", "web: block play.example (focus)"}));
    EXPECT_EQ(monitor(), "monitor: block play.example");
    log.clear();
    timer.endScheduledBlock(true);
    EXPECT_EQ(log, (std::vector<std::string>{"apps: stop", "web: disable"}));
    EXPECT_EQ(monitor(), "monitor: off");
}

// How long the session's site rule holds in the browsers while Morvane is away: to the end of what blocks now,
// which a relaunch takes up again; after a Quit too while a promise that refuses Quit runs.
TEST_F(CoordinatorTest, TheSessionsRuleHoldsWhileMorvaneIsAwayToTheEndOfWhatBlocks) {
    constexpr double never = -1, noEnd = 1e300;
    struct Case {
        const char* name;
        std::function<void(TimerService&, Date now)> arrange;
        double afterQuit, afterKill;  // seconds from now; never, or noEnd
    } cases[] = {
        {"a Soft Block focus phase", [](TimerService& t, Date) { t.start(true); }, never, 25 * 60},
        {"a running stopwatch", [](TimerService& t, Date) {
             t.isStopwatchMode = true;
             t.startStopwatch();
         }, never, noEnd},
        {"a running countdown", [](TimerService& t, Date) {
             t.isStopwatchMode = true;
             t.isChronoCountdownMode = true;
             t.setCountdownDuration(600);
             t.startCountdown();
         }, never, 600},
        {"a block", [](TimerService& t, Date now) {
             t.startScheduledBlock(Uuid::random(), "Inbox", now, now + 3600, ScheduleProtectionMode::soft, "Soft protection", {},
                                   {BlockedSite{.domain = "play.example"}}, ScheduleRhythm::continuous, false);
         }, never, 3600},
        {"a block in hard mode, in the focus phase of its rhythm", [](TimerService& t, Date now) {
             t.setScheduledHardModeActive(true);
             t.startScheduledBlock(Uuid::random(), "Inbox", now - 60, now + 3600, ScheduleProtectionMode::soft, "Soft protection", {},
                                   {BlockedSite{.domain = "play.example"}}, ScheduleRhythm::pomodoro, false);
         }, 24 * 60, 24 * 60},
        // Last: nothing ends it early.
        {"a hardcore focus phase", [](TimerService& t, Date) {
             auto s = t.settings.get();
             s.isHardcore = true;
             t.settings = s;
             t.start(true);
         }, 25 * 60, 25 * 60},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrange({.name = c.name, .vesk = false});
        auto& timer = TimerService::shared();
        const Date now = RunLoop::main().now();
        c.arrange(timer, now);
        coordinator->sync();
        const AwayHold hold = SiteBlockEngine::shared().focus().hold;
        auto expect = [&](Date got, double want) {
            if (want == never) EXPECT_LE(got, now);
            else if (want == noEnd) EXPECT_EQ(got, Date::distantFuture());
            else EXPECT_NEAR(got - now, want, 1.5);
        };
        expect(hold.afterQuit, c.afterQuit);
        expect(hold.afterKill, c.afterKill);
        if (timer.isScheduledSessionActive) {
            timer.setScheduledHardModeActive(false);
            timer.endScheduledBlock(false);
        }
        timer.resetStopwatch();
        timer.resetCountdown();
        timer.isStopwatchMode = false;
        timer.isChronoCountdownMode = false;
        timer.reset();
    }
}

TEST_F(CoordinatorTest, StopAllLiftsEverythingAndSyncRestoresTheOrders) {
    arrange({.name = "lane", .lane = Lane::appsAndSites});
    auto orders = syncOrders();
    log.clear();
    coordinator->stopAll();
    EXPECT_EQ(log, (std::vector<std::string>{"apps: stop", "web: disable"}));
    EXPECT_EQ(monitor(), "monitor: off");
    EXPECT_EQ(syncOrders(), orders);
}

TEST_F(CoordinatorTest, ALaneWithSitesKeepsABrowserExactlyWhileItsTabsCanBeRead) {
    // The real app blocker this time, and browsers of every kind: read with Apple events, read through a
    // connected extension (whole or in part), supported but without one, and not supported at all.
    SharedInstances::install<AppBlockerService>(std::make_unique<AppBlockerService>());
    workspace->appsQuitWhenAsked = true;
    auto& scripting = FakeBrowserScripting::install();
    scripting.setReadable(std::set<std::string>{"com.apple.Safari", "chromium.desktop"}, false);
    workspace->apps = {FakeWorkspace::app(1, "com.google.Chrome"), FakeWorkspace::app(2, "com.apple.Safari"),
                       FakeWorkspace::app(3, "org.mozilla.firefox"), FakeWorkspace::app(4, "com.operasoftware.Opera"),
                       FakeWorkspace::app(5, "firefox-esr.desktop"), FakeWorkspace::app(6, "chromium.desktop"),
                       FakeWorkspace::app(7, "org.gnome.gedit.desktop"), FakeWorkspace::app(8, "firefox_firefox.desktop")};
    arrange({.name = "lane", .lane = Lane::appsAndSites});
    coordinator->sync();
    // Unsupported browsers go at once, asked and never forced; the lane's own app stays.
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 3", "terminate 3", "hide 4", "terminate 4"}));

    // Until the tab reader can tell who will connect, no supported browser is judged; then those whose
    // tabs cannot be read go.
    world.advance(3);
    EXPECT_EQ(workspace->requests.size(), 4u);
    scripting.setReadable(std::set<std::string>{"com.apple.Safari", "chromium.desktop"});
    world.advance(1);
    EXPECT_EQ(std::vector<std::string>(workspace->requests.begin() + 4, workspace->requests.end()),
              (std::vector<std::string>{"hide 1", "terminate 1", "hide 5", "terminate 5", "hide 8", "terminate 8"}));

    // Chromium's extension stops answering: it goes at the next look. A browser launched meanwhile gets a
    // few seconds for its extension to connect.
    workspace->requests.clear();
    scripting.setReadable(std::set<std::string>{"com.apple.Safari"});
    workspace->launch(FakeWorkspace::app(9, "brave-browser.desktop"));
    world.advance(1);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 6", "terminate 6"}));
    world.advance(BrowserLaneGuard::launchGrace - 1);
    EXPECT_EQ(workspace->requests.size(), 2u);
    world.advance(1);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 6", "terminate 6", "hide 9", "terminate 9"}));

    // Safari is read, but one of its two windows is a private one the extension is kept out of: once that
    // has lasted a moment (a new window is reported within one), it goes like a browser that cannot be read.
    workspace->requests.clear();
    windows->appWindows = std::vector<ApplicationWindow>{{2, "browser", false}, {2, "browser", false}};
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"com.apple.Safari", 2, 1, false}};
    world.advance(2);
    EXPECT_TRUE(workspace->requests.empty());
    world.advance(2);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 2", "terminate 2"}));

    // The lane ends: nothing is watched any more.
    arrange({.name = "no lane"});
    coordinator->sync();
    EXPECT_FALSE(BrowserLaneGuard::shared().isRunning());
}

// A browser started under the lane gets the time its extension needs to connect and report every window
// it opens (measured on a loaded machine: a fresh Firefox profile took the longest), also when its windows
// come in one by one meanwhile; a browser quit for being unread gets only the moment a set-up profile's
// extension needs when it is started again, until one of its processes has been read: another profile
// whose extension connects stays.
TEST_F(CoordinatorTest, ABrowserStartedUnderALaneGetsTheTimeItsExtensionNeeds) {
    SharedInstances::install<AppBlockerService>(std::make_unique<AppBlockerService>());
    auto& scripting = FakeBrowserScripting::install();
    scripting.setReadable(std::set<std::string>{});
    arrange({.name = "lane", .lane = Lane::appsAndSites});
    coordinator->sync();
    world.advance(1);
    workspace->requests.clear();

    // Firefox starts: its extension connects after 26 s, and reports its restored windows one by one.
    workspace->launch(FakeWorkspace::app(20, "firefox-esr.desktop"));
    windows->appWindows = std::vector<ApplicationWindow>{{20, "browser", false, "browser"}};
    world.advance(26);
    scripting.setReadable(std::set<std::string>{"firefox-esr.desktop"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"firefox-esr.desktop", 20, 1, true}};
    world.advance(1);
    windows->appWindows->push_back({20, "browser", false, "browser"});  // a second window, reported 10 s later
    world.advance(10);
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"firefox-esr.desktop", 20, 2, true}};
    world.advance(BrowserLaneGuard::launchGrace);
    EXPECT_TRUE(workspace->requests.empty());

    // Chromium starts without its extension: quit once its time is up, and once the moment is up when
    // started again.
    auto gone = [&](std::int32_t pid) {
        workspace->apps.erase(std::remove_if(workspace->apps.begin(), workspace->apps.end(),
                                             [&](auto& a) { return a.processIdentifier == pid; }),
                              workspace->apps.end());
        workspace->requests.clear();
    };
    workspace->launch(FakeWorkspace::app(30, "chromium.desktop"));
    world.advance(BrowserLaneGuard::launchGrace - 2);
    EXPECT_TRUE(workspace->requests.empty());
    world.advance(3);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 30", "terminate 30"}));
    gone(30);
    workspace->launch(FakeWorkspace::app(31, "chromium.desktop"));
    world.advance(BrowserLaneGuard::relaunchGrace - 2);
    EXPECT_TRUE(workspace->requests.empty());
    world.advance(3);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 31", "terminate 31"}));

    // Another profile of it, with the extension: read before its moment is up, it stays.
    gone(31);
    workspace->launch(FakeWorkspace::app(32, "chromium.desktop"));
    world.advance(BrowserLaneGuard::relaunchGrace - 2);
    scripting.setReadable(std::set<std::string>{"firefox-esr.desktop", "chromium.desktop"});
    world.advance(BrowserLaneGuard::launchGrace);
    EXPECT_TRUE(workspace->requests.empty());
}

// A browser quit for a private window its connected extension did not read, started again, gets the time
// its extension needs to connect again (else the lane's own browser could never come back), but none for a
// window its extension then leaves unread.
TEST_F(CoordinatorTest, ABrowserQuitForAPrivateWindowMayStartAgainButNotKeepOne) {
    SharedInstances::install<AppBlockerService>(std::make_unique<AppBlockerService>());
    auto& scripting = FakeBrowserScripting::install();
    scripting.setReadable(std::set<std::string>{"chromium.desktop"});
    workspace->apps = {FakeWorkspace::app(40, "chromium.desktop")};
    arrange({.name = "lane", .lane = Lane::appsAndSites});
    coordinator->sync();
    world.advance(1);
    workspace->requests.clear();
    auto gone = [&](std::int32_t pid) {
        workspace->apps.erase(std::remove_if(workspace->apps.begin(), workspace->apps.end(),
                                             [&](auto& a) { return a.processIdentifier == pid; }),
                              workspace->apps.end());
        windows->appWindows = std::vector<ApplicationWindow>{};
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{};
        scripting.setReadable(std::set<std::string>{});
        workspace->requests.clear();
    };

    // A private window: quit.
    windows->appWindows = std::vector<ApplicationWindow>{{40, "browser", false, "browser"}, {40, "browser", false, "browser"}};
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"chromium.desktop", 40, 1, false}};
    world.advance(4);
    ASSERT_EQ(workspace->requests, (std::vector<std::string>{"hide 40", "terminate 40"}));

    // Started again: its extension takes 5 s to connect, and it stays once it reads every window.
    gone(40);
    workspace->launch(FakeWorkspace::app(41, "chromium.desktop"));
    windows->appWindows = std::vector<ApplicationWindow>{{41, "browser", false, "browser"}};
    world.advance(5);
    EXPECT_TRUE(workspace->requests.empty());
    scripting.setReadable(std::set<std::string>{"chromium.desktop"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"chromium.desktop", 41, 1, true}};
    world.advance(BrowserLaneGuard::launchGrace);
    EXPECT_TRUE(workspace->requests.empty());

    // Quit for a private window once more, then started again with one: no grace for it this time.
    windows->appWindows->push_back({41, "browser", false, "browser"});
    world.advance(4);
    ASSERT_EQ(workspace->requests, (std::vector<std::string>{"hide 41", "terminate 41"}));
    gone(41);
    workspace->launch(FakeWorkspace::app(42, "chromium.desktop"));
    windows->appWindows = std::vector<ApplicationWindow>{{42, "browser", false, "browser"}, {42, "browser", false, "browser"}};
    world.advance(3);
    scripting.setReadable(std::set<std::string>{"chromium.desktop"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"chromium.desktop", 42, 1, false}};
    world.advance(4);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 42", "terminate 42"}));
}

// Morvane started (a guardian relaunch, a scheduled launch) while a rule holds and browsers run: each has
// the time of a first start from Morvane's start for its extension to find it, and its windows are judged
// once its own extension reports them. Windows that hold no tabs (a task manager, picture-in-picture, a
// console, a library open before Morvane started) never count; a private window still does, at once.
TEST_F(CoordinatorTest, ABrowserRunningWhenMorvaneStartsHasTheTimeToBeRead) {
    SharedInstances::install<AppBlockerService>(std::make_unique<AppBlockerService>());
    auto& scripting = FakeBrowserScripting::install();
    scripting.setReadable(std::set<std::string>{});
    auto before = [](std::int32_t pid, const char* id) {
        auto app = FakeWorkspace::app(pid, id);
        app.processStartTime = 1;  // long before this process
        return app;
    };
    workspace->appsQuitWhenAsked = true;
    workspace->apps = {before(10, "chromium.desktop"), before(20, "firefox-esr.desktop"), before(30, "brave-browser.desktop"),
                       before(40, "vivaldi-stable.desktop")};
    // None of these windows' births was seen.
    windows->appWindows = std::vector<ApplicationWindow>{
        {10, "browser", false}, {10, "", false}, {10, "", false},  // its window, the task manager, picture-in-picture
        {20, "browser", false}, {20, "PictureInPicture", false}, {20, "webconsole", false}, {20, "Organizer", false},
        {30, "browser", false},
        {40, "browser", false}, {40, "browser", false}};  // one of them a private window
    arrange({.name = "lane", .lane = Lane::appsAndSites});
    coordinator->sync();
    EXPECT_TRUE(workspace->requests.empty());

    // The extensions find this Morvane after 5 s and report their tab windows; Vivaldi's is kept out of
    // its private window: it goes a moment later.
    world.advance(5);
    scripting.setReadable(std::set<std::string>{"chromium.desktop", "firefox-esr.desktop", "vivaldi-stable.desktop"});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{
        {"chromium.desktop", 10, 1, false}, {"firefox-esr.desktop", 20, 1, false}, {"vivaldi-stable.desktop", 40, 1, false}};
    world.advance(1);
    EXPECT_TRUE(workspace->requests.empty());
    world.advance(BrowserWindowCoverage::settleTime + 1);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 40", "terminate 40"}));

    // Brave's extension never comes: it goes once the time is up, counted from Morvane's start (when its
    // run loop began).
    workspace->requests.clear();
    while (RunLoop::main().uptime() < BrowserLaneGuard::launchGrace - 1) world.advance(1);
    EXPECT_TRUE(workspace->requests.empty());
    world.advance(2);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 30", "terminate 30"}));
    workspace->requests.clear();
    world.advance(BrowserLaneGuard::launchGrace);
    EXPECT_TRUE(workspace->requests.empty());
}

// A browser's first start under a rule has the long grace, once: every later start has the short one,
// whether its user closed the process before or the guard quit it. A private window its own connected
// extension is kept out of goes within seconds where a process runs one profile (Firefox), and after the
// short grace at most where profiles share one (Chromium), so that a second profile whose extension still
// connects is kept. A process that showed tab windows and keeps only others (Firefox's Library) or none
// (running on in the background) started then: a window it opens again is judged as any other.
TEST_F(CoordinatorTest, ABrowsersGraceIsOncePerRule) {
    SharedInstances::install<AppBlockerService>(std::make_unique<AppBlockerService>());
    auto& scripting = FakeBrowserScripting::install();
    scripting.asksForWindows = true;
    workspace->appsQuitWhenAsked = true;
    const std::string firefox = "firefox-esr.desktop", chromium = "chromium.desktop";
    // What each process shows and what its extension reports (its links joined), as the story goes.
    struct Process {
        std::string browser;
        std::vector<std::string> roles;   // its windows, by the role each was born with
        std::optional<std::size_t> read;  // the windows its extension reports; none: no extension reports
    };
    std::map<std::int32_t, Process> shown;
    auto refresh = [&] {
        windows->appWindows = std::vector<ApplicationWindow>{};
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{};
        std::set<std::string> readable;
        for (auto& app : workspace->apps) {
            const auto pid = app.processIdentifier;
            auto& p = shown[pid];
            std::uint32_t n = 0;
            for (auto& role : p.roles) windows->appWindows->push_back({pid, role, false, role, std::uint32_t(pid) * 10 + ++n});
            if (!p.read) continue;
            readable.insert(p.browser);
            BrowserScripting::ReadWindows r{p.browser, pid, *p.read, false};  // kept out of private windows
            r.answers = std::int64_t(1) << 40;  // it answers every request for a fresh report
            scripting.reported->push_back(r);
        }
        scripting.setReadable(readable);
    };
    auto start = [&](std::int32_t pid, const std::string& browser, std::vector<std::string> roles) {
        shown[pid] = {browser, std::move(roles)};
        workspace->launch(FakeWorkspace::app(pid, browser));
        refresh();
    };
    auto show = [&](std::int32_t pid, std::vector<std::string> roles) {
        shown[pid].roles = std::move(roles);
        refresh();
    };
    auto report = [&](std::int32_t pid, std::size_t windowsRead) {
        shown[pid].read = windowsRead;
        refresh();
    };
    auto close = [&](std::int32_t pid) {  // by its user, or killed
        workspace->terminate(pid);
        refresh();
    };
    // Windows all closed, the process running on in the background (no window: not a regular application).
    auto background = [&](std::int32_t pid, bool on) {
        for (auto& app : workspace->apps)
            if (app.processIdentifier == pid) app.activationPolicy = on ? ActivationPolicy::accessory : ActivationPolicy::regular;
        show(pid, on ? std::vector<std::string>{} : std::vector<std::string>{"browser"});
    };

    struct Step {
        double at;
        std::function<void()> act;
    };
    struct Quit {
        std::int32_t pid;
        double from, to;  // asked to quit within these seconds of the story's start; none: never
    };
    constexpr double never = -1;
    const double settle = BrowserWindowCoverage::settleTime;
    struct Row {
        const char* name;
        std::vector<Step> story;
        std::vector<Quit> quits;
    };
    const Row rows[] = {
        {"Chromium without the extension closed by its user before its grace, started again: the short grace",
         {{0, [&] { start(1, chromium, {"browser"}); }}, {20, [&] { close(1); }}, {25, [&] { start(2, chromium, {"browser"}); }}},
         {{1, never, never}, {2, 25 + BrowserLaneGuard::relaunchGrace, 25 + BrowserLaneGuard::relaunchGrace + 1.5}}},
        {"a lane joins the rule, which then ends: the browser's record goes on",
         {{0, [&] { start(1, chromium, {"browser"}); }},
          {5, [&] { BrowserLaneGuard::shared().start({chromium}, BrowserLaneGuard::Holder::lane); }},
          {10, [&] { close(1); BrowserLaneGuard::shared().stop(BrowserLaneGuard::Holder::siteRules); }},
          {15, [&] { start(2, chromium, {"browser"}); }}},
         {{1, never, never}, {2, 15 + BrowserLaneGuard::relaunchGrace, 15 + BrowserLaneGuard::relaunchGrace + 1.5}}},
        {"Firefox without the extension killed before its grace, started again: the short grace",
         {{0, [&] { start(1, firefox, {"browser"}); }}, {40, [&] { close(1); }}, {41, [&] { start(2, firefox, {"browser"}); }}},
         {{1, never, never}, {2, 41 + BrowserLaneGuard::relaunchGrace, 41 + BrowserLaneGuard::relaunchGrace + 1.5}}},
        {"two profiles started together: each the long grace",
         {{0, [&] { start(1, firefox, {"browser"}); start(2, firefox, {"browser"}); }}},
         {{1, BrowserLaneGuard::launchGrace, BrowserLaneGuard::launchGrace + 1.5},
          {2, BrowserLaneGuard::launchGrace, BrowserLaneGuard::launchGrace + 1.5}}},
        {"Firefox started into a private window, its extension connected: within seconds",
         {{0, [&] { start(1, firefox, {"browser"}); }}, {4, [&] { report(1, 0); }}},
         {{1, 4 + settle, 4 + settle + 2}}},
        {"Chromium started into a private window, its extension connected: after the short grace",
         {{0, [&] { start(1, chromium, {"browser"}); }}, {4, [&] { report(1, 0); }}},
         {{1, BrowserLaneGuard::relaunchGrace, BrowserLaneGuard::relaunchGrace + 1.5}}},
        {"Chromium, a second profile whose extension connects after 12 s: kept",
         {{0, [&] { start(1, chromium, {"browser", "browser"}); }}, {3, [&] { report(1, 1); }}, {12, [&] { report(1, 2); }}},
         {{1, never, never}}},
        {"Firefox, a private window in one process, a second profile still connecting in another: only the first goes",
         {{0, [&] { start(1, firefox, {"browser"}); start(2, firefox, {"browser"}); }},
          {3, [&] { report(1, 0); }},
          {20, [&] { report(2, 1); }}},
         {{1, 3 + settle, 3 + settle + 2}, {2, never, never}}},
        {"Firefox whose last tab window closed while its Library stays, then a private window: judged as from a tab window",
         {{0, [&] { start(1, firefox, {"browser"}); }},
          {3, [&] { report(1, 1); }},
          {60, [&] { show(1, {"Organizer"}); report(1, 0); }},
          {100, [&] { show(1, {"Organizer", "browser"}); }}},
         {{1, 100 + settle, 100 + settle + 2}}},
        {"Firefox without the extension, its tab windows closed within its grace while its Library stays, then a tab window: at once",
         {{0, [&] { start(1, firefox, {"browser"}); }},
          {10, [&] { show(1, {"Organizer"}); }},
          {80, [&] { show(1, {"Organizer", "browser"}); }}},
         {{1, 80, 81.5}}},
        {"Chromium without the extension running on with no window, then showing one again: its time goes on",
         {{0, [&] { start(1, chromium, {"browser"}); }}, {10, [&] { background(1, true); }}, {70, [&] { background(1, false); }}},
         {{1, 70, 71.5}}},
        {"the profile manager, then a profile without the extension: the long grace from its first tab window",
         {{0, [&] { start(1, firefox, {"Dialog"}); }}, {100, [&] { show(1, {"browser"}); }}},
         {{1, 100 + BrowserLaneGuard::launchGrace - 1, 100 + BrowserLaneGuard::launchGrace + 1.5}}},
    };
    auto& guard = BrowserLaneGuard::shared();
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        workspace->apps.clear();
        workspace->requests.clear();
        shown.clear();
        refresh();
        guard.start({firefox, chromium}, BrowserLaneGuard::Holder::siteRules);
        const double begun = RunLoop::main().uptime();
        std::map<std::int32_t, double> asked;
        std::size_t next = 0, requests = 0;
        double end = row.story.back().at + BrowserLaneGuard::launchGrace + 5;
        while (RunLoop::main().uptime() - begun < end) {
            const double at = RunLoop::main().uptime() - begun;
            while (next < row.story.size() && row.story[next].at <= at) row.story[next++].act();
            world.advance(0.25);
            for (; requests < workspace->requests.size(); ++requests) {
                const std::string& r = workspace->requests[requests];
                if (r.starts_with("terminate "))
                    asked.try_emplace(std::stoi(r.substr(10)), RunLoop::main().uptime() - begun);
            }
            refresh();  // a process asked to quit went, with its windows and its extension
        }
        for (auto& q : row.quits) {
            SCOPED_TRACE("process " + std::to_string(q.pid));
            auto got = asked.find(q.pid);
            if (q.from == never) {
                EXPECT_TRUE(got == asked.end()) << "asked to quit after " << got->second << " s";
                continue;
            }
            ASSERT_TRUE(got != asked.end()) << "never asked to quit";
            EXPECT_GE(got->second, q.from);
            EXPECT_LE(got->second, q.to);
        }
        EXPECT_EQ(asked.size(), std::size_t(std::count_if(row.quits.begin(), row.quits.end(), [](auto& q) { return q.from != never; })));
        // Every browser gone: the guard rests.
        workspace->apps.clear();
        refresh();
        world.advance(2);
        EXPECT_FALSE(guard.isLooking());
        guard.stop(BrowserLaneGuard::Holder::siteRules);
        guard.stop(BrowserLaneGuard::Holder::lane);
    }
}

// Firefox's profile manager (`firefox-esr -P`) shows a dialog and no tab: it is no profile without the
// extension, however long it stays open, and whether it was open as the lane began or started under it.
// Once a profile is chosen and shows its window, that profile has the time of a first start.
TEST_F(CoordinatorTest, AProfileManagerIsNoProfileWithoutTheExtension) {
    SharedInstances::install<AppBlockerService>(std::make_unique<AppBlockerService>());
    auto& scripting = FakeBrowserScripting::install();
    scripting.setReadable(std::set<std::string>{});
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{};
    workspace->apps = {FakeWorkspace::app(50, "firefox-esr.desktop")};
    windows->appWindows = std::vector<ApplicationWindow>{{50, "Dialog", false, "Dialog"}};
    arrange({.name = "lane", .lane = Lane::appsAndSites});
    coordinator->sync();
    world.advance(1);
    workspace->launch(FakeWorkspace::app(51, "firefox-esr.desktop"));
    windows->appWindows->push_back({51, "Dialog", false, "Dialog"});
    world.advance(3 * BrowserLaneGuard::launchGrace);
    EXPECT_TRUE(workspace->requests.empty());

    // A profile without the extension chosen in each: its window opens, and it goes once its time is up.
    windows->appWindows = std::vector<ApplicationWindow>{{50, "browser", false, "browser"}, {51, "browser", false, "browser"}};
    world.advance(BrowserLaneGuard::launchGrace - 1);
    EXPECT_TRUE(workspace->requests.empty());
    world.advance(2);
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"hide 50", "terminate 50", "hide 51", "terminate 51"}));
}

}  // namespace
