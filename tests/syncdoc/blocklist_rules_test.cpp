/*
 * Checks the values that make up a sync document's rules, from the smallest part to the whole: the
 * service catalogue, one blocklist, then the rules that hold blocklists, schedules, Pomodoro
 * lengths and the emergency pass. Decoding fills absent keys with defaults but refuses a present
 * key of the wrong type, and encoding must read back as an equal value. Joining favours the left
 * side and appends what only the right side has, with ids deciding what counts as the same entry.
 * The emergency pass tests run in a test world because the answer depends on the current time
 * zone.
 */
#include "fakes/test_world.h"
#include "syncdoc/focus_service.h"
#include "syncdoc/shared_blocklist.h"
#include "syncdoc/shared_rules.h"
#include "syncdoc_test_support.h"

using namespace morvane;
using morvane::test::json;
using MacApp = SharedBlocklist::MacApp;

namespace {

// Reduces services to their ids, so one comparison checks content, order and repeats together.
std::vector<std::string> idsOf(const std::vector<FocusService>& services) {
    std::vector<std::string> ids;
    for (const auto& s : services)
        ids.push_back(s.id);
    return ids;
}

// Each call makes a list with a fresh id of its own, an empty name and the default symbol. The
// joining tests rely on this: two lists made here count as different unless one is copied from the
// other.
SharedBlocklist listWith(std::vector<std::string> sites, std::vector<std::string> services = {},
                         std::vector<MacApp> apps = {}) {
    SharedBlocklist list;
    list.sites = std::move(sites);
    list.services = std::move(services);
    list.macApps = std::move(apps);
    return list;
}

}  // namespace

TEST(FocusServiceTest, CatalogueAndLookUp) {
    const auto& all = FocusService::all();
    // An assertion rather than an expectation, because the lines below index into the catalogue up
    // to 5.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(idsOf(all), (std::vector<std::string>{"instagram", "youtube", "x", "tiktok", "whatsapp", "discord"}));
    EXPECT_EQ(all[4].macApps, (std::vector<std::string>{"net.whatsapp.WhatsApp"}));
    EXPECT_EQ(all[5].macApps, (std::vector<std::string>{"com.hnc.Discord"}));
    EXPECT_EQ(all[5].domains.size(), 2u);
    EXPECT_TRUE(all[0].macApps.empty());
    EXPECT_EQ(all[2].iPhoneApps, (std::vector<std::string>{"com.atebits.Tweetie2"}));

    // The look-up follows the order and repeats of the request and drops unknown ids without an
    // error: three names with one unknown give two entries.
    EXPECT_EQ(idsOf(FocusService::named({"youtube", "nosuch", "youtube"})),
              (std::vector<std::string>{"youtube", "youtube"}));
    // Ids are matched with their case, so the display spelling finds nothing.
    EXPECT_TRUE(FocusService::named({"YouTube"}).empty());
    EXPECT_TRUE(FocusService::named({}).empty());
    EXPECT_EQ(FocusService::named({"discord"})[0].name, "Discord");
}

TEST(SharedBlocklistTest, DefaultsMainListAndJson) {
    SharedBlocklist fresh;
    // Being main is decided by the fixed id; a new list draws another one.
    EXPECT_FALSE(fresh.isMain());
    EXPECT_EQ(fresh.symbol, "square.stack.3d.up");
    auto main = SharedBlocklist::main();
    EXPECT_TRUE(main.isMain());
    EXPECT_EQ(main.id.toString(), "7A3B0000-0000-4000-8000-000000000001");
    EXPECT_EQ(main.name, "Distracting");
    EXPECT_EQ(main.symbol, "flame");

    auto a = SharedBlocklist::fromJson(json("{}"));
    auto b = SharedBlocklist::fromJson(json("{}"));
    ASSERT_TRUE(a && b);
    // Without an id in the JSON a random one is drawn, so decoding the same text twice gives two
    // different lists. Tests that compare decoded values must therefore supply the id.
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->name, "");
    EXPECT_EQ(a->symbol, "square.stack.3d.up");
    EXPECT_TRUE(a->sites.empty() && a->services.empty() && a->macApps.empty());

    // The id is given in lower case here although it is written in upper case, so reading it must
    // ignore case.
    auto decodedMain = SharedBlocklist::fromJson(json(R"({"id": "7a3b0000-0000-4000-8000-000000000001"})"));
    ASSERT_TRUE(decodedMain);
    EXPECT_TRUE(decodedMain->isMain());
    EXPECT_EQ(decodedMain->symbol, "square.stack.3d.up") << "the decoder does not look at the id";

    auto full = listWith({"news.example"}, {"youtube"}, {{"Game", "com.example.game"}});
    full.name = "Evenings";
    Json expected = json(R"({"id": ")" + full.id.toString() + R"(", "name": "Evenings", "symbol": "square.stack.3d.up",
        "sites": ["news.example"], "services": ["youtube"], "macApps": [{"name": "Game", "bundleID": "com.example.game"}]})");
    EXPECT_EQ(full.toJson(), expected);
    // The round trip includes the id, which is what makes full equality possible.
    EXPECT_EQ(SharedBlocklist::fromJson(full.toJson()), full);

    // One bad value refuses the whole list instead of being dropped or defaulted. An app entry
    // needs both its name and its bundle id, unlike the list's own keys, which may be absent.
    const char* bad[] = {R"({"sites": "a"})",
                         R"({"macApps": [{"name": "Game"}]})",
                         R"({"macApps": [{"bundleID": "x"}]})",
                         R"({"symbol": 1})",
                         R"({"services": [1]})",
                         R"({"macApps": [{"name": "G", "bundleID": 2}]})"};
    for (const char* text : bad)
        EXPECT_FALSE(SharedBlocklist::fromJson(json(text))) << text;
}

