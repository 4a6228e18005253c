// The time budget on the virtual clock: counting from the first sighting, exhaustion, the closing of the
// hour, matching hosts and aliases, the page's read-outs, and the counts kept under "vx_budgetStates".

#include "fakes/test_world.h"
#include "model/blocklist_store.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "rules/budget/time_budget_service.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

using State = TimeBudgetService::State;

class TimeBudgetServiceTest : public WorldTest {
protected:
    TimeBudgetServiceTest() {
        saves = Preferences::standard().didChange().subscribe([this](const std::string& key) {
            if (key == TimeBudgetService::statesKey) ++saveCount;
        });
    }
    static BlocklistStore& store() { return BlocklistStore::shared(); }
    static TimeBudgetService& service() { return TimeBudgetService::shared(); }
    Date now() { return world.loop().now(); }
    void budget(std::vector<std::pair<std::string, std::int64_t>> sites) {
        for (auto& [domain, minutes] : sites) store().addBudgetedSite(domain, minutes);
        service().bind(store());
    }
    const BudgetedSite& site(const std::string& domain) {
        for (auto& s : store().budgetedSites.get())
            if (s.domain == domain) return s;
        throw std::runtime_error("no budget for " + domain);
    }
    std::optional<Json> stored() {
        auto data = Preferences::standard().data(TimeBudgetService::statesKey);
        return data ? parseJson(*data) : std::nullopt;
    }
    void storeDocument(const Json& j) {
        Preferences::standard().set(TimeBudgetService::statesKey, PreferenceValue(dumpJsonBytes(j)));
    }
    // A new process: the preferences kept, everything else made afresh.
    void relaunch() {
        std::vector<std::pair<std::string, PreferenceValue>> kept;
        for (auto& key : Preferences::standard().keys()) kept.emplace_back(key, *Preferences::standard().object(key));
        saves.cancel();
        SharedInstances::reset();
        for (auto& [key, value] : kept) Preferences::standard().set(key, value);
    }

    int saveCount = 0;
    Subscription saves;
};

TEST_F(TimeBudgetServiceTest, TheFirstSightingOpensTheWindowAndCountsItsPollOncePerBudget) {
    budget({{"youtube.com", 1}, {"reddit.com", 30}});
    service().observe({"youtube.com", "m.youtube.com", "www.youtube.com", "notyoutube.com", "news.com"}, 1.5, now());
    EXPECT_EQ(service().states.get(), (std::map<std::string, State>{{"youtube.com", State{now(), 1.5, false}}}));
    world.advance(1.5);
    service().observe({"m.youtube.com", "old.reddit.com"}, 1.5, now());
    EXPECT_EQ(service().states.get().at("youtube.com").secondsUsed, 3);
    EXPECT_EQ(service().states.get().at("reddit.com"), (State{now(), 1.5, false}));
}

TEST_F(TimeBudgetServiceTest, HostsMatchTheirBudgetItsSubdomainsAndXsFamily) {
    budget({{"twitter.com", 5}, {"example.com", 5}, {"news.example.com", 5}});
    EXPECT_EQ(site("x.com").domain, "x.com") << "the store keeps X's former domain as its current one";
    const std::pair<const char*, const char*> cases[] = {
        {"x.com", "x.com"},           {"twitter.com", "x.com"},           {"mobile.twitter.com", "x.com"},
        {"t.co", "x.com"},            {"api.t.co", "x.com"},              {"example.com", "example.com"},
        {"a.b.example.com", "example.com"},
        {"news.example.com", "example.com"},  // the first budget in list order wins
        {"notexample.com", nullptr},  {"EXAMPLE.COM", nullptr},           {"example.com.evil.org", nullptr},
    };
    for (auto& [host, domain] : cases) {
        SharedInstances::reset();
        budget({{"x.com", 5}, {"example.com", 5}, {"news.example.com", 5}});
        service().observe({host}, 1.5, now());
        if (domain) EXPECT_EQ(service().states.get().count(domain), 1u) << host;
        else EXPECT_TRUE(service().states.get().empty()) << host;
    }
}

