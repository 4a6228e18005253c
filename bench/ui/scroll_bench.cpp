// Lazy lists in a scroll view, on one core without a GPU: in 1,000 rows a hover change (goal 0.5 ms: state,
// body, layout and the repaint of what changed) and a pointer move that changes nothing (goal 0.05 ms); a
// frame of scrolling through 10,000 rows at 60 frames a second (goal 3 ms: the wheel, the rows that come
// into view built, layout and the repaint of the scroll view).

#include "platform/run_loop.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/view.h"

#include <benchmark/benchmark.h>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Color kInk = Color::hex(0xF4F1FA);
constexpr Color kFaint = Color::hex(0x7A7485);
constexpr Color kGlow = Color::hex(0x9B45EA);

struct LazyRow {
    int index;
    bool operator==(const LazyRow&) const = default;
    View body(Environment& env) const {
        auto hovered = env.state<bool>("hovered", false);
        return HStack(10, {Image::system("timer").foreground(kFaint), Text("Row " + std::to_string(index)), Spacer(),
                           Text("detail").font(Font::system(11)).foreground(kFaint)})
            .padding(Edges::horizontal, 12)
            .frame({}, 28)
            .background(hovered.get() ? kGlow.opacity(0.3) : Color::white(0.03))
            .onHover([hovered](bool h) { hovered.set(h); });
    }
};

View lazyRows(int count) {
    return ScrollView(LazyVStack(0, {ForEach(0, count, [](int i) { return LazyRow{i}; })}))
        .foreground(kInk)
        .frame(1280, 800);
}

struct LazyFixture {
    detail::ViewHost host;
    QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};
    explicit LazyFixture(int count) {
        host.setSize({1280, 800});
        host.setRoot(lazyRows(count));
        paintDamage();
    }
    // As the window does: render on the loop's next turn, then paint each damaged rectangle.
    void paintDamage() {
        RunLoop::main().runPending();
        QPainter p(&image);
        for (const Rect& r : host.lastDamage()) {
            p.setClipRect(detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
    }
};

void BM_HoverInLazyThousandRows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    LazyFixture f(1000);
    int i = 0;
    for (auto _ : state) {
        f.host.pointerMoved({300, 14 + 28.0 * (++i % 20)});
        f.paintDamage();
    }
    state.counters["rows"] = 1000;
}
BENCHMARK(BM_HoverInLazyThousandRows)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PointerMoveInLazyThousandRows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    LazyFixture f(1000);
    f.host.pointerMoved({300, 300});
    f.paintDamage();
    int i = 0;
    for (auto _ : state) {
        f.host.pointerMoved({300.0 + (++i % 50), 300});
        if (f.host.needsRender()) state.SkipWithError("a pointer move that changes nothing renders");
    }
    state.counters["rows"] = 1000;
}
BENCHMARK(BM_PointerMoveInLazyThousandRows)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// 1,200 points a second at 60 frames a second: 20 points a frame, down to the end and back.
void BM_ScrollFrameInLazyTenThousandRows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    LazyFixture f(10000);
    double step = 20;
    for (auto _ : state) {
        f.host.scrollWheel({640, 400}, 0, step);
        if (!f.host.needsRender()) {
            step = -step;  // at an end
            f.host.scrollWheel({640, 400}, 0, step);
        }
        f.paintDamage();
    }
    state.counters["rows"] = 10000;
}
BENCHMARK(BM_ScrollFrameInLazyTenThousandRows)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
