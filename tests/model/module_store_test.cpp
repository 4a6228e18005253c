/*
 * Exercises the store that holds the set of enabled modules and keeps it as a list of names in the
 * preferences. A test first puts values into the shared preferences, then asks for
 * ModuleStore::shared(), which loads the list or works out a first set, and compares the published
 * set with the stored names. That order matters, because the first set depends on what the
 * preferences hold when the store is made. The later tests bring in VeskPornStore, whose running
 * commitment can switch a module on and keep it on.
 */
#include "model/all_cases.h"
#include "model/module_store.h"
#include "model/stored_value.h"
#include "platform/kept_record.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "protection/adult/vesk_porn_store.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace morvane;
namespace fs = std::filesystem;

// The order of the cases, their raw names and their texts are pinned here. Raw names match by
// exact case, so "CreatorGate" finds nothing, and decoding an unknown name yields an empty result
// instead of a fallback case.
TEST(VeskModuleTest, CasesAndTexts) {
    auto all = allCases<VeskModule>();
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all.front(), VeskModule::schedule);
    EXPECT_EQ(all.back(), VeskModule::posture);
    int advanced = 0;
    for (auto m : all) advanced += isAdvanced(m);
    EXPECT_EQ(advanced, 4);
    EXPECT_EQ(title(VeskModule::budget), "Budget Mode");
    EXPECT_EQ(subtitle(VeskModule::scrollGuard), "After a few minutes of scrolling, ask whether to go on or quit the site.");
    EXPECT_EQ(icon(VeskModule::habit), "square.grid.3x3.fill");
    EXPECT_EQ(category(VeskModule::schedule), "Core");
    EXPECT_EQ(category(VeskModule::posture), "Experience");
    EXPECT_EQ(fromRaw<VeskModule>(std::string_view("creatorGate")), VeskModule::creatorGate);
    EXPECT_FALSE(fromRaw<VeskModule>(std::string_view("CreatorGate")));
    EXPECT_FALSE(decodeJson<VeskModule>(Json("nope")));
}

class ModuleStoreTest : public test::WorldTest {
protected:
    // The same shared instance the store reads and writes, so a test sees a change without
    // synchronizing to a file.
    Preferences& prefs = Preferences::standard();
    using Set = std::set<VeskModule>;
    // The placeholder keeps a missing list apart from a stored empty one: without a typed list
    // this returns one odd element, which never equals StringList{}.
    StringList stored() const { return prefs.stringList(ModuleStore::key).value_or(StringList{"(nothing)"}); }
};

// Merely asking for the store writes the first set, so the choice made at first launch is already
// in the preferences before any change.
TEST_F(ModuleStoreTest, FirstLaunchStoresScheduleAndSounds) {
    auto& store = ModuleStore::shared();
    EXPECT_EQ(store.enabledModules.get(), (Set{VeskModule::schedule, VeskModule::sounds}));
    EXPECT_EQ(stored(), (StringList{"schedule", "sounds"}));
}

