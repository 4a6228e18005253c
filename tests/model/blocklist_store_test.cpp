/*
 * Runs the blocklist store against in-memory preferences and checks what it loads, repairs, writes
 * back and sets aside when stored values cannot be read. The store reads its lists when it is
 * made, so a test first puts its JSON in the preferences and only then calls `shared()` or builds
 * a store of its own. After that it compares the published lists with the stored bytes. One save
 * writes the app, site and budget keys together, so the write counts expected here are 0 or 3.
 */
#include "model/blocklist_store.h"
#include "model/stored_value.h"
#include "platform/preferences.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <limits>

using namespace morvane;

namespace {

const char* kA = "11111111-1111-4111-8111-111111111111";
const char* kB = "22222222-2222-4222-8222-222222222222";

Json app(const char* id, const char* bundle) {
    return {{"id", id}, {"name", "App"}, {"bundleID", bundle}, {"isBlocked", true}};
}
Json site(const char* id, const char* domain) { return {{"id", id}, {"domain", domain}, {"isBlocked", true}}; }
Json budget(const char* id, const char* domain, int minutes) {
    return {{"id", id}, {"domain", domain}, {"minutesPerHour", minutes}};
}
std::string list(std::initializer_list<Json> items) { return dumpJson(Json::array_t(items)); }

}  // namespace

// The base's `world` is built before these members, so the in-memory preferences are in place when
// `prefs` binds to them. `counting` uses `prefs` and `writes`, so it is declared after both and
// destroyed before them. It counts the test's own `store` calls too, hence the resets to 0.
class BlocklistStoreTest : public test::WorldTest {
protected:
    Preferences& prefs = Preferences::standard();
    int writes = 0;
    Subscription counting = prefs.didChange().subscribe([this](const std::string&) { ++writes; });

    void store(const char* key, const std::string& text) { prefs.set(key, bytesOf(text)); }
    // A missing key and text that does not parse both come back as JSON null, so a comparison with
    // an empty array also shows that the key was written.
    Json stored(const char* key) { return parseJson(prefs.data(key).value_or(Bytes{})).value_or(Json()); }
};

TEST_F(BlocklistStoreTest, NothingStoredLoadsEmptyAndWritesNothing) {
    auto& s = BlocklistStore::shared();
    EXPECT_TRUE(s.blockedApps.get().empty() && s.blockedSites.get().empty() && s.budgetedSites.get().empty());
    EXPECT_EQ(writes, 0);
}

TEST_F(BlocklistStoreTest, AStoredAppListIsWrittenBackWithAllThreeKeys) {
    store(BlocklistStore::appsKey, list({app(kA, "org.mail")}));
    store(BlocklistStore::sitesKey, list({site(kB, "a.com")}));
    writes = 0;
    auto& s = BlocklistStore::shared();
    EXPECT_EQ(s.blockedApps.get().size(), 1u);
    EXPECT_EQ(s.blockedSites.get().size(), 1u);
    // Two lists were loaded but there is one save: a write for each of the three keys, 3 and not
    // 6.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(stored(BlocklistStore::budgetsKey), Json::array());
    EXPECT_FALSE(prefs.contains(unreadableKey(BlocklistStore::appsKey)));
}

TEST_F(BlocklistStoreTest, BudgetDomainsAreNormalizedOnLoad) {
    // Both names come down to x.com, so the second is a duplicate and the first stays with its id
    // and 7 minutes. Its domain changed from twitter.com, and that change makes the load save.
    store(BlocklistStore::budgetsKey, list({budget(kA, "twitter.com", 7), budget(kB, "x.com", 30)}));
    writes = 0;
    auto& s = BlocklistStore::shared();
    ASSERT_EQ(s.budgetedSites.get().size(), 1u);
    auto& kept = s.budgetedSites.get()[0];
    EXPECT_EQ(kept.id.toString(), kA);
    EXPECT_EQ(kept.domain, "x.com");
    EXPECT_EQ(kept.minutesPerHour, 7);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(stored(BlocklistStore::budgetsKey).size(), 1u);
}

// Only the first of three budgets stays: the second is example.com in another spelling, the third
// is blank. The kept entry was already in its normal form, so nothing is saved and the stored list
// still has 3 elements.
TEST_F(BlocklistStoreTest, DroppingADuplicateBudgetAloneWritesNothing) {
    store(BlocklistStore::budgetsKey, list({budget(kA, "example.com", 7), budget(kB, "https://www.example.com", 9),
                                            budget(kB, "  ", 9)}));
    writes = 0;
    auto& s = BlocklistStore::shared();
    ASSERT_EQ(s.budgetedSites.get().size(), 1u);
    EXPECT_EQ(s.budgetedSites.get()[0].minutesPerHour, 7);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(stored(BlocklistStore::budgetsKey).size(), 3u);
}

