/*
 * Checks how a document with two separately stamped parts, a session and a set of rules, is
 * ordered, written as JSON, read back and combined with another device's copy. Stamps compare by
 * date and then by device, and merge uses that order to choose each part on its own, while join
 * also unites rules that both sides have set. Both change the document they are called on and
 * return whether it changed, so cases that need the starting state again work on copies. Dates are
 * passed in as small fixed numbers, so each outcome can be worked out by hand.
 */
#include "syncdoc/sync_document.h"
#include "syncdoc_test_support.h"

using namespace morvane;
using morvane::test::json;
using Stamp = SyncDocument::Stamp;
using Plan = SharedSession::Plan;

namespace {

SharedSession sessionAt(double anchor) {
    return SharedSession(Plan::single(1500), Date(anchor), std::nullopt, false, false, std::nullopt, std::nullopt,
                         std::nullopt);
}

// The order of the sites is kept, and the join test relies on it to tell whose rules come first in
// a union.
SharedRules rulesWithSites(std::vector<std::string> sites) {
    SharedRules r;
    r.setSites(std::move(sites));
    return r;
}

}  // namespace

TEST(SyncStampTest, OrderAndNever) {
    EXPECT_EQ(Stamp::never().date.sinceReference(), -63114076800.0);
    EXPECT_EQ(Stamp::never().device, "");
    // Both devices are empty here, so the date alone decides: -63114076800 lies below -6e10, and a
    // part that was never written loses even to a very old write.
    EXPECT_LT(Stamp::never(), Stamp(Date(-6e10), ""));
    EXPECT_LT(Stamp(Date(5), "mac-b"), Stamp(Date(6), "mac-a"));
    EXPECT_LT(Stamp(Date(5), "mac-a"), Stamp(Date(5), "mac-b"));
    EXPECT_FALSE(Stamp(Date(5), "mac-a") < Stamp(Date(5), "mac-a"));
    // The same accented letter in two spellings: one code point (C3 A9), and a plain e followed by
    // a combining accent (CC 81). Compared byte by byte, one device would pass for two.
    EXPECT_EQ(Stamp(Date(5), "caf\xC3\xA9"), Stamp(Date(5), "cafe\xCC\x81"));
    EXPECT_EQ(Stamp(Date(1.25), "mac-0a1b2c3d").toJson(), json(R"({"date": 1.25, "device": "mac-0a1b2c3d"})"));
    EXPECT_EQ(Stamp::never().toJson(), json(R"({"date": -63114076800, "device": ""})"));
}

TEST(SyncDocumentJson, EmptyDocument) {
    SyncDocument doc;
    Json j = doc.toJson();
    // The session key is left out altogether when there is no session. The rules text is taken
    // from a default SharedRules, so this check does not depend on what the defaults are.
    EXPECT_EQ(j, json(R"({"sessionStamp": {"date": -63114076800, "device": ""}, "rules": )" +
                      SharedRules().toJson().dump() + R"(, "rulesStamp": {"date": -63114076800, "device": ""}})"));
    EXPECT_EQ(SyncDocument::fromJson(j), doc);
}

TEST(SyncDocumentJson, FullDocumentRoundTripsThroughText) {
    SyncDocument doc;
    // The fractions .125 here and .5 in the stamp are exact in binary, so the comparison after the
    // round trip can ask for equality without a tolerance.
    auto s = sessionAt(794000000.125);
    s.title = "Reading";
    s.pause(Date(794000100));
    doc.setSession(s, Date(794000000.5), "mac-0000000a");
    SharedRules rules = rulesWithSites({"news.example"});
    SharedSchedule block;
    block.excludedDates = {Date(794100000)};
    rules.schedules = {block};
    doc.setRules(rules, Date(794000001), "phone-1");
    auto text = doc.encodedText();
    ASSERT_TRUE(text);
    auto back = SyncDocument::decode(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, doc);
    EXPECT_EQ(json(*text), doc.toJson());
}

TEST(SyncDocumentJson, MalformedDocumentsFailAsAWhole) {
    // A valid pair of stamps, so that an entry built with it can fail only through its own defect.
    const std::string stamps =
        R"("sessionStamp": {"date": 0, "device": "a"}, "rulesStamp": {"date": 0, "device": "a"})";
    // In order: a missing rulesStamp, sessionStamp and rules; a stamp without a device, with a
    // text date and with a date out of range; then wrong types or bad values deeper inside. One
    // bad element, such as the second schedule, must reject the whole document and not just be
    // dropped.
    const std::string bad[] = {
        R"({"sessionStamp": {"date": 0, "device": "a"}, "rules": {}})",
        R"({"rulesStamp": {"date": 0, "device": "a"}, "rules": {}})",
        "{" + stamps + "}",
        R"({"rules": {}, "sessionStamp": {"date": 0}, "rulesStamp": {"date": 0, "device": "a"}})",
        R"({"rules": {}, "sessionStamp": {"date": "now", "device": "a"}, "rulesStamp": {"date": 0, "device": "a"}})",
        R"({"rules": {}, "sessionStamp": {"date": 1e300, "device": "a"}, "rulesStamp": {"date": 0, "device": "a"}})",
        R"({"rules": [], )" + stamps + "}",
        R"({"rules": {}, "session": {"anchor": 0}, )" + stamps + "}",
        R"({"rules": {}, "session": 5, )" + stamps + "}",
        R"({"rules": {"schedules": [{}, {"days": ["mon"]}]}, )" + stamps + "}",
        R"({"rules": {"blocklists": [{"macApps": [{"name": "x"}]}]}, )" + stamps + "}",
        R"({"rules": {}, "session": {"plan": {"pomodoro": {"focus": 1, "shortBreak": -1, "longBreak": 1, "longEvery": 1}}, "anchor": 0}, )" +
            stamps + "}",
        "[]",
    };
    for (const auto& text : bad)
        EXPECT_FALSE(SyncDocument::decode(text)) << text;
    // These fail before any field is looked at: they are cut short, are not UTF-8, or hold a
    // number JSON or a double cannot carry, as 1e400 overflows to infinity.
    for (const char* text : {"", "{", "{\"rules\": }", "nul", "\xFF\xFE", "{\"a\": NaN}", "[1e400]"})
        EXPECT_FALSE(SyncDocument::decode(text)) << text;

    // An explicit null means the same as a missing key, and an empty rules object is accepted,
    // unlike missing rules.
    auto noSession = SyncDocument::decode(R"({"rules": {}, "session": null, )" + stamps + "}");
    ASSERT_TRUE(noSession);
    EXPECT_FALSE(noSession->session);
}