// With no module list stored, the first set is schedule and sounds plus whatever the other keys
// show to be in use. A row names the keys it plants and the modules they should add to those two.
TEST(ModuleStoreDefaultsTest, FirstSetFollowsWhatTheUserAlreadyUses) {
    struct Case {
        const char* what;
        std::function<void(Preferences&)> given;
        std::set<VeskModule> added;
    };
    // What counts as use differs by key. A habit goal counts by being there, even as 0, while the
    // creator gate must be true. A deadline needs a real boolean or a title with more than white
    // space, so the text "true" adds nothing. Budgets need a readable, non-empty list, and a 3
    // among its elements is enough to add none.
    const Case cases[] = {
        {"habit counts", [](Preferences& p) { p.set("vx_habit_sessionCounts", bytesOf("{}")); }, {VeskModule::habit}},
        {"habit goal of zero", [](Preferences& p) { p.set("vx_habit_dailyGoal", 0); }, {VeskModule::habit}},
        {"deadline switched on", [](Preferences& p) { p.set("vx_deadline_isEnabled", true); }, {VeskModule::deadline}},
        {"deadline title", [](Preferences& p) { p.set("vx_deadline_title", "Thesis"); }, {VeskModule::deadline}},
        {"blank deadline title", [](Preferences& p) { p.set("vx_deadline_title", " \n "); }, {}},
        {"deadline switch stored as text", [](Preferences& p) { p.set("vx_deadline_isEnabled", "true"); }, {}},
        {"one budget", [](Preferences& p) { p.set("vx_budgetedSites", bytesOf(R"([{"domain":"a.com"}])")); },
         {VeskModule::budget}},
        {"empty budget list", [](Preferences& p) { p.set("vx_budgetedSites", bytesOf("[]")); }, {}},
        {"budget bytes not JSON", [](Preferences& p) { p.set("vx_budgetedSites", bytesOf("\x01garbage")); }, {}},
        {"budget element not an object", [](Preferences& p) { p.set("vx_budgetedSites", bytesOf(R"([{}, 3])")); }, {}},
        {"creator gate on", [](Preferences& p) { p.set("vx_creatorGate_isEnabled", true); }, {VeskModule::creatorGate}},
        {"creator gate off", [](Preferences& p) { p.set("vx_creatorGate_isEnabled", false); }, {}},
    };
    for (auto& c : cases) {
        // A new world for each row gives it empty preferences and a store not yet made. Without it
        // the habit keys of the first row would still be there in the rows that expect no habit
        // module.
        test::TestWorld world;
        auto& p = Preferences::standard();
        c.given(p);
        std::set<VeskModule> expected{VeskModule::schedule, VeskModule::sounds};
        expected.insert(c.added.begin(), c.added.end());
        EXPECT_EQ(ModuleStore::shared().enabledModules.get(), expected) << c.what;
    }
}

// Loading drops names that match no module from the set, but leaves the stored list as it is.
TEST_F(ModuleStoreTest, StoredListsLoadWithoutWriting) {
    prefs.set(ModuleStore::key, StringList{"schedule", "teleport"});
    auto& store = ModuleStore::shared();
    EXPECT_EQ(store.enabledModules.get(), (Set{VeskModule::schedule}));
    EXPECT_EQ(stored(), (StringList{"schedule", "teleport"}));  // rewritten only at the next change
    // The unknown name would vanish at that change: it is kept aside first.
    EXPECT_EQ(prefs.stringList(unreadableKey(ModuleStore::key)), (StringList{"schedule", "teleport"}));
    // This change writes the known set only: "teleport" goes, and "habit" sorts before "schedule".
    store.set(VeskModule::habit, true);
    EXPECT_EQ(stored(), (StringList{"habit", "schedule"}));
}

// An empty list is a stored choice, unlike a missing one. The creator gate planted here would add
// its module at a first launch, and must not do so now.
TEST_F(ModuleStoreTest, AStoredEmptyListMeansNothingIsOn) {
    prefs.set(ModuleStore::key, StringList{});
    prefs.set("vx_creatorGate_isEnabled", true);
    EXPECT_TRUE(ModuleStore::shared().enabledModules.get().empty());
    EXPECT_EQ(stored(), StringList{});
}

TEST_F(ModuleStoreTest, AValueOfAnotherTypeIsKeptAsideAndReplacedByTheDefaults) {
    // These bytes spell a list, yet they are stored as data and not as a string list, so the store
    // cannot load them. The copy is read back as data too, which shows that it kept its type.
    prefs.set(ModuleStore::key, bytesOf(R"(["schedule"])"));
    EXPECT_EQ(ModuleStore::shared().enabledModules.get(), (Set{VeskModule::schedule, VeskModule::sounds}));
    EXPECT_EQ(stored(), (StringList{"schedule", "sounds"}));
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(ModuleStore::key))), R"(["schedule"])");
}