TEST_F(BlocklistStoreTest, OneBrokenElementKeepsTheRestAndACopyOfTheStoredBytes) {
    const std::string apps = list({app(kA, "org.mail"), app("broken", "x"), app(kB, "org.chat")});
    const std::string sites = list({site(kA, "a.com"), {{"id", kB}, {"domain", "b.com"}}});
    store(BlocklistStore::appsKey, apps);
    store(BlocklistStore::sitesKey, sites);
    auto& s = BlocklistStore::shared();
    ASSERT_EQ(s.blockedApps.get().size(), 2u);
    EXPECT_EQ(s.blockedApps.get()[1].bundleID, "org.chat");
    ASSERT_EQ(s.blockedSites.get().size(), 1u);
    // The copy is the whole list byte for byte, because the write-back leaves the failed element
    // out of the main key.
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(BlocklistStore::appsKey))), apps);
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(BlocklistStore::sitesKey))), sites);
    EXPECT_EQ(stored(BlocklistStore::appsKey).size(), 2u);  // the good elements were written back
}

TEST(BlocklistStoreBadInputTest, BadStoredValuesFallBackWithoutLosingThem) {
    struct Case {
        const char* what;
        std::function<void(Preferences&)> given;
    };
    const Case cases[] = {
        {"garbage bytes", [](Preferences& p) { p.set(BlocklistStore::sitesKey, Bytes{0xff, 0x00, 0x7b}); }},
        {"not an array", [](Preferences& p) { p.set(BlocklistStore::sitesKey, bytesOf(R"({"domain":"a.com"})")); }},
        {"a text preference", [](Preferences& p) { p.set(BlocklistStore::sitesKey, "a.com"); }},
        {"a number preference", [](Preferences& p) { p.set(BlocklistStore::sitesKey, 42); }},
        {"elements of the wrong type", [](Preferences& p) { p.set(BlocklistStore::sitesKey, bytesOf("[1,\"a\",null]")); }},
        {"a raw value of the file", [](Preferences& p) { p.set(BlocklistStore::sitesKey, RawPreference{R"([1,"a"])"}); }},
    };
    for (auto& c : cases) {
        // A new world for each case resets the shared instances, so `shared()` builds a store that
        // loads this case's value.
        test::TestWorld world;
        auto& p = Preferences::standard();
        c.given(p);
        // Compared as a preference value and not as bytes, since some cases hold text or a number
        // and the copy must keep that type.
        auto original = *p.object(BlocklistStore::sitesKey);
        auto& s = BlocklistStore::shared();
        EXPECT_TRUE(s.blockedSites.get().empty()) << c.what;
        EXPECT_EQ(p.object(unreadableKey(BlocklistStore::sitesKey)), original) << c.what;
        s.addSite("a.com");  // the next save writes over the stored value; the copy stays
        EXPECT_EQ(p.object(unreadableKey(BlocklistStore::sitesKey)), original) << c.what;
    }
}

TEST_F(BlocklistStoreTest, UnreadableCopiesAreNeverOverwritten) {
    store(BlocklistStore::sitesKey, "not json 1");
    // Stores are built directly, because `shared()` would hand back one that has already loaded.
    // `addSite` saves over the bad bytes, so they are stored again for the second load.
    BlocklistStore().addSite("a.com");
    store(BlocklistStore::sitesKey, "not json 1");
    BlocklistStore();  // the same bytes again (a later launch): nothing new to keep
    store(BlocklistStore::sitesKey, "not json 2");
    BlocklistStore();
    EXPECT_EQ(textOf(*prefs.data("vx_blockedSites_unreadable")), "not json 1");
    EXPECT_EQ(textOf(*prefs.data("vx_blockedSites_unreadable_2")), "not json 2");
    EXPECT_FALSE(prefs.contains("vx_blockedSites_unreadable_3"));
}

