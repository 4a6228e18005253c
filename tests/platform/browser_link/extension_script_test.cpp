// The extension's background script, run in Node with a stand-in for the browser (extension_stand_in.js):
// the tab list it sends for large sessions fits under the host's limit as the browser writes it.

#include "platform/browser_link/extension_identity.h"
#include "platform/browser_link/link_protocol.h"

#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

using namespace morvane;
using namespace morvane::browser_link;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* nodeProgram() {
    for (const char* path : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"})
        if (::access(path, X_OK) == 0) return path;
    return nullptr;
}

// The messages the script sends to the host when the browser holds `windows`, and the tabs it sends
// elsewhere when the host then gives it `commands`.
std::vector<std::string> sentFor(const Json& windows, const Json& commands = Json::array(), const char* browser = "chromium") {
    ProcessRequest request;
    request.program = nodeProgram();
    request.arguments = {MORVANE_SOURCE_DIR "/tests/platform/browser_link/extension_stand_in.js",
                         MORVANE_SOURCE_DIR "/src/platform/browser_link/extension/background.js", commands.dump(), browser};
    request.input = windows.dump();
    request.deadline = 60;
    auto result = SystemProcessRunner().run(request);
    EXPECT_TRUE(result.succeeded()) << result.errorOutput;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(result.output.substr(start, end - start));
    return lines;
}

// `tabs` tabs over `count` windows, the first tab of each window the one shown.
Json session(int count, int tabs, const std::function<std::string(int)>& url, const std::function<std::string(int)>& title) {
    Json windows = Json::array();
    for (int w = 0, id = 1; w < count; ++w) {
        Json list = Json::array();
        for (int t = 0; t < tabs / count; ++t, ++id)
            list.push_back({{"id", id}, {"url", url(id)}, {"title", title(id)}, {"active", t == 0}});
        windows.push_back({{"id", 1000 + w}, {"focused", w == 0}, {"state", "normal"}, {"tabs", list}});
    }
    return windows;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string address(int id, std::size_t length) {
    std::string base = "https://site" + std::to_string(id) + ".test/";
    return base + std::string(length - std::min(length, base.size()), 'p');
}

// The bytes of `json` as Chromium writes it: "<" as "\u003C", the line and paragraph separators as
// "\u2028" and "\u2029".
std::size_t chromiumWeight(const std::string& json) {
    std::size_t size = json.size();
    size += 5 * static_cast<std::size_t>(std::count(json.begin(), json.end(), '<'));
    for (std::string_view separator : {"\u2028", "\u2029"})
        for (auto at = json.find(separator); at != std::string::npos; at = json.find(separator, at + 1)) size += 3;
    return size;
}

// The rules the browser kept for an extension of an earlier version, which told nothing of how long they hold:
// the sites kept out of frames (rule 1) and of whole pages (rule 3).
Json keptByAnOlderVersion(const Json& domains) {
    Json kept = Json::array();
    for (int id : {1, 3})
        kept.push_back({{"id", id}, {"priority", 1}, {"action", {{"type", "block"}}},
                        {"condition", {{"resourceTypes", id == 1 ? Json{"sub_frame", "object"} : Json{"main_frame"}},
                                       {"requestDomains", domains}}}});
    return kept;
}

struct Kept {
    std::size_t windows = 0, tabs = 0, titled = 0;
    bool firstTabTitled = false, everyWindowShowsItsTab = true;
};

Kept keptIn(const ExtensionMessage& message) {
    Kept k;
    k.windows = message.windows.size();
    for (auto& w : message.windows) {
        k.tabs += w.tabs.size();
        k.everyWindowShowsItsTab &= std::any_of(w.tabs.begin(), w.tabs.end(), [](auto& t) { return t.active; });
        for (auto& t : w.tabs) k.titled += !t.title.empty();
    }
    k.firstTabTitled = !message.windows.empty() && !message.windows[0].tabs.empty() && !message.windows[0].tabs[0].title.empty();
    return k;
}

}  // namespace

TEST(ExtensionScriptTest, ALargeSessionIsTrimmedUnderTheHostsLimitTitlesFirst) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    const std::string cjk = "\u6f22\u5b57\u304b\u306a\u4ea4\u3058\u308a\u6587";  // 3 bytes each in UTF-8
    struct Case {
        const char* name;
        Json windows;
        std::function<void(const Kept&)> check;
    };
    const Case cases[] = {
        // 700 titles of 600 CJK characters: 1.3 MB as sent before. Each title is cut to the host's 512 bytes,
        // and then all of it fits.
        {"CJK titles", session(7, 700, [](int id) { return address(id, 80); }, [&](int) { return repeated(cjk, 75); }),
         [](const Kept& k) {
             EXPECT_EQ(k.tabs, 700u);
             EXPECT_EQ(k.titled, 700u);
         }},
        // With long addresses too, titles are dropped from the back until it fits; every tab stays.
        {"CJK titles and long addresses",
         session(7, 700, [](int id) { return address(id, 1100); }, [&](int) { return repeated(cjk, 75); }),
         [](const Kept& k) {
             EXPECT_EQ(k.tabs, 700u);
             EXPECT_GT(k.titled, 0u);
             EXPECT_LT(k.titled, 700u);
             EXPECT_TRUE(k.firstTabTitled);
         }},
        // Titles Chromium writes six times as long: small in JSON.stringify's count, 2.2 MB on the wire.
        {"titles of <", session(7, 700, [](int id) { return address(id, 60); }, [](int) { return std::string(512, '<'); }),
         [](const Kept& k) {
             EXPECT_EQ(k.tabs, 700u);
             EXPECT_LT(k.titled, 700u);
             EXPECT_TRUE(k.firstTabTitled);
         }},
        // Addresses of 8 KB: the tabs not shown go, from the back; every window keeps its shown tab.
        {"long addresses", session(7, 700, [](int id) { return address(id, 8192); }, [](int) { return "page"; }),
         [](const Kept& k) {
             EXPECT_EQ(k.windows, 7u);
             EXPECT_TRUE(k.everyWindowShowsItsTab);
             EXPECT_GT(k.tabs, 50u);
             EXPECT_LT(k.tabs, 700u);
             EXPECT_EQ(k.titled, 0u);
         }},
        // A thousand windows with one tab each of 8 KB: the windows behind go.
        {"many windows", session(1000, 1000, [](int id) { return address(id, 8192); }, [](int) { return "page"; }),
         [](const Kept& k) {
             EXPECT_GT(k.windows, 50u);
             EXPECT_LT(k.windows, 1000u);
             EXPECT_EQ(k.tabs, k.windows);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = sentFor(c.windows);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_LE(chromiumWeight(sent[0]), maximumIncoming);
        // The host takes the frame whole and reads a valid list from it.
        FrameReader host(maximumIncoming);
        std::vector<std::string> frames;
        EXPECT_TRUE(host.feed(frame(sent[0]), frames));
        std::string why;
        auto message = parseExtensionMessage(sent[0], &why);
        ASSERT_TRUE(message) << why;
        ASSERT_EQ(message->kind, ExtensionMessage::Kind::tabs);
        EXPECT_EQ(message->privateAllowed, false);  // what the browser lets it into goes with the list
        EXPECT_EQ(message->windows.front().id, 1000);  // the front window is kept
        // Titles are cut to the host's bytes by the extension, on a character boundary (valid UTF-8).
        const Json sentWindows = Json::parse(sent[0])["windows"];
        std::size_t longestTitle = 0;
        for (auto& w : sentWindows)
            for (auto& t : w["tabs"]) longestTitle = std::max(longestTitle, t["title"].get<std::string>().size());
        EXPECT_LE(longestTitle, maximumTitle);
        c.check(keptIn(*message));
    }
}

TEST(ExtensionScriptTest, ShowSendsATabOnlyToTheBlockPageServerAndSaysWhetherItGotThere) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    Json windows = session(1, 8, [](int id) { return "https://site" + std::to_string(id) + ".test/"; }, [](int id) {
        return std::string(id == 2 ? "slow" : id == 3 ? "stays" : id == 4 ? "refuses" : "");
    });
    const std::string block = "http://127.0.0.1:52700/?r=focus&d=site1.test";
    const std::string wall = "http://127.0.0.1:52700/?r=creator&d=site2.test&c=recording_only";
    auto show = [](int window, int tab, const std::string& url) {
        return Json{{"type", "show"}, {"window", window}, {"tab", tab}, {"url", url}};
    };
    Json commands = Json::array({
        show(1000, 1, block),
        show(1000, 2, wall),   // gets there after a few reads
        show(1000, 3, wall),   // the browser takes the call and leaves the tab where it was
        show(1000, 4, wall),   // the browser refuses the call
        show(1000, 5, "data:text/html;base64,PGgxPk9wZW4gT0JTIGZpcnN0LjwvaDE+"),  // never sent: not ours to show
        show(1000, 6, "javascript:alert(1)"),
        show(1001, 7, wall),   // not that tab's window
        show(1000, 99, wall),  // closed meanwhile: nothing to send away
    });
    std::vector<std::string> updated, answers;
    for (auto& line : sentFor(windows, commands)) {
        Json message = Json::parse(line);
        message.erase("at");
        if (message.contains("updated")) updated.push_back(message.dump());
        else if (message["type"] != "tabs") answers.push_back(message.dump());
    }
    std::sort(updated.begin(), updated.end());
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(updated, (std::vector<std::string>{Json{{"updated", 1}, {"url", block}}.dump(), Json{{"updated", 2}, {"url", wall}}.dump(),
                                                 Json{{"updated", 3}, {"url", wall}}.dump(), Json{{"updated", 4}, {"url", wall}}.dump()}));
    EXPECT_EQ(answers, (std::vector<std::string>{
                           R"({"reason":"Tabs cannot be edited right now.","tab":4,"type":"failed"})",
                           R"({"reason":"it moved to another window","tab":7,"type":"failed"})",
                           R"({"reason":"it stayed on site3.test","tab":3,"type":"failed"})",
                           R"({"tab":1,"type":"shown"})",
                           R"({"tab":2,"type":"shown"})",
                           R"({"tab":99,"type":"shown"})",
                       }));
    // Each answer is one the host lets through.
    for (auto& answer : answers) EXPECT_TRUE(parseExtensionMessage(answer)) << answer;
}

// App windows (a page opened as an app) show their site like any tab: the report lists them. Each window
// comes with its place on the screen where the browser gives it, each tab with the split view it is a pane
// of (the browser's -1, none, is left out).
TEST(ExtensionScriptTest, AppWindowsAreReportedWithTheirTabs) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    Json windows = Json::array({
        {{"id", 1}, {"focused", true}, {"state", "normal"}, {"left", -20}, {"top", 10}, {"width", 508}, {"height", 147},
         {"tabs", {{{"id", 11}, {"url", "https://free.test/"}, {"active", true}, {"splitViewId", 3}},
                   {{"id", 12}, {"url", "https://gated.test/b"}, {"splitViewId", 3}},
                   {{"id", 13}, {"url", "https://other.test/"}, {"splitViewId", -1}}}}},
        {{"id", 2}, {"type", "app"}, {"state", "normal"}, {"tabs", {{{"id", 21}, {"url", "https://gated.test/"}, {"active", true}}}}},
        {{"id", 3}, {"type", "devtools"}, {"state", "normal"}, {"tabs", Json::array()}},
    });
    auto sent = sentFor(windows);
    ASSERT_EQ(sent.size(), 1u);
    auto message = parseExtensionMessage(sent[0]);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->windows.size(), 3u);
    EXPECT_EQ(message->windows[1].tabs.at(0).url, "https://gated.test/");
    EXPECT_EQ(message->windows[0].bounds, (WindowBounds{-20, 10, 508, 147}));
    std::vector<std::optional<std::int64_t>> splits;
    for (auto& t : message->windows[0].tabs) splits.push_back(t.split);
    EXPECT_EQ(splits, (std::vector<std::optional<std::int64_t>>{3, 3, std::nullopt}));
    EXPECT_FALSE(message->windows[1].bounds);
}