TEST_F(TimeBudgetServiceTest, AOneMinuteBudgetRunsOutAtTheFortiethPollUntilTheHourIsUp) {
    budget({{"youtube.com", 1}});
    const Date opened = now();
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(service().exhausted("www.youtube.com", now())) << i;
        service().observe({"www.youtube.com"}, 1.5, now());
        if (i < 39) world.advance(1.5);
    }
    EXPECT_EQ(service().states.get().at("youtube.com"), (State{opened, 60, true})) << "equality counts";
    service().observe({"youtube.com"}, 1.5, now());
    EXPECT_EQ(service().states.get().at("youtube.com").secondsUsed, 60) << "no more seconds once exhausted";

    // Minutes until the window closes, rounded up, at least 1.
    const std::pair<double, std::int64_t> minutes[] = {{0, 60}, {20 * 60 + 30, 40}, {3599.5, 1}, {4000, 1}};
    for (auto [since, left] : minutes)
        EXPECT_EQ(service().exhausted("youtube.com", opened + since), (TimeBudgetService::Exhaustion{"youtube.com", left})) << since;

    // Raising the minutes does not lift the block; the hour's end does.
    store().updateBudgetedSite(site("youtube.com"), 30);
    EXPECT_TRUE(service().exhausted("youtube.com", now()));
    service().observe({}, 1.5, opened + 3600);
    EXPECT_EQ(service().states.get().at("youtube.com"), State{});
    EXPECT_FALSE(service().exhausted("youtube.com", opened + 3600));
    service().observe({"youtube.com"}, 1.5, opened + 3700);
    EXPECT_EQ(service().states.get().at("youtube.com"), (State{opened + 3700, 1.5, false})) << "a new window";
}

TEST_F(TimeBudgetServiceTest, ThePagesReadOutsFollowTheCountAndTheClock) {
    budget({{"reddit.com", 1}, {"youtube.com", 10}});
    EXPECT_EQ(service().remainingSeconds(site("reddit.com")), 60);
    EXPECT_FALSE(service().windowSecondsLeft(site("reddit.com")));

    service().states.mutate([&](auto& s) {
        s["reddit.com"] = State{now() - 1230, 59.9, false};
        s["youtube.com"] = State{now() - 3599.5, 150.7, false};
    });
    EXPECT_EQ(service().remainingSeconds(site("reddit.com")), 1) << "59.9 s used counts as 59";
    EXPECT_EQ(service().remainingSeconds(site("youtube.com")), 450);
    EXPECT_EQ(service().windowSecondsLeft(site("reddit.com")), 2370);
    EXPECT_EQ(service().windowSecondsLeft(site("youtube.com")), 0);
    world.advance(100);
    EXPECT_EQ(service().windowSecondsLeft(site("youtube.com")), 0) << "past its hour, still open until a look";

    service().states.mutate([&](auto& s) { s["reddit.com"].secondsUsed = 75; });
    EXPECT_EQ(service().remainingSeconds(site("reddit.com")), 0);

    const int before = saveCount;
    service().resetWindow("  HTTPS://www.Reddit.com/r/all");
    EXPECT_EQ(service().states.get().at("reddit.com"), State{});
    EXPECT_EQ(saveCount, before + 1);
}

TEST_F(TimeBudgetServiceTest, SavesOnListChangesAndOnLooksThatCloseOrCount) {
    budget({{"youtube.com", 5}});
    EXPECT_EQ(stored(), Json::object()) << "saved when the list arrives";
    int before = saveCount;
    service().observe({"example.org"}, 1.5, now());
    EXPECT_EQ(saveCount, before) << "a look that closes nothing and sees no budget saves nothing";
    service().observe({"youtube.com"}, 1.5, now());
    EXPECT_EQ(saveCount, before + 1);
    EXPECT_EQ(stored(), Json::parse(R"({"youtube.com":{"windowStart":)" + std::to_string(now().sinceReference()) +
                                    R"(,"secondsUsed":1.5,"isExhausted":false}})"));

    world.advance(3600);
    service().observe({"example.org"}, 1.5, now());
    EXPECT_EQ(saveCount, before + 2) << "an expiry saves with no budgeted site on screen";
    EXPECT_EQ(stored(), Json::parse(R"({"youtube.com":{"secondsUsed":0,"isExhausted":false}})"))
        << "no window, no key";

    // Removing the site drops its count and saves; with no budget left, looks do nothing at all.
    service().observe({"youtube.com"}, 1.5, now());
    store().removeBudgetedSite(site("youtube.com"));
    EXPECT_EQ(stored(), Json::object());
    before = saveCount;
    service().states.mutate([&](auto& s) { s["left.over"] = State{now() - 7200, 3, true}; });
    service().observe({"youtube.com", "left.over"}, 1.5, now() + 10000);
    EXPECT_EQ(saveCount, before);
    EXPECT_EQ(service().states.get().at("left.over"), (State{now() - 7200, 3, true}));
    store().addBudgetedSite("youtube.com", 5);
    EXPECT_EQ(service().states.get().count("youtube.com"), 0u) << "added again, it starts unseen";
}

