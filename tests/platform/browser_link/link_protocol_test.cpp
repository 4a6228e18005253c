// The messages of the browser link: framing, the checks on what the extension sends and on what the
// application asks, the socket's place, the host's caller and the extension's fixed id.

#include "platform/browser_link/extension_identity.h"
#include "platform/browser_link/host_relay.h"
#include "platform/browser_link/link_protocol.h"

#include "fakes/test_world.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sys/stat.h>

#include <cstring>
#include <sstream>

using namespace morvane;
using namespace morvane::browser_link;

namespace {

std::string lengthOnly(std::uint32_t length) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out;
}

TEST(LinkFraming, FramesAreCutFromAnyPiecesOfTheStream) {
    std::string stream = frame(R"({"type":"ping"})") + frame("") + frame("xyz");
    // Fed all at once, and a byte at a time.
    for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{3}}) {
        FrameReader reader(16);
        std::vector<std::string> out;
        for (std::size_t at = 0; at < stream.size(); at += step)
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, step), out));
        EXPECT_EQ(out, (std::vector<std::string>{R"({"type":"ping"})", "", "xyz"})) << step;
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(LinkFraming, ALengthOverTheLimitBreaksTheReaderBeforeAnythingIsHeld) {
    FrameReader reader(10);
    std::vector<std::string> out;
    EXPECT_TRUE(reader.feed(frame("0123456789"), out));  // exactly the limit
    EXPECT_FALSE(reader.feed(lengthOnly(11), out));
    EXPECT_TRUE(reader.broken());
    EXPECT_EQ(reader.pending(), 0u);
    EXPECT_FALSE(reader.feed(frame("ok"), out));  // nothing more is read
    EXPECT_EQ(out.size(), 1u);
    // A length of 4 GiB announced by a hostile stream costs nothing either.
    FrameReader big(maximumIncoming);
    EXPECT_FALSE(big.feed(lengthOnly(0xFFFFFFFF), out));
}

struct MessageCase {
    const char* name;
    std::string json;
    std::optional<ExtensionMessage> expected;  // none: refused
};

TabInfo tab(std::int64_t id, std::string url, bool active = false, std::string title = "") {
    return TabInfo{id, std::move(url), std::move(title), active};
}
TabInfo split(TabInfo tab, std::int64_t view) {
    tab.split = view;
    return tab;
}