// A report the application asks for with a serial carries it back, so the application knows the report
// was made after it asked; one it asks for without, or one the script sends of itself, carries none.
TEST(ExtensionScriptTest, AReportAskedForCarriesTheRequestsSerial) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    Json windows = Json::array({{{"id", 1}, {"focused", true}, {"state", "normal"}, {"tabs", Json::array()}}});
    std::vector<std::int64_t> serials;
    for (auto& line : sentFor(windows, Json::array({{{"type", "list"}, {"serial", 5}}, {{"type", "list"}}})))
        if (auto m = parseExtensionMessage(line); m && m->kind == ExtensionMessage::Kind::tabs) serials.push_back(m->serial);
    EXPECT_EQ(serials, (std::vector<std::int64_t>{0, 5, 0}));
}

// The sites the application keeps out of frames become the browser's network rules for sub-frames and
// for pages loaded outside any tab; a frame already showing one is loaded again under them, and a refusal
// is said.
TEST(ExtensionScriptTest, FrameRulesKeepSitesOutOfFramesAndSayWhetherTheBrowserTookThem) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    auto tab = [](int id, const std::string& url, Json frames) {
        return Json{{"id", id}, {"url", url}, {"active", id % 10 == 1}, {"frames", frames}};
    };
    auto frame = [](int id, const std::string& url, bool error = false) {
        return Json{{"frameId", id}, {"url", url}, {"errorOccurred", error}};
    };
    Json windows = Json::array({{{"id", 1}, {"state", "normal"}, {"tabs", {
        tab(11, "https://free.test/", {frame(1, "https://gated.test./embed")}),              // reloaded
        tab(12, "https://free.test/a", {frame(1, "https://sub.spent.test/", true)}),        // blocked already
        tab(13, "https://gated.test/", {frame(1, "https://gated.test/x")}),                 // goes to the block page
        tab(14, "https://free.test/b", {frame(1, "about:blank"), frame(2, "https://fine.test/")}),
        tab(15, "https://docs.test/", {frame(1, "https://other.test/")}),                   // outside the lane
        tab(16, "https://docs.test/b", {frame(1, "http://127.0.0.1:52700/?r=focus")}),
    }}}});
    Json commands = Json::array({
        {{"type", "frames"}, {"serial", 5}, {"blocked", {"gated.test", "Not.Canonical"}}, {"more", true}},
        {{"type", "frames"}, {"serial", 5}, {"blocked", {"spent.test"}}, {"more", false}},
        {{"type", "frames"}, {"serial", 6}, {"blocked", Json::array()}, {"allowed", {"docs.test"}}},
        {{"type", "frames"}, {"serial", 7}, {"blocked", {"refuse.test"}}},
    });
    std::vector<Json> rules, answers;
    std::vector<int> reloaded;
    for (auto& line : sentFor(windows, commands)) {
        Json m = Json::parse(line);
        if (m.contains("dynamicRules")) rules.push_back(m["dynamicRules"]);
        else if (m.contains("reloaded")) reloaded.push_back(m["reloaded"].get<int>());
        else if (m["type"] == "frames") answers.push_back(m);
    }
    ASSERT_EQ(rules.size(), 2u);
    // Frames and the pages an <object> or <embed> shows alike; and whole pages, a page loaded with no tab (a
    // sidebar's) among them.
    const Json sub = Json::array({"sub_frame", "object"}), page = Json::array({"main_frame"});
    const Json blocked = {"gated.test", "spent.test"}, allowed = {"docs.test", "127.0.0.1", "localhost"};
    auto rule = [](int id, Json condition) {
        return Json{{"id", id}, {"priority", 1}, {"action", {{"type", "block"}}}, {"condition", std::move(condition)}};
    };
    EXPECT_EQ(rules[0], Json::array({rule(1, {{"resourceTypes", sub}, {"requestDomains", blocked}}),
                                     rule(3, {{"resourceTypes", page}, {"requestDomains", blocked}})}));
    EXPECT_EQ(rules[1], Json::array({rule(2, {{"resourceTypes", sub}, {"excludedRequestDomains", allowed}}),
                                     rule(4, {{"resourceTypes", page}, {"excludedRequestDomains", allowed}})}));
    EXPECT_EQ(reloaded, (std::vector<int>{11, 15}));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], (Json{{"type", "frames"}, {"serial", 5}, {"reason", ""}}));
    EXPECT_EQ(answers[1], (Json{{"type", "frames"}, {"serial", 6}, {"reason", ""}}));
    EXPECT_EQ(answers[2]["serial"], 7);
    EXPECT_EQ(answers[2]["reason"], "Rule with id 1 does not have a valid requestDomains list.");
    for (auto& a : answers) EXPECT_TRUE(parseExtensionMessage(a.dump())) << a;

    // Firefox matches a host spelt with a final dot only by that spelling: each name is listed in both,
    // the loopback address (which has no such spelling, and for which Firefox refuses the rule) once.
    rules.clear();
    answers.clear();
    for (auto& line : sentFor(windows, commands, "firefox")) {
        Json m = Json::parse(line);
        if (m.contains("dynamicRules")) rules.push_back(m["dynamicRules"]);
        else if (!m.contains("reloaded") && m["type"] == "frames") answers.push_back(m);
    }
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0][0]["condition"]["requestDomains"], Json::array({"gated.test", "spent.test", "gated.test.", "spent.test."}));
    EXPECT_EQ(rules[1][0]["condition"]["excludedRequestDomains"],
              Json::array({"docs.test", "127.0.0.1", "localhost", "docs.test.", "localhost."}));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1]["reason"], "") << "the lane's rule was refused";
}

