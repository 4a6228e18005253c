/*
 * Checks how presets and task contexts are read from JSON and written back, and the lists,
 * defaults and icons derived from a preset. The two decoders differ in strictness: a preset needs
 * only its name and leaves out damaged apps and sites while counting them, whereas a context fails
 * if a key is missing or a list element is wrong. The JSON is built in place, with no store or
 * preferences involved.
 */
#include "model/focus_preset.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {
const char* kPresetId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const Json kSite = {{"id", kPresetId}, {"domain", "a.com"}, {"isBlocked", true}};
const Json kApp = {{"id", kPresetId}, {"name", "Mail"}, {"bundleID", "org.mail"}, {"isBlocked", true}};
}  // namespace

TEST(FocusPresetTest, OnlyTheNameIsRequired) {
    // With no id given, each decoding makes a new one, so reading the same JSON twice gives two
    // different presets.
    Json j = {{"name", "Reading"}};
    auto a = FocusPreset::fromJson(j);
    auto b = FocusPreset::fromJson(j);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->note, "");
    EXPECT_TRUE(a->allowedApps.empty() && a->allowedSites.empty());
    EXPECT_EQ(a->colorHex, 0x8C5CFF);
    EXPECT_EQ(a->iconName, "scope");

    auto nulls = FocusPreset::fromJson({{"name", "R"}, {"id", nullptr}, {"note", nullptr}, {"colorHex", nullptr}});
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->colorHex, 0x8C5CFF);
}

TEST(FocusPresetTest, DecodingFailures) {
    struct Case {
        const char* what;
        Json j;
        bool ok;
    };
    // An absent key takes its default, but a value of the wrong type fails the whole preset. The
    // braces around `kApp` make a list of one; the case without them passes an object and fails.
    // Only a number out of range is corrected.
    const Case cases[] = {
        {"full", {{"id", kPresetId}, {"name", "A"}, {"allowedApps", {kApp}}, {"allowedSites", {kSite}}}, true},
        {"no name", {{"note", "x"}}, false},
        {"null name", {{"name", nullptr}}, false},
        {"name as number", {{"name", 3}}, false},
        {"colour as text", {{"name", "A"}, {"colorHex", "#8C5CFF"}}, false},
        {"colour beyond 64 bits: the nearest colour", {{"name", "A"}, {"colorHex", 1e20}}, true},
        {"app list as object", {{"name", "A"}, {"allowedApps", kApp}}, false},
        {"malformed id", {{"name", "A"}, {"id", "123"}}, false},
        {"not an object", Json::array({"A"}), false},
    };
    for (auto& c : cases) EXPECT_EQ(FocusPreset::fromJson(c.j).has_value(), c.ok) << c.what;
    // A colour is read within 0 to 0xFFFFFF, any number beyond as the nearest end.
    EXPECT_EQ(FocusPreset::fromJson({{"name", "A"}, {"colorHex", 1e20}})->colorHex, 0xFFFFFF);
    EXPECT_EQ(FocusPreset::fromJson({{"name", "A"}, {"colorHex", -1}})->colorHex, 0);
}

// One damaged entry must not cost the user the whole lane: it is left out, and counted.
TEST(FocusPresetTest, BadAppAndSiteElementsAreLeftOutAndCounted) {
    const Json siteWithoutFlag = {{"id", kPresetId}, {"domain", "b.com"}};
    Json j = {{"name", "A"},
              {"allowedApps", {kApp, 3, {{"name", "No bundle"}}}},
              {"allowedSites", {siteWithoutFlag, kSite}}};
    std::size_t dropped = 1;  // added to, not reset
    auto p = FocusPreset::fromJson(j, dropped);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->allowedBundleIDs(), (std::vector<std::string>{"org.mail"}));
    EXPECT_EQ(p->allowedDomains(), (std::vector<std::string>{"a.com"}));
    // The count starts at 1 and gains 2 for the apps (the number 3 and the entry without a bundle)
    // and 1 for the site without its flag.
    EXPECT_EQ(dropped, 4u);
    EXPECT_EQ(FocusPreset::fromJson(j)->allowedSites.size(), 1u);

    // A preset that fails for another reason counts nothing: it is dropped whole by its list.
    j["colorHex"] = "red";
    dropped = 0;
    EXPECT_FALSE(FocusPreset::fromJson(j, dropped));
    EXPECT_EQ(dropped, 0u);

    // Inner drops make a list incomplete even though every preset in it decoded.
    auto list = decodeEach<FocusPreset>(Json::array({{{"name", "B"}, {"allowedSites", {siteWithoutFlag}}}}));
    // `dropped` counts whole presets and `droppedWithin` counts entries inside presets that
    // decoded; either one makes the list incomplete.
    EXPECT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.dropped, 0u);
    EXPECT_EQ(list.droppedWithin, 1u);
    EXPECT_FALSE(list.complete());
}