TEST(SharedBlocklistTest, JoiningKeepsOrderAndAddsWhatIsNew) {
    auto self = listWith({"A", "B", "A"}, {"youtube"}, {{"Mine", "com.example.app"}});
    EXPECT_EQ(self.joined(self), self) << "joining with itself changes nothing, repeats included";

    // Incoming repeats are dropped even when they are new: B is known already and the second C
    // finds the first one just added, which leaves A, B, C. Repeats that the left side had before
    // are kept.
    auto joined = listWith({"A", "B"}).joined(listWith({"B", "C", "C"}));
    EXPECT_EQ(joined.sites, (std::vector<std::string>{"A", "B", "C"}));
    // Sites that differ only in case stay separate.
    EXPECT_EQ(listWith({"A"}).joined(listWith({"a"})).sites, (std::vector<std::string>{"A", "a"}));
    // The first text holds é as the single code point U+00E9, the second as e followed by the
    // combining accent U+0301. A byte comparison would keep both.
    EXPECT_EQ(listWith({"caf\xC3\xA9.example"}).joined(listWith({"cafe\xCC\x81.example"})).sites.size(), 1u)
        << "canonically equivalent texts are one site";

    // The shared bundle id makes "Theirs" the same app as "Mine" despite the other name, so only
    // the chat app is added.
    auto other = listWith({}, {"x", "youtube"}, {{"Theirs", "com.example.app"}, {"Chat", "com.example.chat"}});
    other.name = "Other";
    auto merged = self.joined(other);
    // Identity and name come from the left side, so the result depends on which list is asked to
    // join.
    EXPECT_EQ(merged.id, self.id);
    EXPECT_EQ(merged.name, self.name);
    EXPECT_EQ(merged.services, (std::vector<std::string>{"youtube", "x"}));
    ASSERT_EQ(merged.macApps.size(), 2u);
    EXPECT_EQ(merged.macApps[0].name, "Mine");
    EXPECT_EQ(merged.macApps[1].bundleID, "com.example.chat");
}