// The rules are the ones the browser keeps with the extension: a browser started again judges frames by
// those of its last run before the application gives any (a tab showing a kept-out site in a frame is
// loaded again at once), a link that breaks leaves them as they are, and the first set the application
// gives replaces them, an empty one included.
TEST(ExtensionScriptTest, TheRulesKeptFromTheLastRunHoldUntilTheApplicationGivesOthers) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    const Json kept = Json::array({
        {{"id", 1}, {"priority", 1}, {"action", {{"type", "block"}}},
         {"condition", {{"resourceTypes", {"sub_frame", "object"}}, {"requestDomains", {"kept.test", "kept.test."}}}}},
        {{"id", 3}, {"priority", 1}, {"action", {{"type", "block"}}},
         {"condition", {{"resourceTypes", {"main_frame"}}, {"requestDomains", {"kept.test", "kept.test."}}}}},
    });
    auto frame = [](const std::string& url) { return Json{{"frameId", 1}, {"url", url}, {"errorOccurred", false}}; };
    const Json windows = Json::array({{{"id", 1}, {"state", "normal"}, {"tabs", {
        {{"id", 21}, {"url", "https://free.test/"}, {"active", true}, {"frames", {frame("https://www.kept.test/x")}}},
        {{"id", 22}, {"url", "https://free.test/b"}, {"active", false}, {"frames", {frame("https://fine.test/")}}},
    }}}});
    const Json commands = Json::array({{{"type", "disconnect"}}, {{"type", "frames"}, {"serial", 1}, {"blocked", Json::array()}}});
    for (const char* browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        std::vector<std::string> events;
        for (auto& line : sentFor(Json{{"windows", windows}, {"dynamicRules", kept}}, commands, browser)) {
            Json m = Json::parse(line);
            if (m.contains("dynamicRules")) events.push_back("rules " + m["dynamicRules"].dump());
            else if (m.contains("reloaded")) events.push_back("reloaded " + m["reloaded"].dump());
            else if (m["type"] == "frames") events.push_back("answered " + m["serial"].dump());
        }
        EXPECT_EQ(events, (std::vector<std::string>{"reloaded 21", "rules []", "answered 1"}));
    }
}