TEST(FocusPresetTest, EncodesAllSevenKeysAndRoundTrips) {
    FocusPreset p{.name = "A", .allowedApps = {BlockedApp{.name = "Mail", .bundleID = "org.mail"}}};
    auto j = p.toJson();
    EXPECT_EQ(j.size(), 7u);
    // The colour is written as a plain number: 0x8C5CFF is 9198847.
    EXPECT_EQ(j["colorHex"], 9198847);
    auto back = FocusPreset::fromJson(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), j);
}

TEST(FocusPresetTest, DerivedLists) {
    FocusPreset p{.name = "A",
                  .allowedApps = {BlockedApp{.name = "M", .bundleID = "org.mail", .isBlocked = false},
                                  BlockedApp{.name = "M2", .bundleID = "org.mail"}},
                  .allowedSites = {BlockedSite{.domain = "https://Docs.Example.com/path"},
                                   BlockedSite{.domain = "   "}, BlockedSite{.domain = "b.org", .isBlocked = false}}};
    // `isBlocked` plays no part in either list. Bundle ids are not made unique, while domains are
    // cleaned and the blank one is skipped.
    EXPECT_EQ(p.allowedBundleIDs(), (std::vector<std::string>{"org.mail", "org.mail"}));
    EXPECT_EQ(p.allowedDomains(), (std::vector<std::string>{"docs.example.com", "b.org"}));
}

TEST(FocusPresetTest, SeededPresets) {
    auto a = FocusPreset::defaults();
    auto b = FocusPreset::defaults();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].name, "Deep Work");
    EXPECT_EQ(a[1].note, "Video/editing flow.");
    EXPECT_EQ(a[2].colorHex, 0x7C3AED);
    EXPECT_EQ(a[2].iconName, "pencil.and.outline");
    EXPECT_EQ(a[0].allowedSites.size(), 3u);
    EXPECT_EQ(a[1].allowedSites.size(), 2u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Ids are made anew on each call, while the domains stay the same.
        EXPECT_NE(a[i].id, b[i].id);
        EXPECT_EQ(a[i].allowedDomains(), b[i].allowedDomains());
        EXPECT_TRUE(a[i].allowedApps.empty());
        for (auto& s : a[i].allowedSites) {
            EXPECT_TRUE(s.isBlocked);
            EXPECT_EQ(s.domain, s.cleanDomain());
        }
    }
}

TEST(FocusPresetTest, IconNamesShowAsTextOrSymbol) {
    using K = FocusPresetIcon::Kind;
    struct Case {
        const char* name;
        K kind;
        const char* shown;
    };
    // Up to two visible characters show as text, however many code points they take: the two flags
    // are four code points but two characters. "ABC" is too long, and "a." is short enough but its
    // dot makes it a symbol name. An empty name gives the default symbol.
    const Case cases[] = {
        {"", K::symbol, "scope"},
        {"🧠", K::text, "🧠"},
        {"👩‍💻", K::text, "👩‍💻"},  // one character made of three code points
        {"🇫🇷🇩🇪", K::text, "🇫🇷🇩🇪"},
        {"AB", K::text, "AB"},
        {"ABC", K::symbol, "ABC"},
        {"a.", K::symbol, "a."},
        {"video.fill", K::symbol, "video.fill"},
    };
    for (auto& c : cases) EXPECT_EQ(FocusPreset::iconFor(c.name), (FocusPresetIcon{c.kind, c.shown})) << c.name;
}

TEST(FocusTaskContextTest, EveryKeyIsRequired) {
    FocusTaskContext c{.presetID = *Uuid::parse(kPresetId),
                       .presetName = "Deep Work",
                       .taskName = "Report",
                       .allowedBundleIDs = {"org.mail"},
                       .allowedDomains = {"a.com"},
                       .colorHex = 0x8C5CFF};
    auto j = c.toJson();
    EXPECT_EQ(j.size(), 6u);
    // The id has to come out in the same upper-case spelling it was parsed from.
    EXPECT_EQ(j["presetID"], kPresetId);
    EXPECT_EQ(FocusTaskContext::fromJson(j), c);
    for (auto key : {"presetID", "presetName", "taskName", "allowedBundleIDs", "allowedDomains", "colorHex"}) {
        auto missing = j;
        missing.erase(key);
        EXPECT_FALSE(FocusTaskContext::fromJson(missing)) << key;
    }
    auto wrong = j;
    // One wrong element fails the whole context, unlike a preset's site list, where it would only
    // be left out.
    wrong["allowedDomains"] = Json::array({"a.com", 3});
    EXPECT_FALSE(FocusTaskContext::fromJson(wrong));
}
