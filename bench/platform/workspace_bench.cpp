// What a look at the running applications costs, as the app blocker, the lane's browser guard and the
// browser engine take one several times a second while a session blocks: the walk of this machine's /proc
// (every process of this user read for its start and memory image, its program identified again only when
// that changed) against this machine's desktop entries, alone and with the window census of an X display of
// the bench's own (Xvfb with Openbox and 24 application windows, a quarter of them override-redirect).
// Beside it, the first look at a copy of a program an entry starts: both files read to the end once.
// Goal: 5 ms a look.

#include "platform/x11/linux_workspace.h"
#include "platform/x11/program_identities.h"

#include "fakes/child_process.h"
#include "platform/x11/x11_test_support.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct Display {
    test::XvfbServer xvfb;
    std::optional<test::OpenboxWindowManager> manager;
    std::vector<std::unique_ptr<test::Child>> clients;
    Display() {
        if (!xvfb.available()) return;
        manager.emplace(xvfb.display());
        for (int i = 0; i < 24; ++i) {
            std::vector<std::string> argv{MORVANE_DESKTOP_TEST_APP};
            if (i % 4 == 0) argv.push_back("--override-redirect");
            clients.push_back(std::make_unique<test::Child>(argv, xvfb.display()));
        }
    }
};

void BM_LookAtRunningApplications(benchmark::State& state) {
    std::optional<Display> display;
    x11::LinuxWorkspace::Settings settings;
    settings.displayName = ":9876";  // no such display: the walk of /proc alone
    if (state.range(0)) {
        display.emplace();
        if (!display->xvfb.available()) {
            state.SkipWithError("Xvfb is not available");
            return;
        }
        settings.displayName = display->xvfb.display();
        // The clients' windows shown before the looks are timed.
        x11::LinuxWorkspace probe(settings);
        test::waitFor([&] {
            int shown = 0;
            for (auto& app : probe.runningApplications()) shown += app.activationPolicy == ActivationPolicy::regular;
            return shown >= 24;
        });
    }
    x11::LinuxWorkspace workspace(settings);
    std::size_t listed = workspace.runningApplications().size();
    for (auto _ : state) {
        auto apps = workspace.runningApplications();
        listed = apps.size();
        benchmark::DoNotOptimize(apps);
    }
    state.counters["applications"] = double(listed);
}
BENCHMARK(BM_LookAtRunningApplications)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A copy of the largest program a system entry starts by its full path (a copy of it is that program),
// looked at for the first time.
void BM_FirstLookAtACopy(benchmark::State& state) {
    x11::ProgramIdentities identities;
    fs::path largest;
    std::uintmax_t size = 0;
    for (auto& e : identities.entries().everyEntry()) {
        if (e.exec.empty() || !fs::path(e.exec.front()).is_absolute()) continue;
        std::error_code ec;
        auto s = fs::file_size(e.exec.front(), ec);
        if (!ec && s > size && identities.identifyFile(e.exec.front()).naming == ProgramNaming::entry) {
            size = s;
            largest = e.exec.front();
        }
    }
    if (largest.empty()) {
        state.SkipWithError("no system entry names a program by its path");
        return;
    }
    const fs::path copy = fs::temp_directory_path() / ("morvane-bench-copy-" + std::to_string(::getpid()));
    fs::copy_file(largest, copy, fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        state.PauseTiming();
        x11::ProgramIdentities fresh;  // nothing remembered
        state.ResumeTiming();
        auto who = fresh.identifyFile(copy);
        benchmark::DoNotOptimize(who);
    }
    fs::remove(copy);
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_FirstLookAtACopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
