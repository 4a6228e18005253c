// How long a browser's extension needs to speak to Morvane after the browser starts, on this machine as
// loaded as it is: Debian's Chromium and Firefox ESR with their windows on an X display of the bench's own
// (Xvfb with Openbox), each from a fresh profile and from a profile that restores its last session (three
// pages). The lane guard gives a browser started under a lane `launchGrace` seconds for this; the goal is
// that the slowest start stays well inside it. Beside it, the longest silence of a connected extension
// while another browser starts: an open link stays readable that long (`busyFor`).
//
// Each iteration starts the browser afresh and times it from the start to its extension's first word on
// the link (the real host, the extension the build wrote). Run it as `extension_start_bench
// --benchmark_repetitions=3`; it skips a browser that is not installed.

#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/browser_link/extension_identity.h"

#include "fakes/child_process.h"
#include "platform/x11/x11_test_support.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A folder of the run's own under $TMPDIR, MORVANE_HOME while it lasts: the link's socket, where the host
// looks.
struct Home {
    fs::path path;
    Home() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-extension-start-XXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
        ::setenv("MORVANE_HOME", path.c_str(), 1);
    }
    ~Home() {
        ::unsetenv("MORVANE_HOME");
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    const fs::path& home() const { return path; }
};

struct Desktop {
    XvfbServer xvfb{"1280x800x24"};
    std::unique_ptr<OpenboxWindowManager> manager;
    Desktop() {
        if (xvfb.available()) manager = std::make_unique<OpenboxWindowManager>(xvfb.display());
    }
    bool ready() const { return manager && manager->available(); }
};

Desktop& desktop() {
    static Desktop d;
    return d;
}

const char* kChromium = "/usr/bin/chromium";
const char* kFirefox = "/usr/bin/firefox-esr";

// A profile ready for the browser: the host's manifest, the extension (Chromium loads it unpacked on the
// command line), and, for `restore`, the browser's setting that brings back its last session.
void prepareProfile(bool firefox, const fs::path& folder, bool restore) {
    fs::path profile = folder / "profile";
    fs::create_directories(profile);
    BrowserExtensionSetup::Settings settings;
    settings.hostProgram = MORVANE_BROWSER_HOST;
    std::string manifest = BrowserExtensionSetup(settings).hostManifest(firefox);
    if (firefox) {
        fs::create_directories(folder / "home/.mozilla/native-messaging-hosts");
        std::ofstream(folder / "home/.mozilla/native-messaging-hosts/com.morvane.browser_host.json") << manifest;
        fs::create_directories(profile / "extensions");
        fs::copy_file(fs::path(MORVANE_BROWSER_EXTENSION) / "morvane-firefox.xpi",
                      profile / "extensions" / (std::string(browser_link::firefoxExtensionID) + ".xpi"),
                      fs::copy_options::overwrite_existing);
        std::ofstream(profile / "user.js") << "user_pref(\"xpinstall.signatures.required\", false);\n"
                                              "user_pref(\"extensions.autoDisableScopes\", 0);\n"
                                              "user_pref(\"extensions.enabledScopes\", 15);\n"
                                              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                                              "user_pref(\"app.update.enabled\", false);\n"
                                              "user_pref(\"browser.sessionstore.interval\", 1000);\n"
                                           << (restore ? "user_pref(\"browser.startup.page\", 3);\n" : "");
    } else {
        fs::create_directories(profile / "NativeMessagingHosts");
        std::ofstream(profile / "NativeMessagingHosts/com.morvane.browser_host.json") << manifest;
        if (restore) {
            fs::create_directories(profile / "Default");
            std::ofstream(profile / "Default/Preferences") << R"({"session":{"restore_on_startup":1}})";
        }
    }
}

std::unique_ptr<Child> startBrowser(bool firefox, const fs::path& folder, const std::vector<std::string>& pages) {
    fs::path profile = folder / "profile";
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> environment;
    if (firefox) {
        argv = {kFirefox, "--no-remote", "--profile", profile.string()};
        environment = {{"HOME", (folder / "home").string()}};
    } else {
        argv = {kChromium, "--no-sandbox", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--password-store=basic",
                "--user-data-dir=" + profile.string(), "--load-extension=" + std::string(MORVANE_BROWSER_EXTENSION) + "/chromium"};
    }
    argv.insert(argv.end(), pages.begin(), pages.end());
    return std::make_unique<Child>(argv, desktop().xvfb.display(), 0, environment);
}

