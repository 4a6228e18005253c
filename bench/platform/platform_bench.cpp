// The platform core on hot paths: timers on the virtual clock, preference writes, calendar queries.

#include "platform/calendar.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"

#include <benchmark/benchmark.h>

using namespace morvane;

// A whole day of a one-second repeating timer, the session engine's tick.
static void BM_VirtualDayOfOneSecondTicks(benchmark::State& state) {
    for (auto _ : state) {
        RunLoop loop(RunLoop::Clock::virtual_, Date(0));
        long ticks = 0;
        auto t = loop.repeating(1.0, 0, [&] { ++ticks; });
        loop.advance(86400);
        benchmark::DoNotOptimize(ticks);
    }
}
BENCHMARK(BM_VirtualDayOfOneSecondTicks)->Unit(benchmark::kMillisecond);

// Twenty-two keys set in a row, as the session engine saves its state, on an in-memory domain.
static void BM_PreferenceBurst(benchmark::State& state) {
    auto prefs = Preferences::inMemory("bench");
    for (auto _ : state) {
        for (int i = 0; i < 22; ++i) prefs->set("vx_key_" + std::to_string(i), static_cast<double>(i));
    }
}
BENCHMARK(BM_PreferenceBurst);

static void BM_CalendarStartOfDayAndWeekday(benchmark::State& state) {
    auto cal = Calendar::inTimeZone("Europe/Berlin");
    Date d(800000000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cal.startOfDay(d));
        benchmark::DoNotOptimize(cal.weekday(d));
        d += 3600;
    }
}
BENCHMARK(BM_CalendarStartOfDayAndWeekday);

static void BM_DayKey(benchmark::State& state) {
    auto cal = Calendar::inTimeZone("UTC");
    Date d(800000000);
    for (auto _ : state) benchmark::DoNotOptimize(cal.dayKey(d));
}
BENCHMARK(BM_DayKey);

BENCHMARK_MAIN();