// Decoded rules hold a main list whatever the text had: a default one, one filled from the legacy
// top-level keys, one put in front of the lists given, or the one given, left in its place.
TEST(SharedRulesTest, DecodingDefaultsAndLegacyLists) {
    auto empty = SharedRules::fromJson(json("{}"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SharedRules());
    ASSERT_EQ(empty->blocklists.size(), 1u);
    EXPECT_TRUE(empty->blocklists[0].isMain());

    // The older form has no "blocklists" key; its sites and services become those of a main list
    // with the default name.
    auto legacy = SharedRules::fromJson(json(R"({"sites": ["a.example", "b.example"], "services": ["youtube"]})"));
    ASSERT_TRUE(legacy);
    ASSERT_EQ(legacy->blocklists.size(), 1u);
    EXPECT_EQ(legacy->main().sites, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(legacy->main().services, (std::vector<std::string>{"youtube"}));
    EXPECT_EQ(legacy->main().name, "Distracting");

    auto other = listWith({"c.example"});
    Json onlyOther = Json::object();
    onlyOther["blocklists"] = Json::array({other.toJson()});
    auto withOther = SharedRules::fromJson(onlyOther);
    ASSERT_TRUE(withOther);
    // The added main list goes to index 0 and pushes the given list to index 1.
    ASSERT_EQ(withOther->blocklists.size(), 2u);
    EXPECT_TRUE(withOther->blocklists[0].isMain());
    EXPECT_TRUE(withOther->blocklists[0].sites.empty());
    EXPECT_EQ(withOther->blocklists[1], other);

    // A main list at index 2 stays there; legacy keys are then ignored, even of the wrong type.
    Json ordered = Json::object();
    ordered["blocklists"] =
        Json::array({listWith({"1"}).toJson(), listWith({"2"}).toJson(), SharedBlocklist::main().toJson()});
    ordered["sites"] = Json::array({"legacy.example"});
    ordered["services"] = 5;
    auto kept = SharedRules::fromJson(ordered);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->blocklists.size(), 3u);
    EXPECT_TRUE(kept->blocklists[2].isMain());
    // An empty main list shows that "legacy.example" was not merged in.
    EXPECT_TRUE(kept->main().sites.empty());

    // Out-of-range values are refused like wrong types: a negative break, a fractional count, and
    // 2000 minutes where a day has 1440. The legacy "sites" key is checked here because no
    // "blocklists" key is present to make it irrelevant.
    const char* bad[] = {R"({"schedules": {}})",
                         R"({"pomodoro": {"focusSeconds": "long"}})",
                         R"({"emergencyPassUsedAt": "x"})",
                         R"({"blocklists": [{"name": 1}]})",
                         R"({"sites": [1]})",
                         R"({"pomodoro": {"shortBreakSeconds": -1}})",
                         R"({"pomodoro": {"longEvery": 1.5}})",
                         R"({"schedules": [{"endMinutes": 2000}]})"};
    for (const char* text : bad)
        EXPECT_FALSE(SharedRules::fromJson(json(text))) << text;
}

TEST(SharedRulesTest, Encoding) {
    SharedRules rules;
    // With default rules the optional values, the number of rounds and the time of the emergency
    // pass, are left out of the JSON altogether rather than written as null.
    Json j = rules.toJson();
    EXPECT_EQ(j, json(R"({"blocklists": [{"id": "7A3B0000-0000-4000-8000-000000000001", "name": "Distracting",
        "symbol": "flame", "sites": [], "services": [], "macApps": []}], "schedules": [],
        "pomodoro": {"focusSeconds": 1500, "shortBreakSeconds": 300, "longBreakSeconds": 900, "longEvery": 4}})"));
    rules.setSites({"a.example"});
    rules.emergencyPassUsedAt = Date(12.5);
    rules.pomodoro.rounds = 3;
    j = rules.toJson();
    // Sites are written inside the main list only; the legacy keys are read but not produced.
    EXPECT_FALSE(j.contains("sites") || j.contains("services"));
    EXPECT_EQ(j["emergencyPassUsedAt"], 12.5);
    EXPECT_EQ(j["pomodoro"]["rounds"], 3);
    EXPECT_EQ(SharedRules::fromJson(j), rules);
    // The rounds set above must reach the plan as its last argument; without them the plan has no
    // fixed end.
    EXPECT_EQ(rules.pomodoro.plan(), SharedSession::Plan::pomodoro(1500, 300, 900, 4, 3));
}

TEST(SharedRulesTest, MainListAccess) {
    SharedRules rules;
    rules.blocklists.clear();
    // Writing sites when no main list exists creates it first, with the default name.
    rules.setSites({"a.example"});
    ASSERT_EQ(rules.blocklists.size(), 1u);
    EXPECT_TRUE(rules.blocklists[0].isMain());
    EXPECT_EQ(rules.blocklists[0].name, "Distracting");
    EXPECT_EQ(rules.sites(), (std::vector<std::string>{"a.example"}));

    auto other = listWith({"o.example"});
    // Moves the main list to index 1, so a writer that relied on position would change the wrong
    // list.
    rules.blocklists.insert(rules.blocklists.begin(), other);
    rules.setServices({"x"});
    EXPECT_EQ(rules.blocklists[1].services, (std::vector<std::string>{"x"})) << "the main list is replaced in place";

    EXPECT_EQ(rules.blocklist(other.id), other);
    // A missing id and an unknown id both fall back to the main list, so a session that refers to
    // a deleted list still has one to block with.
    EXPECT_TRUE(rules.blocklist(std::nullopt).isMain());
    EXPECT_TRUE(rules.blocklist(Uuid::random()).isMain());

    SharedRules bare;
    bare.blocklists = {other};
    // With no main list stored, the fallback is a default main value made for the caller.
    EXPECT_EQ(bare.blocklist(std::nullopt), SharedBlocklist::main());
    EXPECT_EQ(bare.blocklist(Uuid::random()), SharedBlocklist::main());
    EXPECT_EQ(bare.blocklists.size(), 1u) << "reading stores nothing";

    // Writing main with another id replaces the main list by that value unchanged.
    bare.setMain(other);
    // There was no main list to replace, so the value goes to the front beside the equal list
    // already there, and the count rises from 1 to 2.
    EXPECT_EQ(bare.blocklists.size(), 2u);
    EXPECT_EQ(bare.blocklists[0], other);
}

