// The time budget on the virtual clock: counting from the first sighting, exhaustion, the closing of the
// hour, matching hosts and aliases, the page's read-outs, and the counts kept as a held promise under
// "vx_budgetStates" and in the record's two files.

#include "fakes/test_world.h"
#include "model/blocklist_store.h"
#include "platform/json.h"
#include "platform/kept_record.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "rules/budget/time_budget_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {

using State = TimeBudgetService::State;

class TimeBudgetServiceTest : public WorldTest {
public:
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
    void removeRecordFiles() {
        const KeptRecord record(TimeBudgetService::statesKey, TimeBudgetService::fileName);
        for (const auto& file : record.filesToRead()) std::filesystem::remove(file);
    }
    // A new process: the preferences kept, everything else made afresh.
    void relaunch() {
        std::vector<std::pair<std::string, PreferenceValue>> kept;
        for (auto& key : Preferences::standard().keys()) kept.emplace_back(key, *Preferences::standard().object(key));
        saves.cancel();
        SharedInstances::reset();
        for (auto& [key, value] : kept) Preferences::standard().set(key, value);
    }

    // The hour of a window opened at `opened` is over: a look that sees its site closes it, the site the list
    // no longer names goes, and the engine is told after the turn that no budget is left.
    void expectGoneAtTheHoursEnd(const std::string& domain, Date opened, const std::vector<bool>& told) {
        world.advance(opened + TimeBudgetService::windowLength - now());
        service().observe({domain}, 1.5, now());
        world.advance(0);
        EXPECT_FALSE(service().exhausted(domain, now()));
        EXPECT_TRUE(service().states.get().empty());
        EXPECT_EQ(told.back(), false);
    }

    int saveCount = 0;
    Subscription saves;
};

TEST_F(TimeBudgetServiceTest, TheFirstSightingOpensTheWindowAndCountsItsPollOncePerBudget) {
    budget({{"youtube.com", 1}, {"reddit.com", 30}});
    service().observe({"youtube.com", "m.youtube.com", "www.youtube.com", "notyoutube.com", "news.com"}, 1.5, now());
    EXPECT_EQ(service().states.get(), (std::map<std::string, State>{{"youtube.com", State{now(), 1.5, false, 1}}}))
        << "the window keeps the minutes listed when it opened";
    world.advance(1.5);
    service().observe({"m.youtube.com", "old.reddit.com"}, 1.5, now());
    EXPECT_EQ(service().states.get().at("youtube.com").secondsUsed, 3);
    EXPECT_EQ(service().states.get().at("reddit.com"), (State{now(), 1.5, false, 30}));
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
        removeRecordFiles();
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
    EXPECT_EQ(service().states.get().at("youtube.com"), (State{opened, 60, true, 1})) << "equality counts";
    service().observe({"youtube.com"}, 1.5, now());
    EXPECT_EQ(service().states.get().at("youtube.com").secondsUsed, 60) << "no more seconds once exhausted";

    // Minutes until the window closes, rounded up, at least 1.
    const std::pair<double, std::int64_t> minutes[] = {{0, 60}, {20 * 60 + 30, 40}, {3599.5, 1}, {4000, 1}};
    for (auto [since, left] : minutes)
        EXPECT_EQ(service().exhausted("youtube.com", opened + since), (TimeBudgetService::Exhaustion{"youtube.com", left})) << since;

    // Raising the minutes does not lift the block, nor count before the window closes; the hour's end does.
    store().updateBudgetedSite(site("youtube.com"), 30);
    EXPECT_TRUE(service().exhausted("youtube.com", now()));
    EXPECT_EQ(service().minutesInForce(site("youtube.com")), 1);
    service().observe({}, 1.5, opened + 3600);
    EXPECT_EQ(service().states.get().at("youtube.com"), State{});
    EXPECT_FALSE(service().exhausted("youtube.com", opened + 3600));
    service().observe({"youtube.com"}, 1.5, opened + 3700);
    EXPECT_EQ(service().states.get().at("youtube.com"), (State{opened + 3700, 1.5, false, 30})) << "a new window, by the list";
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
                                    R"(,"secondsUsed":1.5,"isExhausted":false,"minutesPerHour":5}})"));

    world.advance(3600);
    service().observe({"example.org"}, 1.5, now());
    EXPECT_EQ(saveCount, before + 2) << "an expiry saves with no budgeted site on screen";
    EXPECT_EQ(stored(), Json::parse(R"({"youtube.com":{"secondsUsed":0,"isExhausted":false}})"))
        << "no window, no key";

    // Removing the site while its window is closed (as the page alone offers) drops its count and saves; with
    // no budget left, looks do nothing at all.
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

