// The catalogue of installed applications over a fake workspace.

#include "fakes/fake_desktop.h"
#include "fakes/test_world.h"
#include "model/blocked_app.h"
#include "platform/serial_queue.h"
#include "enforcement/app_blocker.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

// Each test fills a fake workspace with installed entries and running applications, then checks
// what the shared AppBlockerService lists, keeps and looks up from it. The constructor puts the
// fake in place before a test body first asks for the service. The tests count on starting with
// nothing cached, since a list kept from an earlier one would hide the entries set up here.
class CatalogueTest : public WorldTest {
protected:
    CatalogueTest() { workspace = &FakeWorkspace::install(); }
    // The path is built from the id, so "a.desktop" is found at "/apps/a.desktop"; the tests write
    // that path out when they set a bundleURL, an icon or a lookup.
    static InstalledApplication entry(std::string id, std::string name, bool helper = false) {
        return {id, std::move(name), "/apps/" + id, helper};
    }
    // Keeps order and duplicates, so comparing the result also checks sorting and that no id is
    // listed twice.
    static std::vector<std::string> ids(const std::vector<InstalledApp>& apps) {
        std::vector<std::string> out;
        for (auto& a : apps) out.push_back(a.bundleID);
        return out;
    }
    FakeWorkspace* workspace;
};

TEST_F(CatalogueTest, ListsEachApplicationOnceByLowerCasedName) {
    workspace->installed = {entry("b.desktop", "beta"),        entry("a1.desktop", "Alpha"),
                            entry("handler.desktop", "Handler", true), entry("b.desktop", "Beta Again"),
                            entry("a2.desktop", "alpha"),      entry("z.desktop", "Ärger")};
    // Its bundleURL equals the entry's path, which ties the running application to the helper
    // entry and gets it listed; the agent below matches its entry too but is an accessory, so it
    // stays out.
    auto running = FakeWorkspace::app(30, "handler.desktop");  // a helper entry that runs with a window
    running.bundleURL = "/apps/handler.desktop";
    auto agent = FakeWorkspace::app(31, "agent.desktop", ActivationPolicy::accessory);
    agent.bundleURL = "/apps/agent.desktop";
    workspace->installed.push_back(entry("agent.desktop", "Agent", true));
    workspace->apps = {running, agent, FakeWorkspace::app(32, "nourl.desktop")};

    auto apps = AppBlockerService::shared().getInstalledApps();
    // "Alpha" and "alpha" compare equal and keep the order they were found in; "Ärger" sorts after "a".
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"a1.desktop", "a2.desktop", "b.desktop", "handler.desktop",
                                                   "z.desktop"}));
    // Index 2 is "b.desktop", entered twice: the first entry's name wins over "Beta Again".
    EXPECT_EQ(apps[2].name, "beta");
    EXPECT_EQ(apps[2].url, "/apps/b.desktop");
}

TEST_F(CatalogueTest, AScanThatFindsSomethingIsKeptAndAnEmptyOneIsNot) {
    auto& blocker = AppBlockerService::shared();
    EXPECT_TRUE(blocker.getInstalledApps().empty());
    // Had the empty result been kept, the entry added next would not show up.
    EXPECT_FALSE(blocker.cachedInstalledApps());

    workspace->installed = {entry("a.desktop", "A")};
    EXPECT_EQ(blocker.getInstalledApps().size(), 1u);
    workspace->installed.push_back(entry("b.desktop", "B"));
    EXPECT_EQ(blocker.getInstalledApps().size(), 1u);  // installed later: seen at the next launch
    ASSERT_TRUE(blocker.cachedInstalledApps());
    EXPECT_EQ(ids(*blocker.cachedInstalledApps()), (std::vector<std::string>{"a.desktop"}));
}

TEST_F(CatalogueTest, PreloadsInTheBackground) {
    workspace->installed = {entry("a.desktop", "A")};
    auto& blocker = AppBlockerService::shared();
    blocker.preloadInstalledApps();
    blocker.waitForCatalogue();
    ASSERT_TRUE(blocker.cachedInstalledApps());
    // The list from the first preload must outlast the applications it was read from.
    workspace->installed.clear();
    blocker.preloadInstalledApps();  // nothing to do once cached
    blocker.waitForCatalogue();
    EXPECT_EQ(blocker.cachedInstalledApps()->size(), 1u);
}

TEST_F(CatalogueTest, ReadsOneApplicationAndItsIcon) {
    workspace->installed = {entry("a.desktop", "A")};
    workspace->icons["/apps/a.desktop"] = "/icons/a.png";
    auto& blocker = AppBlockerService::shared();  // makes the workspace the icons' source
    auto app = blocker.installedApp("/apps/a.desktop");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "A");
    ASSERT_TRUE(app->icon());
    EXPECT_EQ(app->icon()->file, "/icons/a.png");
    EXPECT_FALSE(blocker.installedApp("/apps/none.desktop"));

    // The rule carries no path, only the id, yet must reach the icon stored under
    // "/apps/a.desktop".
    auto rule = BlockedApp{.name = "A", .bundleID = "a.desktop"};
    ASSERT_TRUE(rule.icon());
    EXPECT_EQ(rule.icon()->file, "/icons/a.png");
}

}  // namespace