// While the link holds and the application has given its rules, a rule of the session lets pages in tabs
// through the kept whole-page rule, so that the application sees the tab's address and sends it to its
// block page; pages outside tabs (tab id -1) stay refused. Until then (at the start), and again once the
// link breaks, the kept rules refuse them in tabs too. A tab refused at the start is reported on the address
// it was refused (Firefox shows it as "about:blank"; one it restored before the script ran has that address
// as its title alone), and loaded again once the rules given let its site in.
TEST(ExtensionScriptTest, OnceTheApplicationGaveItsRulesPagesInTabsAreLeftToIt) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    const Json kept = keptByAnOlderVersion({"kept.test", "free.test"});
    const Json windows = Json::array({{{"id", 1}, {"state", "normal"}, {"tabs", {
        {{"id", 31}, {"url", "about:blank"}, {"refused", "https://kept.test/a"}, {"active", true}},
        {{"id", 32}, {"url", "about:blank"}, {"refused", "https://free.test/b"}, {"active", false}},
        {{"id", 33}, {"url", "https://other.test/"}, {"active", false}},
        {{"id", 34}, {"url", "about:blank"}, {"title", "www.kept.test:8080/c"}, {"active", false}},
        {{"id", 35}, {"url", "about:blank"}, {"title", "other.test/d"}, {"active", false}},
    }}}});
    const Json blocked = {{"type", "frames"}, {"serial", 1}, {"blocked", {"kept.test"}}};
    const Json commands = Json::array({blocked, {{"type", "disconnect"}}, {{"type", "list"}}, blocked});
    const Json leftToTheApplication = {
        {"id", 5}, {"priority", 2}, {"action", {{"type", "allow"}}},
        {"condition", {{"resourceTypes", {"main_frame"}}, {"excludedTabIds", {-1}}}}};
    for (const char* browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        std::vector<std::string> events;
        std::vector<std::string> reports;
        for (auto& line : sentFor(Json{{"windows", windows}, {"dynamicRules", kept}}, commands, browser)) {
            Json m = Json::parse(line);
            if (m.contains("sessionRules")) events.push_back(m["sessionRules"] == Json::array({leftToTheApplication}) ? "tabs let through"
                                                             : m["sessionRules"].empty() ? "tabs refused" : m.dump());
            else if (m.contains("dynamicRules")) events.push_back("rules");
            else if (m.contains("updated")) events.push_back("updated " + m["updated"].dump() + " " + m["url"].get<std::string>());
            else if (m["type"] == "tabs") reports.push_back(line);
        }
        EXPECT_EQ(events, (std::vector<std::string>{"tabs let through", "rules", "updated 32 https://free.test/b", "tabs refused",
                                                    "tabs let through", "rules"}));
        auto urls = [](const std::string& line) {
            auto report = parseExtensionMessage(line);
            std::vector<std::string> out;
            if (report)
                for (auto& t : report->windows.at(0).tabs) out.push_back(t.url);
            return out;
        };
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(urls(reports[1]), (std::vector<std::string>{"https://kept.test/a", "https://free.test/b", "https://other.test/",
                                                               "about:blank", "about:blank"}));
        // (The tab loaded again reads as before while its load is under way.)
        EXPECT_EQ(urls(reports.back()), (std::vector<std::string>{"https://kept.test/a", "about:blank", "https://other.test/",
                                                                  "http://www.kept.test:8080/c", "about:blank"}));
    }
}

