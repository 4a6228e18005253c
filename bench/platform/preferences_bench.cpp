// Reading a preferences file as the application does at launch (whole, else what can be read of it) and as
// the content filter does whenever the user's file changes (whole only), for crafted files of a given size:
// damaged lines that open a value and never close it, repeated keys, values nested too deeply, stray braces.
// The goal: reading and salvaging stay linear, so a 4 MiB file (the filter's bound) reads in well under a
// second, and what is written back is about as large as what was read. Only the read is timed. Counters:
// `written` is the size of the file written back after the read, `kept` the number of values kept.

#include "platform/json.h"
#include "platform/preferences.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

using namespace morvane;

namespace {

// `{`, then `line(n)` for n = 0, 1, 2 ... until the text holds `size` bytes, one a line (separated by
// commas when `commas`), then `}`.
std::string craftedFile(std::size_t size, const std::function<std::string(std::size_t)>& line, bool commas = false) {
    std::string text = "{";
    for (std::size_t n = 0; text.size() < size; ++n) text += (n > 0 && commas ? ",\n\t" : "\n\t") + line(n);
    return text + "\n}\n";
}

std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What the application keeps of the file: read whole, else read in part.
std::map<std::string, PreferenceValue> readAtLaunch(const std::string& text) {
    if (auto values = Preferences::decodeFile(text)) return std::move(*values);
    if (auto salvaged = Preferences::salvageFile(text)) return std::move(salvaged->values);
    return {};
}

void measureLaunchRead(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto values = readAtLaunch(text);
        benchmark::DoNotOptimize(values);
    }
    const auto values = readAtLaunch(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["read"] = static_cast<double>(text.size());
    state.counters["written"] = static_cast<double>(Preferences::encodeFile(values).size());
    state.counters["kept"] = static_cast<double>(values.size());
}

void measureFilterRead(benchmark::State& state, const std::string& text) {
    std::size_t kept = 0;
    for (auto _ : state) {
        std::vector<std::string> aside;
        auto values = Preferences::decodeFile(text, &aside);
        kept = values ? values->size() : 0;
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["kept"] = static_cast<double>(kept);
}

std::size_t sizeOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

}  // namespace

// A whole file of small values: the ordinary case, for scale.
static void BM_LaunchRead_WholeFile(benchmark::State& state) {
    measureLaunchRead(state, craftedFile(sizeOf(state), [](std::size_t n) {
                          return "\"vx_key_" + std::to_string(n) + "\": {\"data\":\"eyJrIjoxfQ==\"}";
                      }, true));
}

// Lines that open an array and never close it: "\t\"kN\": [".
static void BM_LaunchRead_OpenBracketLines(benchmark::State& state) {
    measureLaunchRead(state, craftedFile(sizeOf(state), [](std::size_t n) { return "\"k" + std::to_string(n) + "\": ["; }));
}

// The same with objects: "\t\"kN\": {".
static void BM_LaunchRead_OpenBraceLines(benchmark::State& state) {
    measureLaunchRead(state, craftedFile(sizeOf(state), [](std::size_t n) { return "\"k" + std::to_string(n) + "\": {"; }));
}

// One key, again and again, each time damaged: "\t\"k\": [".
static void BM_LaunchRead_RepeatedDamagedKey(benchmark::State& state) {
    measureLaunchRead(state, craftedFile(sizeOf(state), [](std::size_t) { return std::string("\"k\": ["); }));
}

// Strings that never close: "\t\"kN\": \"abc".
static void BM_LaunchRead_OpenStringLines(benchmark::State& state) {
    measureLaunchRead(state, craftedFile(sizeOf(state), [](std::size_t n) { return "\"k" + std::to_string(n) + "\": \"abc"; }));
}

// Keys that never close: "\t\"kN".
static void BM_LaunchRead_OpenKeyLines(benchmark::State& state) {
    measureLaunchRead(state, craftedFile(sizeOf(state), [](std::size_t n) { return "\"k" + std::to_string(n); }));
}

// A closing brace after every value: "\t\"kN\": 1}".
static void BM_LaunchRead_StrayBraces(benchmark::State& state) {
    measureLaunchRead(state, craftedFile(sizeOf(state), [](std::size_t n) { return "\"k" + std::to_string(n) + "\": 1}"; }));
}

// Valid JSON, one key again and again, each value nested one level too deep.
static void BM_FilterRead_DeepDuplicateKeys(benchmark::State& state) {
    const std::string value = deep(maximumJsonDepth + 1);
    measureFilterRead(state, craftedFile(sizeOf(state), [&](std::size_t) { return "\"k\": " + value; }, true));
}

// Valid JSON, distinct keys, each value nested one level too deep.
static void BM_FilterRead_DeepDistinctKeys(benchmark::State& state) {
    const std::string value = deep(maximumJsonDepth + 1);
    measureFilterRead(state, craftedFile(sizeOf(state), [&](std::size_t n) { return "\"k" + std::to_string(n) + "\": " + value; }, true));
}

// The launch's read of the same file.
static void BM_LaunchRead_DeepDuplicateKeys(benchmark::State& state) {
    const std::string value = deep(maximumJsonDepth + 1);
    measureLaunchRead(state, craftedFile(sizeOf(state), [&](std::size_t) { return "\"k\": " + value; }, true));
}

#define SIZES ->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_LaunchRead_WholeFile) SIZES;
BENCHMARK(BM_LaunchRead_OpenBracketLines) SIZES;
BENCHMARK(BM_LaunchRead_OpenBraceLines) SIZES;
BENCHMARK(BM_LaunchRead_RepeatedDamagedKey) SIZES;
BENCHMARK(BM_LaunchRead_OpenStringLines) SIZES;
BENCHMARK(BM_LaunchRead_OpenKeyLines) SIZES;
BENCHMARK(BM_LaunchRead_StrayBraces) SIZES;
BENCHMARK(BM_FilterRead_DeepDuplicateKeys) SIZES;
BENCHMARK(BM_FilterRead_DeepDistinctKeys) SIZES;
BENCHMARK(BM_LaunchRead_DeepDuplicateKeys) SIZES;

BENCHMARK_MAIN();
