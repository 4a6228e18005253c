#include "fakes/test_world.h"
#include "model/blocklist_store.h"
#include "rules/budget/time_budget_service.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

class TimeBudgetServiceTest : public WorldTest {
protected:
    TimeBudgetServiceTest() {
        store().addBudgetedSite("youtube.com", 1);
        store().addBudgetedSite("reddit.com", 30);
        service().bind(store());
    }
    static BlocklistStore& store() { return BlocklistStore::shared(); }
    static TimeBudgetService& service() { return TimeBudgetService::shared(); }
    Date now() { return world.loop().now(); }
};

TEST_F(TimeBudgetServiceTest, CountsEachBudgetOncePerLookFromItsFirstSighting) {
    service().observe({"youtube.com", "m.youtube.com", "notyoutube.com", "news.com"}, 1.5, now());
    auto states = service().states.get();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states["youtube.com"], (TimeBudgetService::State{now(), 1.5, false}));
}

TEST_F(TimeBudgetServiceTest, ExhaustsAtItsMinutesAndAnswersTheMinutesLeft) {
    Date opened = now();
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(service().exhausted("www.youtube.com", now())) << i;
        service().observe({"www.youtube.com"}, 1.5, now());
        world.advance(1.5);
    }
    EXPECT_EQ(service().states.get().at("youtube.com").secondsUsed, 60);  // equality counts
    EXPECT_EQ(service().exhausted("www.youtube.com", opened + 20 * 60 + 30),
              (TimeBudgetService::Exhaustion{"youtube.com", 40}));
    EXPECT_EQ(service().exhausted("youtube.com", opened + 3599.5)->minutes, 1);
    EXPECT_EQ(service().exhausted("youtube.com", opened + 4000)->minutes, 1);  // not closed by a look yet
    EXPECT_FALSE(service().exhausted("reddit.com", now()));

    service().observe({"youtube.com"}, 1.5, now());
    EXPECT_EQ(service().states.get().at("youtube.com").secondsUsed, 60);  // exhausted: no more seconds

    service().observe({}, 1.5, opened + 3600);  // the hour is over: idle again
    EXPECT_EQ(service().states.get().at("youtube.com"), TimeBudgetService::State{});
    EXPECT_FALSE(service().exhausted("youtube.com", opened + 3600));
}

TEST_F(TimeBudgetServiceTest, TellsTheEngineWhetherAnyBudgetExists) {
    std::vector<bool> told;
    service().setEngineHook([&](bool active) { told.push_back(active); });
    world.advance(0);
    EXPECT_EQ(told, (std::vector<bool>{true}));  // the answer given before the hook, repeated

    service().observe({"reddit.com"}, 1.5, now());
    auto sites = store().budgetedSites.get();
    for (auto& site : sites) store().removeBudgetedSite(site);
    EXPECT_EQ(told.size(), 1u);  // after the current turn
    world.advance(0);
    EXPECT_EQ(told.back(), false);
    EXPECT_TRUE(service().states.get().empty());
}

}  // namespace