// A busy browser may tell of a tab's refused page only after the application's rules let pages in tabs
// through, and may time it after too: a refusal made before then, or one the browser says the rules made, is
// still reported on its address (for the block page); another failure after is no refusal by the rules.
TEST(ExtensionScriptTest, ARefusalToldOfLateIsStillReported) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    const Json windows = Json::array({{{"id", 1}, {"state", "normal"}, {"tabs", {
        {{"id", 41}, {"url", "about:blank"}, {"active", true}},
        {{"id", 42}, {"url", "about:blank"}, {"active", false}},
        {{"id", 43}, {"url", "about:blank"}, {"active", false}},
        {{"id", 44}, {"url", "about:blank"}, {"active", false}},
    }}}});
    const Json commands = Json::array({
        {{"type", "frames"}, {"serial", 1}, {"blocked", {"kept.test"}}, {"at", 1000}},
        {{"type", "navigationError"}, {"tab", 41}, {"url", "https://kept.test/early"}, {"error", "NS_ERROR_ABORT"}, {"made", 500}, {"at", 3000}},
        {{"type", "navigationError"}, {"tab", 42}, {"url", "https://kept.test/late"}, {"error", "NS_ERROR_ABORT"}, {"made", 2500}, {"at", 3000}},
        // Timed after, but said to be the extension's refusal: each browser's own words for it.
        {{"type", "navigationError"}, {"tab", 43}, {"url", "https://kept.test/firefox"}, {"error", "Error code 2147500036"}, {"made", 2500}, {"at", 3000}},
        {{"type", "navigationError"}, {"tab", 44}, {"url", "https://kept.test/chromium"}, {"error", "net::ERR_BLOCKED_BY_CLIENT"}, {"made", 2500}, {"at", 3000}},
        {{"type", "list"}, {"serial", 2}, {"at", 4000}}});
    for (const char* browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        std::vector<std::string> urls;
        for (auto& line : sentFor(Json{{"windows", windows}, {"dynamicRules", keptByAnOlderVersion({"kept.test"})}}, commands, browser)) {
            auto report = parseExtensionMessage(line);
            if (!report || report->kind != ExtensionMessage::Kind::tabs || report->serial != 2) continue;
            for (auto& t : report->windows.at(0).tabs) urls.push_back(t.url);
        }
        EXPECT_EQ(urls, (std::vector<std::string>{"https://kept.test/early", "about:blank", "https://kept.test/firefox",
                                                  "https://kept.test/chromium"}));
    }
}

