// The browser engine on Linux through the real pieces: Debian's Chromium (the extension loaded unpacked)
// and Firefox ESR (the extension's package installed unsigned into the profile, which ESR allows), both
// headless, start the native-messaging host, which relays to the application's socket; the engine reads
// the tabs from there and sends a blocked one to the block page. The desktop around the browser (its
// running process and its windows on screen) is the test's fake, since a headless browser has no windows
// to find.

#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/browser_link/extension_identity.h"

#include "fakes/child_process.h"
#include "fakes/loopback_listener.h"
#include "site_block_fixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct BrowserCase {
    const char* name;
    const char* program;
    std::string desktopID;
};
void PrintTo(const BrowserCase& c, std::ostream* os) { *os << c.name; }

// The sites: a page that opens a second window on another site. Every whole request gets an answer at
// once, whatever other connections do: a browser opens connections ahead of its requests, and some are
// never used.
class LocalSites {
public:
    LocalSites() {
        fd_ = test::listenOnLoopback(16, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalSites() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    struct Connection {
        int fd;
        std::string request;
    };

    void serve() {
        std::vector<Connection> open;
        while (!stop_) {
            std::vector<pollfd> ready{{fd_, POLLIN, 0}};
            for (auto& c : open) ready.push_back({c.fd, POLLIN, 0});
            if (::poll(ready.data(), ready.size(), 50) <= 0) continue;
            for (std::size_t i = 1; i < ready.size(); ++i) {
                if (!ready[i].revents) continue;
                auto& c = open[i - 1];
                char buffer[4096];
                ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) c.request.append(buffer, std::size_t(n));
                if (n > 0 && c.request.find("\r\n\r\n") == std::string::npos) continue;
                if (n > 0) answer(c.fd, c.request);
                ::close(c.fd);
                c.fd = -1;
            }
            std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
            if (ready[0].revents) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) open.push_back({c, {}});
            }
        }
        for (auto& c : open) ::close(c.fd);
    }

    void answer(int fd, const std::string& request) {
        std::string body = "<title>page</title>";
        if (request.starts_with("GET /start "))
            body += "<script>window.open('http://blocked.test:" + std::to_string(port_) +
                    "/', '_blank', 'popup,width=500,height=400')</script>";
        std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] auto sent = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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
        profile = world.home() / "profile";
        fs::create_directories(profile);
    }

    void startBrowser() {
        BrowserExtensionSetup::Settings settings;
        settings.hostProgram = MORVANE_BROWSER_HOST;
        bool firefox = GetParam().desktopID.starts_with("firefox");
        std::string manifest = BrowserExtensionSetup(settings).hostManifest(firefox);
        std::string start = "http://allowed.test:" + std::to_string(sites.port()) + "/start";
        std::vector<std::string> argv;
        std::vector<std::pair<std::string, std::string>> environment;
        if (firefox) {
            // Firefox finds host manifests in the home folder, and installs a package left in the profile.
            fs::path home = world.home() / "home";
            fs::create_directories(home / ".mozilla/native-messaging-hosts");
            std::ofstream(home / ".mozilla/native-messaging-hosts/com.morvane.browser_host.json") << manifest;
            fs::create_directories(profile / "extensions");
            fs::copy_file(fs::path(MORVANE_BROWSER_EXTENSION) / "morvane-firefox.xpi",
                          profile / "extensions" / (std::string(browser_link::firefoxExtensionID) + ".xpi"));
            std::ofstream(profile / "user.js")
                << "user_pref(\"xpinstall.signatures.required\", false);\n"
                   "user_pref(\"extensions.autoDisableScopes\", 0);\n"
                   "user_pref(\"extensions.enabledScopes\", 15);\n"
                   "user_pref(\"network.dns.forceResolve\", \"127.0.0.1\");\n"
                   "user_pref(\"dom.disable_open_during_load\", false);\n"
                   "user_pref(\"dom.security.https_first\", false);\n"
                   "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                   "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                   "user_pref(\"app.update.enabled\", false);\n";
            argv = {GetParam().program, "--headless", "--no-remote", "--profile", profile.string(), start};
            environment = {{"HOME", home.string()}};
        } else {
            // Chromium looks in its profile's folder when it has a profile of its own.
            fs::create_directories(profile / "NativeMessagingHosts");
            std::ofstream(profile / "NativeMessagingHosts" / "com.morvane.browser_host.json") << manifest;
            argv = {GetParam().program, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--password-store=basic", "--disable-popup-blocking",
                    "--user-data-dir=" + profile.string(),
                    "--load-extension=" + std::string(MORVANE_BROWSER_EXTENSION) + "/chromium",
                    "--host-resolver-rules=MAP *.test 127.0.0.1", start};
        }
        browser = std::make_unique<Child>(argv, std::string(), 0, environment);
        // Seen by the workspace as the running browser, with two windows on screen.
        showBrowser(browser->pid(), browserID, {{0, 0, 800, 600}, {820, 0, 500, 400}});
    }

    // Moves the engine's clock along in real time until `done`; `seconds` of real time only end a wait that
    // would never be met.
    bool runUntil(const std::function<bool()>& done, double seconds) {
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
    fs::path profile;
    std::string browserID;
    std::unique_ptr<Child> browser;
};