// The counts survive a relaunch in every place of their record. One damaged document read alone (its files
// gone too) keeps the entries that read, and an entry that does not read counts as spent for an hour from
// the launch; what was stored is kept aside (and logged with its key) before the next save writes over it. A
// window cannot have opened later than now, and one whose hour is over is closed.
TEST_F(TimeBudgetServiceTest, CountsSurviveARelaunchAndADamagedDocumentKeepsWhatReads) {
    budget({{"youtube.com", 5}, {"reddit.com", 5}});
    service().observe({"youtube.com"}, 1.5, now());
    const auto counted = service().states.get();
    const Bytes document = dumpJsonBytes(encodeValue(counted));
    for (const auto& data : KeptRecord(TimeBudgetService::statesKey, TimeBudgetService::fileName).readFiles())
        EXPECT_EQ(data, document) << "every file of the record says what the settings say";
    relaunch();
    EXPECT_EQ(service().states.get(), counted) << "read back before the list arrives";
    service().bind(store());
    EXPECT_EQ(service().states.get(), counted);
    EXPECT_FALSE(Preferences::standard().contains("vx_budgetStates_unreadable"));

    const std::string later = std::to_string(now().sinceReference() + 7200);
    const State spent{now(), 0, true};
    struct Case {
        std::string text;
        std::map<std::string, State> read;
    } damaged[] = {
        {R"({"youtube.com":{"secondsUsed":3}})", {{"youtube.com", spent}}},
        {R"({"youtube.com":{"secondsUsed":3,"isExhausted":false},"reddit.com":{"isExhausted":true}})",
         {{"youtube.com", State{std::nullopt, 3, false}}, {"reddit.com", spent}}},
        {R"({"youtube.com":{"secondsUsed":"3","isExhausted":false}})", {{"youtube.com", spent}}},
        {R"({"youtube.com":{"windowStart":"today","secondsUsed":3,"isExhausted":false}})", {{"youtube.com", spent}}},
        {R"({"youtube.com":{"secondsUsed":3,"isExhausted":0}})", {{"youtube.com", spent}}},
        {R"({"youtube.com":{"windowStart":)" + later + R"(,"secondsUsed":3,"isExhausted":true},"reddit.com":{"secondsUsed":-1,"isExhausted":false}})",
         {{"youtube.com", State{now(), 3, true}}, {"reddit.com", spent}}},
        {R"({"youtube.com":{"windowStart":)" + std::to_string(now().sinceReference()) +
             R"(,"secondsUsed":3,"isExhausted":false,"minutesPerHour":"5"},"reddit.com":{"secondsUsed":0,"isExhausted":false,"minutesPerHour":-1}})",
         {{"youtube.com", spent}, {"reddit.com", spent}}},
        {R"([])", {}},
    };
    for (auto& c : damaged) {
        Preferences::standard().remove("vx_budgetStates_unreadable");
        storeDocument(Json::parse(c.text));
        relaunch();
        removeRecordFiles();
        EXPECT_EQ(TimeBudgetService().states.get(), c.read) << c.text;
        EXPECT_EQ(Preferences::standard().data("vx_budgetStates_unreadable"), dumpJsonBytes(Json::parse(c.text))) << c.text;
    }
    EXPECT_TRUE(world.logged("kept an unreadable stored value aside under vx_budgetStates_unreadable"));
    EXPECT_TRUE(world.logged("the kept count of the budget of \"youtube.com\" cannot be read: it counts as spent"));
    storeDocument(Json::parse(R"({"youtube.com":{"windowStart":10,"secondsUsed":3,"isExhausted":true},"gone.com":{"secondsUsed":1,"isExhausted":false}})"));
    relaunch();
    removeRecordFiles();
    TimeBudgetService read;
    EXPECT_EQ(read.states.get(), (std::map<std::string, State>{{"youtube.com", State{}}, {"gone.com", State{std::nullopt, 1, false}}}))
        << "a window whose hour is over is closed";
    read.bind(store());
    EXPECT_EQ(read.states.get().size(), 1u) << "the first list drops counts of sites no longer budgeted";
}