// A list in the file with a number among its texts has no typed form: the store falls back to the default
// set, and the list as it was stays in the file under the copy key, as does every unrelated value.
TEST(ModuleStoreFileTest, AnUntypedStoredListIsKeptAsideInTheFile) {
    test::TestWorld world;
    fs::path file = Paths::preferences() / "com.morvane.app.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"vx_enabledModules": ["a", 3], "vx_future": {"nested": [1, {"x": null}]}})";
    // The file has to be written before standard() is first called, and memory storage has to be
    // off during that call, so that the instance reads the file. It goes on writing there after
    // the switch is turned back, which the checks below rely on.
    Preferences::useMemoryStorage(false);
    auto& prefs = Preferences::standard();
    Preferences::useMemoryStorage(true);

    EXPECT_EQ(ModuleStore::shared().enabledModules.get(), (std::set<VeskModule>{VeskModule::schedule, VeskModule::sounds}));
    // Brings the replaced list and the copy into the file, which is then parsed afresh from disk.
    prefs.synchronize();
    std::ifstream in(file);
    auto written = Json::parse(in);
    EXPECT_EQ(written["vx_enabledModules"], Json::parse(R"(["schedule", "sounds"])"));
    EXPECT_EQ(written[unreadableKey(ModuleStore::key)], Json::parse(R"(["a", 3])"));
    EXPECT_EQ(written["vx_future"], Json::parse(R"({"nested": [1, {"x": null}]})"));
}

// A damaged file that lost the list while the commitment in it was read keeps the commitment's module on.
TEST(ModuleStoreFileTest, ADamagedListKeepsTheModuleOfACommitment) {
    test::TestWorld world;
    const Date t = world.loop().now();
    fs::path file = Paths::preferences() / "com.morvane.app.json";
    fs::create_directories(file.parent_path());
    // Activated one day ago with 29 days to go, which makes up the 30 days of the commitment.
    const auto record = dumpJsonBytes(VeskPornConfiguration(t - 86400, t + 29 * 86400.0, 30, {}, t).toJson());
    std::string text = Preferences::encodeFile({{ModuleStore::key, StringList{"veskPorn"}},
                                                {VeskPornStore::key, record},
                                                {VeskPornStore::localCommitmentKey, false}});
    // The 12 characters are the whole encoded list, brackets and quotes included. 1e400 is beyond
    // the range of a double, so the list's value is damaged while the record beside it stays as it
    // was. Should the encoder ever put spaces inside the list, find() would miss and replace()
    // would throw.
    text.replace(text.find("[\"veskPorn\"]"), 12, "1e400");
    std::ofstream(file) << text;
    Preferences::useMemoryStorage(false);
    Preferences::standard();
    Preferences::useMemoryStorage(true);

    EXPECT_TRUE(ModuleStore::shared().isEnabled(VeskModule::veskPorn));
    EXPECT_TRUE(VeskPornStore::shared().isProtectionActive());
}

// Settings that lack the list (started afresh, or the list's line removed) while the commitment's kept record
// holds one: the module comes on, and its page with it.
TEST_F(ModuleStoreTest, ACommitmentKeptElsewhereBringsItsModuleOn) {
    const Date t = RunLoop::main().now();
    KeptRecord(VeskPornStore::recordKey, VeskPornStore::recordFileName)
        .keep(prefs, VeskPornStore::KeptCommitment{VeskPornConfiguration(t - 86400, t + 29 * 86400.0, 30, {}, t), true}.encode());
    // With the preferences' own entry gone, the commitment can come only from the kept record. No
    // module list was stored either, so the module is on because of the commitment alone.
    prefs.remove(VeskPornStore::recordKey);
    EXPECT_TRUE(ModuleStore::shared().isEnabled(VeskModule::veskPorn));
    EXPECT_TRUE(VeskPornStore::shared().isLocalCommitmentActive.get());
}

