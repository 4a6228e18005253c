// Rebuilding a menu of 30 items, as the tray item does every second while a session runs (goal 0.1 ms):
// the model alone, and the model shown in the desktop's menu (its items updated in place).

#include "platform/ui/menu.h"
#include "platform/ui/private/core.h"
#include "platform/ui/private/qt_menu.h"

#include <QMenu>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace morvane::ui;

namespace {

Menu buildMenu(int tick) {
    Menu m;
    m.add("⚡ Running · " + std::to_string(24 - tick / 60) + ":" + std::to_string(10 + tick % 50)).addSeparator();
    for (int i = 0; i < 24; ++i) {
        if (i % 8 == 7) {
            m.addSeparator();
            continue;
        }
        m.addChecked("Item " + std::to_string(i), i % 3 == 0, [] {});
    }
    m.add("Show Window", [] {}).add("Stop Session...  🔐", [] {}).add("Quit", [] {}, {"q"});
    m.addSubmenu("More", Menu().add("About", [] {}));
    return m;
}

void BM_MenuModel30(benchmark::State& state) {
    int tick = 0;
    for (auto _ : state) {
        Menu m = buildMenu(++tick);
        benchmark::DoNotOptimize(m.items.data());
    }
}
BENCHMARK(BM_MenuModel30)->Unit(benchmark::kMicrosecond);

void BM_MenuShown30(benchmark::State& state) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    detail::ensureApplication();
    QMenu q;
    int tick = 0;
    for (auto _ : state) detail::fillQMenu(q, buildMenu(++tick));
}
BENCHMARK(BM_MenuShown30)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
