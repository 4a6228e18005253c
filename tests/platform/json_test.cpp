/*
 * Tests the mapping between JSON and C++ values through a small struct that writes itself with
 * JsonWriter and reads itself with JsonReader. The decoding cases start from one complete object,
 * change a field and compare the strict rule with the tolerant one. The rest covers lists with bad
 * elements, unparsable text, invalid UTF-8 and nesting around the limit.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

enum class Mode { soft, vesk };
enum class Day { sun = 1, mon = 2 };

}  // namespace

// A specialisation must stand in a namespace that encloses its template, so the unnamed namespace
// is closed around these two. They come before Sample, whose functions use them.
template <>
struct morvane::EnumCases<Mode> {
    static constexpr std::array cases{std::pair{Mode::soft, std::string_view("soft")},
                                      std::pair{Mode::vesk, std::string_view("vesk")}};
};
template <>
struct morvane::EnumCases<Day> {
    static constexpr std::array cases{std::pair{Day::sun, 1}, std::pair{Day::mon, 2}};
};

namespace {

struct Sample {
    Uuid id;
    std::string name;
    int count = 3;
    bool on = true;
    Date when;
    Mode mode = Mode::soft;
    std::vector<Day> days;
    std::optional<std::string> note;
    std::optional<std::vector<int>> extras;

    Json toJson() const {
        return JsonWriter()("id", id)("name", name)("count", count)("on", on)("when", when)("mode", mode)("days", days)
            .optional("note", note)
            .optional("extras", extras)
            .done();
    }
    // Reads the fields in one go and asks the reader once at the end, so a Sample with a refused
    // field is never returned.
    static std::optional<Sample> decode(const Json& j, DecodeRule rule) {
        Sample s;
        JsonReader r(j, rule);
        r("id", s.id)("name", s.name)("count", s.count)("on", s.on)("when", s.when)("mode", s.mode)("days", s.days);
        r.optional("note", s.note).optional("extras", s.extras);
        return r.ok() ? std::optional(s) : std::nullopt;
    }
    static std::optional<Sample> fromJson(const Json& j) { return decode(j, DecodeRule::strict); }
};

}  // namespace

namespace {
Json full() {
    return Json{{"id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}, {"name", "x"}, {"count", 7}, {"on", false},
                {"when", 12.5}, {"mode", "vesk"}, {"days", {1, 2}}};
}
}  // namespace

TEST(JsonTest, EncodesWithUpperCaseIdsAndLeavesAbsentOptionalsOut) {
    auto s = Sample::fromJson(full());
    ASSERT_TRUE(s);
    Json j = s->toJson();
    EXPECT_EQ(j["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(j["mode"], "vesk");
    EXPECT_EQ(j["days"], Json({1, 2}));
    EXPECT_FALSE(j.contains("note"));
    EXPECT_EQ(Sample::fromJson(j)->toJson(), j);
}

TEST(JsonTest, DecodingRules) {
    struct Case {
        const char* what;
        Json patch;  // applied to full(); the value "(absent)" removes the key
        bool strictOk, tolerantOk;
    };
    // Tolerance covers a missing or null value, not a wrong one: a null count is let through,
    // while the text "7" fails under both rules. 7.0 has no fractional part and is accepted as an
    // integer; 1e12 does not fit an int of 32 bits.
    std::vector<Case> cases = {
        {"complete", Json::object(), true, true},
        {"missing key", {{"count", "(absent)"}}, false, true},
        {"explicit null", {{"count", Json()}}, false, true},
        {"wrong type", {{"count", "7"}}, false, false},
        {"bool as number", {{"on", 1}}, false, false},
        {"integral float is an integer", {{"count", 7.0}}, true, true},
        {"fractional float is not", {{"count", 7.5}}, false, false},
        {"integer out of range", {{"count", 1e12}}, false, false},
        {"unknown raw value", {{"mode", "hard"}}, false, false},
        {"unknown raw in list", {{"days", {1, 9}}}, false, false},
        {"bad uuid", {{"id", "nope"}}, false, false},
        {"optional null", {{"note", Json()}}, true, true},
        {"optional wrong type", {{"note", 5}}, false, false},
        {"nested optional list", {{"extras", {1, 2}}}, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json j = full();
        for (auto& [k, v] : c.patch.items()) {
            if (v == "(absent)") j.erase(k);
            else j[k] = v;
        }
        EXPECT_EQ(Sample::decode(j, DecodeRule::strict).has_value(), c.strictOk);
        auto t = Sample::decode(j, DecodeRule::tolerant);
        EXPECT_EQ(t.has_value(), c.tolerantOk);
        // Only the missing and the null count get here, since they alone pass the tolerant rule
        // and fail the strict one. The patch took away the 7, so the member's initial 3 must show.
        if (t && !c.strictOk) {
            EXPECT_EQ(t->count, 3);  // the default stays
        }
    }
    // An array is refused even by the tolerant rule; it is not read as an object with every key
    // missing.
    EXPECT_FALSE(Sample::decode(Json::array(), DecodeRule::tolerant));
}

TEST(JsonTest, LossyListsKeepTheGoodElements) {
    Json bad = full();
    bad["mode"] = 42;
    // Three elements go in and the one with a number for its mode is dropped, leaving two.
    // Decoding the same kind of list with decodeJson, below, fails as a whole for one bad element.
    auto list = decodeEach<Sample>(Json::array({full(), bad, full()}));
    EXPECT_TRUE(list.isArray);
    EXPECT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.dropped, 1u);
    EXPECT_FALSE(decodeEach<Sample>(Json("x")).isArray);
    EXPECT_FALSE(decodeJson<std::vector<Sample>>(Json::array({full(), bad})));
}

TEST(JsonTest, ParsingNeverThrows) {
    EXPECT_FALSE(parseJson("{"));
    EXPECT_FALSE(parseJson(std::string("\"\xff\"")));
    EXPECT_TRUE(parseJson("[1,2]"));
    // Building the value does not check its UTF-8. The JSON library's own dump throws on such a
    // byte by default, so dumpJson has to handle it.
    Json j = std::string("a\xff");
    EXPECT_NO_THROW(dumpJson(j));
}

// Copying or writing a value recurses once per level: a deeply nested text is refused before it becomes
// a value that would overflow the stack of whoever touches it.
TEST(JsonTest, TextNestedBeyondTheLimitIsRefused) {
    auto nested = [](std::size_t depth, char open = '[', char close = ']') {
        return std::string(depth, open) + std::string(depth, close);
    };
    auto within = parseJson(nested(maximumJsonDepth));
    ASSERT_TRUE(within);
    EXPECT_NO_THROW(dumpJson(Json(*within)));
    EXPECT_FALSE(parseJson(nested(maximumJsonDepth + 1)));
    EXPECT_FALSE(parseJson("{\"vx_x\":" + nested(150000) + "}"));
    EXPECT_FALSE(parseJson(bytesOf(nested(150000))));
    std::string objects;
    // The loop includes the limit itself, so it opens one object more than is allowed.
    for (std::size_t i = 0; i <= maximumJsonDepth; ++i) objects += "{\"a\":";
    EXPECT_FALSE(parseJson(objects + "1" + std::string(maximumJsonDepth + 1, '}')));
    // Brackets inside texts, escaped quotes included, are not nesting.
    std::string text = "[\"" + nested(1000) + "\\\"[[[\"]";
    // Only the outer bracket counts. The escaped quote does not end the text, so the three
    // brackets after it are still inside; a scanner that stopped there would count them.
    EXPECT_EQ(jsonNesting(text), 1u);
    EXPECT_TRUE(parseJson(text));
}

TEST(JsonTest, WriterTakesPlainJsonValues) {
    Json nested = {{"a", 1}};
    EXPECT_EQ(JsonWriter()("n", nested)("s", "text").done(), (Json{{"n", {{"a", 1}}}, {"s", "text"}}));
}
