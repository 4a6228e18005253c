/*
 * Checks the focus preset store from its stored JSON to its published list and back, along with
 * the context of the lane in progress, which has a key of its own. A test writes the preferences
 * first, because the store reads them when it is made, on the first call of `shared()`. Presets
 * are then changed through the store, and the test looks at the list, the number of notices and
 * the saved JSON. A second store over the same preferences stands for a relaunch.
 */
#include "model/focus_preset_store.h"
#include "model/stored_value.h"
#include "platform/preferences.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

class FocusPresetStoreTest : public test::WorldTest {
protected:
    Preferences& prefs = Preferences::standard();
    void store(const char* key, std::string_view text) { prefs.set(key, bytesOf(text)); }
    Json stored(const char* key) { return parseJson(prefs.data(key).value_or(Bytes{})).value_or(Json()); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& p : FocusPresetStore::shared().presets.get()) out.push_back(p.name);
        return out;
    }
    // A store holding exactly the presets with these names.
    FocusPresetStore& storeWith(std::vector<std::string> presetNames) {
        // This has to run before the test first touches `shared()`; a store that already exists
        // would not read the new list. Going through `toJson` makes every preset complete, so
        // loading drops nothing.
        Json list = Json::array();
        for (auto& n : presetNames) list.push_back(FocusPreset{.name = n}.toJson());
        store(FocusPresetStore::presetsKey, dumpJson(list));
        return FocusPresetStore::shared();
    }
    // Refers into the store's live list, so a test that needs a preset as it was takes a copy with
    // `auto`. `at` throws on a bad index.
    const FocusPreset& preset(std::size_t i) { return FocusPresetStore::shared().presets.get().at(i); }
};

TEST(FocusPresetStoreSeedTest, SeedsTheDefaultsWhenNothingUsableIsStored) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        bool keepsACopy;
    };
    // An empty list is readable, so it is replaced by the defaults without a copy. Garbage and a
    // list with no usable preset also lead to the defaults, but their bytes are set aside first,
    // since the seeded list is saved over them.
    const Case cases[] = {
        {"nothing", std::nullopt, false},
        {"an empty list", "[]", false},
        {"garbage", "\x01\x02 not json", true},
        {"a list of broken presets", R"([{"note":"no name"}])", true},
    };
    for (auto& c : cases) {
        test::TestWorld world;
        auto& p = Preferences::standard();
        if (c.stored) p.set(FocusPresetStore::presetsKey, bytesOf(*c.stored));
        auto& s = FocusPresetStore::shared();
        ASSERT_EQ(s.presets.get().size(), 3u) << c.what;
        EXPECT_EQ(s.presets.get()[0].name, "Deep Work") << c.what;
        EXPECT_EQ(parseJson(*p.data(FocusPresetStore::presetsKey))->size(), 3u) << c.what;
        EXPECT_EQ(p.contains(unreadableKey(FocusPresetStore::presetsKey)), c.keepsACopy) << c.what;
        if (c.keepsACopy) {
            EXPECT_EQ(textOf(*p.data(unreadableKey(FocusPresetStore::presetsKey))), *c.stored);
        }
        EXPECT_FALSE(s.hasActiveFocusContext());
    }
}

TEST_F(FocusPresetStoreTest, OneBrokenPresetKeepsTheOthers) {
    const std::string text = R"([{"name":"Reading"},{"name":"Broken","colorHex":"red"},{"name":"Music"}])";
    store(FocusPresetStore::presetsKey, text);
    EXPECT_EQ(names(), (std::vector<std::string>{"Reading", "Music"}));
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(FocusPresetStore::presetsKey))), text);
    EXPECT_EQ(stored(FocusPresetStore::presetsKey).size(), 2u);
}

TEST_F(FocusPresetStoreTest, OneBrokenEntryInsideAPresetKeepsTheLane) {
    const std::string text =
        R"([{"name":"Reading","allowedSites":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","domain":"a.com","isBlocked":true},)"
        R"({"domain":"b.com"}]},{"name":"Music"}])";
    store(FocusPresetStore::presetsKey, text);
    EXPECT_EQ(names(), (std::vector<std::string>{"Reading", "Music"}));
    EXPECT_EQ(preset(0).allowedDomains(), (std::vector<std::string>{"a.com"}));
    // Both presets decoded, yet the original text is still set aside: b.com has no id or flag and
    // was left out, and the write-back alone would lose it.
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(FocusPresetStore::presetsKey))), text);
    EXPECT_EQ(stored(FocusPresetStore::presetsKey)[0]["allowedSites"].size(), 1u);
}