// Asks the browser to quit as a user would (its session saved), and waits for it.
void quitBrowser(std::unique_ptr<Child>& browser) {
    ::kill(browser->pid(), SIGTERM);
    browser->outcome(std::chrono::seconds(60));
    browser.reset();
}

// Waits until `done`; false after `seconds`.
bool waitUntil(const std::function<bool()>& done, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Every connecting host speaks for the one browser the bench runs.
ExtensionBrowserScripting::Settings linkSettings() {
    ExtensionBrowserScripting::Settings s;
    s.identify = [](std::int32_t pid) {
        return std::optional<ExtensionBrowserScripting::BrowserProcess>({"browser", pid});
    };
    return s;
}

void BM_ExtensionConnects(benchmark::State& state, bool firefox, bool restore) {
    if (::access(firefox ? kFirefox : kChromium, X_OK) != 0) return state.SkipWithError("the browser is not installed");
    if (!desktop().ready()) return state.SkipWithError("no Xvfb and Openbox");
    Home world;
    int round = 0;
    for (auto _ : state) {
        fs::path folder = world.home() / ("round-" + std::to_string(++round));
        prepareProfile(firefox, folder, restore);
        std::vector<std::string> pages = {"about:blank"};
        if (restore) {
            // A session of three pages to come back: shown once, then quit as a user would.
            auto first = startBrowser(firefox, folder, {"about:blank", "about:blank", "about:blank"});
            ExtensionBrowserScripting link(linkSettings());
            waitUntil([&] { return link.canRead("browser"); }, 180);
            std::this_thread::sleep_for(std::chrono::seconds(3));  // the session is written every second
            quitBrowser(first);
            pages.clear();
        }
        ExtensionBrowserScripting link(linkSettings());
        auto start = Clock::now();
        auto browser = startBrowser(firefox, folder, pages);
        bool connected = waitUntil([&] { return link.canRead("browser"); }, 180);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!connected) state.SkipWithError("the extension did not connect within 180 s");
        state.SetIterationTime(seconds);
        quitBrowser(browser);
    }
    state.counters["load_average"] = [] {
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        return load;
    }();
}

// While one browser starts, the longest silence of the other's connected extension.
void BM_ConnectedExtensionSilence(benchmark::State& state, bool firefoxWatched) {
    if (::access(kFirefox, X_OK) != 0 || ::access(kChromium, X_OK) != 0)
        return state.SkipWithError("both browsers are needed");
    if (!desktop().ready()) return state.SkipWithError("no Xvfb and Openbox");
    Home world;
    int round = 0;
    for (auto _ : state) {
        fs::path watchedFolder = world.home() / ("watched-" + std::to_string(++round));
        fs::path otherFolder = world.home() / ("other-" + std::to_string(round));
        prepareProfile(firefoxWatched, watchedFolder, false);
        prepareProfile(!firefoxWatched, otherFolder, false);
        ExtensionBrowserScripting::Settings s = linkSettings();
        // The watched browser's host is the first to speak; the other's is another browser.
        auto watchedPid = std::make_shared<std::atomic<std::int32_t>>(0);
        s.identify = [watchedPid](std::int32_t pid) {
            std::int32_t none = 0;
            bool first = watchedPid->compare_exchange_strong(none, pid);
            return std::optional<ExtensionBrowserScripting::BrowserProcess>({first ? "watched" : "other", pid});
        };
        ExtensionBrowserScripting link(s);
        auto watched = startBrowser(firefoxWatched, watchedFolder, {"about:blank"});
        waitUntil([&] { return link.canRead("watched"); }, 180);
        auto start = Clock::now();
        auto other = startBrowser(!firefoxWatched, otherFolder, {"about:blank"});
        double longest = 0;
        while (!link.canRead("other") && Clock::now() - start < std::chrono::seconds(180)) {
            longest = std::max(longest, link.quietFor("watched").value_or(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        state.SetIterationTime(longest);
        quitBrowser(other);
        quitBrowser(watched);
    }
}

BENCHMARK_CAPTURE(BM_ExtensionConnects, chromium_fresh, false, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ExtensionConnects, chromium_restored, false, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ExtensionConnects, firefox_fresh, true, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ExtensionConnects, firefox_restored, true, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ConnectedExtensionSilence, firefox_while_chromium_starts, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ConnectedExtensionSilence, chromium_while_firefox_starts, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
