// One animation frame of a page where 20 values animate (goal 2 ms on one core: the values stepped, the
// moved rows placed again and the damage repainted), running no body.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/animation.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/view.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::ui;

namespace {

// The page's one input: the body reads it through the environment, so setting it after the first
// render is what starts the animations.
struct Flag : ObservableObject {
    Published<bool> on{this, false};
};

// Twenty rows of a title, a detail and a pill, each sliding and fading its pill; 20 static rows below.
struct AnimatedPage {
    View body(Environment& env) const {
        const bool on = env.get<Flag>().on.get();
        std::vector<View> rows;
        for (int i = 0; i < 40; ++i) {
            View pill = Capsule().fill(Color::hex(0x9B45EA)).frame(34, 20);
            // Only rows 0 to 19 tie their offset to the flag, which gives exactly 20 animated
            // values. All 40 rows, 20 high each, fill the 800 of the page.
            if (i < 20) pill = pill.offset(on ? 200 : 0, 0);
            rows.push_back(HStack(13, {VStack(3, HAlign::leading, {Text("Row title " + std::to_string(i)).font(Font::system(13.5)),
                                                                    Text("Detail text of the row").font(Font::system(12))}),
                                       Spacer(12), pill, Spacer()})
                               .padding(Edges::horizontal, 16)
                               .frame(1280, 20));
        }
        return VStack(0, rows)
            .foreground(Color::hex(0xF4F1FA))
            .frame(1280, 800, Alignment::top)
            .animation(Animation::easeInOut(1).repeatForever(), on);
    }
};

void BM_AnimationFrameOfTwentyValues(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    Flag flag;
    detail::ViewHost host;
    host.environment().provide(flag);
    host.setSize({1280, 800});
    host.setRoot(AnimatedPage{});
    QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};
    // Repaints only the rectangles the host reports as damaged, each clipped, so the cost follows
    // what moved and not the page size.
    auto paintDamage = [&] {
        QPainter p(&image);
        for (const Rect& r : host.lastDamage()) {
            p.setClipRect(detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
    };
    // The page must be rendered once with the flag off; otherwise the offsets have no earlier
    // value of 0 to animate from.
    RunLoop::main().runPending();
    paintDamage();
    flag.on = true;
    RunLoop::main().runPending();
    paintDamage();
    // Read after the flag's own body run, so the comparison below the loop sees only runs caused
    // by frames.
    const int runs = host.bodyRuns("AnimatedPage");
    if (host.animator().count() != 20) state.SkipWithError("expected 20 running animations");
    for (auto _ : state) {
        // The run loop is virtual: each iteration moves its clock by one frame at 60 Hz, whatever
        // the real time spent.
        RunLoop::main().advance(1.0 / 60);
        paintDamage();
    }
    if (host.bodyRuns("AnimatedPage") != runs) state.SkipWithError("an animation frame ran a body");
    state.counters["values"] = double(host.animator().count());
}
BENCHMARK(BM_AnimationFrameOfTwentyValues)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
