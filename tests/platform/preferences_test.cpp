#include "platform/preferences.h"
#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

using namespace morvane;
namespace fs = std::filesystem;

using test::readFile;

class PreferencesTest : public test::WorldTest {};

TEST_F(PreferencesTest, ValuesKeepTheirTypes) {
    auto& p = Preferences::standard();
    p.set("flag", true);
    p.set("count", 42);
    p.set("ratio", 2.5);
    p.set("name", "Morvane");
    p.set("blob", bytesOf("\x01\x02"));
    p.set("list", StringList{"b", "a"});
    p.set("when", Date(1000));

    EXPECT_EQ(p.boolean("flag"), true);
    EXPECT_EQ(p.integer("count"), 42);
    EXPECT_EQ(p.number("count"), 42.0);
    EXPECT_EQ(p.integer("ratio"), 2);
    EXPECT_EQ(p.string("name"), "Morvane");
    EXPECT_EQ(p.data("blob"), bytesOf("\x01\x02"));
    EXPECT_EQ(p.stringList("list"), (StringList{"b", "a"}));
    EXPECT_EQ(p.date("when"), Date(1000));

    // A value of another type reads as nothing, never as a zero value.
    EXPECT_FALSE(p.boolean("name"));
    EXPECT_FALSE(p.boolean("count"));
    EXPECT_FALSE(p.string("flag"));
    EXPECT_FALSE(p.integer("name"));
    EXPECT_FALSE(p.boolean("absent"));
    EXPECT_TRUE(p.contains("name"));
    p.remove("name");
    EXPECT_FALSE(p.contains("name"));
}

TEST_F(PreferencesTest, DidChangeNamesEachKeyAndSuitesAreSeparate) {
    auto& p = Preferences::standard();
    std::vector<std::string> keys;
    auto s = p.didChange().subscribe([&](const std::string& k) { keys.push_back(k); });
    p.set("a", 1);
    p.remove("a");
    p.remove("never-set");
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "a"}));
    Preferences::suite("group.com.morvane.shared").set("blocked-domains", "x");
    EXPECT_FALSE(p.contains("blocked-domains"));
    EXPECT_EQ(&Preferences::suite("group.com.morvane.shared"), &Preferences::suite("group.com.morvane.shared"));
}

TEST_F(PreferencesTest, FileRoundTripKeepsEveryType) {
    fs::path file = world.home() / "prefs.json";
    {
        auto p = Preferences::atFile("d", file);
        p->set("flag", false);
        p->set("count", std::int64_t{1} << 40);
        p->set("ratio", 2.0);
        p->set("text", "with \"quotes\" and \xc3\xa9");
        p->set("blob", Bytes{0, 255, 10});
        p->set("list", StringList{});
        p->set("when", Date(123.25));
    }  // destruction writes what is pending
    auto q = Preferences::atFile("d", file);
    EXPECT_EQ(q->boolean("flag"), false);
    EXPECT_EQ(q->integer("count"), std::int64_t{1} << 40);
    EXPECT_TRUE(std::holds_alternative<double>(*q->object("ratio")));
    EXPECT_EQ(q->string("text"), "with \"quotes\" and \xc3\xa9");
    EXPECT_EQ(q->data("blob"), (Bytes{0, 255, 10}));
    EXPECT_EQ(q->stringList("list"), StringList{});
    EXPECT_EQ(q->date("when"), Date(123.25));
}

// Values another version (or the user) wrote in a form without a typed value must not be lost when the
// file is rewritten for an unrelated change.
TEST_F(PreferencesTest, ValuesWithoutATypedFormSurviveRewritesUnchanged) {
    fs::path file = world.home() / "raw.json";
    fs::create_directories(file.parent_path());
    const Json original = Json::parse(R"({
        "mixed list": ["a", 3],
        "nested": {"a": {"b": [1, null, 2.5]}, "c": "d"},
        "huge": 18446744073709551615,
        "nothing": null,
        "bad data": {"data": "***"},
        "date and more": {"date": 5, "zone": "UTC"},
        "count": 1
    })");
    std::ofstream(file) << original.dump();
    auto p = Preferences::atFile("d", file);
    EXPECT_FALSE(p->loadedUnreadableFile());
    for (auto* key : {"mixed list", "nested", "huge", "nothing", "bad data", "date and more"}) {
        EXPECT_TRUE(p->contains(key)) << key;
        EXPECT_TRUE(std::holds_alternative<RawPreference>(*p->object(key))) << key;
    }
    EXPECT_FALSE(p->stringList("mixed list"));
    EXPECT_FALSE(p->integer("huge"));
    EXPECT_FALSE(p->number("huge"));
    EXPECT_FALSE(p->data("bad data"));
    EXPECT_FALSE(p->date("date and more"));
    EXPECT_FALSE(p->string("nothing"));

    p->set("count", 2);
    p->synchronize();
    Json rewritten = Json::parse(readFile(file));
    Json expected = original;
    expected["count"] = 2;
    EXPECT_EQ(rewritten, expected);

    // Raw values are replaced and removed like any other.
    p->set("mixed list", StringList{"a"});
    p->remove("nested");
    p->synchronize();
    auto q = Preferences::atFile("d", file);
    EXPECT_EQ(q->stringList("mixed list"), StringList{"a"});
    EXPECT_FALSE(q->contains("nested"));
    EXPECT_EQ(q->object("huge"), p->object("huge"));
}

