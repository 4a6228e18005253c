/*
 * Checks the records for blocked applications, blocked sites and budgeted sites. Typed sites are
 * reduced to bare domains by one function which both site records share. Decoding is strict about
 * keys and types but lenient about the size of the minutes, and encoding writes what the record
 * holds, except for icon bytes. The last part follows an application's icon, taken from its own
 * bytes or else from the installed AppIconLookup.
 */
#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "platform/shared_instances.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

const char* kRuleId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Works on its own copy of the record, so a base record can serve many rows. The text "(absent)"
// removes a key, because null is itself a value that the rows need to try.
Json patched(Json j, const Json& patch) {
    for (auto& [k, v] : patch.items()) {
        if (v == "(absent)") j.erase(k);
        else j[k] = v;
    }
    return j;
}

}  // namespace

TEST(CleanDomainTest, TypedSitesBecomeBareDomains) {
    struct Case {
        const char* typed;
        const char* clean;
    };
    const Case cases[] = {
        {"  HTTPS://WWW.Example.COM/path?q=1#frag \n", "example.com"},
        {"http://news.example.org/", "news.example.org"},
        {"example.com:8080", "example.com"},
        {"example.com?x#y", "example.com"},
        {"example.com#top", "example.com"},
        {"https://", ""},
        {" \t\n ", ""},
        {"", ""},
        {"/a/b", "a"},
        {"//a", "a"},
        {"/", "/"},
        {"::", "::"},
        {"\u00A0example.com\u2028", "example.com"},  // no-break space, line separator
        {"ÉCOLE.fr", "école.fr"},
        // Only leading prefixes go; inside a name they are part of it.
        {"awww.com", "awww.com"},
        {"thewww.org", "thewww.org"},
        {"www.awww.com", "awww.com"},
        {"example.com/https://other", "example.com"},
        {"mail.www.example.com", "mail.www.example.com"},
        {"https://http://x.com", "x.com"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(cleanSiteDomain(c.typed), c.clean) << c.typed;
        // The records keep the text as typed and clean it when asked, so both must agree with the
        // free function.
        EXPECT_EQ((BlockedSite{.domain = c.typed}.cleanDomain()), c.clean) << c.typed;
        EXPECT_EQ((BudgetedSite{.domain = c.typed}.cleanDomain()), c.clean) << c.typed;
    }
}

TEST(RuleRecordsTest, ConstructorDefaults) {
    BlockedApp app{.name = "Mail", .bundleID = "org.mail"};
    BlockedSite site{.domain = "example.com"};
    BudgetedSite budget{.domain = "example.com"};
    EXPECT_TRUE(app.isBlocked);
    EXPECT_FALSE(app.iconData);
    EXPECT_TRUE(site.isBlocked);
    EXPECT_EQ(budget.minutesPerHour, 5);
    // A record made without an id gets one of its own, so two otherwise equal records differ.
    EXPECT_NE(BlockedSite{}.id, BlockedSite{}.id);
}

TEST(RuleRecordsTest, EncodeExactlyTheListedKeysWithUpperCaseIds) {
    auto id = *Uuid::parse(kRuleId);
    // Icon bytes are set on purpose, to show that they are missing from the encoded keys.
    BlockedApp app{.id = id, .name = "Mail", .bundleID = "org.mail", .isBlocked = false, .iconData = Bytes{1, 2}};
    EXPECT_EQ(app.toJson(), (Json{{"id", kRuleId}, {"name", "Mail"}, {"bundleID", "org.mail"}, {"isBlocked", false}}));
    EXPECT_EQ((BlockedSite{.id = id, .domain = "a.com"}.toJson()), (Json{{"id", kRuleId}, {"domain", "a.com"}, {"isBlocked", true}}));
    // Encoding writes -3 as it is; the range of the minutes is applied when a record is read.
    EXPECT_EQ((BudgetedSite{.id = id, .domain = "a.com", .minutesPerHour = -3}.toJson()),
              (Json{{"id", kRuleId}, {"domain", "a.com"}, {"minutesPerHour", -3}}));

    auto decoded = BlockedApp::fromJson(app.toJson());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->iconData);  // the icon bytes never travel
    // Without this the comparison would fail, since the decoded record has no icon bytes.
    app.iconData.reset();
    EXPECT_EQ(*decoded, app);
}

