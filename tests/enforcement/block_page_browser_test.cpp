// The block page in a real browser: headless Chromium loads it from the running server, and the texts the
// page's script wrote are read back from the document. Each case leaves a screenshot in
// $MORVANE_SCREENSHOT_DIR (default: blockpage-screenshots in the build folder) for a person to look at.
// The cases share one browser, each page in a tab of its own (the page keeps nothing in the browser); ctest
// runs them as one test (tests/enforcement/CMakeLists.txt), so that the browser starts once.

#include "enforcement/block_page_server.h"

#include "block_page_quotes.h"
#include "fakes/fake_process_runner.h"
#include "fakes/headless_chromium.h"
#include "fakes/test_world.h"
#include "platform/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct PageCase {
    const char* name;
    std::string query;
    std::string badge;
    std::string title;
    std::string context;                 // the inner markup of the context paragraph
    std::string firstQuote = {};         // when the reason fixes the opening quotation
    int width = 1280, height = 800;
    std::optional<double> faceWidth = {};  // 0.62 of the orb's diameter, in CSS pixels
    int virtualMilliseconds = 0;         // page time that passes before the document is read
    bool reducedMotion = false;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

const std::string kFocusTitle = "Focus \xC2\xB7 Morvane";
const std::string kUntilEnd = " stays closed until your focus session ends.";
const std::string kOnlyTools = "Only your focus tools are open until the session ends.";
const std::string kPornContext = "Close this tab. Keep the promise you made to yourself.";

std::string quoteText(const char* list, int index) {
    return test::blockPageQuotes()[list][index][0].get<std::string>();
}

std::vector<PageCase> cases() {
    std::string longDomain;
    while (longDomain.size() < 100) longDomain += "abcdefghi.";
    return {
        {"focus", "?r=focus&d=youtube.com", "FOCUS SESSION", kFocusTitle, "<b>youtube.com</b>" + kUntilEnd},
        {"focus_without_domain", "?r=focus", "FOCUS SESSION", kFocusTitle,
         "This site stays closed until your focus session ends."},
        {"allowlist", "?r=focus&d=news.example.org&a=1", "VESK MODE", kFocusTitle,
         kOnlyTools + " <b>news.example.org</b> isn't one of them."},
        {"allowlist_without_domain", "?r=focus&a=1", "VESK MODE", kFocusTitle, kOnlyTools},
        {"allowlist_only_for_exactly_1", "?r=focus&d=a.com&a=true", "FOCUS SESSION", kFocusTitle,
         "<b>a.com</b>" + kUntilEnd},
        {"budget", "?r=budget&d=reddit.com&m=17", "TIME BUDGET USED UP", "Budget used up \xC2\xB7 Morvane",
         "<b>reddit.com</b> opens again in <b>17 min</b>."},
        {"budget_counts_down", "?r=budget&d=reddit.com&m=2", "TIME BUDGET USED UP", "Budget used up \xC2\xB7 Morvane",
         "<b>reddit.com</b> opens again in <b>1 min</b>.", {}, 1280, 800, {}, 150000},
        {"scroll", "?r=scroll&d=x.com&m=5", "SCROLL GUARD", "Scroll Guard \xC2\xB7 Morvane",
         "<b>x.com</b> opens again in <b>5 min</b>.", quoteText("time", 25)},
        {"porn", "?r=porn&d=adult.example&m=9", "VESK PORN", "Vesk Porn", kPornContext, quoteText("self", 0)},
        {"unknown_reason", "?r=FOCUS&d=a.com", "FOCUS SESSION", kFocusTitle, "<b>a.com</b>" + kUntilEnd},
        {"domain_with_markup", "?r=focus&d=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E%2Fpath", "FOCUS SESSION",
         kFocusTitle, "<b>imgsrcxonerroralert1path</b>" + kUntilEnd},
        {"domain_over_80_characters", "?r=focus&d=" + longDomain, "FOCUS SESSION", kFocusTitle,
         "<b>" + longDomain.substr(0, 80) + "</b>" + kUntilEnd},
        {"minutes_zero", "?r=budget&m=0", "TIME BUDGET USED UP", "Budget used up \xC2\xB7 Morvane",
         "Back in <b>1 min</b>."},
        {"minutes_a_word", "?r=scroll&d=a.com&m=soon", "SCROLL GUARD", "Scroll Guard \xC2\xB7 Morvane",
         "<b>a.com</b> opens again in <b>1 min</b>."},
        {"minutes_fraction", "?r=budget&d=a.com&m=2.9", "TIME BUDGET USED UP", "Budget used up \xC2\xB7 Morvane",
         "<b>a.com</b> opens again in <b>2 min</b>."},
        // Small enough that the orb keeps its smallest diameter.
        {"small_window", "?r=focus&d=a.com", "FOCUS SESSION", kFocusTitle, "<b>a.com</b>" + kUntilEnd, {}, 320, 400,
         0.62 * 260},
        {"large_window", "?r=focus&d=a.com", "FOCUS SESSION", kFocusTitle, "<b>a.com</b>" + kUntilEnd, {}, 1920,
         1200, 0.62 * 640},
        {"reduced_motion", "?r=porn", "VESK PORN", "Vesk Porn", kPornContext, quoteText("self", 0), 1280, 800, {},
         0, true},
    };
}