TEST(ExtensionMessages, AreCheckedFieldByField) {
    using Kind = ExtensionMessage::Kind;
    std::string longUrl = "https://reddit.com/" + std::string(maximumAddress, 'a');
    std::string accented = "https://a.com/" + std::string(maximumAddress - 15, 'x') + "\xC3\xA9";  // é across the cut
    const MessageCase cases[] = {
        {"ping", R"({"type":"ping"})", ExtensionMessage{Kind::ping}},
        {"tabs",
         R"({"type":"tabs","windows":[{"id":7,"focused":true,"tabs":[{"id":1,"url":"https://a.com/","title":"A","active":true},{"id":2,"url":"about:blank"}]},{"id":9,"minimized":true,"tabs":[]}]})",
         ExtensionMessage{Kind::tabs,
                          {WindowInfo{7, true, false, {tab(1, "https://a.com/", true, "A"), tab(2, "about:blank")}},
                           WindowInfo{9, false, true, {}}}}},
        {"a window's place", R"({"type":"tabs","windows":[{"id":1,"left":-1280,"top":0,"width":508,"height":147,"tabs":[]}]})",
         ExtensionMessage{Kind::tabs, {WindowInfo{1, false, false, {}, WindowBounds{-1280, 0, 508, 147}}}}},
        {"a place the browser gave only in part is none", R"({"type":"tabs","windows":[{"id":1,"left":3,"top":4,"tabs":[]}]})",
         ExtensionMessage{Kind::tabs, {WindowInfo{1, false, false, {}}}}},
        {"a place beyond any screen", R"({"type":"tabs","windows":[{"id":1,"left":1,"top":1,"width":1e12,"height":1,"tabs":[]}]})",
         std::nullopt},
        {"a place not in whole numbers", R"({"type":"tabs","windows":[{"id":1,"left":"0","top":1,"width":1,"height":1,"tabs":[]}]})",
         std::nullopt},
        {"the panes of a split view",
         R"({"type":"tabs","windows":[{"id":1,"tabs":[{"id":2,"active":true,"split":5},{"id":3,"split":5},{"id":4,"split":null}]}]})",
         ExtensionMessage{Kind::tabs, {WindowInfo{1, false, false, {split(tab(2, "", true), 5), split(tab(3, ""), 5), tab(4, "")}}}}},
        {"a split view not a valid number", R"({"type":"tabs","windows":[{"id":1,"tabs":[{"id":2,"split":-1}]}]})", std::nullopt},
        {"a split view as text", R"({"type":"tabs","windows":[{"id":1,"tabs":[{"id":2,"split":"5"}]}]})", std::nullopt},
        {"shown", R"({"type":"shown","tab":12})", ExtensionMessage{Kind::shown, {}, 12}},
        {"tabs of a browser that keeps the extension out of private windows",
         R"({"type":"tabs","privateAllowed":false,"windows":[]})", ExtensionMessage{Kind::tabs, {}, 0, "", false}},
        {"privateAllowed not a boolean", R"({"type":"tabs","privateAllowed":"no","windows":[]})", std::nullopt},
        {"tabs answering a request for them", R"({"type":"tabs","serial":8,"windows":[]})",
         ExtensionMessage{Kind::tabs, {}, 0, "", std::nullopt, 8}},
        {"a request's serial not a valid number", R"({"type":"tabs","serial":-8,"windows":[]})", std::nullopt},
        {"unknown members are left behind", R"({"type":"tabs","extra":{"a":[1]},"windows":[{"id":1,"x":"y","tabs":[{"id":2,"script":"rm -rf ~"}]}]})",
         ExtensionMessage{Kind::tabs, {WindowInfo{1, false, false, {tab(2, "")}}}}},
        {"control characters are taken out", "{\"type\":\"tabs\",\"windows\":[{\"id\":1,\"tabs\":[{\"id\":2,\"url\":\"https://a.com/\\t1\\n0\\u0000\",\"title\":\"a\\rb\"}]}]}",
         ExtensionMessage{Kind::tabs, {WindowInfo{1, false, false, {tab(2, "https://a.com/10", false, "ab")}}}}},
        {"long addresses are cut, their host whole",
         R"({"type":"tabs","windows":[{"id":1,"tabs":[{"id":2,"url":")" + longUrl + R"("}]}]})",
         ExtensionMessage{Kind::tabs, {WindowInfo{1, false, false, {tab(2, longUrl.substr(0, maximumAddress))}}}}},
        {"a cut never splits a character",
         R"({"type":"tabs","windows":[{"id":1,"tabs":[{"id":2,"url":")" + accented + R"("}]}]})",
         ExtensionMessage{Kind::tabs, {WindowInfo{1, false, false, {tab(2, accented.substr(0, maximumAddress - 1))}}}}},
        {"largest id", R"({"type":"shown","tab":9007199254740991})", ExtensionMessage{Kind::shown, {}, 9007199254740991}},
        {"failed, with its reason", R"({"type":"failed","tab":4,"reason":"it stayed on\nx.com"})",
         ExtensionMessage{Kind::failed, {}, 4, "it stayed onx.com"}},
        {"failed without a reason", R"({"type":"failed","tab":4})", ExtensionMessage{Kind::failed, {}, 4}},
        {"a long reason is cut", R"({"type":"failed","tab":4,"reason":")" + std::string(1000, 'r') + R"("})",
         ExtensionMessage{Kind::failed, {}, 4, std::string(maximumReason, 'r')}},
        {"failed without a tab", R"({"type":"failed","reason":"x"})", std::nullopt},
        {"a reason not text", R"({"type":"failed","tab":4,"reason":{"x":1}})", std::nullopt},
        {"broken JSON", R"({"type":"ping")", std::nullopt},
        {"not UTF-8", "{\"type\":\"ping\",\"x\":\"\xFF\"}", std::nullopt},
        {"not an object", R"(["ping"])", std::nullopt},
        {"no type", R"({"windows":[]})", std::nullopt},
        {"type not text", R"({"type":1})", std::nullopt},
        {"unknown type", R"({"type":"run","command":"ls"})", std::nullopt},
        {"tabs without windows", R"({"type":"tabs"})", std::nullopt},
        {"windows not a list", R"({"type":"tabs","windows":{}})", std::nullopt},
        {"window without tabs", R"({"type":"tabs","windows":[{"id":1}]})", std::nullopt},
        {"negative id", R"({"type":"tabs","windows":[{"id":-1,"tabs":[]}]})", std::nullopt},
        {"fractional id", R"({"type":"tabs","windows":[{"id":1.5,"tabs":[]}]})", std::nullopt},
        {"id beyond JavaScript's exact integers", R"({"type":"shown","tab":9007199254740992})", std::nullopt},
        {"id as text", R"({"type":"shown","tab":"3"})", std::nullopt},
        {"address not text", R"({"type":"tabs","windows":[{"id":1,"tabs":[{"id":2,"url":5}]}]})", std::nullopt},
        {"flag not a boolean", R"({"type":"tabs","windows":[{"id":1,"tabs":[{"id":2,"active":1}]}]})", std::nullopt},
        {"nested deeper than any message", R"({"type":"ping","extra":)" + std::string(200, '[') + std::string(200, ']') + "}",
         std::nullopt},
    };
    for (auto& c : cases) {
        std::string why;
        auto parsed = parseExtensionMessage(c.json, &why);
        EXPECT_EQ(parsed, c.expected) << c.name;
        if (!c.expected) {
            EXPECT_FALSE(why.empty()) << c.name;
        } else if (parsed) {  // what passes is written anew and reads back the same
            EXPECT_EQ(parseExtensionMessage(encode(*parsed)), parsed) << c.name;
        }
    }
}

