// One look of the browser engine: five browsers with twenty windows each (a hundred tabs read), four
// windows of each on screen (twenty browser windows), other applications' windows around them (the
// argument: 20 on an ordinary desktop, 1000 as a stress case), and a million adult domains. The scripts
// answer at once from memory, so what is measured is the engine's own work: the window geometry, the
// reading policy, the parsing of the answer, the block decision against the adult set, the time budget
// and the scroll guard. Process start-up is left out.

#include "fakes/fake_desktop.h"
#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/browser_link/extension_identity.h"
#include "fakes/fake_process_runner.h"
#include "model/blocklist_store.h"
#include "platform/preferences.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "enforcement/block_page_server.h"
#include "enforcement/site_block_engine.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

using namespace morvane;
using namespace morvane::test;

namespace {

// A million bare domains: the public adult list and subdomains derived from it, or made-up names when the
// list is absent.
DomainSet makeAdultDomains() {
    std::vector<std::string> base;
    std::filesystem::path list = std::filesystem::path(MORVANE_SHARED_DATA_DIR) / "adult-hosts/pornography-hosts";
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string address, host;
        if (words >> address >> host && address == "0.0.0.0") base.push_back(host);
    }
    if (base.empty())
        for (int i = 0; i < 60000; ++i) base.push_back("site" + std::to_string(i) + ".example");
    DomainSet set;
    set.reserve(1000000);
    for (std::size_t i = 0; set.count() < 1000000; ++i) {
        const std::string& host = base[i % base.size()];
        std::size_t round = i / base.size();
        set.insert(round == 0 ? host : "s" + std::to_string(round) + "." + host);
    }
    return set;
}

const DomainSet& adultDomains() {
    static const DomainSet set = makeAdultDomains();
    return set;
}

// A fresh process state on the virtual clock, with the desktop's fakes (the workspace and the window
// server are installed by the caller).
void installFakes() {
    SharedInstances::reset();
    Preferences::useMemoryStorage(true);
    RunLoop::installVirtual(Date(800000000));
    SerialQueue::setRunInlineForTesting(true);
    FakeProcessRunner::install();
    SharedInstances::install<BlockPageServer>(
        std::make_unique<BlockPageServer>(BlockPageServer::Settings{"127.0.0.1", 0}));
    FakeAccessibilityWatcher::install();
}

struct Desktop {
    static constexpr int browsersCount = 5, windowsPerBrowser = 20, shownPerBrowser = 4;
    std::map<std::string, std::string> answers;  // browser name -> its lines of the read script's answer

