// The UI layer's budgets, on one core without a GPU: layout of a 1,000-node tree (goal 1 ms), painting a
// 1280 x 800 page of about 300 nodes with shadows once blurs are cached (goal 8 ms), and a layer view of
// 190 sprites stepped at 12 Hz (goal 2 ms a step, the repaint of its area included); in a list of 1,000
// rows, a hover change (goal 0.5 ms: state, body, layout and the repaint of what changed) and a pointer
// move that changes nothing (goal 0.05 ms), the same in a lazy list of 1,000 rows in a scroll view, and a
// frame of scrolling through 10,000 lazy rows at 60 frames a second (goal 3 ms: the wheel, the rows that
// come into view built, layout and the repaint of the scroll view).

#include "platform/run_loop.h"
#include "platform/ui/layer.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/view.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Color kInk = Color::hex(0xF4F1FA);
constexpr Color kFaint = Color::hex(0x7A7485);
constexpr Color kGlow = Color::hex(0x9B45EA);

// One settings-like row: about 12 nodes.
View row(int i) {
    return HStack(13, {Image::system(i % 2 ? "bolt.fill" : "timer").font(Font::system(14)).foreground(kFaint).frame(20, {}),
                       VStack(3, HAlign::leading, {Text("Row title " + std::to_string(i)).font(Font::system(13.5, Weight::medium)),
                                                   Text("Detail text of the row").font(Font::system(12)).foreground(kFaint)}),
                       Spacer(12),
                       Capsule().fill(i % 3 ? Color::white(0.1) : kGlow).frame(34, 20)})
        .padding(Edges::horizontal, 16)
        .padding(Edges::vertical, 12)
        .frame(FlexFrame{.minHeight = 54});
}

View card(int first, int rows, bool shadow) {
    std::vector<View> children;
    for (int i = 0; i < rows; ++i) children.push_back(row(first + i));
    View v = VStack(0, children)
                 .background(RoundedRectangle(14).fill(Color::white(0.024)))
                 .overlay(RoundedRectangle(14).stroke(Color::white(0.065), 1));
    return shadow ? v.shadow(Color::black(0.6), 12, 0, 6) : v;
}

// About 1,000 nodes: 4 columns of 2 cards of 10 rows (each row about 12 nodes).
View bigTree() {
    std::vector<View> columns;
    for (int c = 0; c < 4; ++c) columns.push_back(VStack(16, {card(c * 100, 10, false), card(c * 100 + 50, 10, false)}));
    return HStack(16, columns).foreground(kInk).padding(24);
}

// A 1280 x 800 page of about 300 nodes: a header, six shadowed cards and a glowing orb-like disc.
View page() {
    std::vector<View> cards;
    for (int c = 0; c < 6; ++c) cards.push_back(card(c * 10, 3, true).frame(380, {}));
    return VStack(24, HAlign::leading,
                  {HStack({VStack(4, HAlign::leading, {Text("Settings").font(Font::system(20, Weight::semibold)),
                                                       Text("How Morvane behaves").font(Font::system(12)).foreground(kFaint)}),
                           Spacer()}),
                   HStack(20, {VStack(20, {cards[0], cards[1]}), VStack(20, {cards[2], cards[3]}), VStack(20, {cards[4], cards[5]})}),
                   HStack(24, {Circle().fill(RadialGradient{{Color::hex(0x351862), Color::hex(0x020104)}, UnitPoint::center(), 0, 60})
                                   .frame(120, 120)
                                   .shadow(kGlow.opacity(0.6), 10),
                               Circle().stroke(AngularGradient{{Color::hex(0x8E3FE0), Color::hex(0xB55DF0)}, UnitPoint::center(), -96, 200}, 11)
                                   .frame(100, 100)
                                   .shadow(kGlow, 5)})})
        .foreground(kInk)
        .padding(28)
        .frame(1280, 800, Alignment::topLeading)
        .background(Color::black());
}

int countNodes(const detail::Element& e) {
    int n = 1;
    for (auto& c : e.children) n += countNodes(*c);
    return n;
}

