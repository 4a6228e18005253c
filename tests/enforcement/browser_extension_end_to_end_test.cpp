// The browser engine on Linux through the real pieces: Debian's Chromium (the extension loaded unpacked)
// and Firefox ESR (the extension's package installed unsigned into the profile, which ESR allows), both
// headless, start the native-messaging host, which relays to the application's socket; the engine reads
// the tabs from there and sends a blocked one to the block page. The desktop around the browser (its
// running process and its windows on screen) is the test's fake, since a headless browser has no windows
// to find.

#include "platform/browser_link/extension_browser_scripting.h"

#include "browser_end_to_end.h"
#include "fakes/peer_deadline.h"
#include "site_block_fixture.h"

#include <chrono>
#include <iostream>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The extension back end, timing each send from the engine's decision to the extension's word that the
// tab was sent.
class TimedLink : public ExtensionBrowserScripting {
public:
    using ExtensionBrowserScripting::ExtensionBrowserScripting;
    void show(const std::string& bundleID, const std::string& tabID, const std::string& url,
              const std::string& script) override {
        {
            std::scoped_lock lock(mutex);
            decided.push_back(Clock::now());
        }
        ExtensionBrowserScripting::show(bundleID, tabID, url, script);
    }
    std::mutex mutex;
    std::vector<Clock::time_point> decided, shown;
};

class BrowserExtensionEndToEndTest : public SiteBlockTest, public ::testing::WithParamInterface<BrowserCase> {
protected:
    void SetUp() override {
        if (::access(GetParam().program, X_OK) != 0) GTEST_SKIP() << GetParam().program << " is not installed";
        browserID = GetParam().desktopID;
        // The socket in the test's home (MORVANE_HOME, a private folder), where the host looks too.
        link = &SharedInstances::install<BrowserScripting>(std::make_unique<TimedLink>());
        ASSERT_TRUE(link->isListening());
        link->setOnShown([this](const std::string&, std::int64_t) {
            std::scoped_lock lock(link->mutex);
            link->shown.push_back(Clock::now());
        });
    }

    void startBrowser() {
        browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("allowed.test", "/start"));
        // Seen by the workspace as the running browser, with two windows on screen.
        showBrowser(browser->pid(), browserID, {{0, 0, 800, 600}, {820, 0, 500, 400}});
    }

    // Moves the engine's clock along in real time until `done`; `seconds` of real time only end a wait that
    // would never be met.
    bool runUntil(const std::function<bool()>& done, double seconds = double(peerDeadline.count())) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (done()) return true;
            world.advance(0.25);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return done();
    }

    std::string readLines() { return link->readTabs({browserID}, "").value_or(""); }

    LocalSites sites;
    TimedLink* link = nullptr;
    std::string browserID;
    std::unique_ptr<Child> browser;
};

TEST_P(BrowserExtensionEndToEndTest, ABlockedSiteGoesToTheBlockPageAndAnAllowedOneStays) {
    startBrowser();
    const std::string port = std::to_string(sites.port());
    BrowserMonitorService::shared().start({"blocked.test"});

    // The extension connects through the host, and both windows' tabs reach the engine.
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); })) << "the extension never connected";
    EXPECT_EQ(link->connectedBrowsers(), (std::vector<std::optional<std::string>>{browserID}));
    bool bothSeen = runUntil([&] {
        for (auto& call : budget->calls)
            if (call.hosts == std::set<std::string>{"allowed.test", "blocked.test"}) return true;
        return false;
    });
    EXPECT_TRUE(bothSeen) << readLines();

    // The blocked one is covered and sent to the block page; the extension confirms it.
    ASSERT_TRUE(runUntil([&] {
        std::scoped_lock lock(link->mutex);
        return !link->shown.empty();
    })) << readLines();
    const std::string page = "http://127.0.0.1:52700/?r=focus&d=blocked.test";
    ASSERT_TRUE(runUntil([&] { return readLines().find(page) != std::string::npos; })) << readLines();
    EXPECT_FALSE(cover->frames.empty());

    // Later looks leave both alone: the allowed site stays, the block page is not judged again.
    auto sends = [&] {
        std::scoped_lock lock(link->mutex);
        return link->decided.size();
    };
    std::size_t before = sends();
    const std::size_t looked = budget->calls.size();
    EXPECT_TRUE(runUntil([&] { return budget->calls.size() >= looked + 5; }));
    std::string lines = readLines();
    EXPECT_NE(lines.find("http://allowed.test:" + port + "/start"), std::string::npos) << lines;
    EXPECT_NE(lines.find(page), std::string::npos) << lines;
    EXPECT_EQ(sends(), before);

    std::scoped_lock lock(link->mutex);
    double ms = std::chrono::duration<double, std::milli>(link->shown.front() - link->decided.front()).count();
    RecordProperty("redirect_latency_ms", std::to_string(ms));
    std::cout << GetParam().name << ": " << ms << " ms from the decision to the extension's confirmation\n";
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserExtensionEndToEndTest, ::testing::ValuesIn(kEndToEndBrowsers),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

}  // namespace
