// One change of a day log with a long history: 1,000 days of logs, 10 task counts and a conclusion each
// (about 490 KB of JSON, the ids taking most of it), re-encoded whole on every completion as the store writes
// it. The file write is the preferences' own writer's, off the main thread (the preferences are in memory
// here). Goal: 5 ms a change; each iteration makes two (one completion more, one less).

#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "progress/tasks/daily_tasks_store.h"

#include <benchmark/benchmark.h>

using namespace morvane;

namespace {

void BM_AdvanceProgressWithAThousandDaysOfLogs(benchmark::State& state) {
    RunLoop::installVirtual(Date(800000000));
    Preferences::useMemoryStorage(true);
    auto& store = SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
    auto calendar = Calendar::current();
    const Date today = RunLoop::main().now();
    for (int i = 0; i < 10; ++i) store.addTask("Task " + std::to_string(i), 3, DailyTaskRecurrence::daily, today - 1000 * 86400.0);
    std::map<std::string, DailyTaskLog> logs;
    for (int d = 0; d < 1000; ++d) {
        DailyTaskLog log;
        for (auto& t : store.tasks.get()) log.progressCounts[t.id] = 1 + (d + 1) % 3;
        log.conclusion = "A fair day.";
        log.updatedAt = today - d * 86400.0;
        logs[DailyTasksStore::key(calendar.addingDays(today, -d))] = log;
    }
    store.logs = std::move(logs);
    const DailyTask task = store.tasks.get()[0];
    store.advanceProgress(task, today);
    state.counters["bytes"] = static_cast<double>(Preferences::standard().data(DailyTasksStore::logsKey)->size());
    for (auto _ : state) {
        store.advanceProgress(task, today);
        store.decrementProgress(task, today);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    SharedInstances::reset();
}
BENCHMARK(BM_AdvanceProgressWithAThousandDaysOfLogs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
