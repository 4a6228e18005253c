// The app picker's search, goal 2 ms per keystroke over 2,000 installed applications: each step types one
// more character of a query and filters the whole catalogue again, as the sheet does on every change of
// its search text. The catalogue mixes plain and accented names and reverse-domain identifiers.

#include "screens/presets/app_picker.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace morvane;

namespace {

std::vector<InstalledApp> catalogue(int count) {
    const char* words[] = {"Studio", "Café", "Notes", "Player", "Terminal", "Écran", "Mail", "Photo", "Code",
                           "Zoë",    "Maps", "Office", "Chat",  "Reader",   "Paint", "Tools"};
    const char* vendors[] = {"org.gnome", "org.kde", "com.example", "io.github.someone", "net.sourceforge"};
    std::vector<InstalledApp> apps;
    for (int i = 0; i < count; ++i) {
        std::string name = std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i);
        std::string id = std::string(vendors[i % 5]) + "." + words[(i * 7) % 16] + std::to_string(i);
        apps.push_back({name, id, {}});
    }
    return apps;
}

void BM_AppPickerKeystroke(benchmark::State& state) {
    AppSearchIndex index(catalogue(static_cast<int>(state.range(0))));
    const std::string query = "cafe notes 1";
    std::size_t step = 0, shown = 0;
    for (auto _ : state) {
        auto typed = query.substr(0, step % query.size() + 1);
        auto rows = index.filter(typed);
        shown += rows.size();
        benchmark::DoNotOptimize(rows.data());
        ++step;
    }
    state.counters["rows"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AppPickerKeystroke)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Building the index once per catalogue load (when the sheet opens), for reference.
void BM_AppPickerIndex(benchmark::State& state) {
    auto apps = catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AppSearchIndex index(apps);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_AppPickerIndex)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
