// The local adult-content monitor against a catalogue of a million lines: the load that runs on its queue
// (read, parse by the catalogue's line rule, build the set), the main thread's share of a restart (the
// start call, then the token check and the hand-over of the finished set to the engine), and resident
// memory while a new set is loaded beside the one the engine holds.
//
// Goals: the load at most 300 ms; the main thread at most 1 ms, with the set moved, never copied (a copy
// would allocate once per domain, so the main thread's allocations are counted); resident memory during a
// reload at most the old and the new set.
//
// The catalogue is derived at run time from the shared hosts file (../shared/data/adult-hosts, or
// $MORVANE_SHARED_DATA/adult-hosts): its domains,
// then subdomains of them, to a million lines in hosts-file form, written to a temporary file.
// Run on one core, e.g.  taskset -c 2 build-rel/bin/adult_monitor_bench --benchmark_repetitions=5
//                                     --benchmark_report_aggregates_only=true

#include "platform/run_loop.h"
#include "protection/adult/local_adult_content_monitor.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace morvane;

extern std::size_t gAllocations;

namespace {

constexpr std::size_t kLines = 1000000;

// A million hosts-file lines from the shared list: its domains, then subdomains of them; written once.
const std::string& cataloguePath() {
    static const std::string path = [] {
        const char* shared = std::getenv("MORVANE_SHARED_DATA");  // as in the tests: where shared/data is
        std::ifstream in(std::string(shared && *shared ? shared : MORVANE_SHARED_DATA_DIR) + "/adult-hosts/pornography-hosts");
        std::vector<std::string> bases;
        std::set<std::string> seen;
        std::string line, address, domain;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            if (!(words >> address >> domain)) continue;
            if (domain.starts_with("www.")) domain.erase(0, 4);
            if (seen.insert(domain).second) bases.push_back(domain);
        }
        if (bases.empty()) return std::string();
        static const char* labels[] = {"m", "cdn", "img", "static", "video", "api", "media", "live", "shop", "blog",
                                       "mail", "forum", "news", "pics", "files", "de", "fr", "es", "it", "jp"};
        std::string text;
        text.reserve(kLines * 32);
        std::size_t lines = 0;
        for (int round = -1; lines < kLines; ++round) {
            for (const auto& base : bases) {
                if (lines == kLines) break;
                text += "0.0.0.0 ";
                if (round >= 0) (text += labels[round % std::size(labels)]) += '.';
                text += base;
                text += '\n';
                ++lines;
            }
        }
        auto file = std::filesystem::temp_directory_path() / ("morvane-adult-bench-" + std::to_string(::getpid()) + ".txt");
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }();
    return path;
}

struct RemoveCatalogue {
    ~RemoveCatalogue() {
        std::error_code ec;
        if (!cataloguePath().empty()) std::filesystem::remove(cataloguePath(), ec);
    }
};

bool needCatalogue(benchmark::State& state) {
    if (!cataloguePath().empty()) return true;
    state.SkipWithError("no shared data: ../shared/data/adult-hosts/pornography-hosts");
    return false;
}

double residentMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(field)) continue;
        std::istringstream words(line.substr(std::string(field).size()));
        double kb = 0;
        words >> kb;
        return kb / 1024;
    }
    return 0;
}

// What runs on the monitor's queue for each start.
void BM_MonitorLoad(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    std::size_t domains = 0;
    for (auto _ : state) {
        DomainSet set = LocalAdultContentMonitorService::loadDomains(cataloguePath(), {"personal.example"});
        domains = set.count();
        state.PauseTiming();
        { DomainSet gone = std::move(set); }
        state.ResumeTiming();
    }
    state.counters["domains"] = double(domains);
}
BENCHMARK(BM_MonitorLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// The main thread's share of a restart while the engine holds a million domains: start() (new token, the
// load queued), then the turn that checks the token and moves the new set into the engine, which hands the
// old one back to be freed on the queue.
void BM_MonitorMainThread(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    RunLoop::installVirtual(Date(0));
    std::deque<Task> queue;
    LocalAdultContentMonitorService monitor([&queue](Task task) { queue.push_back(std::move(task)); });
    std::optional<DomainSet> engine;
    monitor.setEngineHook([&engine](std::optional<DomainSet> domains) { return std::exchange(engine, std::move(domains)); });
    auto drain = [&queue] {
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    };
    monitor.start(cataloguePath(), {});
    drain();
    RunLoop::main().runPending();
    std::size_t mainAllocations = 0;
    for (auto _ : state) {
        const std::size_t before = gAllocations;
        monitor.start(cataloguePath(), {"personal.example"});
        mainAllocations += gAllocations - before;
        state.PauseTiming();
        drain();  // the load, on "the queue"
        state.ResumeTiming();
        const std::size_t beforeHandOver = gAllocations;
        RunLoop::main().runPending();
        mainAllocations += gAllocations - beforeHandOver;
        state.PauseTiming();
        drain();  // the old set freed, on "the queue"
        state.ResumeTiming();
    }
    state.counters["engine domains"] = double(engine ? engine->count() : 0);
    state.counters["main-thread allocations"] = benchmark::Counter(double(mainAllocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MonitorMainThread)->Unit(benchmark::kMicrosecond)->Iterations(5);

// Resident memory: the engine holding a set, then the peak while the next one loads and is handed over, and
// after the old one is freed. Megabytes above the resident size before the first load.
void BM_MonitorReloadMemory(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    RunLoop::installVirtual(Date(0));
    std::deque<Task> queue;
    LocalAdultContentMonitorService monitor([&queue](Task task) { queue.push_back(std::move(task)); });
    std::optional<DomainSet> engine;
    monitor.setEngineHook([&engine](std::optional<DomainSet> domains) { return std::exchange(engine, std::move(domains)); });
    auto drain = [&queue] {
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    };
    for (auto _ : state) {
        engine.reset();
        ::malloc_trim(0);
        const double base = residentMegabytes("VmRSS:");
        monitor.start(cataloguePath(), {});
        drain();
        RunLoop::main().runPending();
        const double one = residentMegabytes("VmRSS:") - base;
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        monitor.start(cataloguePath(), {"personal.example"});
        drain();
        RunLoop::main().runPending();
        const double peak = residentMegabytes("VmHWM:") - base;
        drain();
        ::malloc_trim(0);
        const double after = residentMegabytes("VmRSS:") - base;
        state.counters["one set MB"] = one;
        state.counters["reload peak MB"] = peak;
        state.counters["after reload MB"] = after;
    }
}
BENCHMARK(BM_MonitorReloadMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    RemoveCatalogue remove;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