TEST_F(ModuleStoreTest, ChangesArePublishedAndStoredSorted) {
    auto& store = ModuleStore::shared();
    std::vector<Set> published;
    // sink hands over the current set on subscribing, which is the first of the four counted
    // below. The two set calls and the toggle make up the other three.
    auto sub = store.enabledModules.sink([&](const Set& s) { published.push_back(s); });
    store.set(VeskModule::budget, true);
    EXPECT_EQ(stored(), (StringList{"budget", "schedule", "sounds"}));
    store.set(VeskModule::budget, true);  // already on: published and stored again
    store.toggle(VeskModule::schedule);
    EXPECT_EQ(published.size(), 4u);
    EXPECT_EQ(published.back(), (Set{VeskModule::budget, VeskModule::sounds}));
    EXPECT_EQ(stored(), (StringList{"budget", "sounds"}));
    EXPECT_TRUE(store.isEnabled(VeskModule::budget));
    EXPECT_FALSE(store.isEnabled(VeskModule::schedule));
    store.enabledModules = Set{VeskModule::posture};  // a direct assignment is stored as well
    EXPECT_EQ(stored(), (StringList{"posture"}));
}

TEST_F(ModuleStoreTest, TheAdultModuleStaysOnWhileACommitmentRuns) {
    // The two dates lie 2599900 seconds apart, a little over 30 days.
    prefs.set(VeskPornStore::key, bytesOf(R"({"activatedAt":100,"unlockDate":2600000,"commitmentDays":30,"customDomains":[]})"));
    prefs.set(ModuleStore::key, StringList{"veskPorn"});
    auto& store = ModuleStore::shared();
    int published = 0;
    // onChange, unlike sink, does not report the current set, so the count stays 0 unless a change
    // gets through. Both ways of switching off are tried, and a refused one is neither published
    // nor stored.
    auto sub = store.enabledModules.onChange([&](const Set&) { ++published; });
    store.set(VeskModule::veskPorn, false);
    store.toggle(VeskModule::veskPorn);
    EXPECT_TRUE(store.isEnabled(VeskModule::veskPorn));
    EXPECT_EQ(published, 0);
    EXPECT_EQ(stored(), StringList{"veskPorn"});
}

TEST_F(ModuleStoreTest, SwitchingTheAdultModuleOffEndsTheTemporaryProtection) {
    prefs.set(VeskPornStore::temporaryProtectionKey, true);
    // The record has no activation or unlock date, so nothing holds the module on and switching it
    // off goes through.
    prefs.set(VeskPornStore::key, bytesOf(R"({"commitmentDays":30,"customDomains":[]})"));  // no commitment
    prefs.set(ModuleStore::key, StringList{"veskPorn"});
    auto& store = ModuleStore::shared();
    // Makes sure the protection was loaded as active, otherwise the checks after the switch would
    // pass without anything having ended.
    ASSERT_TRUE(VeskPornStore::shared().isTemporaryProtectionActive.get());
    store.set(VeskModule::veskPorn, false);
    EXPECT_FALSE(store.isEnabled(VeskModule::veskPorn));
    EXPECT_FALSE(VeskPornStore::shared().isTemporaryProtectionActive.get());
    EXPECT_EQ(prefs.boolean(VeskPornStore::temporaryProtectionKey), false);
}

// A damaged record that still shows its commitment keeps it, and with it the module.
TEST_F(ModuleStoreTest, ADamagedCommitmentRecordStillHoldsTheModule) {
    // The two dates are there, but commitmentDays and customDomains are not. The dates alone are
    // enough for the switch below to be refused.
    prefs.set(VeskPornStore::key, bytesOf(R"({"activatedAt":100,"unlockDate":2600000})"));  // lacks required keys
    prefs.set(ModuleStore::key, StringList{"veskPorn"});
    ModuleStore::shared().set(VeskModule::veskPorn, false);
    EXPECT_TRUE(ModuleStore::shared().isEnabled(VeskModule::veskPorn));
}
