#include "fakes/test_world.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "rules/scroll/scroll_guard_service.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

class ScrollGuardServiceTest : public WorldTest {
protected:
    void storeClosed(const Json& closed) {
        Preferences::standard().set(ScrollGuardService::closedKey, PreferenceValue(bytesOf(dumpJson(closed))));
    }
    Date now() { return world.loop().now(); }
};

TEST_F(ScrollGuardServiceTest, ClosedSitesBlockTheirHostsUntilTheyReopen) {
    Date t = now();
    storeClosed({{"reddit.com", (t + 1800).sinceReference()}, {"x.com", (t - 1).sinceReference()}});
    auto& guard = ScrollGuardService::shared();
    EXPECT_EQ(guard.closedSites.get().size(), 1u);  // the one that reopened already is dropped
    EXPECT_EQ(guard.closed("reddit.com", t), (ScrollGuardService::Closure{"reddit.com", 30}));
    EXPECT_EQ(guard.closed("old.reddit.com", t + 1799.5), (ScrollGuardService::Closure{"reddit.com", 1}));
    EXPECT_FALSE(guard.closed("notreddit.com", t));
    EXPECT_FALSE(guard.closed("x.com", t));
    EXPECT_FALSE(guard.closed("reddit.com", t + 1800));
}

TEST_F(ScrollGuardServiceTest, TellsTheEngineWhileClosedSitesRemain) {
    storeClosed({{"reddit.com", (now() + 60).sinceReference()}});
    auto& guard = ScrollGuardService::shared();
    std::vector<bool> told;
    guard.setEngineHook([&](bool active) { told.push_back(active); });
    guard.start();
    EXPECT_EQ(told, (std::vector<bool>{true}));
    guard.observe({}, 1.5, now() + 30);
    EXPECT_EQ(told.size(), 1u);
    guard.observe({}, 1.5, now() + 60);  // reopened: dropped, and the engine may stop
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(ScrollGuardServiceTest, AnUnreadableClosedMapCountsAsNone) {
    storeClosed({{"reddit.com", "soon"}});
    EXPECT_TRUE(ScrollGuardService::shared().closedSites.get().empty());
}

}  // namespace