TEST_F(BlocklistStoreTest, BudgetedSites) {
    auto& s = BlocklistStore::shared();
    int published = 0;
    auto sub = s.budgetedSites.onChange([&](const auto&) { ++published; });
    // Three of these six calls add an entry and publish. The blank is ignored; youtube.com and
    // x.com/home are already listed and keep their first minutes. Minutes are held to 1 to 60, so
    // 0 and -5 become 1 and 500 becomes 60.
    s.addBudgetedSite("  ", 10);
    s.addBudgetedSite("HTTPS://www.YouTube.com/watch", 0);
    s.addBudgetedSite("youtube.com", 20);
    s.addBudgetedSite("mobile.twitter.com", -5);
    s.addBudgetedSite("x.com/home", 3);
    s.addBudgetedSite("news.example", 500);
    ASSERT_EQ(s.budgetedSites.get().size(), 3u);
    EXPECT_EQ(published, 3);
    auto& list = s.budgetedSites.get();
    EXPECT_EQ(list[0].domain, "youtube.com");
    EXPECT_EQ(list[0].minutesPerHour, 1);
    EXPECT_EQ(list[1].domain, "x.com");
    EXPECT_EQ(list[1].minutesPerHour, 1);
    EXPECT_EQ(list[2].minutesPerHour, 60) << "held to the 60 the page offers";

    s.updateBudgetedSite(list[2], 0);
    EXPECT_EQ(s.budgetedSites.get()[2].minutesPerHour, 1);
    // The limit has to apply at full width: the largest 64-bit value cut to 32 bits first would be
    // -1 and end as 1, not 60.
    s.updateBudgetedSite(list[2], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(s.budgetedSites.get()[2].minutesPerHour, 60);
    s.updateBudgetedSite(BudgetedSite{.domain = "elsewhere.org"}, 9);  // not listed
    EXPECT_EQ(published, 5);
    s.removeBudgetedSite(BudgetedSite{.domain = "elsewhere.org"});  // publishes and saves all the same
    EXPECT_EQ(published, 6);
    s.removeBudgetedSite(s.budgetedSites.get()[0]);
    EXPECT_EQ(stored(BlocklistStore::budgetsKey).size(), 2u);
    EXPECT_EQ(stored(BlocklistStore::budgetsKey)[0]["domain"], "x.com");
}

TEST_F(BlocklistStoreTest, AppsAndSites) {
    auto& s = BlocklistStore::shared();
    std::vector<std::size_t> sizes;
    auto sub = s.blockedSites.sink([&](const auto& list) { sizes.push_back(list.size()); });
    // Apps are told apart by `bundleID`, case included: the second call is dropped and the first
    // entry keeps `isBlocked` false, while ORG.MAIL counts as another app.
    s.addApp(BlockedApp{.name = "Mail", .bundleID = "org.mail", .isBlocked = false});
    s.addApp(BlockedApp{.name = "Mail again", .bundleID = "org.mail"});
    s.addApp(BlockedApp{.name = "MAIL", .bundleID = "ORG.MAIL"});
    ASSERT_EQ(s.blockedApps.get().size(), 2u);
    EXPECT_FALSE(s.blockedApps.get()[0].isBlocked);

    // Sites are compared by cleaned domain but kept as typed, so only the first of these three
    // spellings is added and published.
    s.addSite("https://Example.com/path");
    s.addSite("example.com");
    s.addSite("www.example.com:443");
    ASSERT_EQ(s.blockedSites.get().size(), 1u);
    EXPECT_EQ(s.blockedSites.get()[0].domain, "https://Example.com/path");
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1}));
    s.addSite("awww.com");  // not the same site as "a.com"
    s.addSite("a.com");
    EXPECT_EQ(s.blockedSites.get().size(), 3u);

    writes = 0;
    s.removeApp(std::set<std::size_t>{});
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(s.blockedApps.get().size(), 2u);
    // Index 7 lies past the two apps and is skipped; index 0 is still removed.
    s.removeApp(std::set<std::size_t>{0, 7});
    ASSERT_EQ(s.blockedApps.get().size(), 1u);
    EXPECT_EQ(s.blockedApps.get()[0].bundleID, "ORG.MAIL");
    s.removeApp(s.blockedApps.get()[0]);
    EXPECT_TRUE(s.blockedApps.get().empty());
    s.removeSite(s.blockedSites.get()[1]);
    EXPECT_EQ(s.blockedSites.get().size(), 2u);

    s.blockedSites = {BlockedSite{.domain = "only.org"}};  // a direct assignment saves as well
    EXPECT_EQ(stored(BlocklistStore::sitesKey)[0]["domain"], "only.org");
    EXPECT_EQ(stored(BlocklistStore::appsKey), Json::array());
}