// The inner markup of the element with the given id, in the document Chromium printed.
std::optional<std::string> innerOf(const std::string& dom, const std::string& id) {
    auto at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos) return std::nullopt;
    auto open = dom.rfind('<', at);
    auto nameEnd = dom.find_first_of(" >", open);
    std::string tag = dom.substr(open + 1, nameEnd - open - 1);
    auto start = dom.find('>', at) + 1;
    auto end = dom.find("</" + tag + ">", start);
    if (end == std::string::npos) return std::nullopt;
    return dom.substr(start, end - start);
}

std::optional<std::string> styleOf(const std::string& dom, const std::string& id) {
    auto at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos) return std::nullopt;
    auto close = dom.find('>', at);
    auto style = dom.find("style=\"", at);
    if (style == std::string::npos || style > close) return std::nullopt;
    style += 7;
    return dom.substr(style, dom.find('"', style) - style);
}

// In the build folder (the test binary lives in its bin/), wherever the tests are run from.
fs::path screenshotFolder() {
    if (const char* dir = std::getenv("MORVANE_SCREENSHOT_DIR"); dir && *dir) return dir;
    return Paths::executable().parent_path().parent_path() / "blockpage-screenshots";
}

class BlockPageBrowserTest : public test::WorldTest, public ::testing::WithParamInterface<PageCase> {
public:
    // One browser for all the cases, in a profile of its own that goes with it.
    static void SetUpTestSuite() {
        std::string folder = (fs::temp_directory_path() / "morvane-blockpage-browser-XXXXXX").string();
        if (::mkdtemp(folder.data())) profile_ = folder;
        if (::access(test::HeadlessChromium::program, X_OK) == 0 && !profile_.empty())
            browser_ = std::make_unique<test::HeadlessChromium>(profile_);
    }
    static void TearDownTestSuite() {
        browser_.reset();
        std::error_code ec;
        if (!profile_.empty()) fs::remove_all(profile_, ec);
        profile_.clear();
    }

protected:
    void SetUp() override {
        if (!browser_) GTEST_SKIP() << test::HeadlessChromium::program << " is not installed";
        ASSERT_TRUE(browser_->running()) << browser_->error();
        test::FakeProcessRunner::install();  // the server's clean-up of older servers does not run here
        BlockPageServer::Settings settings;
        settings.port = 0;
        server_ = std::make_unique<BlockPageServer>(settings);
        server_->start();
        server_->waitUntilIdle();
        ASSERT_TRUE(server_->listeningPort());
    }