// A spent budget and a count, then Morvane killed and one place of the record or one line of the list edited,
// each way a user without root can: the next launch still has the budget spent to its hour's end, and the
// counting site still counting by its minutes with its count no smaller. Only every place of the record edited
// alike gives them back (the README says so).
TEST_F(TimeBudgetServiceTest, NoSingleLineFieldOrFileGivesASpentBudgetBack) {
    using Edit = std::function<void(TimeBudgetServiceTest&)>;
    auto editKey = [](std::function<void(Json&)> change) {
        return [change](TimeBudgetServiceTest& t) {
            Json j = *t.stored();
            change(j);
            t.storeDocument(j);
        };
    };
    auto editFile = [](bool copy, std::function<void(Json&)> change) {
        return [copy, change](TimeBudgetServiceTest&) {
            const KeptRecord record(TimeBudgetService::statesKey, TimeBudgetService::fileName);
            const auto file = copy ? record.copyFile() : record.stateFile();
            Json j = Json::parse(readFile(file));
            change(j);
            writeFile(file, j.dump());
        };
    };
    struct Case {
        const char* way;
        Edit edit;
        bool givenBack = false;
    };
    const Case cases[] = {
        {"the settings' line removed", [](TimeBudgetServiceTest&) { Preferences::standard().remove(TimeBudgetService::statesKey); }},
        {"the spent entry removed from the settings", editKey([](Json& j) { j.erase("youtube.com"); })},
        {"isExhausted false in the settings", editKey([](Json& j) { j["youtube.com"]["isExhausted"] = false; })},
        {"isExhausted 0 in the settings", editKey([](Json& j) { j["youtube.com"]["isExhausted"] = 0; })},
        {"secondsUsed 0 in the settings", editKey([](Json& j) { j["youtube.com"]["secondsUsed"] = 0; j["reddit.com"]["secondsUsed"] = 0; })},
        {"the window's start removed in the settings", editKey([](Json& j) { j["youtube.com"].erase("windowStart"); })},
        {"the window's start an hour earlier in the settings",
         editKey([](Json& j) { j["youtube.com"]["windowStart"] = j["youtube.com"]["windowStart"].get<double>() - 3600; })},
        {"the counts a text in the settings", [](TimeBudgetServiceTest&) { Preferences::standard().set(TimeBudgetService::statesKey, "{}"); }},
        {"the copy beside the data emptied", editFile(true, [](Json& j) { j = Json::object(); })},
        {"the state folder's copy with isExhausted false", editFile(false, [](Json& j) { j["youtube.com"]["isExhausted"] = false; })},
        {"the state folder's copy removed",
         [](TimeBudgetServiceTest&) {
             std::filesystem::remove(KeptRecord(TimeBudgetService::statesKey, TimeBudgetService::fileName).stateFile());
         }},
        {"the copy beside the data removed",
         [](TimeBudgetServiceTest&) {
             std::filesystem::remove(KeptRecord(TimeBudgetService::statesKey, TimeBudgetService::fileName).copyFile());
         }},
        {"the budget list's line removed", [](TimeBudgetServiceTest&) { Preferences::standard().remove(BlocklistStore::budgetsKey); }},
        {"the settings file removed",
         [](TimeBudgetServiceTest&) {
             for (const auto& key : Preferences::standard().keys()) Preferences::standard().remove(key);
         }},
        {"the counting site removed from the budget list",
         [](TimeBudgetServiceTest& t) { t.store().removeBudgetedSite(t.site("reddit.com")); }},
        {"the counting site's minutes raised in the budget list",
         [](TimeBudgetServiceTest& t) { t.store().updateBudgetedSite(t.site("reddit.com"), 60); }},
        {"the budget list without the spent site",
         [](TimeBudgetServiceTest& t) { t.store().removeBudgetedSite(t.site("youtube.com")); }},
        {"the spent site's domain changed in the budget list",
         [](TimeBudgetServiceTest&) {
             Json list = *parseJson(*Preferences::standard().data(BlocklistStore::budgetsKey));
             for (auto& site : list)
                 if (site["domain"] == "youtube.com") site["domain"] = "youtube.co";
             Preferences::standard().set(BlocklistStore::budgetsKey, PreferenceValue(dumpJsonBytes(list)));
         }},
        {"every place emptied alike",
         [](TimeBudgetServiceTest& t) {
             t.storeDocument(Json::object());
             t.removeRecordFiles();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        SharedInstances::reset();
        for (const auto& key : Preferences::standard().keys()) Preferences::standard().remove(key);
        removeRecordFiles();
        budget({{"youtube.com", 1}, {"reddit.com", 5}});
        for (int i = 0; i < 40; ++i, world.advance(1.5)) service().observe({"youtube.com", "reddit.com"}, 1.5, now());
        ASSERT_TRUE(service().exhausted("youtube.com", now()));
        world.advance(600);

        c.edit(*this);
        relaunch();
        service().bind(store());
        world.advance(0);
        const auto spent = service().exhausted("m.youtube.com", now());
        const auto count = service().states.get().count("reddit.com") ? service().states.get().at("reddit.com").secondsUsed : 0;
        if (c.givenBack) {
            EXPECT_FALSE(spent);
            EXPECT_EQ(count, 0);
            continue;
        }
        ASSERT_TRUE(spent);
        EXPECT_EQ(spent->domain, "youtube.com");
        EXPECT_GE(spent->minutes, 49) << "to its hour's end, or an hour from the launch where a place did not read";
        EXPECT_EQ(count, 60) << "the larger count";
        EXPECT_TRUE(service().exhaustedHosts(now()) == std::vector<std::string>{"youtube.com"});
        // The counting site counts on by its own minutes, listed or not: the same time left, and spent once it
        // is used up, whatever the list says meanwhile.
        EXPECT_EQ(service().remainingSeconds(BudgetedSite{.domain = "reddit.com", .minutesPerHour = 60}), 240);
        service().observe({"old.reddit.com"}, 239, now());
        EXPECT_FALSE(service().exhausted("reddit.com", now()));
        service().observe({"old.reddit.com"}, 1, now());
        EXPECT_TRUE(service().exhausted("reddit.com", now()));
        // Every place says it again, and an hour from the launch the site is open.
        for (const auto& data : KeptRecord(TimeBudgetService::statesKey, TimeBudgetService::fileName).readFiles())
            EXPECT_TRUE(parseJson(data)->at("youtube.com").at("isExhausted").get<bool>());
        world.advance(TimeBudgetService::windowLength);
        service().observe({}, 1.5, now());
        EXPECT_FALSE(service().exhausted("youtube.com", now()));
    }
}

// A spent budget the list no longer names keeps its site closed until its hour is over, and the engine
// polling meanwhile; then it goes.
TEST_F(TimeBudgetServiceTest, ASpentBudgetTheListLostIsHeldToItsHoursEnd) {
    std::vector<bool> told;
    service().setEngineHook([&](bool active) { told.push_back(active); });
    budget({{"youtube.com", 1}});
    const Date opened = now();
    for (int i = 0; i < 40; ++i, world.advance(1.5)) service().observe({"youtube.com"}, 1.5, now());
    store().removeBudgetedSite(site("youtube.com"));
    world.advance(0);
    EXPECT_EQ(told.back(), true) << "still a budget to enforce";
    EXPECT_TRUE(service().exhausted("www.youtube.com", now()));
    EXPECT_EQ(service().remainingSeconds(BudgetedSite{.domain = "youtube.com", .minutesPerHour = 30}), 0);

    store().addBudgetedSite("youtube.com", 30);
    EXPECT_TRUE(service().exhausted("youtube.com", now())) << "added again while spent, it is still spent";
    store().removeBudgetedSite(site("youtube.com"));

    expectGoneAtTheHoursEnd("youtube.com", opened, told);
}

// A site counting in its hour whose line the list lost (here while Morvane runs) counts on by the minutes its
// window kept: added again with more minutes it gets no fresh hour, and it is spent when those minutes are
// used. Once the window closes the list decides: unlisted, the site goes; listed, its window runs by the list.
TEST_F(TimeBudgetServiceTest, ACountingSiteTheListLostCountsOnByItsMinutesToItsHoursEnd) {
    std::vector<bool> told;
    service().setEngineHook([&](bool active) { told.push_back(active); });
    budget({{"count.test", 10}});
    const Date opened = now();
    service().observe({"count.test"}, 33, now());
    store().removeBudgetedSite(site("count.test"));
    world.advance(0);
    EXPECT_EQ(told.back(), true) << "still a budget to enforce";
    EXPECT_EQ(service().remainingSeconds(BudgetedSite{.domain = "count.test", .minutesPerHour = 10}), 567);

    store().addBudgetedSite("count.test", 60);
    EXPECT_EQ(service().minutesInForce(site("count.test")), 10);
    EXPECT_EQ(service().remainingSeconds(site("count.test")), 567) << "9:27 left, not a fresh hour";
    store().removeBudgetedSite(site("count.test"));
    service().observe({"www.count.test"}, 566, now());
    EXPECT_FALSE(service().exhausted("count.test", now()));
    service().observe({"www.count.test"}, 1, now());
    EXPECT_TRUE(service().exhausted("count.test", now()));

    expectGoneAtTheHoursEnd("count.test", opened, told);
    store().addBudgetedSite("count.test", 60);
    service().observe({"count.test"}, 1.5, now());
    EXPECT_EQ(service().remainingSeconds(site("count.test")), 3599) << "a fresh hour of the listed minutes";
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