TEST_F(FocusPresetStoreTest, StoredPresetsLoadAndAreWrittenBack) {
    store(FocusPresetStore::presetsKey, R"([{"name":"Reading","unknown":1}])");
    EXPECT_EQ(names(), (std::vector<std::string>{"Reading"}));
    auto written = stored(FocusPresetStore::presetsKey);
    // The stored preset had two keys, one of them unknown. The unknown one goes and the missing
    // ones are filled with defaults, which gives seven.
    EXPECT_EQ(written[0].size(), 7u);  // written back in full
    EXPECT_EQ(written[0]["iconName"], "scope");
}

TEST_F(FocusPresetStoreTest, TheActiveContextSurvivesARelaunch) {
    auto& s = storeWith({"Writing"});
    auto writing = preset(0);
    s.addSite("https://Docs.Example.com/d/1", writing);
    // A task of nothing but white space falls back to the preset's name. The preset is read again
    // here because `writing` was copied before the site was added and would carry no domain.
    s.beginFocus(preset(0), "  \n ");
    ASSERT_TRUE(s.hasActiveFocusContext());
    EXPECT_EQ(s.activeContext.get()->taskName, "Writing");
    EXPECT_EQ(s.activeContext.get()->allowedDomains, std::vector<std::string>{"docs.example.com"});
    EXPECT_EQ(s.activeContext.get()->colorHex, 0x8C5CFF);

    // Built directly, so that it reads the context from the preferences instead of sharing the one
    // `s` holds in memory.
    FocusPresetStore relaunched;
    EXPECT_EQ(relaunched.activeContext.get(), s.activeContext.get());

    s.beginFocus(preset(0), "  Chapter 3 ");
    EXPECT_EQ(s.activeContext.get()->taskName, "Chapter 3");
    s.clearActiveContext();
    EXPECT_FALSE(prefs.contains(FocusPresetStore::activeContextKey));
}

TEST_F(FocusPresetStoreTest, AnUnreadableContextIsIgnoredLeftInPlaceAndKept) {
    store(FocusPresetStore::activeContextKey, R"({"presetID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
    auto& s = FocusPresetStore::shared();
    EXPECT_FALSE(s.hasActiveFocusContext());
    EXPECT_TRUE(prefs.contains(FocusPresetStore::activeContextKey));
    // Starting a lane writes over the unreadable context, so from here only the copy still holds
    // the old text.
    s.beginFocus(preset(0), "");
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(FocusPresetStore::activeContextKey))),
              R"({"presetID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
}

TEST_F(FocusPresetStoreTest, AddAndDuplicatePresets) {
    auto& s = storeWith({"Writing"});
    s.addPreset("   ");
    s.addPreset("  Reading \n");
    EXPECT_EQ(names(), (std::vector<std::string>{"Writing", "Reading"}));
    EXPECT_EQ(preset(1).note, "Custom focus preset");
    EXPECT_EQ(preset(1).iconName, "scope");

    auto writing = preset(0);
    writing.allowedSites.push_back(BlockedSite{.domain = "a.com"});
    // Copies are made from the argument, not from the stored preset: `writing` has a site that was
    // never saved, and the copy at index 2 has it. A taken name gets the next number, and copying
    // "Writing Copy" adds a second "Copy" to the full name.
    EXPECT_EQ(s.duplicatePreset(writing).name, "Writing Copy");
    EXPECT_EQ(s.duplicatePreset(writing).name, "Writing Copy 2");
    auto third = s.duplicatePreset(preset(0));
    EXPECT_EQ(third.name, "Writing Copy 3");
    EXPECT_NE(third.id, preset(0).id);
    EXPECT_EQ(s.duplicatePreset(preset(2)).name, "Writing Copy Copy");
    EXPECT_EQ(preset(2).allowedSites.size(), 1u);  // copied from the preset as passed
    EXPECT_EQ(stored(FocusPresetStore::presetsKey).size(), 6u);
}

TEST_F(FocusPresetStoreTest, RemovingThePresetOfTheActiveLaneEndsIt) {
    auto& s = storeWith({"A", "B"});
    s.beginFocus(preset(0), "task");
    s.removePreset(preset(1));
    EXPECT_TRUE(s.hasActiveFocusContext());
    s.removePreset(preset(0));
    EXPECT_FALSE(s.hasActiveFocusContext());
    EXPECT_FALSE(prefs.contains(FocusPresetStore::activeContextKey));
    EXPECT_TRUE(s.presets.get().empty());
    // The emptied list is saved as it is, and the running store seeds nothing. A later load of
    // this empty array would bring the defaults back.
    EXPECT_EQ(stored(FocusPresetStore::presetsKey), Json::array());
}

