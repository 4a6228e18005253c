// The render callback of each sound: 512 frames of both channels as the audio output asks for them (the
// budget is 50 µs), and the slowest of the requests of ten minutes of playback rendered offline.

#include "wellbeing/sound/ambient_voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace {

using morvane::AmbientSoundType;
using morvane::AmbientVoice;
using morvane::WhiteNoiseSource;

constexpr std::size_t requestFrames = 512;

struct Buffers {
    std::array<float, requestFrames> left{}, right{};
    std::array<float*, 2> channels{left.data(), right.data()};
};

AmbientSoundType soundOf(const benchmark::State& state) {
    return morvane::allAmbientSounds[static_cast<std::size_t>(state.range(0))];
}

void BM_Render512Frames(benchmark::State& state) {
    AmbientVoice voice(soundOf(state), WhiteNoiseSource::fromSystem());
    Buffers buffers;
    for (auto _ : state) {
        voice.render(requestFrames, buffers.channels);
        benchmark::DoNotOptimize(buffers.left.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(morvane::toRaw(soundOf(state))));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requestFrames));
}
BENCHMARK(BM_Render512Frames)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

double nowMicroseconds() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Ten minutes of requests, each timed: the worst, the 99.9th percentile and the mean, in microseconds. The
// worst includes whatever took the core meanwhile (another program, an interrupt): run it on a quiet core.
void BM_TenMinutesWorstRequest(benchmark::State& state) {
    constexpr std::size_t requests = 600 * 44100 / requestFrames;
    std::vector<double> times(requests);
    for (auto _ : state) {
        AmbientVoice voice(soundOf(state), WhiteNoiseSource::fromSystem());
        Buffers buffers;
        for (std::size_t i = 0; i < requests; ++i) {
            const double start = nowMicroseconds();
            voice.render(requestFrames, buffers.channels);
            benchmark::DoNotOptimize(buffers.left.data());
            benchmark::ClobberMemory();
            times[i] = nowMicroseconds() - start;
        }
    }
    double total = 0;
    for (double t : times) total += t;
    std::sort(times.begin(), times.end());
    state.counters["worst_us"] = times.back();
    state.counters["p999_us"] = times[times.size() * 999 / 1000];
    state.counters["mean_us"] = total / static_cast<double>(times.size());
    state.SetLabel(std::string(morvane::toRaw(soundOf(state))));
}
BENCHMARK(BM_TenMinutesWorstRequest)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
