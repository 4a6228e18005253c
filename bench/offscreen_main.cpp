// The main of the benchmarks that build and draw views: Qt's offscreen platform, the one application the UI
// layer needs, and preferences kept in memory so that no run reads or writes the user's.

#include "platform/preferences.h"
#include "platform/ui/private/core.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    morvane::Preferences::useMemoryStorage(true);
    morvane::ui::detail::ensureApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
