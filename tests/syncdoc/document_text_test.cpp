// The document as text, the form in which it is stored and travels: read and written without the
// platform's JSON values, so it must agree with them exactly.

#include "syncdoc/sync_document.h"
#include "syncdoc_test_support.h"

#include <random>

using namespace morvane;
using morvane::test::json;
using Plan = SharedSession::Plan;

namespace {

// The same well-formed stamps go into each text built by withRules, so the cases differ in their
// rules alone.
const std::string kStamps = R"("sessionStamp": {"date": 0, "device": "a"}, "rulesStamp": {"date": 0, "device": "a"})";

std::string withRules(const std::string& rules) { return R"({"rules": )" + rules + ", " + kStamps + "}"; }

// A document with values that are hard to carry as text: quotes, line breaks and tabs, characters
// of two to four UTF-8 bytes, dates with fractions, and both set and unset optional fields.
SyncDocument sample() {
    SyncDocument doc;
    SharedSession s(Plan::pomodoro(1500, 300, 900, 4, 6), Date(794000000.125), 7200.0, true, true, Uuid::random(),
                    std::string("Thesis \"draft\"\n\xE2\x9C\x8D"), SharedBlocklist::mainID());
    s.pause(Date(794000321.5));
    doc.setSession(s, Date(794000400), "mac-0a1b2c3d");
    SharedRules rules;
    rules.setSites({"news.example", "caf\xC3\xA9.example", "tab\there"});
    rules.setServices({"youtube", "discord"});
    SharedBlocklist evening;
    evening.name = "Evening";
    evening.macApps = {{"Game", "com.example.game"}};
    rules.blocklists.push_back(evening);
    SharedSchedule block;
    block.label = "Mornings";
    // The second date is negative, which means before the reference date, so the sign must survive
    // as well as the fraction.
    block.excludedDates = {Date(794100000.75), Date(-5)};
    block.recurrenceEndDate = Date(800000000);
    block.sites = std::vector<std::string>{"own.example"};
    block.rhythm = SharedSchedule::Rhythm::pomodoro;
    // The default schedule beside the filled one covers the case where the optional fields are
    // absent.
    rules.schedules = {block, SharedSchedule()};
    rules.pomodoro.rounds = 4;
    // Unlike .125 or .5, this fraction has no exact binary form, so the text must carry enough
    // digits to read back as the same double.
    rules.emergencyPassUsedAt = Date(793000000.001);
    // A stamp this small is commonly written with an exponent, and the device name ends in a
    // character outside the 16-bit range.
    doc.setRules(rules, Date(1e-7), "phone-\xF0\x9F\x93\xB1");
    return doc;
}

// Removes every "id" member, so that documents whose mutated text lost an id (and drew a random one on both
// sides) can still be compared.
Json withoutIds(Json j) {
    // Works on its own copy and goes down through objects and arrays. Only members named exactly
    // "id" are removed; references to ids under other names stay in the comparison.
    if (j.is_object()) {
        j.erase("id");
        for (auto& [k, v] : j.items())
            v = withoutIds(v);
    } else if (j.is_array()) {
        for (auto& v : j)
            v = withoutIds(v);
    }
    return j;
}

// The reference path for the tests below: text to the platform's JSON values, then values to a
// document. A failure of either step gives no document, the same answer as a refusal by decode.
std::optional<SyncDocument> throughValues(const std::string& text) {
    auto j = parseJson(text);
    if (!j) return std::nullopt;
    return SyncDocument::fromJson(*j);
}

}  // namespace

TEST(DocumentText, TextAndValuesAgree) {
    SyncDocument doc = sample();
    auto text = doc.encodedText();
    ASSERT_TRUE(text);
    // Compared as values, so spacing and the order of keys in the text are free to differ.
    EXPECT_EQ(json(*text), doc.toJson()) << *text;
    EXPECT_EQ(SyncDocument::decode(*text), doc);
    // The text reader must also take text that the platform wrote, not just its own.
    EXPECT_EQ(SyncDocument::decode(dumpJson(doc.toJson())), doc);
    EXPECT_EQ(SyncDocument::fromJson(json(*text)), doc);
}

TEST(DocumentText, ReadingIsStrict) {
    // The cases go from text around the document, through commas, quotes and escapes, to UTF-8 and
    // numbers. \xC3 is a character cut short, \xED\xA0\x80 an encoded surrogate and \xC0\xAF an
    // overlong slash. 1e999 exceeds a double, and 9223372036854775808 is one more than a signed
    // 64-bit integer holds. The 5000 nested arrays must be refused without exhausting the stack.
    const std::string bad[] = {
        "",
        " ",
        withRules("{}") + " x",
        withRules("{}") + withRules("{}"),
        withRules(R"({"sites": ["a",]})"),
        withRules(R"({"sites": ["a"],})"),
        withRules(R"({"sites": ['a']})"),
        withRules(R"({"sites": ["a\x"]})"),
        withRules(R"({"sites": ["a\u12"]})"),
        withRules(R"({"sites": ["\ud800"]})"),
        withRules(R"({"sites": ["\udc00\ud800"]})"),
        withRules("{\"sites\": [\"tab\there\"]}"),
        withRules("{\"sites\": [\"\xC3\"]}"),
        withRules("{\"sites\": [\"\xED\xA0\x80\"]}"),
        withRules("{\"sites\": [\"\xC0\xAF\"]}"),
        withRules(R"({"pomodoro": {"longEvery": 04}})"),
        withRules(R"({"pomodoro": {"focusSeconds": 1.}})"),
        withRules(R"({"pomodoro": {"focusSeconds": .5}})"),
        withRules(R"({"pomodoro": {"focusSeconds": +5}})"),
        withRules(R"({"pomodoro": {"focusSeconds": 1e}})"),
        withRules(R"({"pomodoro": {"focusSeconds": 1e999}})"),
        withRules(R"({"pomodoro": {"focusSeconds": 1)" + std::string(400, '0') + "}}"),
        withRules(R"({"pomodoro": {"longEvery": 9223372036854775808}})"),
        withRules(R"({"pomodoro": {"focusSeconds": NaN}})"),
        withRules(R"({"pomodoro": {"focusSeconds": Infinity}})"),
        withRules(R"({"isStrict": tru})"),
        withRules(R"({/* note */})"),
        std::string(5000, '[') + std::string(5000, ']'),
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(SyncDocument::decode(text)) << text.substr(0, 200);
        EXPECT_FALSE(throughValues(text)) << "the platform's parser agrees: " << text.substr(0, 200);
    }
}