TEST(SyncDocumentJson, DocumentsThatCouldNotBeReadBackAreNotEncoded) {
    SyncDocument doc;
    doc.setSession(sessionAt(0), Date(1), "mac-a");
    EXPECT_TRUE(doc.encoded());
    doc.session->limit = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(doc.encoded());
    EXPECT_FALSE(doc.encodedText());
    // Removing the infinite limit first leaves the negative break as the only reason for the next
    // refusal.
    doc.session->limit.reset();
    doc.rules.pomodoro.shortBreakSeconds = -1;
    EXPECT_FALSE(doc.encoded());
}

TEST(SyncDocumentMerge, LastWriterWinsPerPart) {
    SyncDocument local;
    local.setSession(sessionAt(0), Date(10), "mac-a");
    local.setRules(rulesWithSites({"local.example"}), Date(50), "mac-a");

    auto copy = local;
    // Equal stamps adopt nothing, so merging the same copy again reports no change.
    EXPECT_FALSE(local.merge(copy));
    EXPECT_EQ(local, copy);

    // The other device ended its session later but set its rules earlier.
    SyncDocument other;
    // Ending a session is a write like any other: the empty value carries a stamp and can replace
    // an older session. Here 20 beats 10 for the session, while 40 loses to 50 for the rules.
    other.setSession(std::nullopt, Date(20), "phone");
    other.setRules(rulesWithSites({"other.example"}), Date(40), "phone");
    EXPECT_TRUE(local.merge(other));
    EXPECT_FALSE(local.session);
    EXPECT_EQ(local.sessionStamp, Stamp(Date(20), "phone"));
    EXPECT_EQ(local.rules.sites(), (std::vector<std::string>{"local.example"}));
    EXPECT_EQ(local.rulesStamp, Stamp(Date(50), "mac-a"));

    // Equal dates: the greater device wins in both directions, so both sides converge.
    SyncDocument a, b;
    a.setSession(sessionAt(1), Date(30), "mac-a");
    b.setSession(sessionAt(2), Date(30), "mac-b");
    // Each direction has to start from the original documents. Merging into a first would hand b
    // its own session back, and the second check would prove nothing.
    auto a2 = a, b2 = b;
    EXPECT_TRUE(a2.merge(b));
    EXPECT_FALSE(b2.merge(a));
    EXPECT_EQ(a2, b2);
}

TEST(SyncDocumentJoin, FirstMeeting) {
    const auto localRules = rulesWithSites({"local.example"});
    const auto otherRules = rulesWithSites({"other.example"});

    // The other side never set rules: ours and our stamp stay.
    SyncDocument local;
    local.setRules(localRules, Date(10), "mac-a");
    SyncDocument noRules;
    // The date 99 is there for a union only. With nothing to unite, it must not show up in the
    // stamp.
    EXPECT_FALSE(local.join(noRules, Date(99), "mac-a"));
    EXPECT_EQ(local.rulesStamp, Stamp(Date(10), "mac-a"));

    // A fresh local document takes the other's rules and stamp whole.
    SyncDocument fresh;
    SyncDocument other;
    other.setRules(otherRules, Date(5), "phone");
    EXPECT_TRUE(fresh.join(other, Date(99), "mac-a"));
    EXPECT_EQ(fresh.rules, otherRules);
    EXPECT_EQ(fresh.rulesStamp, Stamp(Date(5), "phone"));

    // Both set different rules: the union, the other side's first, stamped by the joining device.
    auto both = local;
    EXPECT_TRUE(both.join(other, Date(99), "mac-a"));
    EXPECT_EQ(both.rules.sites(), (std::vector<std::string>{"other.example", "local.example"}));
    EXPECT_EQ(both.rulesStamp, Stamp(Date(99), "mac-a"));

    // Equal rules: the stamp moves forward to the later one only.
    SyncDocument same;
    same.setRules(localRules, Date(30), "phone");
    auto older = local;
    // The rules stay the same, yet the result is true because the stamp moved from 10 to 30, and
    // that is a change to the document too.
    EXPECT_TRUE(older.join(same, Date(99), "mac-a"));
    EXPECT_EQ(older.rulesStamp, Stamp(Date(30), "phone"));
    SyncDocument earlier;
    earlier.setRules(localRules, Date(3), "phone");
    auto newer = local;
    EXPECT_FALSE(newer.join(earlier, Date(99), "mac-a"));
    EXPECT_EQ(newer.rulesStamp, Stamp(Date(10), "mac-a"));

    // The session part follows merge.
    SyncDocument withSession;
    withSession.setSession(sessionAt(7), Date(1), "phone");
    auto joined = local;
    EXPECT_TRUE(joined.join(withSession, Date(99), "mac-a"));
    EXPECT_EQ(joined.session, withSession.session);
}