    explicit Desktop(int otherWindows) {
        installFakes();
        auto& workspace = FakeWorkspace::install();
        auto& server = FakeWindowServer::install();
        auto& scripting = FakeBrowserScripting::install();

        // A 5 x 4 grid of browser windows on one display, with small windows of other applications on top
        // that hide nothing of them, and a dock and a menu bar.
        server.displays = std::vector<DisplayInfo>{{1, {0, 0, 1920, 1080}, false}};
        server.windows = std::vector<WindowListEntry>{};
        server.windows->push_back(FakeWindowServer::window(8000, {0, 0, 1920, 24}, 1, 24));
        server.windows->push_back(FakeWindowServer::window(8001, {400, 1000, 1120, 80}, 1, 20));
        for (int i = 0; i < otherWindows; ++i)
            server.windows->push_back(FakeWindowServer::window(9000 + i, {1920.0 - 10, 1080.0 - 10, 5, 5}));
        const auto& browsers = SiteBlockEngine::supportedBrowsers();
        for (int b = 0; b < browsersCount; ++b) {
            std::int32_t pid = 1000 + b;
            workspace.apps.push_back(FakeWorkspace::app(pid, browsers[std::size_t(b)].bundleID));
            std::string lines;
            for (int w = 0; w < windowsPerBrowser; ++w) {
                ScreenRect frame{384.0 * b, 270.0 * (w % shownPerBrowser), 384, 270};
                if (w < shownPerBrowser) server.windows->push_back(FakeWindowServer::window(pid, frame));
                std::ostringstream line;
                line << "\t" << (b * 100 + w) << "\t" << (w + 1) << "\t";
                if (browsers[std::size_t(b)].reportsBounds && w < shownPerBrowser)
                    line << frame.x << " " << frame.y << " " << frame.x + frame.width << " " << frame.y + frame.height;
                line << "\thttps://www.news" << b << "-" << w << ".example.org/article/" << w << "\n";
                lines += line.str();
            }
            answers[browsers[std::size_t(b)].name] = lines;
        }
        workspace.frontmostBundleID = browsers[2].bundleID;
        server.pointer = ScreenPoint{500, 300};

        scripting.setHandler([this](const std::string& script) -> std::optional<std::string> {
            if (!script.starts_with("set vxSep")) return std::nullopt;
            std::string out;
            const std::string marker = "if application \"";
            int k = 0;
            for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker, at + 1)) {
                auto end = script.find('"', at + marker.size());
                std::string lines = answers[script.substr(at + marker.size(), end - at - marker.size())];
                std::string prefix = std::to_string(k++);
                for (std::size_t p = 0; p < lines.size();) {
                    auto nl = lines.find('\n', p);
                    out += prefix + lines.substr(p, nl + 1 - p);
                    p = nl + 1;
                }
            }
            return out;
        });

        for (int i = 0; i < 10; ++i) BlocklistStore::shared().addBudgetedSite("budget" + std::to_string(i) + ".com", 30);
        TimeBudgetService::shared().bind(BlocklistStore::shared());
        RunLoop::main().advance(0);
    }
    ~Desktop() {
        SharedInstances::reset();
        SerialQueue::setRunInlineForTesting(false);
    }
};

// One look per iteration, each with every reading 10 s old, so that every browser is read again.
void lookWithStaleReadings(benchmark::State& state, SiteBlockEngine& engine) {
    RunLoop& loop = RunLoop::main();
    loop.advance(0);
    for (auto _ : state) {
        loop.setWallClock(loop.now() + SiteBlockEngine::backgroundRefresh);
        engine.lookAtOnce();
        loop.advance(0);
    }
}