TEST(FocusPresetStoreMoveTest, MovePreset) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> result;
    };
    // A moved preset takes the index its target had. A to C goes from 0 to 2 and lands after C; D
    // to B goes from 3 to 1 and lands before B. The same preset or an unknown target changes
    // nothing.
    const Case cases[] = {
        {"A", "C", {"B", "C", "A", "D"}},
        {"D", "B", {"A", "D", "B", "C"}},
        {"A", "D", {"B", "C", "D", "A"}},
        {"A", "A", {"A", "B", "C", "D"}},
        {"A", "?", {"A", "B", "C", "D"}},
    };
    for (auto& c : cases) {
        test::TestWorld world;
        Json list = Json::array();
        for (auto* n : {"A", "B", "C", "D"}) list.push_back(FocusPreset{.name = n}.toJson());
        Preferences::standard().set(FocusPresetStore::presetsKey, dumpJsonBytes(list));
        auto& s = FocusPresetStore::shared();
        auto idOf = [&](std::string_view name) {
            for (auto& p : s.presets.get())
                if (p.name == name) return p.id;
            // No preset has this id, which is how "?" becomes an unknown target.
            return Uuid::random();
        };
        int published = 0;
        auto sub = s.presets.onChange([&](const auto&) { ++published; });
        s.movePreset(idOf(c.from), idOf(c.to));
        std::vector<std::string> result;
        for (auto& p : s.presets.get()) result.push_back(p.name);
        EXPECT_EQ(result, c.result) << c.from << " to " << c.to;
        const bool moved = c.result != std::vector<std::string>{"A", "B", "C", "D"};
        // A real move is expected to give two notices, and a move that changes nothing gives none.
        EXPECT_EQ(published, moved ? 2 : 0);
        EXPECT_EQ((*parseJson(*Preferences::standard().data(FocusPresetStore::presetsKey)))[3]["name"], c.result[3]);
    }
}

TEST_F(FocusPresetStoreTest, UpdatePresetIgnoresChangesThatDoNotMatter) {
    auto& s = storeWith({"A"});
    s.addApp(InstalledApp{.name = "Mail", .bundleID = "org.mail", .url = "/apps/mail.desktop"}, preset(0));
    s.addSite("example.com", preset(0));
    int published = 0;
    auto sub = s.presets.onChange([&](const auto&) { ++published; });

    auto edited = preset(0);
    edited.allowedApps[0].name = "Mail (renamed)";
    edited.allowedApps[0].id = Uuid::random();
    edited.allowedSites[0].domain = "https://www.example.com/";
    // Apps are compared by `bundleID` and sites by cleaned domain, so a new app name, a new app id
    // and another spelling of example.com count as no change, and the stored preset stays as it
    // was.
    s.updatePreset(edited);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(preset(0).allowedApps[0].name, "Mail");

    edited.colorHex = 0x123456;
    // One change that matters stores the whole edited preset, so the app's new name, ignored a
    // moment ago, now comes along.
    s.updatePreset(edited);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(preset(0).colorHex, 0x123456);
    EXPECT_EQ(preset(0).allowedApps[0].name, "Mail (renamed)");

    FocusPreset stranger{.name = "Not stored"};
    s.updatePreset(stranger);
    s.addApp(InstalledApp{.name = "X", .bundleID = "x"}, stranger);
    s.addSite("x.com", stranger);
    s.removePreset(stranger);
    EXPECT_EQ(published, 2);  // only the removal, which saves whatever it removed
    EXPECT_EQ(s.presets.get().size(), 1u);
}

TEST_F(FocusPresetStoreTest, AllowedAppsAndSites) {
    auto& s = storeWith({"A"});
    s.addApp(InstalledApp{.name = "Mail", .bundleID = "org.mail"}, preset(0));
    s.addApp(InstalledApp{.name = "Mail 2", .bundleID = "org.mail"}, preset(0));
    ASSERT_EQ(preset(0).allowedApps.size(), 1u);
    EXPECT_TRUE(preset(0).allowedApps[0].isBlocked);
    EXPECT_FALSE(preset(0).allowedApps[0].iconData);

    s.addSite("   ", preset(0));
    // A scheme with nothing after it cleans to an empty domain and is refused like a blank. The
    // last call repeats example.com, so the first spelling stays.
    s.addSite("https://", preset(0));
    s.addSite("Example.com/Path", preset(0));
    s.addSite("www.example.com", preset(0));
    ASSERT_EQ(preset(0).allowedSites.size(), 1u);
    EXPECT_EQ(preset(0).allowedSites[0].domain, "Example.com/Path");

    s.removeApp(preset(0).allowedApps[0], preset(0));
    s.removeSite(preset(0).allowedSites[0], preset(0));
    EXPECT_TRUE(preset(0).allowedApps.empty() && preset(0).allowedSites.empty());
    auto savedPreset = stored(FocusPresetStore::presetsKey)[0];
    EXPECT_EQ(savedPreset["allowedApps"], Json::array());
}
