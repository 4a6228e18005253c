// The orb's budgets, on one core without a GPU:
// - a full render of one orb (its progress-independent layers drawn anew, its dust made, every layer
//   painted), goal 8 ms;
// - a head-only update with those layers kept, goal 2 ms: the vector group recomposed for the new progress
//   (and, for reference, the whole orb repainted after it);
// - one motion step of two orbs with their dust (about 190 sprites each), goal 1 ms (and, for reference,
//   with the repaint of what moved).
// Arguments: the diameter in points and the device pixel ratio (×100).
//
// Freed image memory stays with the allocator here, so that a full render measures drawing rather than the
// system mapping fresh pages (costly on some virtual machines); MORVANE_BENCH_FRESH_MEMORY=1 measures with
// the allocator's own defaults.

#include "design/orb/neon_motion.h"
#include "design/orb/neon_orb.h"
#include "design/orb/neon_orb_art.h"
#include "design/orb/neon_particles.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include <malloc.h>

using namespace morvane;
using namespace morvane::ui;

namespace {

ui::View orb(double d, double head) {
    return NeonOrb(d, head, NeonPalette::violet, true, true, 7).body();
}

struct Frame {
    double d, dpr;
    Size size;
    QImage image;
    explicit Frame(double diameter, double ratio) : d(diameter), dpr(ratio), size{std::ceil(2.3 * d), std::ceil(2.3 * d)} {
        image = QImage(int(std::ceil(size.width * dpr)), int(std::ceil(size.height * dpr)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
    }
    void paint(ui::detail::ViewHost& host) {
        QPainter p(&image);
        host.paint(p, {0, 0, size.width, size.height}, dpr, Color::black());
    }
};

void BM_OrbFullRender(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    Frame frame(double(state.range(0)), state.range(1) / 100.0);
    auto statics = NeonOrbArt::shared().statistics().staticRenders;
    for (auto _ : state) {
        NeonOrbArt::shared().clear();
        ui::detail::ViewHost host;
        host.setSize(frame.size);
        host.setRoot(orb(frame.d, 0.37));
        host.render();
        frame.paint(host);
    }
    state.counters["staticRenders"] =
        double(NeonOrbArt::shared().statistics().staticRenders - statics) / double(state.iterations());
}
BENCHMARK(BM_OrbFullRender)->Args({384, 100})->Args({640, 100})->Args({384, 200})->Args({640, 200})
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_OrbHeadUpdateVectorGroup(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    const double d = double(state.range(0)), dpr = state.range(1) / 100.0;
    NeonOrbArt art;
    for (int k = 0; k < 8; ++k) art.image({d, 0.1 + 0.01 * k}, dpr);  // the kept layers, and images to draw over
    auto statics = art.statistics().staticRenders;
    int i = 0;
    for (auto _ : state) {
        double head = std::fmod(0.013 * ++i, 1.0);  // a new progress every time: nothing cached but the static part
        benchmark::DoNotOptimize(art.image({d, head}, dpr));
    }
    state.counters["staticRendersWhileTiming"] = double(art.statistics().staticRenders - statics);
}
BENCHMARK(BM_OrbHeadUpdateVectorGroup)->Args({384, 100})->Args({640, 100})->Args({384, 200})->Args({640, 200})
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_OrbHeadUpdateWithRepaint(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    Frame frame(double(state.range(0)), state.range(1) / 100.0);
    ui::detail::ViewHost host;
    host.setSize(frame.size);
    host.setRoot(orb(frame.d, 0.1));
    host.render();
    frame.paint(host);
    auto statics = NeonOrbArt::shared().statistics().staticRenders;
    int i = 0;
    for (auto _ : state) {
        host.setRoot(orb(frame.d, std::fmod(0.013 * ++i, 1.0)));
        host.render();
        frame.paint(host);
    }
    state.counters["staticRendersWhileTiming"] = double(NeonOrbArt::shared().statistics().staticRenders - statics);
}
BENCHMARK(BM_OrbHeadUpdateWithRepaint)->Args({384, 100})->Args({640, 100})->Args({384, 200})->Args({640, 200})
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Two orbs of 440 points (the timer page's largest): 171 ambient motes and 16 at the head each.
struct TwoOrbs {
    std::shared_ptr<NeonDustFieldView> fields[2] = {std::make_shared<NeonDustFieldView>(), std::make_shared<NeonDustFieldView>()};
    std::shared_ptr<NeonHeadDustView> heads[2] = {std::make_shared<NeonHeadDustView>(), std::make_shared<NeonHeadDustView>()};
    TwoOrbs() {
        const double d = 440, t = d - 40 * d / 384;
        for (int i = 0; i < 2; ++i) {
            fields[i]->configure(d, i ? NeonPalette::teal : NeonPalette::violet, 7 + 30 * std::uint32_t(i));
            heads[i]->configure(d, t / 2, i ? NeonPalette::teal : NeonPalette::violet, 18 + 30 * std::uint32_t(i));
            heads[i]->update(0.3 + 0.4 * i, true);
            NeonMotionClock::shared().start(fields[i]);
            NeonMotionClock::shared().start(heads[i]);
        }
    }
    std::size_t sprites() const {
        std::size_t n = 0;
        for (int i = 0; i < 2; ++i) n += fields[i]->motes()->motes().size() + heads[i]->motes()->motes().size();
        return n;
    }
};

void BM_MotionStepTwoOrbs(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    TwoOrbs orbs;
    auto& clock = NeonMotionClock::shared();
    for (auto _ : state) {
        RunLoop::main().advance(1.0 / 12);  // one firing of the shared clock: every mote moved and faded
    }
    state.counters["sprites"] = double(orbs.sprites());
    state.counters["steppers"] = double(clock.liveSteppers());
    SharedInstances::reset();
}
BENCHMARK(BM_MotionStepTwoOrbs)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

struct Shown {
    std::shared_ptr<NeonLayerView> view;
    std::shared_ptr<NeonLayerView> makeLayers() const { return view; }
    void updateLayers(NeonLayerView&) const {}
};

void BM_MotionStepTwoOrbsWithRepaint(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    TwoOrbs orbs;
    const double d = 440;
    ui::detail::ViewHost host;
    host.setSize({2 * 2.3 * d, 2.3 * d});
    std::vector<View> columns;
    for (int i = 0; i < 2; ++i)
        columns.push_back(ZStack({View(Shown{orbs.fields[i]}).frame(2.3 * d, 2.3 * d), View(Shown{orbs.heads[i]}).frame(1.4 * d, 1.4 * d)}));
    host.setRoot(HStack(0, columns).background(Color::black()));
    host.render();
    std::vector<Rect> dirty;
    host.needsPaint = [&](const Rect& r) { dirty.push_back(r); };
    QImage img(int(2 * 2.3 * d), int(2.3 * d), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        host.paint(p, {0, 0, 2 * 2.3 * d, 2.3 * d}, 1, Color::black());
    }
    for (auto _ : state) {
        dirty.clear();
        RunLoop::main().advance(1.0 / 12);
        host.flushLayers();
        QPainter p(&img);
        for (auto& r : dirty) {
            p.setClipRect(ui::detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
    }
    state.counters["sprites"] = double(orbs.sprites());
    SharedInstances::reset();
}
BENCHMARK(BM_MotionStepTwoOrbsWithRepaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("MORVANE_BENCH_FRESH_MEMORY")) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
