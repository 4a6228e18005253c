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
    EXPECT_TRUE(world.logged("a value of the preferences file is nested too deeply to be read; kept aside under vx_x_unreadable_2"));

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
// number at the very end of a file cut short is not trusted. A byte-order mark damages nothing.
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
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> kept;
        std::map<std::string, std::string> aside;  // key kept aside: its text
        std::string loss;
    } cases[] = {
        {"the last three bytes cut", whole.substr(0, whole.size() - 3), {"vx_a", "vx_b", "vx_c", "vx_d"}, {},
         "the value of vx_e and the end of the file"},
        {"cut inside a string", whole.substr(0, whole.find("text") + 2), {"vx_a", "vx_b"}, {{"vx_c", "\"te"}},
         "the value of vx_c and the end of the file"},
        {"1e400 in the middle", replaced("true", "1e400"), {"vx_a", "vx_b", "vx_c", "vx_e"}, {{"vx_d", "1e400"}}, "the value of vx_d"},
        {"1e400 inside a value", replaced("{\"data\":\"", "{\"x\":1e400,\"data\":\""), {"vx_a", "vx_c", "vx_d", "vx_e"},
         {{"vx_b", "{\"x\":1e400,\"data\":\"eyJrIjoxfQ==\"}"}}, "the value of vx_b"},
        {"a mangled line", replaced("\t\"vx_c\": \"text\",", "\tvx_c: text,"), {"vx_a", "vx_b", "vx_d", "vx_e"}, {}, "one damaged line"},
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
        for (const auto& [key, text] : c.aside) EXPECT_EQ(salvaged->values.at(key + "_unreadable"), PreferenceValue(bytesOf(text)));
        EXPECT_EQ(salvaged->describeLoss(), c.loss);
    }
    EXPECT_EQ(Preferences::decodeFile("\xEF\xBB\xBF" + whole), Preferences::decodeFile(whole));
    EXPECT_FALSE(Preferences::salvageFile("\x89PNG {\"vx_a\": 1}")) << "not a preferences file at all";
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
    EXPECT_EQ(*p->damagedFileProblem(), file.string() + ": could not read the value of vx_b and the end of the file");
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
    fs::create_directories(world.home() / "a folder.json");
    EXPECT_FALSE(writeFileAtomically(world.home() / "a folder.json", "{}", 0600, &failure));
    EXPECT_EQ(failure, "putting it in place: Is a directory (errno 21)");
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
