// The main window's content: its first appearance, the page it shows, the sidebar preference, and the
// blocking re-applied after edits in and out of a session.

#include "shell/main_window_content.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "shell_fixture.h"

#include <algorithm>

using namespace morvane;
using namespace morvane::test;

namespace {

// Gives each test a ready content object over two blocked apps, two blocked sites and soft-block
// settings. The blockers' calls land in the log that ShellTest keeps, so the tests judge blocking
// by the "sync" entries found there.
class ContentTest : public ShellTest {
protected:
    // The settings and both lists are filled before the content is built, so it starts from them
    // instead of seeing them arrive as edits.
    ContentTest() {
        useSettings(softBlock());
        auto& store = BlocklistStore::shared();
        store.blockedApps = {BlockedApp{.name = "Mail", .bundleID = "mail.desktop"},
                             BlockedApp{.name = "Chat", .bundleID = "chat.desktop"}};
        store.blockedSites = {BlockedSite{.domain = "news.example"}, BlockedSite{.domain = "video.example"}};
        content = std::make_unique<MainWindowContent>();
    }
    long syncs() { return std::ranges::count(log, std::string("sync")); }
    // The syncs that one edit brings, its reactions included.
    long syncsAfter(const std::function<void()>& edit) {
        // Reactions to an edit run when the world advances, even by zero. This first step drains
        // what earlier edits left queued and the clear drops it from the log; without both, an old
        // sync would be counted as this edit's.
        world.advance(0);
        log.clear();
        edit();
        world.advance(0);
        return syncs();
    }

    std::unique_ptr<MainWindowContent> content;
};

}  // namespace

TEST_F(ContentTest, TheFirstAppearanceResetsTheBlockersThenSyncsOnce) {
    // Set before the appearance, because that is what starts the preload of the installed apps.
    static_cast<FakeWorkspace&>(Workspace::shared()).installed = {{"mail.desktop", "Mail", "/apps/mail.desktop", false}};
    content->appear();
    EXPECT_EQ(log, (CallLog{"website status", "disable website blocking", "stop app blocking", "sync"}));
    // The preload may still be running when appear() returns, so the cache is read only after this
    // wait.
    AppBlockerService::shared().waitForCatalogue();
    EXPECT_TRUE(AppBlockerService::shared().cachedInstalledApps()) << "the catalogue was preloaded";
    log.clear();
    // The reset and the sync belong to the first appearance alone; a second one must leave the
    // blockers untouched.
    content->appear();
    EXPECT_TRUE(log.empty());
}

// The steps share one store and one timer, so each starts from what the one before left. Removing
// Chat here leaves only Mail for the first case below, which then empties the app list.
TEST_F(ContentTest, EditsReachBlockingOnlyWhenTheyChangeWhatIsBlocked) {
    auto& store = BlocklistStore::shared();
    auto& timer = TimerService::shared();
    auto& presets = FocusPresetStore::shared();
    EXPECT_EQ(syncsAfter([&] { store.removeApp(store.blockedApps.get()[1]); }), 0) << "removal outside a session";
    // Two observed values change in this one call, yet a single sync is expected: reactions to the
    // same edit are merged.
    EXPECT_EQ(syncsAfter([&] { timer.start(); }), 1) << "the session starts, and the stopwatch beside it";

    // The edit is kept as a function so that it runs inside syncsAfter, between the clearing of
    // the log and the count.
    struct Case {
        const char* name;
        std::function<void()> edit;
        long syncs;
    };
    const Case cases[] = {
        {"an app removed", [&] { store.removeApp(store.blockedApps.get()[0]); }, 1},
        {"an app added", [&] { store.addApp(BlockedApp{.name = "Game", .bundleID = "game.desktop"}); }, 1},
        {"an app already listed", [&] { store.addApp(BlockedApp{.name = "Again", .bundleID = "game.desktop"}); }, 0},
        {"sites reordered", [&] { store.blockedSites.mutate([](auto& s) { std::swap(s[0], s[1]); }); }, 1},
        {"a site switched off", [&] { store.blockedSites.mutate([](auto& s) { s[0].isBlocked = false; }); }, 0},
        {"a site retyped to the same domain",
         [&] { store.blockedSites.mutate([](auto& s) { s[0].domain = "https://www.VIDEO.example/x"; }); }, 0},
        {"a lane chosen", [&] { presets.activeContext = FocusTaskContext{.taskName = "Write"}; }, 1},
        {"the lane renamed", [&] { presets.activeContext = FocusTaskContext{.taskName = "Edit"}; }, 1},
        {"the phase changes", [&] { timer.currentSessionType = SessionType::longBreak; }, 1},
    };
    for (auto& c : cases) EXPECT_EQ(syncsAfter(c.edit), c.syncs) << c.name;

    // The session ends with its stopwatch and its phase: one decision covers them all.
    EXPECT_EQ(syncsAfter([&] { timer.reset(); }), 1) << "the session ends";
    EXPECT_EQ(syncsAfter([&] { store.removeSite(store.blockedSites.get()[0]); }), 0) << "after the session";
    // No session is running by now, so the stopwatch alone must turn blocking on, and pausing it
    // must bring one more sync.
    EXPECT_EQ(syncsAfter([&] { timer.startStopwatch(); }), 1) << "the stopwatch, session or not";
    EXPECT_EQ(syncsAfter([&] { timer.pauseStopwatch(); }), 1);
}

