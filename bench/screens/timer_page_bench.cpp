// One second of a running focus session on the timer page, on one core without a GPU, at the main window's
// first size (1100 x 720), goal 2 ms of main-thread work:
// - BM_TimerPageSecond: the engine's tick, the page's re-render (the ring's head and time, the dots' bar)
//   and the paint of what changed;
// - BM_TimerPageSecondHidden: the same second with the window hidden, which should cost what the tick
//   alone costs (BM_EngineTickAlone, for reference).
// The orb's dust moves on the kit's motion clock only in a window that can be seen, so it is not part of
// these figures; it is in BM_TimerPageAtRestDustStep:
// - one step of the motion clock on the page at rest (no session) in a shown window, goal 1.6 ms (2 % of a
//   core at twelve steps a second): the dust moved and faded, and what the window is asked to repaint
//   repainted by its paint event, as on the desktop;
// - BM_ImmersionAtRestDustStep: the same step in immersion at rest, a borderless black window of 1920 x 1080
//   (the starfield and the larger orb's dust), goal 1.6 ms.
// Both run a fixed number of steps, so that `valgrind --tool=callgrind` reads the same frames from build to
// build (see dustStep).

#include "design/fake_visibility.h"
#include "design/neon_focus.h"
#include "enforcement/blocking_coordinator.h"
#include "model/focus_preset_store.h"
#include "model/blocklist_store.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/private/core.h"
#include "platform/ui/harness.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/window.h"
#include "screens/immersion/immersion_views.h"
#include "screens/timer/pomodoro_view.h"
#include "session/timer_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Size kPage{1100, 720};

// Nothing is blocked on the machine that measures.
struct InertCoordinator : BlockingCoordinator {
    void sync() override {}
    void stopAll() override {}
};

// A focus session running for a long while: the ticks never reach the end of the phase (the cheap runs are
// held to a fixed number of seconds, so that they do not run past it).
TimerService& runningSession() {
    RunLoop::installVirtual(Date(0));
    SharedInstances::reset();
    for (const char* key : TimerService::Keys::all) Preferences::standard().remove(key);  // nothing to restore
    SharedInstances::install<BlockingCoordinator>(std::make_unique<InertCoordinator>());
    auto& timer = TimerService::shared();
    PomodoroSettings settings;
    settings.isSoftBlocklistEnabled = true;  // no lane needed to start
    settings.focusDuration = 100000;
    timer.settings = settings;
    timer.start(true);
    return timer;
}

// The page in a host, shown once and painted whole; each second paints only what the re-render changed.
struct ShownPage {
    ui::detail::ViewHost host;
    QImage image{int(kPage.width), int(kPage.height), QImage::Format_ARGB32_Premultiplied};

    ShownPage() {
        host.setSize(kPage);
        host.environment().provide(TimerService::shared());
        host.environment().provide(FocusPresetStore::shared());
        host.environment().provide(BlocklistStore::shared());
        host.setRoot(PomodoroView{});
        host.render();
        QPainter p(&image);
        host.paint(p, {0, 0, kPage.width, kPage.height}, 1, Color::black());
    }
    ~ShownPage() { host.setRoot(View()); }

    void second(bool paint = true) {
        RunLoop::main().advance(1.0);  // the tick, then the re-render it asked for
        if (!paint) return;
        QPainter p(&image);
        for (const Rect& r : host.lastDamage()) {
            p.setClipRect(ui::detail::toQRect(r));  // as a window's repaint is held to what it repaints
            host.paint(p, r, 1, Color::black());
            damagedArea += r.width * r.height;
        }
    }
    double damagedArea = 0;
};

// Arg 1 paints what changed, as the window would; arg 0 leaves the paint out, to tell the two apart.
void BM_TimerPageSecond(benchmark::State& state) {
    runningSession();
    ShownPage page;
    const int renders = page.host.renderCount();
    const std::size_t blurs = renderStatistics().blurs;
    for (auto _ : state) page.second(state.range(0) != 0);
    state.counters["blursPerSecond"] =
        benchmark::Counter(double(renderStatistics().blurs - blurs), benchmark::Counter::kAvgIterations);
    state.counters["rendersPerSecond"] =
        benchmark::Counter(double(page.host.renderCount() - renders), benchmark::Counter::kAvgIterations);
    state.counters["damagedShare"] = benchmark::Counter(page.damagedArea / (kPage.width * kPage.height),
                                                        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimerPageSecond)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_TimerPageSecondHidden(benchmark::State& state) {
    runningSession();
    ShownPage page;
    Window window(WindowStyle::titled, {0, 0, kPage.width, kPage.height});  // never shown: hidden
    page.host.setWindow(&window);
    const int renders = page.host.renderCount();
    for (auto _ : state) RunLoop::main().advance(1.0);
    state.counters["renders"] = double(page.host.renderCount() - renders);
    page.host.setWindow(nullptr);
}
BENCHMARK(BM_TimerPageSecondHidden)->Iterations(3000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_EngineTickAlone(benchmark::State& state) {
    auto& timer = runningSession();
    const auto before = timer.timeRemaining.get();
    for (auto _ : state) RunLoop::main().advance(1.0);
    state.counters["ticks"] = benchmark::Counter(double(before - timer.timeRemaining.get()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EngineTickAlone)->Iterations(3000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// One step of the motion clock (the motes moved, the window asked to repaint) and the window's paint event;
// apart, so that `valgrind --tool=callgrind --toggle-collect='*::dustStep()'` counts the steps alone.
[[gnu::noinline]] void dustStep() {
    RunLoop::main().advance(1.0 / 12);
    QCoreApplication::processEvents();
}

// A view at rest in a shown window on the offscreen platform; the window counts as seen. Each iteration is one
// step of the motion clock.
void dustSteps(benchmark::State& state, WindowStyle style, Size size, ui::View content, bool black) {
    RunLoop::installVirtual(Date(0));
    SharedInstances::reset();
    for (const char* key : TimerService::Keys::all) Preferences::standard().remove(key);
    SharedInstances::install<BlockingCoordinator>(std::make_unique<InertCoordinator>());
    auto& visibility = test::FakeVisibility::install();
    {
        Window window(style, {0, 0, size.width, size.height});
        if (black) window.setBackground(Color::black());
        window.environment().provide(TimerService::shared());
        window.environment().provide(FocusPresetStore::shared());
        window.environment().provide(BlocklistStore::shared());
        window.setContent(std::move(content));
        window.show();
        visibility.setVisible(window, true);
        for (int i = 0; i < 5; ++i) {
            RunLoop::main().advance(1.0 / 12);
            QCoreApplication::processEvents();
        }
        for (auto _ : state) dustStep();
        state.counters["clockRunning"] = NeonMotionClock::shared().isRunning();
        window.hide();
    }
    SharedInstances::reset();
}

// The Timer page at rest in a window of the main window's size.
void BM_TimerPageAtRestDustStep(benchmark::State& state) {
    dustSteps(state, WindowStyle::titled, kPage, PomodoroView{}, false);
}
BENCHMARK(BM_TimerPageAtRestDustStep)->Iterations(600)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Immersion at rest, as its window shows it.
void BM_ImmersionAtRestDustStep(benchmark::State& state) {
    dustSteps(state, WindowStyle::borderless, {1920, 1080}, neonFocusRings(ImmersionView{}), true);
}
BENCHMARK(BM_ImmersionAtRestDustStep)->Iterations(600)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