TEST(ExtensionMessages, ListsAreBounded) {
    std::string windows = R"({"type":"tabs","windows":[)";
    for (std::size_t i = 0; i <= maximumWindows; ++i) windows += std::string(i ? "," : "") + R"({"id":1,"tabs":[]})";
    EXPECT_FALSE(parseExtensionMessage(windows + "]}"));
    std::string tabs = R"({"type":"tabs","windows":[{"id":1,"tabs":[)";
    for (std::size_t i = 0; i <= maximumTabs; ++i) tabs += std::string(i ? "," : "") + R"({"id":1})";
    EXPECT_FALSE(parseExtensionMessage(tabs + "]}]}"));
}

TEST(AppCommands, ShowOnlySendsATabToTheBlockPageServer) {
    struct Case {
        std::string json;
        bool valid;
    } cases[] = {
        {R"({"type":"list"})", true},
        {R"({"type":"list","serial":3})", true},
        {R"({"type":"list","serial":"3"})", false},
        {R"({"type":"pong"})", true},
        {R"({"type":"show","window":1,"tab":2,"url":"http://127.0.0.1:52700/?r=focus&d=reddit.com"})", true},
        {R"({"type":"show","window":1,"tab":2,"url":"http://127.0.0.1:52700/"})", true},
        {R"({"type":"show","window":1,"tab":2,"url":"file:///etc/passwd"})", false},
        {R"j({"type":"show","window":1,"tab":2,"url":"javascript:alert(1)"})j", false},
        {R"({"type":"show","window":1,"tab":2,"url":"http://127.0.0.1.evil.example/"})", false},
        {R"({"type":"show","window":1,"tab":2,"url":"http://127.0.0.1:52700@evil.example/"})", false},
        {R"({"type":"show","window":1,"tab":2,"url":"http://127.0.0.1:52700"})", false},
        {R"({"type":"show","window":1,"tab":2,"url":"http://127.0.0.1:52700/ x"})", false},
        {R"({"type":"show","window":1,"url":"http://127.0.0.1:52700/"})", false},
        {R"({"type":"show","window":1,"tab":-2,"url":"http://127.0.0.1:52700/"})", false},
        {R"({"type":"show","window":1,"tab":2,"url":"http://127.0.0.1:52700/?r=creator&d=x.com&c=recording_only"})", true},
        {R"({"type":"show","window":1,"tab":2,"url":"data:text/html;base64,PGgxPkhpPC9oMT4="})", false},
        {R"({"type":"show","window":1,"tab":2,"url":"data:text/html,<script>alert(1)</script>"})", false},
        {R"({"type":"show","window":1,"tab":2,"url":"data:text/html;base64,PGgx PC9oMT4="})", false},
        {R"({"type":"exec","command":"sh"})", false},
        {R"(not json)", false},
    };
    for (auto& c : cases) {
        auto parsed = parseAppCommand(c.json);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.json;
        if (parsed) {
            EXPECT_EQ(parseAppCommand(encode(*parsed)), parsed) << c.json;
        }
    }
}

// The sites kept out of frames: domains in their canonical spelling only, so that nothing else reaches
// the browser's network rules (one bad entry would make the browser refuse the whole set).
TEST(AppCommands, FramesCarryOnlyCanonicalDomains) {
    struct Case {
        std::string json;
        bool valid;
    } cases[] = {
        {R"({"type":"frames","serial":3,"blocked":["gated.test","xn--bcher-kva.de","a_b.example"],"more":false})", true},
        {R"({"type":"frames","serial":3,"blocked":[],"allowed":["docs.example","morvane.app"]})", true},
        {R"({"type":"frames","serial":3,"blocked":["Gated.test"]})", false},
        {R"({"type":"frames","serial":3,"blocked":["gated.test."]})", false},
        {R"({"type":"frames","serial":3,"blocked":["gated..test"]})", false},
        {R"({"type":"frames","serial":3,"blocked":["*.gated.test"]})", false},
        {R"({"type":"frames","serial":3,"blocked":["gated.test/path"]})", false},
        {R"({"type":"frames","serial":3,"blocked":[""]})", false},
        {R"({"type":"frames","serial":3,"blocked":[7]})", false},
        {R"({"type":"frames","serial":3,"blocked":"gated.test"})", false},
        {R"({"type":"frames","serial":-1,"blocked":[]})", false},
        {R"({"type":"frames","serial":3,"blocked":[],"allowed":null})", false},
        {R"({"type":"frames","serial":3,"blocked":[],"more":"yes"})", false},
        // How long a group holds while the application is away: whole milliseconds up to the last JavaScript date.
        {R"({"type":"frames","serial":3,"blocked":["a.b"],"group":0,"afterQuit":0,"afterKill":8640000000000000})", true},
        {R"({"type":"frames","serial":3,"blocked":["a.b"],"group":2,"afterQuit":8640000000000001})", false},
        {R"({"type":"frames","serial":3,"blocked":["a.b"],"afterKill":-1})", false},
        {R"({"type":"frames","serial":3,"blocked":["a.b"],"afterKill":1.5})", false},
        {R"({"type":"frames","serial":3,"blocked":["a.b"],"group":"0"})", false},
        // The host's own word while no application answers: the same groups without a serial, or no record.
        {R"({"type":"away","blocked":["a.b"],"group":0,"afterQuit":0,"afterKill":5,"more":true})", true},
        {R"({"type":"away","blocked":[]})", true},
        {R"({"type":"away","record":false})", true},
        {R"({"type":"away","record":true})", false},
        {R"({"type":"away","record":false,"blocked":["a.b"]})", false},
        {R"({"type":"away","blocked":["A.b"]})", false},
    };
    for (auto& c : cases) {
        auto parsed = parseAppCommand(c.json);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.json;
        if (parsed) {
            EXPECT_EQ(parseAppCommand(encode(*parsed)), parsed) << c.json;
        }
    }
    EXPECT_FALSE(isFrameRuleDomain(std::string(254, 'a')));
    std::string many = R"({"type":"frames","serial":1,"blocked":[)";
    for (std::size_t i = 0; i <= maximumFrameDomains; ++i) many += std::string(i ? "," : "") + "\"a.b\"";
    EXPECT_FALSE(parseAppCommand(many + "]}"));

    auto applied = parseExtensionMessage(R"({"type":"frames","serial":4,"reason":""})");
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->kind, ExtensionMessage::Kind::frames);
    EXPECT_EQ(applied->serial, 4);
    auto refused = parseExtensionMessage(R"({"type":"frames","serial":4,"reason":"too many\nrules"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "too manyrules");
    EXPECT_EQ(parseExtensionMessage(encode(*refused)), refused);
    EXPECT_FALSE(parseExtensionMessage(R"({"type":"frames","reason":""})"));
}

// The record of what holds while the application is away: written by the application, read a line at a time
// by the host, which passes on nothing of a record that is not whole and valid.
TEST(AwayRecord, ReadsBackWhatWasWrittenAndNothingOfARecordThatIsNotValid) {
    const std::vector<AwayGroup> groups = {
        {0, 1700000300000, {"soft.test", "xn--bcher-kva.de"}, std::nullopt},
        {noEnd, noEnd, {"adult.test"}, std::nullopt},
        {1700000600000, 1700000600000, {}, std::vector<std::string>{"docs.test"}},
        {5, 5, {}, std::vector<std::string>{}},  // a lane that lets nothing in
    };
    auto read = [](const std::string& text, bool afterQuit = false) -> std::optional<std::vector<AwayGroup>> {
        std::vector<AwayGroup> out;
        AwayRecordReader reader;
        reader.afterQuit = afterQuit;
        reader.group = [&](std::int64_t q, std::int64_t k) { out.push_back({q, k, {}, std::nullopt}); };
        reader.lane = [&] { out.back().allowed.emplace(); };
        reader.domain = [&](const std::string& d, bool allowed) { (allowed ? *out.back().allowed : out.back().blocked).push_back(d); };
        if (!readAwayRecord(text, reader)) return std::nullopt;
        return out;
    };
    const std::string text = awayRecordText(groups);
    EXPECT_EQ(read(text), groups);
    EXPECT_EQ(read(awayRecordText({})), std::vector<AwayGroup>{});
    // Read as after a Quit: only what a promise that refuses Quit names, to that promise's end; a group it does
    // not name is checked all the same.
    EXPECT_EQ(read(text, true), (std::vector<AwayGroup>{groups[1], groups[2], groups[3]}));
    EXPECT_EQ(read(awayRecordText({{0, noEnd, {"lane.test"}, std::vector<std::string>{"docs.test"}}, {7, 90, {"a.test"}, std::nullopt}}), true),
              (std::vector<AwayGroup>{{7, 7, {"a.test"}, std::nullopt}}));
    EXPECT_FALSE(read(awayRecordText({{0, 5, {"a.test"}, std::nullopt}}) + "blocked B.test\n", true));
    const std::string header = "morvane-browser-rules-away 1\n";
    for (const std::string& bad : std::vector<std::string>{std::string(), "morvane-browser-rules-away 2\n", header + "blocked a.test\n",
                                   header + "group 1 2\nallowed a.test\n", header + "group 1 2\nblocked A.test\n",
                                   header + "group 1\n", header + "group 1 8640000000000001\n", header + "group -1 2\n",
                                   header + "group 1 2\n\nblocked a.test\n", header + "group 1 2\nlane\nlane\n",
                                   header + "group 1 2\nexec sh\n", text + "blocked a.test/x\n"})
        EXPECT_FALSE(read(bad)) << bad;
    EXPECT_EQ(awayRecordPathFor("/home/t/m", "/home/u"), "/home/t/m/State/browser-rules-away");
    EXPECT_EQ(awayRecordPathFor(nullptr, "/home/u"), "/home/u/.local/state/morvane/browser-rules-away");
    EXPECT_EQ(awayRecordPathFor("relative", "/home/u"), "/home/u/.local/state/morvane/browser-rules-away");
}

TEST(LinkSocket, LivesInMorvanesRuntimeFolder) {
    std::string mine = "/tmp/morvane-" + std::to_string(::getuid()) + "/browser-link.sock";
    const std::filesystem::path login = "/run/user/5";
    EXPECT_EQ(socketPathFor("/home/t/m", login, "/run/user/5", "/var/tmp"), "/home/t/m/run/browser-link.sock");
    // The login session's folder wins over a runtime folder named in the environment.
    EXPECT_EQ(socketPathFor(nullptr, login, "/tmp/elsewhere", "/var/tmp"), "/run/user/5/morvane/browser-link.sock");
    EXPECT_EQ(socketPathFor(nullptr, {}, "/run/user/5", "/var/tmp"), "/run/user/5/morvane/browser-link.sock");
    EXPECT_EQ(socketPathFor(nullptr, {}, nullptr, "/var/tmp"),
              "/var/tmp/morvane-" + std::to_string(::getuid()) + "/browser-link.sock");
    EXPECT_EQ(socketPathFor("relative", {}, "relative", nullptr), mine);
    // The running instance claims the same folder.
    test::TestWorld world;
    EXPECT_EQ(socketPath(), Paths::runtime() / "browser-link.sock");
}

TEST(LinkSocket, IsOnlySpokenIntoThroughAPrivateFolder) {
    test::TestWorld world;
    auto folder = world.home() / "run";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(isPrivateFolder(folder));
    ::chmod(folder.c_str(), 0755);  // others could look in
    EXPECT_FALSE(isPrivateFolder(folder));
    std::filesystem::create_directory_symlink(world.home(), world.home() / "link");
    EXPECT_FALSE(isPrivateFolder(world.home() / "link"));
    EXPECT_FALSE(isPrivateFolder(world.home() / "missing"));
}

TEST(BrowserHost, RunsOnlyForOurExtension) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(startedForOurExtension(Args{chromiumExtensionOrigin}));
    EXPECT_TRUE(startedForOurExtension(Args{chromiumExtensionOrigin, "--parent-window=0"}));
    EXPECT_TRUE(startedForOurExtension(Args{"/home/u/.mozilla/native-messaging-hosts/x.json", firefoxExtensionID}));
    EXPECT_FALSE(startedForOurExtension(Args{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}));
    EXPECT_FALSE(startedForOurExtension(Args{"/x.json", "other@example.org"}));
    EXPECT_FALSE(startedForOurExtension(Args{}));
}

// Chromium names an unpacked extension after its key: the first 128 bits of the key's SHA-256, each hex
// digit written as a letter from "a" to "p".
TEST(ExtensionIdentity, TheIdIsTheOneTheKeyGives) {
    std::string key = chromiumExtensionKey;
    std::vector<unsigned char> der(key.size());
    int length = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(key.data()), int(key.size()));
    ASSERT_GT(length, 0);
    while (!key.empty() && key.back() == '=') key.pop_back(), --length;  // padding decodes to zero bytes
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), std::size_t(length), digest);
    std::string id;
    for (int i = 0; i < 16; ++i) {
        id += char('a' + (digest[i] >> 4));
        id += char('a' + (digest[i] & 15));
    }
    EXPECT_EQ(id, chromiumExtensionID);
    EXPECT_EQ(std::string(chromiumExtensionOrigin), "chrome-extension://" + id + "/");
}

}  // namespace