// A damaged document keeps the entries that read; what was stored is kept aside (and logged with its key)
// before the next save writes over it. A window that opens later than an hour from now would never close:
// such an entry is damaged too.
TEST_F(TimeBudgetServiceTest, CountsSurviveARelaunchAndADamagedDocumentKeepsWhatReads) {
    budget({{"youtube.com", 5}, {"reddit.com", 5}});
    service().observe({"youtube.com"}, 1.5, now());
    const auto counted = service().states.get();
    relaunch();
    EXPECT_EQ(service().states.get(), counted) << "read back unfiltered, before the list arrives";
    service().bind(store());
    EXPECT_EQ(service().states.get(), counted);
    EXPECT_FALSE(Preferences::standard().contains("vx_budgetStates_unreadable"));

    const std::string later = std::to_string(now().sinceReference() + 7200);
    struct Case {
        std::string text;
        std::size_t kept;
    } damaged[] = {
        {R"({"youtube.com":{"secondsUsed":3}})", 0},
        {R"({"youtube.com":{"secondsUsed":3,"isExhausted":false},"reddit.com":{"isExhausted":true}})", 1},
        {R"({"youtube.com":{"secondsUsed":"3","isExhausted":false}})", 0},
        {R"({"youtube.com":{"windowStart":"today","secondsUsed":3,"isExhausted":false}})", 0},
        {R"({"youtube.com":{"secondsUsed":3,"isExhausted":0}})", 0},
        {R"({"youtube.com":{"windowStart":)" + later + R"(,"secondsUsed":3,"isExhausted":true},"reddit.com":{"secondsUsed":-1,"isExhausted":false}})", 0},
        {R"([])", 0},
    };
    for (auto& c : damaged) {
        Preferences::standard().remove("vx_budgetStates_unreadable");
        storeDocument(Json::parse(c.text));
        relaunch();
        EXPECT_EQ(service().states.get().size(), c.kept) << c.text;
        EXPECT_EQ(Preferences::standard().data("vx_budgetStates_unreadable"), dumpJsonBytes(Json::parse(c.text))) << c.text;
    }
    EXPECT_TRUE(world.logged("kept an unreadable stored value aside under vx_budgetStates_unreadable"));
    storeDocument(Json::parse(R"({"youtube.com":{"windowStart":10,"secondsUsed":3,"isExhausted":true},"gone.com":{"secondsUsed":1,"isExhausted":false}})"));
    relaunch();
    EXPECT_EQ(service().states.get().size(), 2u);
    EXPECT_EQ(service().states.get().at("youtube.com"), (State{Date(10), 3, true}));
    service().bind(store());
    EXPECT_EQ(service().states.get().size(), 1u) << "the first list drops counts of sites no longer budgeted";
}

TEST_F(TimeBudgetServiceTest, TheEngineIsToldAfterTheTurnWhetherAnyBudgetExists) {
    std::vector<bool> told;
    budget({{"reddit.com", 5}});
    service().setEngineHook([&](bool active) { told.push_back(active); });
    EXPECT_TRUE(told.empty());
    world.advance(0);
    EXPECT_EQ(told, (std::vector<bool>{true}));

    store().removeBudgetedSite(site("reddit.com"));
    EXPECT_EQ(told.size(), 1u) << "not in the middle of the update";
    world.advance(0);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

}  // namespace