namespace {

// What a set of the browser's rules keeps out of pages: the sites it refuses ("a.test b.test", each with its
// subdomains), and under a lane " | lane docs.test", what alone it lets in.
std::string keptOutBy(const Json& rules) {
    std::set<std::string> blocked, allowed;
    bool lane = false;
    for (auto& rule : rules) {
        const Json& c = rule["condition"];
        if (rule["action"]["type"] != "block" || c["resourceTypes"] != Json::array({"main_frame"})) continue;
        for (auto& d : c.value("requestDomains", Json::array())) blocked.insert(d.get<std::string>());
        if (!c.contains("excludedRequestDomains")) continue;
        lane = true;
        for (auto& d : c["excludedRequestDomains"]) allowed.insert(d.get<std::string>());
    }
    std::string out;
    for (auto& d : blocked)
        if (!d.ends_with(".")) out += (out.empty() ? "" : " ") + d;
    if (lane) out += " | lane";
    for (auto& d : allowed)
        if (!d.ends_with(".") && d != "127.0.0.1" && d != "localhost") out += " " + d;
    return out;
}

// A group of rules as the application gives it, or the host tells it from the application's record.
AppCommand part(AppCommand::Kind kind, std::int64_t group, std::int64_t afterQuit, std::int64_t afterKill,
                std::vector<std::string> blocked, std::optional<std::vector<std::string>> allowed = std::nullopt) {
    AppCommand c{kind};
    c.serial = 1;
    c.group = group;
    c.afterQuit = afterQuit;
    c.afterKill = afterKill;
    c.blocked = std::move(blocked);
    c.allowed = std::move(allowed);
    c.more = true;
    return c;
}

// What the real host tells the extension as it starts while Morvane does not answer, with `record` as Morvane's
// record and Morvane's socket left in its place (Morvane was killed) or gone (it quit): its "away" parts.
Json toldByTheHost(const std::string& record, bool socketLeft) {
    std::string folder = (fs::temp_directory_path() / "morvane-host-XXXXXX").string();
    EXPECT_TRUE(::mkdtemp(folder.data()));
    const fs::path home = folder;
    fs::create_directories(home / "State");
    std::ofstream(home / "State" / awayRecordName) << record;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    if (socketLeft) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, (home / "run" / "browser-link.sock").c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    ProcessRequest request;
    request.program = MORVANE_BROWSER_HOST;
    request.arguments = {chromiumExtensionOrigin};
    request.input = "";  // the browser's side closes at once, once the host has told it
    request.environment = {{"MORVANE_HOME", home.string()}};
    auto result = SystemProcessRunner().run(request);
    fs::remove_all(home);
    EXPECT_TRUE(result.succeeded()) << result.errorOutput;
    FrameReader reader(maximumOutgoing);
    std::vector<std::string> frames;
    EXPECT_TRUE(reader.feed(result.output, frames));
    Json out = Json::array();
    for (auto& f : frames) out.push_back(Json::parse(f));
    return out;
}

Json commandsOf(std::vector<AppCommand> parts) {
    Json out = Json::array();
    if (!parts.empty()) parts.back().more = false;
    for (auto& p : parts) out.push_back(Json::parse(encode(p)));
    return out;
}

}  // namespace