TEST_F(PreferencesTest, GarbageFileLoadsEmptyAndIsKeptAsideOnTheFirstWrite) {
    fs::path file = world.home() / "broken.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "\x89PNG not json {{{";
    auto p = Preferences::atFile("d", file);
    EXPECT_TRUE(p->loadedUnreadableFile());
    EXPECT_TRUE(p->keys().empty());
    p->synchronize();
    EXPECT_EQ(readFile(file), "\x89PNG not json {{{");  // untouched until a real write
    p->set("k", 1);
    p->synchronize();
    EXPECT_EQ(readFile(fs::path(file.string() + ".unreadable")), "\x89PNG not json {{{");
    EXPECT_EQ(Preferences::atFile("d", file)->integer("k"), 1);
}

// Every damaged file is kept under a name of its own; one already kept is not kept twice.
TEST_F(PreferencesTest, EachDamagedFileIsKeptAside) {
    fs::path file = world.home() / "broken.json";
    fs::create_directories(file.parent_path());
    auto damageAndWrite = [&](const std::string& text) {
        std::ofstream(file) << text;
        auto p = Preferences::atFile("d", file);
        ASSERT_TRUE(p->loadedUnreadableFile());
        p->set("k", 1);
        p->synchronize();
    };
    for (const char* text : {"first {{{", "second {{{", "second {{{", "secund {{{"}) damageAndWrite(text);
    auto aside = [&](const char* suffix) { return fs::path(file.string() + suffix); };
    EXPECT_EQ(readFile(aside(".unreadable")), "first {{{");
    EXPECT_EQ(readFile(aside(".unreadable-2")), "second {{{");
    EXPECT_EQ(readFile(aside(".unreadable-3")), "secund {{{");
    EXPECT_FALSE(fs::exists(aside(".unreadable-4")));
    EXPECT_EQ(Preferences::atFile("d", file)->integer("k"), 1);
}

// A value nested deeper than the JSON limit would overflow the stack of whatever copies or writes it: it is
// a damaged value, kept aside as data under "<key>_unreadable" (the text as it was), and the others are read.
TEST_F(PreferencesTest, AValueNestedTooDeeplyIsKeptAsideAndTheRestIsRead) {
    fs::path file = world.home() / "deep.json";
    fs::create_directories(file.parent_path());
    const std::string deep = std::string(150000, '[') + std::string(150000, ']');
    std::ofstream(file) << R"({"a": 1, "vx_x": )" + deep + R"(, "vx_x_unreadable": "taken", "b" : "t"})";
    auto p = Preferences::atFile("d", file);
    EXPECT_FALSE(p->loadedUnreadableFile());
    EXPECT_EQ(p->integer("a"), 1);
    EXPECT_EQ(p->string("b"), "t");
    EXPECT_EQ(p->string("vx_x_unreadable"), "taken");
    EXPECT_FALSE(p->contains("vx_x"));
    EXPECT_EQ(p->data("vx_x_unreadable_2"), bytesOf(deep));
    EXPECT_TRUE(world.logged("a value of the preferences file nested too deeply to be read is kept aside under vx_x_unreadable_2"));

    p->set("c", 2);
    p->synchronize();
    auto again = Preferences::decodeFile(readFile(file));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("vx_x_unreadable_2"), PreferenceValue(bytesOf(deep)));
    EXPECT_EQ(again->at("c"), PreferenceValue(std::int64_t{2}));

    // A file that is not JSON at all stays a damaged file, however deep.
    EXPECT_FALSE(Preferences::decodeFile(R"({"vx_x": )" + deep + ","));
}

// Each value is written compactly, one key a line: the file grows with its values, not with the square
// of their depth as an indented form would.
TEST_F(PreferencesTest, TheFileIsAsLargeAsItsValues) {
    std::string nested = std::string(maximumJsonDepth - 1, '[') + std::string(maximumJsonDepth - 1, ']');
    std::map<std::string, PreferenceValue> values{{"raw", RawPreference{nested}}, {"n", std::int64_t{3}}};
    std::string text = Preferences::encodeFile(values);
    EXPECT_LT(text.size(), nested.size() + 40);
    EXPECT_EQ(Preferences::decodeFile(text), values);
    EXPECT_EQ(Preferences::encodeFile({}), "{}\n");
    EXPECT_EQ(Preferences::encodeFile({{"n", std::int64_t{3}}, {"s", std::string("x")}}), "{\n\t\"n\": 3,\n\t\"s\": \"x\"\n}\n");
}

// A damaged file (one key a line, as it is written) costs only what cannot be read: every whole member is
// kept, before and after the damage; a damaged value's text is kept aside under "<key>_unreadable"; a
// number whose end is in doubt is not trusted. A byte-order mark damages nothing.
TEST_F(PreferencesTest, ADamagedFileKeepsEveryMemberThatCanBeRead) {
    const std::string whole = Preferences::encodeFile({{"vx_a", std::int64_t{30}},
                                                       {"vx_b", bytesOf("{\"k\":1}")},
                                                       {"vx_c", std::string("text")},
                                                       {"vx_d", true},
                                                       {"vx_e", std::int64_t{12345}}});
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<std::string> all = {"vx_a", "vx_b", "vx_c", "vx_d", "vx_e"};
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> kept;
        std::map<std::string, std::string> aside;  // key kept aside: its text
        std::string loss;
    } cases[] = {
        {"the last three bytes cut", whole.substr(0, whole.size() - 3), {"vx_a", "vx_b", "vx_c", "vx_d"}, {{"vx_e", "12345"}},
         "the value of vx_e and the end of the file"},
        {"cut inside a string", whole.substr(0, whole.find("text") + 2), {"vx_a", "vx_b"}, {{"vx_c", "\"te"}},
         "the value of vx_c and the end of the file"},
        {"1e400 in the middle", replaced("true", "1e400"), {"vx_a", "vx_b", "vx_c", "vx_e"}, {{"vx_d", "1e400"}}, "the value of vx_d"},
        {"1e400 inside a value", replaced("{\"data\":\"", "{\"x\":1e400,\"data\":\""), {"vx_a", "vx_c", "vx_d", "vx_e"},
         {{"vx_b", "{\"x\":1e400,\"data\":\"eyJrIjoxfQ==\"}"}}, "the value of vx_b"},
        {"a mangled line", replaced("\t\"vx_c\": \"text\",", "\tvx_c: text,"), {"vx_a", "vx_b", "vx_d", "vx_e"}, {}, "one damaged line"},
        // An object that lost its closing brace ends with its line: the members after it stand as deep as its key.
        {"a closing brace deleted", replaced("==\"}", "==\""), {"vx_a", "vx_c", "vx_d", "vx_e"},
         {{"vx_b", "{\"data\":\"eyJrIjoxfQ==\","}}, "the value of vx_b"},
        {"a comma turned into a brace", replaced("30,", "30}"), {"vx_b", "vx_c", "vx_d", "vx_e"}, {{"vx_a", "30}"}}, "the value of vx_a"},
        {"a line break turned into a brace", replaced("\"text\",\n", "\"text\",}"), all, {}, "one damaged line"},
        {"the opening brace changed", replaced("{\n", "x\n"), all, {}, "one damaged line"},
        {"the opening brace deleted", whole.substr(1), all, {}, "one damaged line"},
        {"the closing brace changed", replaced("\n}", "\n]"), all, {}, "one damaged line and the end of the file"},
        {"a line break joined two lines", replaced("true,\n", "true,x"), all, {}, "one damaged line"},
        {"a key's colon lost", replaced("\"vx_c\": ", "\"vx_c\" "), {"vx_a", "vx_b", "vx_d", "vx_e"}, {{"vx_c", "\"text\","}},
         "the value of vx_c"},
        // A number parted from its comma by a line break (where the file is damaged elsewhere), or before a
        // second comma, may have lost digits.
        {"a digit turned into a line break", [&] {
             std::string text = replaced("30,", "3\n,");
             return text.replace(text.find("true,\n"), 6, "true,\nx\n");
         }(), {"vx_b", "vx_c", "vx_d", "vx_e"}, {{"vx_a", "3"}}, "the value of vx_a and one damaged line"},
        {"a digit turned into a comma", replaced("30,", "3,,"), {"vx_b", "vx_c", "vx_d", "vx_e"}, {{"vx_a", "3,,"}}, "the value of vx_a"},
        // Bytes no whole file holds there: a NUL, a byte-order mark before a value.
        {"a NUL after a value", replaced("true,", std::string("true\0,", 6)), {"vx_a", "vx_b", "vx_c", "vx_e"},
         {{"vx_d", std::string("true\0", 5)}}, "the value of vx_d"},
        {"a byte-order mark before a value", replaced("true", "\xEF\xBB\xBFtrue"), {"vx_a", "vx_b", "vx_c", "vx_e"},
         {{"vx_d", "\xEF\xBB\xBFtrue"}}, "the value of vx_d"},
        // The end of the file is lost only where the file ends before its closing brace.
        {"the last line mangled before the closing brace", replaced("12345\n}", "12345 x\n}"), {"vx_a", "vx_b", "vx_c", "vx_d"},
         {{"vx_e", "12345 x"}}, "the value of vx_e"},
        {"cut after the last value's own brace", whole.substr(0, whole.find("==\"}") + 3) + "}", {"vx_a", "vx_b"}, {},
         "the end of the file"},
        {"an empty key's value damaged", replaced("\"vx_c\": \"text\"", "\"\": 1e400"), {"vx_a", "vx_b", "vx_d", "vx_e"}, {{"", "1e400"}},
         "the value of the empty key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(Preferences::decodeFile(c.text));
        auto salvaged = Preferences::salvageFile(c.text);
        ASSERT_TRUE(salvaged);
        std::vector<std::string> keys;
        for (auto& [k, v] : salvaged->values)
            if (!k.ends_with("_unreadable")) keys.push_back(k);
        EXPECT_EQ(keys, c.kept);
        for (const auto& k : c.kept) EXPECT_EQ(salvaged->values.at(k), Preferences::decodeFile(whole)->at(k)) << k;
        EXPECT_EQ(salvaged->setAside.size(), c.aside.size());
        for (const auto& [key, text] : c.aside) EXPECT_EQ(salvaged->values.at(key + "_unreadable"), PreferenceValue(bytesOf(text)));
        EXPECT_EQ(salvaged->describeLoss(), c.loss);
    }
    EXPECT_EQ(Preferences::decodeFile("\xEF\xBB\xBF" + whole), Preferences::decodeFile(whole));
    EXPECT_FALSE(Preferences::salvageFile("\x89PNG {\"vx_a\": 1}")) << "not a preferences file at all";
    EXPECT_FALSE(Preferences::salvageFile(""));
}

// A file laid out over several lines by an editor: a damaged value costs the lines it spans (those indented
// deeper than its key, and its closing bracket), and a whole one spread over lines is read.
TEST_F(PreferencesTest, AValueOverSeveralLinesCostsOnlyItsLines) {
    const std::string text =
        "{\n"
        "    \"vx_list\": [\n"
        "        \"a\",\n"
        "        \"b\"\n"
        "    ],\n"
        "    \"vx_object\": {\n"
        "        \"x\": 1,\n"
        "        \"y\": [1, 2\n"
        "    },\n"
        "    \"vx_n\": 2,\n"
        "    \"vx_bad\": 1e400\n"
        "}\n";
    auto salvaged = Preferences::salvageFile(text);
    ASSERT_TRUE(salvaged);
    EXPECT_EQ(salvaged->values.at("vx_list"), PreferenceValue(StringList{"a", "b"}));
    EXPECT_EQ(salvaged->values.at("vx_n"), PreferenceValue(std::int64_t{2}));
    EXPECT_FALSE(salvaged->values.count("x")) << "an inner member is not read as one of the file's";
    EXPECT_EQ(salvaged->values.at("vx_object_unreadable"),
              PreferenceValue(bytesOf("{\n        \"x\": 1,\n        \"y\": [1, 2\n    },")));
    EXPECT_EQ(salvaged->describeLoss(), "the values of vx_object and vx_bad");
}

// A key the file names again and again, damaged each time, leaves one text aside, not one per member; the
// names taken by the file's own values are passed over. The same holds for a whole file (JSON) whose values
// nest too deeply.
TEST_F(PreferencesTest, ARepeatedKeyLeavesOneTextAside) {
    std::string damaged = "{\n\t\"k_unreadable\": 1,\n";
    for (int i = 0; i < 1000; ++i) damaged += "\t\"k\": [\n";
    damaged += "\t\"k\": [\"last\"\n}\n";
    auto salvaged = Preferences::salvageFile(damaged);
    ASSERT_TRUE(salvaged);
    EXPECT_EQ(salvaged->setAside, std::vector<std::string>{"k_unreadable_2"});
    EXPECT_EQ(salvaged->values.at("k_unreadable_2"), PreferenceValue(bytesOf("[\"last\"")));
    EXPECT_EQ(salvaged->values.size(), 2u);

    const std::string deep = std::string(maximumJsonDepth + 1, '[') + std::string(maximumJsonDepth + 1, ']');
    std::string valid = "{\"k_unreadable\": 1";
    for (int i = 0; i < 1000; ++i) valid += ", \"k\": " + deep;
    std::vector<std::string> aside;
    auto decoded = Preferences::decodeFile(valid + "}", &aside);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(aside, std::vector<std::string>{"k_unreadable_2"});
    EXPECT_EQ(decoded->size(), 2u);
    // Named last by a value that reads, the key is not damaged.
    aside.clear();
    decoded = Preferences::decodeFile(valid + ", \"k\": 3}", &aside);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(aside.empty());
    EXPECT_EQ(decoded->at("k"), PreferenceValue(std::int64_t{3}));
}

// What a damaged file keeps aside is its damaged members' own text, within what the damage took of the file:
// the file written back is at most a third larger than the one read, and 64 KiB (before, ten thousand lines that open an
// array set aside the whole rest of the file each, and a file of 119 KB came back as 800 MB). Every key lost is
// counted, ten named. Written back, the file reads whole and the same, so it does not grow at the next launch.
TEST_F(PreferencesTest, ADamagedFileDoesNotGrowWhenWrittenBack) {
    for (const char* shape : {"\t\"k%d\": [\n", "\t\"k%d\": {\n", "\t\"k%d\": \"abc\n", "\t\"k%d\n", "\t\"k%d\": 1}\n"}) {
        SCOPED_TRACE(shape);
        std::string text = "{\n";
        char line[40];
        for (int i = 0; i < 10000; ++i) {
            std::snprintf(line, sizeof line, shape, i);
            text += line;
        }
        text += "\t\"vx_kept\": true\n}\n";
        auto salvaged = Preferences::salvageFile(text);
        ASSERT_TRUE(salvaged);
        EXPECT_EQ(salvaged->values.at("vx_kept"), PreferenceValue(true));
        std::size_t asideBytes = 0;
        for (const auto& key : salvaged->setAside) asideBytes += std::get<Bytes>(salvaged->values.at(key)).size();
        EXPECT_LE(asideBytes, text.size());
        const std::string written = Preferences::encodeFile(salvaged->values);
        EXPECT_LE(written.size(), text.size() / 3 * 4 + (64 << 10));
        if (!salvaged->lostKeys.empty()) {
            EXPECT_EQ(salvaged->lostKeys.size(), 10000u);
            EXPECT_TRUE(salvaged->describeLoss().starts_with("the values of k0, k1, k2, k3, k4, k5, k6, k7, k8, k9 and 9990 others"))
                << salvaged->describeLoss();
        }
        auto again = Preferences::decodeFile(written);
        ASSERT_TRUE(again);
        EXPECT_EQ(Preferences::encodeFile(*again), written);
    }
    // Loaded, the file is told in one line for what was kept aside, not one a value.
    std::string text = "{\n";
    for (int i = 0; i < 100; ++i) text += "\t\"k" + std::to_string(i) + "\": [\n";
    std::ofstream(world.home() / "many.json") << text + "}\n";
    auto p = Preferences::atFile("d", world.home() / "many.json");
    EXPECT_EQ(p->keptAsideAtLoad().size(), 100u);
    EXPECT_EQ(std::ranges::count_if(world.logs(), [](const LogEntry& e) { return e.message.find("kept aside under") != std::string::npos; }), 1);
    EXPECT_TRUE(world.logged("100 damaged values of the preferences file are kept aside under k0_unreadable, k1_unreadable, "
                             "k2_unreadable, k3_unreadable, k4_unreadable, k5_unreadable, k6_unreadable, k7_unreadable, "
                             "k8_unreadable, k9_unreadable and 90 others"));
}

// Loaded, a damaged file keeps what can be read, is listed for the user's notice with what was lost, and is
// kept aside at the first write.
TEST_F(PreferencesTest, ADamagedFileIsReadInPartToldAndKeptAside) {
    fs::path file = world.home() / "damaged.json";
    const std::string text = Preferences::encodeFile({{"vx_a", std::int64_t{1}}, {"vx_b", std::int64_t{2}}});
    std::ofstream(file) << text.substr(0, text.size() - 3);
    auto p = Preferences::atFile("d", file);
    EXPECT_TRUE(p->loadedUnreadableFile());
    EXPECT_EQ(p->integer("vx_a"), 1);
    EXPECT_FALSE(p->contains("vx_b"));
    ASSERT_TRUE(p->damagedFileProblem());
    EXPECT_EQ(*p->damagedFileProblem(),
              file.string() + ": could not read the value of vx_b and the end of the file; the one value that could be read is kept");
    auto listed = Preferences::damagedFiles();
    EXPECT_NE(std::ranges::find(listed, *p->damagedFileProblem()), listed.end());
    p->set("vx_c", 3);
    p->synchronize();
    EXPECT_EQ(readFile(file.string() + ".unreadable"), text.substr(0, text.size() - 3));
    auto again = Preferences::atFile("d", file);
    EXPECT_FALSE(again->damagedFileProblem());
    EXPECT_EQ(again->integer("vx_a"), 1);
    EXPECT_EQ(again->integer("vx_c"), 3);
}

// A file the reader would refuse for its size is not written: the one in place, readable, stays, and the log
// says why.
TEST_F(PreferencesTest, AFileTooLargeToReadBackIsNotWritten) {
    fs::path file = world.home() / "large.json";
    auto p = Preferences::atFile("d", file);
    p->set("k", 1);
    p->synchronize();
    const std::string before = readFile(file);
    p->set("big", std::string(Preferences::maximumFileSize, 'x'));
    p->synchronize();
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(std::ranges::any_of(world.logs(), [](const LogEntry& e) {
        return e.message.find("did not write the preferences file") != std::string::npos;
    }));
    world.loop().runPending();
    ASSERT_EQ(PreferencesWriteProblems::shared().failures.get().size(), 1u) << "said in the window";
    EXPECT_TRUE(PreferencesWriteProblems::shared().failures.get()[0].starts_with(file.string() + ": it would be "));
    p->remove("big");
    p->synchronize();
    world.loop().runPending();
    EXPECT_EQ(Preferences::atFile("d", file)->integer("k"), 1);
    EXPECT_TRUE(PreferencesWriteProblems::shared().failures.get().empty());
}

// A write that fails (here its folder's place is taken by a file, as a read-only folder or a full disk
// would make it fail) is said in the window, with the file and why; the next write that goes through
// takes it off.
TEST_F(PreferencesTest, AFailedWriteIsSaidUntilAWriteGoesThrough) {
    const fs::path file = world.home() / "prefs" / "blocked.json";
    auto p = Preferences::atFile("d", file);
    std::ofstream(file.parent_path()) << "in the way";
    p->set("k", 1);
    p->synchronize();
    world.loop().runPending();
    const auto& failures = PreferencesWriteProblems::shared().failures.get();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with(file.string() + ": making a temporary file beside it: ")) << failures[0];
    fs::remove(file.parent_path());
    p->set("k", 2);
    p->synchronize();
    world.loop().runPending();
    EXPECT_TRUE(PreferencesWriteProblems::shared().failures.get().empty());
    EXPECT_EQ(Preferences::atFile("d", file)->integer("k"), 2);
}

// A damaged file of 51 MB, nearly all of it one damaged value: its text, a third larger in base64, would
// take the file written back past what can be read back, so it stays only in the damaged file kept beside;
// the file is written back, within the limit, with every value read and the small damaged texts kept aside.
TEST_F(PreferencesTest, ALargeDamagedFileIsWrittenBackWithinTheLimit) {
    const fs::path file = world.home() / "large-damaged.json";
    std::string text = "{\n\t\"vx_a\": 1,\n\t\"vx_big\": \"";
    text.append(std::size_t(51) << 20, 'x');
    text += "\n\t\"vx_b\": 2,\n\t\"vx_small\": tru,\n\t\"vx_c\": 3\n}\n";  // vx_big lost its closing quote
    std::ofstream(file, std::ios::binary) << text;
    auto p = Preferences::atFile("d", file);
    EXPECT_EQ(p->integer("vx_a"), 1);
    EXPECT_EQ(p->integer("vx_c"), 3);
    EXPECT_EQ(p->data("vx_small_unreadable"), bytesOf("tru"));
    EXPECT_FALSE(p->contains("vx_big_unreadable"));
    EXPECT_EQ(p->keptAsideAtLoad(), std::vector<std::string>{"vx_small_unreadable"});
    p->set("vx_d", 4);
    p->synchronize();
    world.loop().runPending();
    EXPECT_TRUE(PreferencesWriteProblems::shared().failures.get().empty());
    EXPECT_LT(fs::file_size(file), std::size_t(1) << 20);
    EXPECT_EQ(fs::file_size(file.string() + ".unreadable"), text.size()) << "the damaged file is kept whole beside";
    auto again = Preferences::atFile("d", file);
    EXPECT_FALSE(again->damagedFileProblem());
    EXPECT_EQ(again->integer("vx_d"), 4);
    EXPECT_EQ(again->data("vx_small_unreadable"), bytesOf("tru"));
}

// The temporary files of writes cut off by a kill are removed; a write of another process under way (a
// recent file) and files of other names are left.
TEST_F(PreferencesTest, LeftoverWriteFilesAreRemoved) {
    const fs::path folder = world.home() / "prefs";
    fs::create_directories(folder);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const char* name : {".com.morvane.app.json.Ab12Cd", ".group.com.morvane.shared.json.zz9Q0x", ".com.morvane.app.json.Fresh1",
                             ".com.morvane.app.json.tmp", "com.morvane.app.json", ".notes.txt.Ab12Cd"}) {
        std::ofstream(folder / name) << "{";
        if (std::string_view(name) != ".com.morvane.app.json.Fresh1") fs::last_write_time(folder / name, old);
    }
    EXPECT_EQ(Preferences::removeLeftoverWriteFiles(folder), 2);
    std::vector<std::string> left;
    for (auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{".com.morvane.app.json.Fresh1", ".com.morvane.app.json.tmp", ".notes.txt.Ab12Cd",
                                              "com.morvane.app.json"}));
    EXPECT_TRUE(world.logged("removed 2 temporary files left by a write that was cut off"));
}

