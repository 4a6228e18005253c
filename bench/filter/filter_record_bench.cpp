// morvane-filter's memory while a user rewrites a commitment's payload: the rule loader (on its own thread, as
// in the program) reads four different payloads of 3 MiB of personal domains each (a group suite near its
// 4 MiB bound), each with the commitment's unlock date, then the same payloads written again six times. The
// kept record grows to its 8 MiB bound and no further. The resident size of the process is read after each
// reading (what the process held before the loader started taken off), beside the catalogue's own size (the
// shipped catalogue as a domain set).
// Goal: the resident size after the ten readings no more than after the first four plus a tenth of it; the
// peak no more than twice the resident size after the four.
// Run on one core, e.g.  taskset -c 2 build-release/bin/filter_record_bench

#include "platform/bytes.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "protection/filter/service/rule_loader.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// A line of /proc/self/status, in bytes ("VmRSS", "VmHWM").
std::size_t recordBenchStatus(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
    return 0;
}

// The payload of a commitment with `count` personal domains of about 40 bytes, set `set` of them.
std::string recordBenchSuite(int set, std::size_t count, Date unlock, int writing) {
    Json domains = Json::array();
    char name[96];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "personal-%d-%07zu.some-long-site-name.example", set, i);
        domains.push_back(name);
    }
    Json payload = {{"blockedDomains", std::move(domains)},
                    {"sessionType", "vesk-porn"},
                    {"updatedAt", 800000000.0 + writing},
                    {"catalogFileName", "vesk-porn-domains.txt"},
                    {"unlockDate", unlock.sinceReference()}};
    return Preferences::encodeFile({{"blocked-domains", dumpJsonBytes(payload)}});
}

void BM_PayloadRewrites(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("morvane-record-bench-" + std::to_string(::getpid()));
    const fs::path home = root / "home", prefs = home / "Preferences";
    const fs::path container = home / "Library" / "Group Containers" / "group.com.morvane.shared";
    fs::create_directories(prefs);
    fs::create_directories(container);
    fs::copy_file(MORVANE_SOURCE_DIR "/resources/adult-domains.txt", container / "vesk-porn-domains.txt",
                  fs::copy_options::overwrite_existing);
    const std::size_t catalogueBytes = DomainSet::loading(MORVANE_SOURCE_DIR "/resources/adult-domains.txt")->memoryBytes();
    const Date unlock = Date::fromUnix(static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch()).count()) + 3600);
    // 3 MiB of payload, its base64 in a suite just within the filter's 4 MiB bound; written beforehand, so
    // that the figures are the loader's, and renamed into place one after the other.
    constexpr std::size_t kDomains = 60000;
    std::size_t suiteBytes = 0;
    for (int writing = 0; writing < 10; ++writing) {
        const std::string text = recordBenchSuite(writing % 4, kDomains, unlock, writing);
        suiteBytes = text.size();
        std::ofstream(root / ("suite-" + std::to_string(writing)), std::ios::binary) << text;
    }
    ::malloc_trim(0);
    std::vector<std::size_t> resident;
    std::size_t peak = 0, before = 0;
    for (auto _ : state) {
        fs::remove_all(root / "state");
        before = recordBenchStatus("VmRSS");
        {
            fs::rename(root / "suite-0", prefs / "group.com.morvane.shared.json");
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
            RuleLoader loader(FilterLayout::ofMorvaneHome(::getuid(), home), root / "state", root / "run");
            std::shared_ptr<const FilterEngine> engine;  // held as the packet thread holds it
            auto next = [&] {
                for (;;) {
                    pollfd ready{loader.fd(), POLLIN, 0};
                    ::poll(&ready, 1, 60000);
                    for (auto& outcome : loader.take()) {
                        if (outcome.changed) engine = outcome.engine;
                        if (!outcome.fromKeptOnly) return;
                    }
                }
            };
            resident.clear();
            next();
            resident.push_back(recordBenchStatus("VmRSS") - before);
            for (int writing = 1; writing < 10; ++writing) {
                fs::rename(root / ("suite-" + std::to_string(writing)), prefs / "group.com.morvane.shared.json");
                loader.request();
                next();
                resident.push_back(recordBenchStatus("VmRSS") - before);
            }
            peak = recordBenchStatus("VmHWM") - before;
        }
    }
    fs::remove_all(root);
    state.counters["catalogue_bytes"] = static_cast<double>(catalogueBytes);
    state.counters["suite_bytes"] = static_cast<double>(suiteBytes);
    state.counters["resident_after_1"] = static_cast<double>(resident[0]);
    state.counters["resident_after_4"] = static_cast<double>(resident[3]);
    state.counters["resident_after_10"] = static_cast<double>(resident[9]);
    state.counters["peak_resident"] = static_cast<double>(peak);
}
BENCHMARK(BM_PayloadRewrites)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