// A browser started while Morvane is away, with the rules it kept from its last run with Morvane: a Soft Block
// session's (not held, planned to end in 5 min) and a hardcore session's (held, to its end in 10 min). What it
// keeps comes from Morvane's record, which the host tells it (after a Quit, which took Morvane's socket away:
// only what a promise that refuses Quit names, whatever the record says; after a kill, which left the socket:
// also what Morvane takes up again at its relaunch, each to its end), and never more
// than its own rules name, nor longer; with no host, or a record that cannot be read, what its rules say
// survives a Quit. Every other site is let in within the wait (5 s), each group at its end.
TEST(ExtensionScriptTest, WhileMorvaneIsAwayOnlyWhatHoldsSoLongIsKept) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    const std::int64_t start = 1'700'000'000'000, minute = 60'000;
    const std::int64_t sessionEnd = start + 5 * minute, heldEnd = start + 10 * minute;
    const Json windows = Json::array({{{"id", 1}, {"state", "normal"}, {"tabs", {{{"id", 11}, {"url", "https://free.test/"}, {"active", true}}}}}});
    // The rules the browser kept: as its extension wrote them when Morvane gave them.
    auto keptFrom = [&](std::vector<AppCommand> given, const char* browser) {
        Json rules = Json::array();
        for (auto& line : sentFor(Json{{"windows", windows}, {"now", start - 60 * minute}}, commandsOf(std::move(given)), browser)) {
            Json m = Json::parse(line);
            if (m.contains("dynamicRules")) rules = m["dynamicRules"];
        }
        return rules;
    };
    const std::vector<AppCommand> soft = {part(AppCommand::frames, 0, 0, sessionEnd, {"soft.test"}),
                                          part(AppCommand::frames, 1, heldEnd, heldEnd, {"held.test"})};
    const std::vector<AppCommand> lane = {part(AppCommand::frames, 0, 0, sessionEnd, {}, std::vector<std::string>{"docs.test"})};
    auto away = [](std::vector<AppCommand> parts) {
        if (parts.empty()) return Json::array({Json::parse(encode(AppCommand{.kind = AppCommand::away}))});  // holds nothing
        for (auto& p : parts) p.kind = AppCommand::away;
        return commandsOf(std::move(parts));
    };
    const Json unreadable = Json::array({Json::parse(encode(AppCommand{.kind = AppCommand::away, .recordUnread = true}))});
    // Morvane's record of the same rules, as it wrote it while they held.
    const std::vector<AwayGroup> softRecord = {{0, sessionEnd, {"soft.test"}, std::nullopt}, {heldEnd, heldEnd, {"held.test"}, std::nullopt}};
    const std::vector<AwayGroup> laneRecord = {{0, sessionEnd, {}, std::vector<std::string>{"docs.test"}}};
    // The moments looked at: before any word, within the wait, past the session's planned end, past the held end.
    const std::vector<std::int64_t> moments = {200, 7000, 5 * minute + 1000, 10 * minute + 1000};
    struct Case {
        const char* name;
        std::vector<AppCommand> kept;
        std::optional<Json> host;  // what the host says, as it starts; none: there is no host
        std::vector<std::string> keeps;  // at each moment
    } cases[] = {
        {"after a Quit", soft, away({soft[1]}),
         {"held.test soft.test", "held.test", "held.test", ""}},
        {"after a kill", soft, away(soft),
         {"held.test soft.test", "held.test soft.test", "held.test", ""}},
        {"no host", soft, std::nullopt,
         {"held.test soft.test", "held.test", "held.test", ""}},
        {"a record the host cannot read", soft, unreadable,
         {"held.test soft.test", "held.test", "held.test", ""}},
        // A record never widens the rules: a site they do not name, a later end.
        {"a record that names more", soft,
         away({part(AppCommand::frames, 0, 0, sessionEnd + 60 * minute, {"soft.test", "other.test"}),
               part(AppCommand::frames, 1, heldEnd + 60 * minute, heldEnd + 60 * minute, {"held.test", "more.test"})}),
         {"held.test soft.test", "held.test soft.test", "held.test", ""}},
        {"a lane, after a kill", lane, away(lane), {" | lane docs.test", " | lane docs.test", "", ""}},
        {"a lane, after a Quit", lane, away({}), {" | lane docs.test", "", "", ""}},
        // The record as the real host tells it, with Morvane's socket left (a kill) or gone (a Quit). A record
        // Morvane could not write at its Quit (a full disk, a state folder the user closed) still says what held
        // before: the host reads it only for what a promise that refuses Quit names.
        {"a record Morvane could not write at its Quit", soft, toldByTheHost(awayRecordText(softRecord), false),
         {"held.test soft.test", "held.test", "held.test", ""}},
        {"the same record after a kill", soft, toldByTheHost(awayRecordText(softRecord), true),
         {"held.test soft.test", "held.test soft.test", "held.test", ""}},
        {"a lane, a record Morvane could not write at its Quit", lane, toldByTheHost(awayRecordText(laneRecord), false),
         {" | lane docs.test", "", "", ""}},
    };
    for (const char* browser : {"chromium", "firefox"}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(browser) + ", " + c.name);
            Json input = {{"windows", windows}, {"dynamicRules", keptFrom(c.kept, browser)}, {"now", start}, {"until", 11 * minute}};
            if (!c.host) input["host"] = false;
            Json commands = c.host ? *c.host : Json::array();
            for (auto& command : commands) command["at"] = 300;  // as the host starts
            std::vector<std::pair<std::int64_t, std::string>> changes = {{0, keptOutBy(input["dynamicRules"])}};
            for (auto& line : sentFor(input, commands, browser)) {
                Json m = Json::parse(line);
                if (m.contains("dynamicRules")) changes.emplace_back(m["at"].get<std::int64_t>(), keptOutBy(m["dynamicRules"]));
            }
            for (std::size_t i = 0; i < moments.size(); ++i) {
                std::string keeps;
                for (auto& [at, what] : changes)
                    if (at <= moments[i]) keeps = what;
                EXPECT_EQ(keeps, c.keeps[i]) << "at " << moments[i] / 1000 << " s";
            }
        }
    }
}