// A write that fails says which step failed and why.
TEST_F(PreferencesTest, AFailedWriteSaysWhy) {
    std::string failure;
    EXPECT_FALSE(writeFileAtomically(world.home() / "absent" / "f.json", "{}", 0600, &failure));
    EXPECT_EQ(failure, "making a temporary file beside it: No such file or directory (errno 2)");
    std::ofstream(world.home() / "a file") << "";
    EXPECT_FALSE(writeFileAtomically(world.home() / "a file" / "f.json", "{}", 0600, &failure));
    EXPECT_EQ(failure, "making a temporary file beside it: Not a directory (errno 20)");
}

// A file that is there but cannot be read is not a missing one: it is left as it is, the domain runs on its
// defaults and keeps its changes in memory, and the reason (the file and the errno) is kept for the user.
// Nothing waits on a FIFO and nothing reads a device without end.
TEST_F(PreferencesTest, AFileThatCannotBeReadIsLeftAlone) {
    fs::path folder = world.home() / "unreadable";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "it is not a regular file"},
        {"dev-zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "it is not a regular file"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "it is a folder"},
        {"loop", [](const fs::path& f) { fs::create_symlink(f, f); }, "Too many levels of symbolic links (errno 40)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = folder / (std::string(c.name) + ".json");
        c.make(file);
        const auto before = fs::symlink_status(file).type();
        auto p = Preferences::atFile("d", file);
        ASSERT_TRUE(p->unreadableFileProblem());
        EXPECT_EQ(*p->unreadableFileProblem(), file.string() + ": " + c.why);
        EXPECT_FALSE(p->loadedUnreadableFile());
        p->set("k", 1);
        p->synchronize();
        EXPECT_EQ(p->integer("k"), 1);
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));
        auto listed = Preferences::unreadableFiles();
        EXPECT_NE(std::ranges::find(listed, *p->unreadableFileProblem()), listed.end());
    }
    EXPECT_TRUE(world.logged("the preferences file " + (folder / "fifo.json").string() +
                             ": it is not a regular file; running on the defaults, and nothing is written over the file"));

    // One larger than the limit is not read either.
    fs::path big = folder / "big.json";
    std::ofstream(big) << "{\"a\": \"" << std::string(64, 'x') << "\"}";
    auto read = readWholeFile(big, 32);
    EXPECT_EQ(read.status, FileRead::Status::unreadable);
    EXPECT_EQ(read.problem, "it is larger than 32 bytes");
    EXPECT_TRUE(readWholeFile(big, 128).ok());
    EXPECT_EQ(readWholeFile(folder / "absent.json", 128).status, FileRead::Status::missing);
}