void BM_OneLook(benchmark::State& state) {
    Desktop desktop(int(state.range(0)));
    auto& engine = SiteBlockEngine::shared();
    engine.setPornDomains(adultDomains());
    engine.setFocus(SiteBlockEngine::FocusRule::blocklist({"reddit.com", "youtube.com", "x.com"}));
    engine.setScrollGuardActive(true);
    // All five browsers are read, a hundred tabs parsed, twenty judged.
    lookWithStaleReadings(state, engine);
    state.counters["tabs_read"] = Desktop::browsersCount * Desktop::windowsPerBrowser;
}
BENCHMARK(BM_OneLook)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same look when nothing needs reading: only the browser in front is read.
void BM_SteadyLook(benchmark::State& state) {
    Desktop desktop(int(state.range(0)));
    auto& engine = SiteBlockEngine::shared();
    engine.setPornDomains(adultDomains());
    engine.setFocus(SiteBlockEngine::FocusRule::blocklist({"reddit.com"}));
    RunLoop& loop = RunLoop::main();
    loop.advance(0);
    for (auto _ : state) {
        engine.lookAtOnce();
        loop.advance(0);
    }
}
BENCHMARK(BM_SteadyLook)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One look on Linux: five browsers of 300 tabs in all (ten windows of six tabs each, four windows of each
// on screen), each reported by its extension through a real native-messaging host process into the
// application's socket. Every browser is read at every look. The look reads the last reports, so what is
// measured is the whole of a look's work: on the main thread and, run here on the same thread, the read on
// the engine's queue.
struct LinkedDesktop {
    static constexpr int browsersCount = 5, windowsPerBrowser = 10, tabsPerWindow = 6, shownPerBrowser = 4;
    std::filesystem::path runtime;
    std::vector<pid_t> hosts;
    std::vector<int> inputs;
    ExtensionBrowserScripting* link = nullptr;
    std::vector<std::string> ids = {"chromium.desktop", "google-chrome.desktop", "brave-browser.desktop",
                                    "microsoft-edge.desktop", "firefox-esr.desktop"};

    LinkedDesktop() {
        installFakes();
        auto& workspace = FakeWorkspace::install();
        auto& server = FakeWindowServer::install();

        std::string folder = (std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string();
        runtime = ::mkdtemp(folder.data());
        ExtensionBrowserScripting::Settings settings;
        settings.socket = runtime / "morvane" / "browser-link.sock";
        settings.readableFor = 1e9;  // the reports are sent once
        auto next = std::make_shared<std::atomic<int>>(0);
        settings.identify = [this, next](std::int32_t) {
            std::size_t b = std::size_t((*next)++) % ids.size();
            return std::optional(ExtensionBrowserScripting::BrowserProcess{ids[b], 1000 + std::int32_t(b)});
        };
        link = &SharedInstances::install<BrowserScripting>(std::make_unique<ExtensionBrowserScripting>(settings));

        server.displays = std::vector<DisplayInfo>{{1, {0, 0, 1920, 1080}, false}};
        server.windows = std::vector<WindowListEntry>{};
        for (int b = 0; b < browsersCount; ++b) {
            workspace.apps.push_back(FakeWorkspace::app(1000 + b, ids[std::size_t(b)]));
            for (int w = 0; w < shownPerBrowser; ++w)
                server.windows->push_back(FakeWindowServer::window(1000 + b, {384.0 * b, 270.0 * w, 384, 270}));
        }
        for (int b = 0; b < browsersCount; ++b) startHost(b);
        for (int i = 0; i < 500; ++i) {
            bool all = true;
            for (auto& id : ids) all = all && link->canRead(id);
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        RunLoop::main().advance(0);
    }

    void startHost(int b) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;  // no other host may hold its input open
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::unsetenv("MORVANE_HOME");
            std::string origin = browser_link::chromiumExtensionOrigin;
            char* argv[] = {const_cast<char*>(MORVANE_BROWSER_HOST), origin.data(), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(in[0]);
        hosts.push_back(pid);
        inputs.push_back(in[1]);
        std::string windows;
        for (int w = 0; w < windowsPerBrowser; ++w) {
            std::string tabs;
            for (int t = 0; t < tabsPerWindow; ++t)
                tabs += std::string(t ? "," : "") + R"({"id":)" + std::to_string(w * 100 + t) +
                        R"(,"url":"https://www.news)" + std::to_string(b) + "-" + std::to_string(w) +
                        R"(.example.org/article/)" + std::to_string(t) + R"(","title":"Article","active":)" +
                        (t == 0 ? "true" : "false") + "}";
            windows += std::string(w ? "," : "") + R"({"id":)" + std::to_string(w + 1) + R"(,"tabs":[)" + tabs + "]}";
        }
        std::string bytes = browser_link::frame(R"({"type":"tabs","windows":[)" + windows + "]}");
        [[maybe_unused]] auto n = ::write(in[1], bytes.data(), bytes.size());
    }

    ~LinkedDesktop() {
        for (int fd : inputs) ::close(fd);  // the hosts end with their browser's channel
        for (pid_t pid : hosts) ::waitpid(pid, nullptr, 0);
        SharedInstances::reset();
        SerialQueue::setRunInlineForTesting(false);
        std::filesystem::remove_all(runtime);
    }
};

void BM_OneLookThroughTheExtension(benchmark::State& state) {
    LinkedDesktop desktop;
    auto& engine = SiteBlockEngine::shared();
    engine.setFocus(SiteBlockEngine::FocusRule::blocklist({"reddit.com", "youtube.com", "x.com"}));
    lookWithStaleReadings(state, engine);
    if (!engine.hasReading("firefox-esr.desktop")) state.SkipWithError("the browsers were not read");
    state.counters["tabs_reported"] = LinkedDesktop::browsersCount * LinkedDesktop::windowsPerBrowser *
                                      LinkedDesktop::tabsPerWindow;
}
BENCHMARK(BM_OneLookThroughTheExtension)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