void BM_LayoutThousandNodes(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    detail::ViewHost host;
    host.setSize({1600, 1400});
    host.setRoot(bigTree());
    host.render();
    detail::Element* root = host.root();
    int width = 0;
    for (auto _ : state) {
        double w = 1500 + (width++ % 97);
        Size s = root->sizeThatFits({w, 1400});
        root->place({0, 0, s.width, s.height});
        benchmark::DoNotOptimize(s);
    }
    state.counters["nodes"] = countNodes(*root);
}
BENCHMARK(BM_LayoutThousandNodes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Every element made and laid out from nothing: a window's first render.
void BM_BuildAndLayoutThousandNodes(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    View tree = bigTree();
    int nodes = 0;
    for (auto _ : state) {
        detail::ViewHost host;
        host.setSize({1600, 1400});
        host.setRoot(tree);
        host.render();
        state.PauseTiming();
        nodes = countNodes(*host.root());
        state.ResumeTiming();
    }
    state.counters["nodes"] = nodes;
}
BENCHMARK(BM_BuildAndLayoutThousandNodes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A new root value equal to the old one, compared element by element: nothing to lay out or repaint.
void BM_ReconcileThousandNodes(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    detail::ViewHost host;
    host.setSize({1600, 1400});
    View trees[2] = {bigTree(), bigTree()};
    host.setRoot(trees[0]);
    host.render();
    int i = 0;
    for (auto _ : state) {
        host.setRoot(trees[++i % 2]);
        host.render();
    }
    state.counters["nodes"] = countNodes(*host.root());
}
BENCHMARK(BM_ReconcileThousandNodes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A list of 1,000 row components with hover state, in a frame filling a 1280 x 800 window.
struct HoverRow {
    int index;
    bool operator==(const HoverRow&) const = default;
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

View thousandRows() {
    std::vector<View> rows;
    rows.reserve(1000);
    for (int i = 0; i < 1000; ++i) rows.push_back(HoverRow{i});
    return VStack(0, rows).foreground(kInk).frame(1280, 800, Alignment::top).clipped();
}

View lazyRows(int count) {
    return ScrollView(LazyVStack(0, {ForEach(0, count, [](int i) { return HoverRow{i}; })})).foreground(kInk).frame(1280, 800);
}

struct RowsFixture {
    detail::ViewHost host;
    QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};
    explicit RowsFixture(View root = thousandRows()) {
        host.setSize({1280, 800});
        host.setRoot(std::move(root));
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

// The pointer moves from one row to the next: two rows' state changes, their bodies run again, and their
// rectangles are laid out and painted again.
void BM_HoverInThousandRows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    RowsFixture f(state.range(0) ? lazyRows(1000) : thousandRows());
    int i = 0;
    for (auto _ : state) {
        f.host.pointerMoved({300, 14 + 28.0 * (++i % 20)});
        f.paintDamage();
    }
    state.counters["rows"] = 1000;
}
BENCHMARK(BM_HoverInThousandRows)->ArgName("lazy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The pointer moves within one row: the hit test finds the same hover target, and nothing renders.
void BM_PointerMoveInThousandRows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    RowsFixture f(state.range(0) ? lazyRows(1000) : thousandRows());
    f.host.pointerMoved({300, 300});
    f.paintDamage();
    int i = 0;
    for (auto _ : state) {
        f.host.pointerMoved({300.0 + (++i % 50), 300});
        if (f.host.needsRender()) state.SkipWithError("a pointer move that changes nothing renders");
    }
    state.counters["rows"] = 1000;
}
BENCHMARK(BM_PointerMoveInThousandRows)->ArgName("lazy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// 1,200 points a second at 60 frames a second: 20 points a frame, down to the end and back.
void BM_ScrollFrameInLazyTenThousandRows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    RowsFixture f(lazyRows(10000));
    ScrollEvent wheel;
    wheel.deltaY = -20;  // the content moves up: the view scrolls down
    wheel.precise = true;
    for (auto _ : state) {
        f.host.scrollWheel({640, 400}, wheel);
        if (!f.host.needsRender()) {
            wheel.deltaY = -wheel.deltaY;  // at an end
            f.host.scrollWheel({640, 400}, wheel);
        }
        f.paintDamage();
    }
    state.counters["rows"] = 10000;
}
BENCHMARK(BM_ScrollFrameInLazyTenThousandRows)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PaintPageWithShadows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    detail::ViewHost host;
    host.setSize({1280, 800});
    host.setRoot(page());
    host.render();
    QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        host.paint(p, {0, 0, 1280, 800}, 1, Color::black());  // blurs made here, then cached
    }
    auto blurs = detail::blurCount();
    for (auto _ : state) {
        QPainter p(&img);
        host.paint(p, {0, 0, 1280, 800}, 1, Color::black());
    }
    state.counters["nodes"] = countNodes(*host.root());
    state.counters["blursWhileTiming"] = double(detail::blurCount() - blurs);
}
BENCHMARK(BM_PaintPageWithShadows)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

class Motes : public LayerView {
public:
    explicit Motes(int count) {
        auto sprite = std::make_shared<Bitmap>(32, 32, 1);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                double d = std::hypot(x + 0.5 - 16, y + 0.5 - 16) / 16, a = d > 1 ? 0 : std::exp(-4.5 * d * d);
                auto* p = sprite->pixels() + (y * 32 + x) * 4;
                p[0] = std::uint8_t(222 * a), p[1] = std::uint8_t(179 * a), p[2] = std::uint8_t(248 * a), p[3] = std::uint8_t(255 * a);
            }
        root()->setSublayersYUp(true);
        for (int i = 0; i < count; ++i) {
            auto l = Layer::make();
            if (i % 5 == 0) {
                l->setBounds({6, 6});
                l->setContents(sprite);
            } else {
                double s = 0.6 + (i % 7) * 0.3;
                l->setBounds({s, s});
                l->setCornerRadius(s / 2);
                l->setBackgroundColor(Color::hex(0xDEB3F8));
            }
            root()->addSublayer(l);
            layers.push_back(l);
        }
    }
    void step(double t) {
        LayerTransaction tx;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            double a = double(i) * 2.399 + t * 0.05, r = 220 + 150 * std::fmod(double(i) * 0.618, 1.0);
            layers[i]->setPosition({441 + r * std::cos(a), 441 + r * std::sin(a) + t * 2});
            layers[i]->setOpacity(0.5 + 0.5 * std::sin(t + double(i)));
        }
    }
    std::vector<std::shared_ptr<Layer>> layers;
};