// A writer killed at any moment leaves a file that reads back whole: an older or a newer snapshot.
TEST_F(PreferencesTest, SurvivesSigkillInTheMiddleOfWrites) {
    fs::path file = world.home() / "crash.json";
    {
        auto seed = Preferences::atFile("d", file);  // a first snapshot, so that every round has an old file
        seed->set("payload", "0");
        seed->set("counter", 0);
    }
    for (int round = 0; round < 8; ++round) {
        auto before = Preferences::atFile("d", file)->integer("counter");
        ASSERT_TRUE(before);
        // A shell starts the writer, waits (10 s at most) until the writer has replaced the file at least
        // once, lets it write on for a moment that differs from round to round, then kills it with SIGKILL.
        ProcessRequest req;
        req.program = "/bin/sh";
        req.arguments = {"-c",
                         "start=$(cat \"$1\"); \"$0\" --gtest_filter=PreferencesWriterChild.Loop & writer=$!\n"
                         "i=0; while [ \"$(cat \"$1\")\" = \"$start\" ] && [ $i -lt 1000 ]; do\n"
                         "  sleep 0.01; i=$((i+1))\n"
                         "done\n"
                         "sleep \"$2\"; kill -KILL $writer; wait $writer; exit 0",
                         Paths::executable().string(), file.string(), std::to_string(0.013 * round)};
        req.environment = {{"MORVANE_PREF_CHILD_FILE", file.string()}};
        req.deadline = 60;
        auto result = SystemProcessRunner().run(req);
        ASSERT_TRUE(result.succeeded()) << result.errorOutput;
        auto text = readFile(file);
        auto values = Preferences::decodeFile(text);
        ASSERT_TRUE(values) << "round " << round << ": " << text.substr(0, 200);
        auto p = Preferences::atFile("d", file);
        auto n = p->integer("counter");
        ASSERT_TRUE(n);
        EXPECT_GT(*n, *before) << "round " << round << ": the writer was killed before it wrote anything";
        // The payload is whole and belongs to the counter's write or the one just after it.
        auto payload = p->string("payload").value_or("");
        auto digits = payload.find_first_not_of('x');
        ASSERT_NE(digits, std::string::npos);
        std::int64_t m = std::stoll(payload.substr(digits));
        EXPECT_TRUE(m == *n || m == *n + 1) << m << " vs " << *n;
        EXPECT_EQ(static_cast<std::int64_t>(digits), m % 5000);
    }
}