// Rules an older Morvane gave tell nothing of how long they hold: kept, as it meant them, until Morvane is
// reached, unless a record says otherwise.
TEST(ExtensionScriptTest, AnOlderMorvanesRulesHoldUntilMorvaneOrItsRecordSaysOtherwise) {
    if (!nodeProgram()) GTEST_SKIP() << "Node is not installed";
    const Json kept = keptByAnOlderVersion({"old.test"});
    const Json windows = Json::array({{{"id", 1}, {"state", "normal"}, {"tabs", {{{"id", 11}, {"url", "https://free.test/"}, {"active", true}}}}}});
    const Json noRecordGroups = Json::array({Json::parse(encode(AppCommand{.kind = AppCommand::away}))});
    for (const char* browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        for (bool host : {false, true}) {
            Json input = {{"windows", windows}, {"dynamicRules", kept}, {"until", 120000}};
            if (!host) input["host"] = false;
            std::string last = "old.test";
            for (auto& line : sentFor(input, host ? noRecordGroups : Json::array(), browser)) {
                Json m = Json::parse(line);
                if (m.contains("dynamicRules")) last = keptOutBy(m["dynamicRules"]);
            }
            EXPECT_EQ(last, host ? "" : "old.test") << (host ? "a record that holds nothing" : "no host");
        }
    }
}