TEST_F(ContentTest, TheNavigationFollowsTheModulesAndTheMode) {
    auto& modules = ModuleStore::shared();
    modules.enabledModules = {VeskModule::sounds, VeskModule::posture};
    world.advance(0);
    content->selection = NavigationSelection{AppTab::sounds};
    EXPECT_EQ(content->detail(), DetailPage::sounds);

    // Switched on while its module is still enabled, so that the check after the module's removal
    // sees a real change from on to off.
    PostureGuardService::shared().isOn = true;
    modules.set(VeskModule::sounds, false);
    // The selection is corrected by a queued reaction, not inside set(), so the world has to
    // advance before it is read.
    world.advance(0);
    EXPECT_EQ(content->selection.get().tab, AppTab::extensions);
    modules.set(VeskModule::posture, false);
    world.advance(0);
    EXPECT_FALSE(PostureGuardService::shared().isOn.get()) << "the posture guard stops with its module";

    // Vesk mode gives the Presets pane; leaving it moves the selection to Timer.
    auto settings = timer().settings.get();
    // This edits a copy; the timer sees the change only when the whole value is assigned back.
    settings.isSoftBlocklistEnabled = false;
    timer().settings = settings;
    world.advance(0);
    content->selection = NavigationSelection{AppTab::focus, FocusPane::presets};
    EXPECT_EQ(content->detail(), DetailPage::presets);
    timer().settings = softBlock();
    world.advance(0);
    EXPECT_EQ(content->selection.get().focusPane, FocusPane::timer);

    // A Rules selection left behind for a moment shows the placeholder.
    content->selection = NavigationSelection{AppTab::rules};
    // Both modules are off by now, so the Rules list is empty. The page is read before the world
    // advances, while the selection has not yet been moved away.
    EXPECT_EQ(content->detail(), DetailPage::noRules);
    EXPECT_EQ(placeholder(DetailPage::noRules)->title, "No rule extensions enabled");
    EXPECT_EQ(placeholder(DetailPage::noProgress)->icon, "chart.bar");
    EXPECT_EQ(placeholder(DetailPage::budget), std::nullopt);
    // Appearing corrects the selection directly, with no advance of the world needed.
    content->appear();
    EXPECT_EQ(content->selection.get().tab, AppTab::extensions);
}

TEST_F(ContentTest, TheSidebarFollowsItsPreference) {
    EXPECT_TRUE(content->isSidebarVisible.get()) << "absent: shown";
    AppDelegate::toggleSidebar();
    EXPECT_FALSE(content->isSidebarVisible.get());
    // Removing the key is followed by a hand-posted notification, which makes the content read the
    // preference again; absent counts as shown, so the sidebar returns.
    Preferences::standard().remove(AppDelegate::sidebarVisibleKey);
    NotificationCenter::defaultCenter().post(AppDelegate::sidebarVisibilityDidChange);
    EXPECT_TRUE(content->isSidebarVisible.get());
}

// The page is worked out from the selection and the lists alone, so this needs no fixture.
TEST(DetailPageTest, EachSelectionHasItsPage) {
    auto lists = NavigationLists::make({VeskModule::budget, VeskModule::habit}, true);
    using S = NavigationSelection;
    EXPECT_EQ(detailPage(S{AppTab::focus, FocusPane::protection}, lists), DetailPage::protection);
    EXPECT_EQ(detailPage(S{AppTab::rules, FocusPane::timer, RulesPane::creatorGate}, lists), DetailPage::creatorGate)
        << "a pane that left its list stays on screen until the selection moves";
    // Only the pane of the chosen tab counts: the budget pane also held in this selection is
    // ignored under Progress.
    EXPECT_EQ(detailPage(S{AppTab::progress, FocusPane::timer, RulesPane::budget, ProgressPane::habit}, lists),
              DetailPage::habit);
    EXPECT_EQ(detailPage(S{AppTab::progress}, NavigationLists::make({}, true)), DetailPage::noProgress);
    EXPECT_EQ(detailPage(S{AppTab::settings}, lists), DetailPage::settings);
}