TEST_P(BrowserExtensionEndToEndTest, ABlockedSiteGoesToTheBlockPageAndAnAllowedOneStays) {
    startBrowser();
    const std::string port = std::to_string(sites.port());
    BrowserMonitorService::shared().start({"blocked.test"});

    // The extension connects through the host, and both windows' tabs reach the engine.
    ASSERT_TRUE(runUntil([&] { return link->canRead(browserID); }, 90)) << "the extension never connected";
    EXPECT_EQ(link->connectedBrowsers(), (std::vector<std::optional<std::string>>{browserID}));
    bool bothSeen = runUntil([&] {
        for (auto& call : budget->calls)
            if (call.hosts == std::set<std::string>{"allowed.test", "blocked.test"}) return true;
        return false;
    }, 60);
    EXPECT_TRUE(bothSeen) << readLines();

    // The blocked one is covered and sent to the block page; the extension confirms it.
    ASSERT_TRUE(runUntil([&] {
        std::scoped_lock lock(link->mutex);
        return !link->shown.empty();
    }, 60)) << readLines();
    const std::string page = "http://127.0.0.1:52700/?r=focus&d=blocked.test";
    ASSERT_TRUE(runUntil([&] { return readLines().find(page) != std::string::npos; }, 60)) << readLines();
    EXPECT_FALSE(cover->frames.empty());

    // Later looks leave both alone: the allowed site stays, the block page is not judged again.
    auto sends = [&] {
        std::scoped_lock lock(link->mutex);
        return link->decided.size();
    };
    std::size_t before = sends();
    const std::size_t looked = budget->calls.size();
    EXPECT_TRUE(runUntil([&] { return budget->calls.size() >= looked + 5; }, 60));
    std::string lines = readLines();
    EXPECT_NE(lines.find("http://allowed.test:" + port + "/start"), std::string::npos) << lines;
    EXPECT_NE(lines.find(page), std::string::npos) << lines;
    EXPECT_EQ(sends(), before);

    std::scoped_lock lock(link->mutex);
    double ms = std::chrono::duration<double, std::milli>(link->shown.front() - link->decided.front()).count();
    RecordProperty("redirect_latency_ms", std::to_string(ms));
    std::cout << GetParam().name << ": " << ms << " ms from the decision to the extension's confirmation\n";
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserExtensionEndToEndTest,
                         ::testing::Values(BrowserCase{"Chromium", "/usr/bin/chromium", "chromium.desktop"},
                                           BrowserCase{"Firefox", "/usr/bin/firefox-esr", "firefox-esr.desktop"}),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

}  // namespace