TEST(SharedRulesTest, Joining) {
    SharedRules mine;
    mine.setSites({"a.example"});
    auto evening = listWith({"e.example"});
    mine.blocklists.push_back(evening);
    SharedSchedule shared;
    shared.label = "mine";
    mine.schedules = {shared};

    SharedRules theirs;
    theirs.setSites({"b.example", "a.example"});
    theirs.pomodoro.focusSeconds = 3000;
    // A copy keeps the id, so this is the same list as seen by the other side, renamed and with
    // another site.
    auto theirEvening = evening;
    theirEvening.name = "Their name";
    theirEvening.sites = {"f.example"};
    auto fresh = listWith({"n.example"});
    // Shares the id of fresh, so the incoming lists themselves hold two entries for one list that
    // is new to the left side.
    auto freshAgain = fresh;
    freshAgain.sites = {"m.example"};
    theirs.blocklists.insert(theirs.blocklists.end(), {theirEvening, fresh, freshAgain});
    auto sameId = shared;
    sameId.label = "theirs";
    SharedSchedule newOne;
    theirs.schedules = {sameId, newOne, newOne};
    theirs.emergencyPassUsedAt = Date(100);

    auto joined = mine.joined(theirs);
    // The three are main, evening and fresh; the second entry for fresh is merged into the first.
    ASSERT_EQ(joined.blocklists.size(), 3u);
    EXPECT_EQ(joined.main().sites, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(joined.blocklists[1].name, evening.name);
    EXPECT_EQ(joined.blocklists[1].sites, (std::vector<std::string>{"e.example", "f.example"}));
    EXPECT_EQ(joined.blocklists[2].sites, (std::vector<std::string>{"n.example", "m.example"}))
        << "two lists of one new id end up merged";
    // One entry comes from the left and two from newOne. Unlike blocklists, schedules are neither
    // merged by content nor reduced among the incoming ones.
    ASSERT_EQ(joined.schedules.size(), 3u);
    EXPECT_EQ(joined.schedules[0].label, "mine");
    // The other side's focus length of 3000 seconds is dropped; the Pomodoro lengths are not
    // joined field by field.
    EXPECT_EQ(joined.pomodoro, mine.pomodoro);
    // The left side has no use recorded, so the other side's is taken over.
    EXPECT_EQ(joined.emergencyPassUsedAt, Date(100));

    mine.emergencyPassUsedAt = Date(500);
    EXPECT_EQ(mine.joined(theirs).emergencyPassUsedAt, Date(500));
    // A side without a recorded use must not clear the other's, or joining would give the pass
    // back.
    theirs.emergencyPassUsedAt.reset();
    EXPECT_EQ(mine.joined(theirs).emergencyPassUsedAt, Date(500));
}

class EmergencyPassTest : public morvane::test::WorldTest {};

TEST_F(EmergencyPassTest, OncePerIsoWeekInTheCurrentZone) {
    auto cal = Calendar::current();
    SharedRules rules;
    EXPECT_TRUE(rules.emergencyPassAvailable(cal.date(2026, 3, 2)));
    // ISO weeks start on Monday, so this use covers 2 March through the last minute of Sunday 8
    // March.
    rules.emergencyPassUsedAt = cal.date(2026, 3, 2);  // Monday 00:00
    EXPECT_FALSE(rules.emergencyPassAvailable(cal.date(2026, 3, 8, 23, 59)));
    EXPECT_TRUE(rules.emergencyPassAvailable(cal.date(2026, 3, 9)));
    // 1 March is the Sunday of the week before the use. The pass is available since the two weeks
    // differ; which one comes first does not matter.
    EXPECT_TRUE(rules.emergencyPassAvailable(cal.date(2026, 3, 1, 23, 59))) << "a use in a later week counts too";
}

TEST(EmergencyPassZoneTest, WeekFollowsTheDeviceZone) {
    morvane::test::TestWorld world(morvane::test::defaultStart(), "Pacific/Auckland");
    SharedRules rules;
    // Sunday 2026-03-08 13:00 UTC is already Monday in Auckland.
    rules.emergencyPassUsedAt = Date::fromUnix(1772974800.0);
    // Three hours earlier it is Sunday 23:00 in Auckland, 13 hours ahead of UTC, while the use
    // falls on Monday 02:00. In UTC both moments lie on the same Sunday and the pass would count
    // as used.
    EXPECT_TRUE(rules.emergencyPassAvailable(Date::fromUnix(1772974800.0 - 3 * 3600)));
}