    // The page at `query` on the server, read whole; its screenshot is written to `shot`.
    test::HeadlessChromium::Page open(const std::string& query, const fs::path& shot, int width = 1280, int height = 800,
                                      int virtualMilliseconds = 0, bool reducedMotion = false) {
        fs::create_directories(shot.parent_path());
        fs::remove(shot);
        test::HeadlessChromium::Visit visit;
        visit.url = "http://127.0.0.1:" + std::to_string(*server_->listeningPort()) + "/" + query;
        visit.width = width;
        visit.height = height;
        visit.virtualMilliseconds = virtualMilliseconds;
        visit.reducedMotion = reducedMotion;
        auto page = browser_->open(visit);
        if (!page.screenshot.empty())
            std::ofstream(shot, std::ios::binary)
                .write(reinterpret_cast<const char*>(page.screenshot.data()), std::streamsize(page.screenshot.size()));
        return page;
    }

    std::unique_ptr<BlockPageServer> server_;
    static inline fs::path profile_;
    static inline std::unique_ptr<test::HeadlessChromium> browser_;
};

}  // namespace

TEST_P(BlockPageBrowserTest, ShowsTheTextsOfItsAddress) {
    const PageCase& c = GetParam();
    fs::path shot = screenshotFolder() / (std::string(c.name) + ".png");
    auto page = open(c.query, shot, c.width, c.height, c.virtualMilliseconds, c.reducedMotion);
    ASSERT_EQ(page.error, "");
    const std::string& dom = page.html;

    EXPECT_THAT(page.exceptions, ::testing::IsEmpty());
    EXPECT_EQ(innerOf(dom, "badge"), c.badge);
    auto titleStart = dom.find("<title>");
    ASSERT_NE(titleStart, std::string::npos);
    EXPECT_EQ(dom.substr(titleStart + 7, dom.find("</title>") - titleStart - 7), c.title);
    EXPECT_EQ(innerOf(dom, "context"), c.context);
    EXPECT_EQ(innerOf(dom, "hint"), "CTRL+W CLOSES THIS TAB");  // not on a Mac
    EXPECT_EQ(dom.find("<img"), std::string::npos);

    auto quote = innerOf(dom, "quote").value_or("");
    ASSERT_GE(quote.size(), 6u);
    EXPECT_EQ(quote.substr(0, 3), "\xE2\x80\x9C");
    EXPECT_EQ(quote.substr(quote.size() - 3), "\xE2\x80\x9D");
    if (!c.firstQuote.empty()) {
        EXPECT_EQ(quote, "\xE2\x80\x9C" + c.firstQuote + "\xE2\x80\x9D");
        EXPECT_EQ(innerOf(dom, "author"), "\xE2\x80\x94 Morvane");
    }
    if (c.faceWidth) {
        auto style = styleOf(dom, "face").value_or("");
        char expected[32];
        std::snprintf(expected, sizeof expected, "width: %gpx", *c.faceWidth);
        EXPECT_NE(style.find(expected), std::string::npos) << style << " lacks " << expected;
    }

    std::error_code ec;
    EXPECT_GT(fs::file_size(shot, ec), 10000u) << "no screenshot at " << shot;
}

INSTANTIATE_TEST_SUITE_P(Reasons, BlockPageBrowserTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<PageCase>& param) { return std::string(param.param.name); });

// The creator gate's wall, asked for on the same server: the page the gate wrote, and a screenshot of it.
TEST_F(BlockPageBrowserTest, TheCreatorGatesWallIsServedBesideIt) {
    fs::path shot = screenshotFolder() / "creator_wall.png";
    auto page = open("?r=creator&d=example.com&c=recording_only", shot);
    ASSERT_EQ(page.error, "");
    const std::string& dom = page.html;
    for (const char* text : {"<title>Creator Gate</title>", "<div class=\"badge\">CREATOR GATE</div>",
                             "<div class=\"site\">EXAMPLE.COM</div>", "<h1>Open OBS first.</h1>",
                             "location.href='https://example.com'", "<div class=\"rule\">Unlock rule: Recording only</div>"})
        EXPECT_NE(dom.find(text), std::string::npos) << text << " is not in\n" << dom;
    std::error_code ec;
    EXPECT_GT(fs::file_size(shot, ec), 10000u) << "no screenshot at " << shot;
}
