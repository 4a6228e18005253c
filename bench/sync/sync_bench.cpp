// The sync hub on its hot paths. Goals: the reaction to the timer (every second while a timer counts)
// under 20 us when it publishes nothing; the local rules built and compared with the document's under
// 2 ms, and shared rules applied under 5 ms, both for 1,000 sites and 100 missions.

#include "model/blocklist_store.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "session/timer_service.h"
#include "sync/sync_bridge.h"

#include <benchmark/benchmark.h>

using namespace morvane;

namespace morvane {
class SyncBridgeProbe {
public:
    static void localSessionChanged(SyncBridge& hub) { hub.localSessionChanged(); }
};
}  // namespace morvane

namespace {

const Date kStart = Date::fromUnix(1772442000.0);  // Monday 2 March 2026

// The local rules of a heavy user: 1,000 sites (a tenth switched off), 20 apps and 100 soft missions of
// 10 sites each, a fifth of them following the main list.
struct HeavyLocal {
    std::vector<BlockedSite> sites;
    std::vector<BlockedApp> apps;
    std::vector<ScheduleEntry> entries;
    PomodoroSettings settings;
    std::set<Uuid> siteBlocks;

    HeavyLocal() {
        for (int i = 0; i < 1000; ++i)
            sites.push_back({.domain = "site" + std::to_string(i) + ".example.org", .isBlocked = i % 10 != 0});
        for (int i = 0; i < 20; ++i)
            apps.push_back({.name = "App " + std::to_string(i), .bundleID = "org.example.app" + std::to_string(i)});
        for (int i = 0; i < 100; ++i) {
            ScheduleEntryFields f;
            f.label = "Mission " + std::to_string(i);
            f.startMinutes = (i * 37) % 1300;
            f.endMinutes = f.startMinutes + 90;
            f.protectionMode = ScheduleProtectionMode::soft;
            for (int k = 0; k < 10; ++k) f.softBlockedSites.push_back({.domain = "m" + std::to_string(i * 10 + k) + ".example"});
            entries.emplace_back(f);
            if (i % 5 == 0) siteBlocks.insert(entries.back().id);
        }
    }
    SyncBridge::LocalRules view() const {
        return {.sites = sites, .apps = apps, .entries = entries, .settings = settings, .emergencyPassUsedAt = {},
                .sharedSiteBlocks = siteBlocks, .hardRoutine = false};
    }
};

void BM_MacRules(benchmark::State& state) {
    HeavyLocal local;
    const SharedRules document = SyncBridge::rules(SharedRules(), local.view());
    for (auto _ : state) {
        SharedRules built = SyncBridge::rules(document, local.view());
        bool same = built == document;
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_MacRules)->Unit(benchmark::kMicrosecond);

void BM_ApplyRules(benchmark::State& state) {
    HeavyLocal local;
    // Another device's rules: the same lists, with a tenth of the sites and missions changed.
    HeavyLocal theirs;
    for (int i = 0; i < 1000; i += 10) theirs.sites[std::size_t(i)].domain = "other" + std::to_string(i) + ".example";
    theirs.entries = local.entries;
    for (int i = 0; i < 100; i += 10) theirs.entries[std::size_t(i)].label = "Moved";
    const SharedRules shared = SyncBridge::rules(SharedRules(), theirs.view());
    for (auto _ : state) {
        SyncBridge::AppliedRules applied = SyncBridge::applied(shared, local.view());
        bool changed = applied.sites != local.sites || applied.entries != local.entries;
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(BM_ApplyRules)->Unit(benchmark::kMicrosecond);

// A running Pomodoro session that this machine published: each second's reaction finds nothing new.
void BM_LocalSessionChanged(benchmark::State& state) {
    Preferences::useMemoryStorage(true);
    auto& loop = RunLoop::installVirtual(kStart);
    {
        auto& timer = TimerService::shared();
        auto& hub = SyncBridge::shared();
        hub.start({.timer = &timer, .blocklists = &BlocklistStore::shared()});
        timer.start(true);
        loop.advance(1.5);
        if (!hub.document().session) state.SkipWithError("nothing was published");
        for (auto _ : state) SyncBridgeProbe::localSessionChanged(hub);
        if (hub.document().sessionStamp.date != kStart + 0.25) state.SkipWithError("a tick was published");
    }
    SharedInstances::reset();
}
BENCHMARK(BM_LocalSessionChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