// One patch is applied to three kinds of record. A key that a record does not use is ignored, so a
// domain given as an array breaks both site records but not the application, and bad minutes break
// the budget alone. Minutes beyond 64 bits are still whole numbers and decode; 5.5 does not.
TEST(RuleRecordsTest, DecodingIsStrict) {
    const Json app = {{"id", kRuleId}, {"name", "Mail"}, {"bundleID", "org.mail"}, {"isBlocked", true}};
    const Json site = {{"id", kRuleId}, {"domain", "a.com"}, {"isBlocked", true}};
    const Json budget = {{"id", kRuleId}, {"domain", "a.com"}, {"minutesPerHour", 5}};
    struct Case {
        const char* what;
        Json patch;
        bool appOk, siteOk, budgetOk;
    };
    const Case cases[] = {
        {"complete", Json::object(), true, true, true},
        {"lower-case id", {{"id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}}, true, true, true},
        {"unknown key ignored", {{"extra", 1}}, true, true, true},
        {"missing id", {{"id", "(absent)"}}, false, false, false},
        {"null id", {{"id", nullptr}}, false, false, false},
        {"malformed id", {{"id", "not-a-uuid"}}, false, false, false},
        {"id as number", {{"id", 7}}, false, false, false},
        {"missing isBlocked", {{"isBlocked", "(absent)"}}, false, false, true},
        {"isBlocked as number", {{"isBlocked", 1}}, false, false, true},
        {"isBlocked as text", {{"isBlocked", "true"}}, false, false, true},
        {"domain as array", {{"domain", Json::array()}}, true, false, false},
        {"missing minutes", {{"minutesPerHour", "(absent)"}}, true, true, false},
        {"minutes as text", {{"minutesPerHour", "5"}}, true, true, false},
        {"fractional minutes", {{"minutesPerHour", 5.5}}, true, true, false},
        {"minutes beyond 64 bits", {{"minutesPerHour", 1e30}}, true, true, true},
        {"minutes beyond 64 bits unsigned", {{"minutesPerHour", 18446744073709551615ull}}, true, true, true},
        {"largest minutes", {{"minutesPerHour", INT64_MAX}}, true, true, true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(BlockedApp::fromJson(patched(app, c.patch)).has_value(), c.appOk) << c.what;
        EXPECT_EQ(BlockedSite::fromJson(patched(site, c.patch)).has_value(), c.siteOk) << c.what;
        EXPECT_EQ(BudgetedSite::fromJson(patched(budget, c.patch)).has_value(), c.budgetOk) << c.what;
    }
    EXPECT_FALSE(BlockedSite::fromJson(Json::array()));
    EXPECT_FALSE(BlockedSite::fromJson("a.com"));
}

// A record holds any domain it is given; its minutes are read within the 1 to 60 the page offers, any whole
// number beyond (of any size) as the nearest end.
TEST(RuleRecordsTest, RecordsHoldAnyDomainAndMinutesWithinTheirRange) {
    auto decoded = BudgetedSite::fromJson({{"id", kRuleId}, {"domain", ""}, {"minutesPerHour", -40}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->domain, "");
    EXPECT_EQ(decoded->minutesPerHour, 1);
    // A whole number written as a float, 7.0, is read as 7. Zero goes up to 1 and 61 comes down to
    // 60.
    for (auto [stored, read] : std::initializer_list<std::pair<Json, std::int64_t>>{
             {Json(0), 1}, {Json(60), 60}, {Json(61), 60}, {Json(INT64_MAX), 60}, {Json(1e308), 60}, {Json(-1e308), 1},
             {Json(18446744073709551615ull), 60}, {Json(7.0), 7}})
        EXPECT_EQ(BudgetedSite::fromJson({{"id", kRuleId}, {"domain", "a.com"}, {"minutesPerHour", stored}})->minutesPerHour, read)
            << stored;
}

namespace {
// Knows a single application. Its icon carries a file and no bytes, so a test can tell this answer
// from an icon made of the record's own data. The file name is built from the path, which shows
// that the result of the first call was passed to the second.
struct FakeWorkspace : AppIconLookup {
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleID) const override {
        if (bundleID == "org.gnome.Calculator") return "/usr/share/applications/org.gnome.Calculator.desktop";
        return std::nullopt;
    }
    std::optional<AppIcon> iconForFile(const std::filesystem::path& path) const override {
        return AppIcon{.data = {}, .file = path.string() + ".png"};
    }
};
}  // namespace

// Gives the test a world of its own, as it replaces a shared instance.
class BlockedAppIconTest : public test::WorldTest {};

TEST_F(BlockedAppIconTest, IconFromBytesElseFromTheInstalledApplication) {
    // Only the beginning of a PNG, with no picture in it: icon() accepts the bytes by how they
    // start.
    const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
    EXPECT_FALSE((BlockedApp{.name = "X", .bundleID = "org.gnome.Calculator"}.icon()));  // the base workspace knows nothing

    // Comes after the first check, which needs the base workspace still in place.
    SharedInstances::install<AppIconLookup>(std::make_unique<FakeWorkspace>());
    BlockedApp installed{.name = "Calculator", .bundleID = "org.gnome.Calculator"};
    auto icon = installed.icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->file, "/usr/share/applications/org.gnome.Calculator.desktop.png");

    // The application is still installed, so this shows that the record's own bytes win over the
    // workspace.
    installed.iconData = png;
    EXPECT_EQ(installed.icon()->data, png);

    installed.iconData = Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'};  // not an image: the workspace answers
    EXPECT_TRUE(installed.icon()->data.empty());

    EXPECT_FALSE((BlockedApp{.name = "Gone", .bundleID = "org.not.installed"}.icon()));
}
