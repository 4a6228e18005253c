// The focus gate and the HUD on one core:
// - one animation step of the interactive gate at 1920 × 1080 while the orb's three rings ripple out behind
//   the rows (60 steps a second; the orb's own dust moves on its clock in between), goal 4 ms: the rings
//   stepped and what the window is asked to repaint (the damage and the dust's) repainted as a window does,
//   rectangle by rectangle of their region;
// - the HUD's once-a-second update (the engine's tick changes the time and the ring), goal 1 ms: its body
//   run, laid out and the damage repainted.

#include "design/orb/neon_motion.h"
#include "enforcement/inert_enforcement.h"
#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "screens/gate/focus_gate_view.h"
#include "screens/gate/focus_hud_view.h"
#include "screens/gate/gate_orb.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

#include <benchmark/benchmark.h>

#include <QRegion>

#include <cmath>
#include <cstdlib>

using namespace morvane;
using namespace morvane::ui;

namespace {

void setUp() {
    Preferences::useMemoryStorage(true);
    RunLoop::installVirtual(Date(0));
    SharedInstances::reset();
    installInertEnforcement();
}

struct Surface {
    detail::ViewHost host;
    QImage image;
    Size size;
    QRegion asked;  // what the host asked the window to repaint
    explicit Surface(Size s) : image(int(s.width), int(s.height), QImage::Format_ARGB32_Premultiplied), size(s) {
        host.setSize(s);
        host.environment().provide(FocusPresetStore::shared());
        host.environment().provide(TimerService::shared());
    }
    // Repaints the region the host asked for, one rectangle after another as the window's paint event does.
    void paintAsked() {
        QPainter p(&image);
        for (const QRect& r : asked) {
            p.setClipRect(r);
            host.paint(p, {double(r.x()), double(r.y()), double(r.width()), double(r.height())}, 1, Color::black());
        }
        asked = {};
    }
    void paintDamage() {
        QPainter p(&image);
        for (const Rect& r : host.lastDamage()) {
            p.setClipRect(detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
    }
    void paintAll() {
        QPainter p(&image);
        host.paint(p, {0, 0, size.width, size.height}, 1, Color::black());
    }
};

// Argument 1: the whole interactive gate; 0: only the backdrop and the orb with its rings (for reference).
void BM_GateRippleStep(benchmark::State& state) {
    setUp();
    {
        Surface screen({1920, 1080});
        screen.host.environment().provide(FocusSessionCoordinator::shared());
        if (state.range(0)) screen.host.setRoot(FocusGateView{"Choose your next focus", true});
        else screen.host.setRoot(ZStack({FocusGateBackground{}, GateOrb{25}}));
        RunLoop::main().runPending();
        screen.paintAll();
        // The dust moves on the motion clock while its window shows; there is no window here.
        auto startDust = [](auto&& self, detail::Element* e) -> void {
            if (auto* layers = dynamic_cast<detail::LayerHostEl*>(e))
                if (auto stepping = std::dynamic_pointer_cast<NeonStepping>(layers->view)) NeonMotionClock::shared().start(stepping);
            for (auto& c : e->children)
                if (c) self(self, c.get());
        };
        startDust(startDust, screen.host.root());
        // As the window asks Qt to repaint: whole pixels, with a margin.
        screen.host.needsPaint = [&screen](const Rect& r) {
            screen.asked += QRect(int(std::floor(r.x)), int(std::floor(r.y)), int(std::ceil(r.width)) + 2, int(std::ceil(r.height)) + 2);
        };
        // Until all three rings are on their way.
        for (int i = 0; i < 7 * 60; ++i) {
            RunLoop::main().advance(1.0 / 60);
            screen.paintAsked();
        }
        if (screen.host.animator().count() < 3) state.SkipWithError("expected the rings to animate");
        double area = 0, rects = 0, steps = 0;
        for (auto _ : state) {
            RunLoop::main().advance(1.0 / 60);
            for (const QRect& r : screen.asked) area += double(r.width()) * r.height(), rects += 1;
            steps += 1;
            screen.paintAsked();
        }
        state.counters["animations"] = double(screen.host.animator().count());
        // Per step, on average: the area repainted and the rectangles it took.
        state.counters["repaint_kpt2"] = area / steps / 1000;
        state.counters["rects"] = rects / steps;
    }
    SharedInstances::reset();
}
BENCHMARK(BM_GateRippleStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_HudSecond(benchmark::State& state) {
    setUp();
    {
        auto& timer = TimerService::shared();
        FocusPresetStore::shared().beginFocus(FocusPresetStore::shared().presets.get().front(), "Draft the introduction");
        Surface screen({FocusHUDView::width, FocusHUDView::height});
        screen.host.setRoot(FocusHUDView{});
        RunLoop::main().runPending();
        screen.paintAll();
        std::int64_t left = 25 * 60;
        for (auto _ : state) {
            // What the engine's tick changes.
            left = left > 1 ? left - 1 : 25 * 60;
            timer.timeRemaining = left;
            RunLoop::main().runPending();
            screen.paintDamage();
        }
    }
    SharedInstances::reset();
}
BENCHMARK(BM_HudSecond)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
