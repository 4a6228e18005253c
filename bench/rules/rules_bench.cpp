// One look of the browser engine (every 1.5 s while it watches) through the time budget and the scroll
// guard, on the main thread: 100 hosts on screen, 50 budgets and 12 watched sites, with the budget's JSON
// encode of its counts (the file write is left to the preferences' own writer: the preferences are in
// memory here). Goal: 50 µs. A look with a budgeted site on screen, and one with none.

#include "model/blocklist_store.h"
#include "model/module_store.h"
#include "platform/input_idle.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// Scrolled a moment ago, as a person reading a feed.
struct ScrollingHands : InputIdleSource {
    void setWatching(bool watching) override { watching_ = watching; }
    bool isWatching() const override { return watching_; }
    InputIdleTimes idleTimes(Date) const override { return {2, 30, 90}; }
    bool watching_ = false;
};

struct Poll {
    std::set<std::string> hosts;
    std::vector<ScrollGuardService::Tab> tabs;

    explicit Poll(bool budgetedOnScreen) {
        RunLoop::installVirtual(Date(800000000));
        Preferences::useMemoryStorage(true);
        SharedInstances::install<InputIdleSource>(std::make_unique<ScrollingHands>());
        auto& store = BlocklistStore::shared();
        for (int i = 0; i < 50; ++i) store.addBudgetedSite("budget" + std::to_string(i) + ".example.com", 30);
        TimeBudgetService::shared().bind(store);
        auto& guard = ScrollGuardService::shared();
        std::vector<std::string> watched;
        for (int i = 0; i < 12; ++i) watched.push_back("feed" + std::to_string(i) + ".example.net");
        guard.rule.mutate([&](ScrollGuard& r) { r.settings = ScrollGuard::Settings(watched, 60, 30); });
        ModuleStore::shared().enabledModules = {VeskModule::scrollGuard};
        guard.start();
        for (int i = 0; i < 100; ++i) {
            std::string host = "www" + std::to_string(i) + ".site" + std::to_string(i) + ".example.org";
            if (budgetedOnScreen && i == 40) host = "m.budget7.example.com";
            if (i == 70) host = "old.feed3.example.net";
            hosts.insert(host);
            tabs.push_back({host, ScreenRect{double(i), 40, 1200, 800}, i == 70, i == 0});
        }
        RunLoop::main().advance(0);
    }
    ~Poll() { SharedInstances::reset(); }

    void look(Date now) {
        TimeBudgetService::shared().observe(hosts, 1.5, now);
        ScrollGuardService::shared().observe(tabs, 1.5, now);
        for (auto& host : hosts) {
            benchmark::DoNotOptimize(TimeBudgetService::shared().exhausted(host, now));
            benchmark::DoNotOptimize(ScrollGuardService::shared().closed(host, now));
        }
    }
};

void BM_EngineLook(benchmark::State& state) {
    Poll poll(state.range(0) != 0);
    Date now = RunLoop::main().now();
    for (auto _ : state) {
        now = now + 1.5;
        poll.look(now);
    }
}
BENCHMARK(BM_EngineLook)->Arg(1)->Arg(0)->ArgName("budgetedOnScreen")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