// Not a test on its own: the child process of the test above.
TEST(PreferencesWriterChild, Loop) {
    const char* file = std::getenv("MORVANE_PREF_CHILD_FILE");
    if (!file) GTEST_SKIP() << "runs only as the child of SurvivesSigkillInTheMiddleOfWrites";
    auto p = Preferences::atFile("d", file);
    std::int64_t start = p->integer("counter").value_or(0);
    for (std::int64_t n = start + 1;; ++n) {
        p->set("payload", std::string(static_cast<std::size_t>(n % 5000), 'x') + std::to_string(n));
        p->set("counter", n);
    }
}

// A settings file as the application wrote it (a local commitment with a personal domain, lanes, budgets,
// modules, the sync device and document), damaged one byte at a time: each byte deleted, and each changed to
// every byte that means something to the reader and to one that means nothing. A member whose line (with its
// line break) the damage leaves alone is read with its value, whichever path reads the file; only the member
// whose line was damaged may be lost. One exception is told apart: a key damaged into the key of another
// member, so that the file names that key twice; the last of the two counts, as JSON reads it. One test a
// kind of damage, so that they run side by side.
class PreferencesDamageSweepTest : public ::testing::TestWithParam<std::optional<char>> {};

TEST_P(PreferencesDamageSweepTest, OneDamagedByteCostsNoOtherMember) {
    const fs::path fixture = fs::path(MORVANE_SOURCE_DIR) / "tests/platform/fixtures/written-settings.json";
    const std::string whole = readFile(fixture);
    const auto original = Preferences::decodeFile(whole);
    ASSERT_TRUE(original) << fixture;
    struct Member {
        std::string key;
        std::size_t begin, end;  // its line, and the line break after it
    };
    std::vector<Member> members;
    for (std::size_t at = 0; at < whole.size();) {
        const std::size_t end = std::min(whole.find('\n', at), whole.size() - 1) + 1;
        if (whole.compare(at, 2, "\t\"") == 0) {
            const std::size_t keyEnd = whole.find("\": ", at);
            members.push_back({parseJson(whole.substr(at + 1, keyEnd - at))->get<std::string>(), at, end});
        }
        at = end;
    }
    ASSERT_EQ(members.size(), original->size());

    int cases = 0, lost = 0, collisions = 0, changedValues = 0;
    const std::optional<char> replacement = GetParam();
    for (std::size_t offset = 0; offset < whole.size(); ++offset) {
        std::string damaged = whole;
        if (!replacement) damaged.erase(offset, 1);
        else if (whole[offset] == *replacement) continue;
        else damaged[offset] = *replacement;
        ++cases;
        std::map<std::string, PreferenceValue> read;
        if (auto values = Preferences::decodeFile(damaged)) read = std::move(*values);
        else if (auto salvaged = Preferences::salvageFile(damaged)) read = std::move(salvaged->values);
        // The key the damaged member's line now names, for telling a key damaged into another's.
        std::optional<std::string> damagedKey;
        for (const auto& m : members) {
            if (offset < m.begin || offset >= m.end) continue;
            const std::size_t open = damaged.find('"', m.begin), close = damaged.find('"', open + 1);
            if (close == std::string::npos) break;
            if (auto key = parseJson(damaged.substr(open, close + 1 - open)); key && key->is_string()) damagedKey = key->get<std::string>();
        }
        for (const auto& m : members) {
            auto it = read.find(m.key);
            const bool same = it != read.end() && it->second == original->at(m.key);
            if (offset >= m.begin && offset < m.end) {
                if (it != read.end() && !same) ++changedValues;
                continue;
            }
            if (same) continue;
            if (damagedKey == m.key) {
                ++collisions;
                continue;
            }
            ++lost;
            ADD_FAILURE() << "damaged at " << offset << ", lost " << m.key;
        }
    }
    std::printf("%zu members in %zu bytes, %d %s: whole members lost %d; a key damaged into another's %d; a damaged "
                "member read with another value %d\n",
                members.size(), whole.size(), cases,
                replacement ? ("changes to byte " + std::to_string(static_cast<unsigned char>(*replacement))).c_str() : "deletions",
                lost, collisions, changedValues);
    EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryByte, PreferencesDamageSweepTest,
                         ::testing::Values(std::nullopt, '{', '}', '[', ']', '"', ',', ':', '\n', '\t', '\\', 'x'),
                         [](const ::testing::TestParamInfo<std::optional<char>>& damage) {
                             if (!damage.param) return std::string("Deleted");
                             return "ChangedTo" + std::to_string(static_cast<unsigned char>(*damage.param));
                         });