struct MotesLayers {
    std::shared_ptr<Motes> made;
    std::shared_ptr<Motes> makeLayers() const { return made; }
    void updateLayers(Motes&) const {}
};

void BM_LayerViewStep190Sprites(benchmark::State& state) {
    const bool overPage = state.range(0) != 0;
    RunLoop::installVirtual(Date(0));
    auto motes = std::make_shared<Motes>(190);
    motes->setAnimated(true);  // it moves frame after frame, as the orb's dust does
    detail::ViewHost host;
    host.setSize({1280, 800});
    // The sprites float over black (argument 0) or over the page of cards with shadows (argument 1).
    host.setRoot(ZStack({overPage ? page() : View(Color::black()), View(MotesLayers{motes}).frame(882, 882)}));
    host.render();
    std::vector<Rect> dirty;
    host.needsPaint = [&](const Rect& r) { dirty.push_back(r); };
    QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        host.paint(p, {0, 0, 1280, 800}, 1, Color::black());
    }
    double t = 0;
    for (auto _ : state) {
        t += 1.0 / 12;
        motes->step(t);
        dirty.clear();
        host.flushLayers();
        // As the window does: each strip the changed sprites touch, on its own.
        QPainter p(&img);
        for (auto& r : dirty) {
            p.setClipRect(detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
    }
    state.counters["sprites"] = 190;
}
BENCHMARK(BM_LayerViewStep190Sprites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
