// The schedule engine's once-a-second evaluation with plans of 10, 100 and 1,000 missions: while nothing
// runs (the usual second) and inside a running block. "prefWrites" counts preference writes per
// evaluation, which must stay 0 once the stored values are current.

#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "schedule/engine/schedule_agent.h"
#include "schedule/engine/schedule_service.h"

#include <benchmark/benchmark.h>

using namespace morvane;

namespace {

class QuietAgent : public ScheduleAgent {
public:
    void install(Files) override {}
    void remove() override {}
};

// A plan of `count` missions, none of them today: weekly ones spread over the other days and the hours,
// every tenth daily but not today, every seventh a one-off in the coming weeks.
std::vector<ScheduleEntry> plan(int count, const Calendar& cal, Date now) {
    std::vector<ScheduleEntry> list;
    for (int i = 0; i < count; ++i) {
        ScheduleEntryFields f;
        f.label = "Mission " + std::to_string(i);
        f.startMinutes = (i * 37) % 1380;
        f.endMinutes = f.startMinutes + 30 + (i % 4) * 15;
        const Weekday others[] = {Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri, Weekday::sat, Weekday::sun};
        f.days = {others[i % 6], others[(i * 5) % 6]};
        if (i % 10 == 0) {
            f.recurrence = ScheduleRecurrence::daily;
            f.excludedDates = {now, cal.addingDays(now, 1 + i % 5)};
        } else if (i % 7 == 0) {
            f.recurrence = ScheduleRecurrence::once;
            f.scheduledDate = cal.addingDays(now, 1 + i % 30);
        }
        list.emplace_back(f);
    }
    return list;
}

void evaluate(benchmark::State& state, bool insideABlock) {
    SharedInstances::reset();
    Preferences::useMemoryStorage(true);
    Calendar::setDefaultTimeZone("Europe/Berlin");
    auto& loop = RunLoop::installVirtual(Date::fromUnix(1772442000.0));  // Monday 2 March 2026, 10:00 in Berlin
    SharedInstances::install<ScheduleAgent>(std::make_unique<QuietAgent>());
    auto cal = Calendar::current();
    auto list = plan(static_cast<int>(state.range(0)), cal, loop.now());
    if (insideABlock) {
        // One mission covering the whole day, so that a block runs and stays.
        list.push_back(ScheduleEntry({.label = "All day", .startMinutes = 0, .endMinutes = 1440,
                                      .recurrence = ScheduleRecurrence::daily}));
    }
    auto& engine = ScheduleService::shared();
    engine.entries = list;
    engine.isEnabled = true;  // saves, evaluates (and starts the block when there is one)
    long writes = 0;
    auto watch = Preferences::standard().didChange().subscribe([&](const std::string&) { ++writes; });
    // Second after second within the hour after 10:00, so that a long run never reaches the next day's
    // missions: the idle case stays idle and the block keeps running.
    const Date start = loop.now();
    long second = 0;
    for (auto _ : state) {
        second = (second + 1) % 3600;
        loop.setWallClock(start + static_cast<double>(second));
        engine.tick();
    }
    state.counters["prefWrites"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
    benchmark::DoNotOptimize(engine.nextBlockDescription.get());
    watch.cancel();
    SharedInstances::reset();
}

void BM_TickWhileIdle(benchmark::State& state) { evaluate(state, false); }
void BM_TickInsideABlock(benchmark::State& state) { evaluate(state, true); }

}  // namespace

BENCHMARK(BM_TickWhileIdle)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickInsideABlock)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