TEST(DocumentText, EscapesNumbersAndRepeatedKeys) {
    // A byte order mark and a space may come before the document. Whole numbers may be written as
    // 4.0 or 1e1, and 1e-400 is read as zero, whereas a number too large is refused.
    auto doc = SyncDocument::decode(
        "\xEF\xBB\xBF " + withRules(R"({"sites": ["caf\u00e9", "\ud83d\ude00", "a\"b\\c\/d\b\f\n\r\t", "\u0000"],
            "pomodoro": {"focusSeconds": 1.5e3, "shortBreakSeconds": 3E2, "longBreakSeconds": 0.0, "longEvery": 4.0,
                         "focusSeconds": -0, "rounds": 1e1},
            "emergencyPassUsedAt": 1e-400})"));
    ASSERT_TRUE(doc);
    // The last site is built by length because a plain literal holding a zero character would end
    // there and be empty.
    EXPECT_EQ(doc->rules.sites(), (std::vector<std::string>{"caf\xC3\xA9", "\xF0\x9F\x98\x80", "a\"b\\c/d\b\f\n\r\t",
                                                            std::string(1, '\0')}));
    EXPECT_EQ(doc->rules.pomodoro.focusSeconds, 0) << "the last of repeated keys wins";
    EXPECT_EQ(doc->rules.pomodoro.shortBreakSeconds, 300);
    EXPECT_EQ(doc->rules.pomodoro.longEvery, 4);
    EXPECT_EQ(doc->rules.pomodoro.rounds, 10);
    EXPECT_EQ(doc->rules.emergencyPassUsedAt, Date(0));
    // Whole documents can be compared here: the only list is the main one, whose id is fixed.
    EXPECT_EQ(SyncDocument::decode("\xEF\xBB\xBF " + withRules(R"({"sites": ["caf\u00e9"]})")),
              throughValues("\xEF\xBB\xBF " + withRules(R"({"sites": ["caf\u00e9"]})")));

    // Control characters are escaped and invalid UTF-8 is replaced, so the text always reads back.
    SyncDocument odd;
    odd.rules.setSites({std::string("a\x01\x1F", 3), "bad\xFF\xC3(", "ok\xE2\x82\xAC"});
    auto text = odd.encodedText();
    ASSERT_TRUE(text);
    auto back = SyncDocument::decode(*text);
    ASSERT_TRUE(back);
    // \xFF and the \xC3 that lacks its second byte become one replacement character each, and the
    // bracket after them is kept. The text therefore reads back, but not as the original bytes.
    EXPECT_EQ(back->rules.sites(), (std::vector<std::string>{std::string("a\x01\x1F", 3),
                                                             "bad\xEF\xBF\xBD\xEF\xBF\xBD(", "ok\xE2\x82\xAC"}));
}

// Random damage to a document's text: the text reader and the platform's reader accept and refuse the same
// texts and read the same document from each.
TEST(DocumentText, DamagedTextsAreReadAsThePlatformReadsThem) {
    const std::string original = *sample().encodedText();
    // A fixed seed gives the same draws on each run, so a failure can be repeated.
    std::mt19937_64 rng(314159);
    // Mostly JSON punctuation, digits and letters of the literals, so many edits land close to
    // valid text; the last bytes can break the UTF-8.
    const std::string alphabet = "{}[]\",:0123456789.eE-+ tfnul\\/abc\xC3\xA9\xFF";
    int accepted = 0;
    for (int i = 0; i < 2000; ++i) {
        // Starts again from the intact text, so damage is limited to one to three edits and does
        // not pile up.
        std::string text = original;
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % text.size();
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            default: text.erase(at, 1 + rng() % 4); break;
            }
        }
        auto mine = SyncDocument::decode(text);
        auto platform = throughValues(text);
        // Agreement on refusal is checked first; the contents can be compared only when both
        // readers returned a document.
        ASSERT_EQ(mine.has_value(), platform.has_value()) << text;
        if (mine) {
            ++accepted;
            ASSERT_EQ(withoutIds(mine->toJson()), withoutIds(platform->toJson())) << text;
        }
    }
    EXPECT_GT(accepted, 50) << "enough damaged texts still decode to compare the two readers";
}
