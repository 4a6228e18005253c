// Layer views: retained by identity, arranged after layout, changed without rebuilding the page; and the
// activity and exposure notices that motion gates listen to.

#include "platform/notification_center.h"
#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/layer.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include "fakes/test_world.h"
#include "pixels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <any>
#include <cmath>
#include <functional>
#include <cstdint>
#include <utility>
#include <vector>

namespace morvane::ui {
namespace {

using test::WorldTest;

class Dots : public LayerView {
public:
    Dots() {
        dot = Layer::make();
        dot->setBounds({10, 10});
        dot->setBackgroundColor(Color::hex(0xFF0000));
        dot->setCornerRadius(5);
        root()->addSublayer(dot);
    }
    void arrange() override {
        ++arranged;
        dot->setPosition({bounds().width / 2, bounds().height / 2});
    }
    void windowChanged() override { ++windowChanges; }

    std::shared_ptr<Layer> dot;
    int arranged = 0, windowChanges = 0, updates = 0;
};

struct DotsLayers {
    int* made;
    std::shared_ptr<Dots>* last;
    std::shared_ptr<Dots> makeLayers() const {
        ++*made;
        *last = std::make_shared<Dots>();
        return *last;
    }
    void updateLayers(Dots& d) const { ++d.updates; }
};

struct Ticker : ObservableObject {
    Published<int> tick{this, 0};
    Published<std::string> id{this, "a"};
};

class LayerTest : public WorldTest {
protected:
    int made = 0;
    std::shared_ptr<Dots> last;
    Ticker ticker;
    View page() {
        struct Page {
            LayerTest* t;
            View body(Environment& env) const {
                auto& tk = env.get<Ticker>();
                return ZStack({Text(std::to_string(tk.tick.get())),
                               View(DotsLayers{&t->made, &t->last}).frame(100, 60).id(tk.id.get())});
            }
        };
        return Page{this};
    }
};

TEST_F(LayerTest, KeptByIdentityAndUpdatedOnEveryRender) {
    Harness h(page(), {200, 100});
    h.environment().provide(ticker);
    h.root();
    ASSERT_EQ(made, 1);
    auto first = last;
    EXPECT_EQ(first->arranged, 1);
    EXPECT_EQ(first->bounds(), (Size{100, 60}));
    ticker.tick = 1;
    h.settle();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(first->updates, 2);
    EXPECT_EQ(first->arranged, 1);  // same size: nothing to arrange
    EXPECT_EQ(h.get("LayerView").frame().width, 100);
    ticker.id = "b";  // a new identity makes a new layer view
    h.settle();
    EXPECT_EQ(made, 2);
    EXPECT_NE(last, first);
}

TEST_F(LayerTest, LayerChangesRepaintWithoutRebuildingThePage) {
    Harness h(page(), {200, 100});
    h.environment().provide(ticker);
    h.setBackground(Color::clear());
    auto img = h.image();
    EXPECT_EQ(img->pixel(100, 50).r, 255);  // the dot at the centre of the 100 x 60 view
    int renders = h.renderCount();
    {
        LayerTransaction tx;
        last->dot->setPosition({10, 10});
        last->dot->setOpacity(1);
    }
    world.loop().runPending();
    img = h.image();
    EXPECT_EQ(h.renderCount(), renders);
    EXPECT_EQ(img->pixel(100, 50).a, 0);
    EXPECT_EQ(img->pixel(50 + 10, 20 + 10).r, 255);  // view origin (50, 20) + position
    // Upward sublayer coordinates put the same position near the bottom.
    last->root()->setSublayersYUp(true);
    img = h.image();
    EXPECT_EQ(img->pixel(60, 20 + 60 - 10).r, 255);
}

TEST_F(LayerTest, ContentBeneathAndAboveStaysRightAsLayersMove) {
    struct Page {
        int* made;
        std::shared_ptr<Dots>* last;
        View body(Environment& env) const {
            auto& tk = env.get<Ticker>();
            Color under = tk.tick.get() == 0 ? Color::hex(0x0000FF) : Color::hex(0x00FF00);
            return ZStack({Rectangle().fill(under).frame(100, 60), View(DotsLayers{made, last}).frame(100, 60),
                           Rectangle().fill(Color::white()).frame(10, 10).offset(40, 0)});
        }
    };
    Harness h(Page{&made, &last}, {100, 60});
    h.environment().provide(ticker);
    auto img = h.image();
    EXPECT_EQ(img->pixel(50, 30).r, 255);  // the dot
    EXPECT_EQ(img->pixel(90, 30).g, 255);  // the white square above the layer view
    last->dot->setPosition({20, 30});
    world.loop().runPending();
    img = h.image();
    EXPECT_EQ(img->pixel(50, 30).b, 255);  // the page beneath shows where the dot was
    EXPECT_EQ(img->pixel(20, 30).r, 255);
    EXPECT_EQ(img->pixel(90, 30).r, 255);
    ticker.tick = 1;  // a re-render redraws what lies beneath
    h.settle();
    img = h.image();
    EXPECT_EQ(img->pixel(50, 30).g, 255);
    EXPECT_EQ(img->pixel(50, 30).b, 0);
}

// A moving view between a page beneath it and a page above it: the window keeps an image of each, which
// must follow every change of either, whether the tree re-renders or a still layer view above changes.
TEST_F(LayerTest, TheImagesKeptAroundAMovingViewFollowEveryChange) {
    struct MovingDotsLayers {
        int* made;
        std::shared_ptr<Dots>* last;
        std::shared_ptr<Dots> makeLayers() const {
            ++*made;
            *last = std::make_shared<Dots>();
            (*last)->setAnimated(true);
            return *last;
        }
        void updateLayers(Dots&) const {}
    };
    struct Page {
        int* made;
        std::shared_ptr<Dots>* last;
        std::shared_ptr<Dots>* still;
        int* stillMade;
        View body(Environment& env) const {
            auto& tk = env.get<Ticker>();
            const bool later = tk.tick.get() > 0;
            return ZStack({Rectangle().fill(later ? Color::hex(0x00FF00) : Color::hex(0x0000FF)).frame(100, 60),
                           View(MovingDotsLayers{made, last}).frame(100, 60),
                           Rectangle().fill(later ? Color::hex(0xFFFF00) : Color::white()).frame(10, 10).offset(40, 0),
                           View(DotsLayers{stillMade, still}).frame(40, 40).offset(-30, 0)});
        }
    };
    std::shared_ptr<Dots> still;
    int stillMade = 0;
    Harness h(Page{&made, &last, &still, &stillMade}, {100, 60});
    h.environment().provide(ticker);
    auto img = h.image();
    // What a window that kept nothing would show: the same tree drawn afresh.
    auto fresh = [&] {
        std::shared_ptr<Dots> otherMoving, otherStill;
        int otherMade = 0, otherStillMade = 0;
        Harness other(Page{&otherMade, &otherMoving, &otherStill, &otherStillMade}, {100, 60});
        other.environment().provide(ticker);
        other.root();
        otherMoving->dot->setPosition(last->dot->position());
        otherStill->dot->setPosition(still->dot->position());
        return other.image();
    };
    EXPECT_EQ(img->pixel(50, 30).r, 255);  // the moving dot
    EXPECT_EQ(img->pixel(90, 30).g, 255);  // the white square above it

    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"the moving dot moves", [&] { last->dot->setPosition({20, 30}); }},
        {"the pages beneath and above re-render", [&] { ticker.tick = 1; }},
        {"a still layer view above changes", [&] { still->dot->setPosition({5, 5}); }},
        {"the moving dot moves over them", [&] { last->dot->setPosition({88, 30}); }},
    };
    for (auto& [what, change] : changes) {
        change();
        h.settle();
        world.loop().runPending();
        img = h.image();
        EXPECT_EQ(differingPixels(*img, *fresh()), 0) << what;
    }
    EXPECT_EQ(img->pixel(50, 30).g, 255);  // beneath, re-rendered
    EXPECT_EQ(img->pixel(20, 30).b, 0);    // where the dot was
    EXPECT_EQ(img->pixel(86, 28).r, 255);  // the yellow square, above the dot
    EXPECT_EQ(img->pixel(86, 28).g, 255);
}

TEST_F(LayerTest, TransactionsCoalesceRepaintRequests) {
    Dots d;
    int repaints = 0;
    d.setHooks({[&] { ++repaints; }});
    d.dot->setPosition({1, 1});
    d.dot->setOpacity(0.5);
    EXPECT_EQ(repaints, 2);
    d.dot->setOpacity(0.5);  // no change, no repaint
    EXPECT_EQ(repaints, 2);
    {
        LayerTransaction outer;
        d.dot->setPosition({2, 2});
        {
            LayerTransaction inner;
            d.dot->setHidden(true);
        }
        EXPECT_EQ(repaints, 2);
    }
    EXPECT_EQ(repaints, 3);
}

TEST_F(LayerTest, LayerViewsTakeNoClicks) {
    int taps = 0;
    Harness h(ZStack({Button([&] { ++taps; }, Rectangle().fill(Color::white()).frame(100, 60)),
                      View(DotsLayers{&made, &last}).frame(100, 60)}),
              {200, 100});
    h.click({100, 50});
    EXPECT_EQ(taps, 1);
}

TEST_F(LayerTest, WindowChangesReachTheLayerView) {
    {
        Window w(WindowStyle::borderless, {0, 0, 200, 100});
        w.environment().provide(ticker);
        w.setContent(page());
        w.show();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->window(), &w);
        EXPECT_EQ(last->windowChanges, 1);
        auto img = w.renderImage();
        EXPECT_EQ(img->pixel(100, 50).r, 255);
    }
    EXPECT_EQ(last->window(), nullptr);
    EXPECT_EQ(last->windowChanges, 2);
}

// One layer in a 100 x 100 view, drawn on a clear background.
struct OneLayer {
    std::shared_ptr<LayerView> view;
    std::shared_ptr<LayerView> makeLayers() const { return view; }
    void updateLayers(LayerView&) const {}
};
std::shared_ptr<Bitmap> drawLayer(const std::shared_ptr<Layer>& layer) {
    auto view = std::make_shared<LayerView>();
    view->root()->addSublayer(layer);
    Harness h(View(OneLayer{view}).frame(100, 100), {100, 100});
    h.setBackground(Color::clear());
    return h.image();
}

TEST_F(LayerTest, TransformsTurnAndScaleLayersAboutTheirAnchor) {
    // A red 40 x 10 bar whose anchor stands at (50, 50).
    struct Case {
        const char* name;
        UnitPoint anchor;
        Transform transform;
        std::vector<Point> inked, bare;
    } cases[] = {
        {"none", UnitPoint::center(), Transform::identity(), {{32, 50}, {67, 50}}, {{50, 40}, {72, 50}}},
        {"quarter turn", UnitPoint::center(), Transform::rotation(90), {{50, 32}, {50, 67}}, {{35, 50}, {65, 50}}},
        {"doubled", UnitPoint::center(), Transform::scaling(2, 2), {{12, 50}, {87, 50}, {50, 41}}, {{7, 50}, {50, 37}}},
        {"quarter turn about the top left", UnitPoint::topLeading(), Transform::rotation(90), {{45, 52}, {45, 87}},
         {{55, 70}, {65, 50}, {45, 47}}},
        {"moved by the transform", UnitPoint::center(), Transform::translation(0, 30), {{50, 80}}, {{50, 50}}},
    };
    for (const auto& c : cases) {
        auto bar = Layer::make();
        bar->setBounds({40, 10});
        bar->setBackgroundColor(Color::hex(0xFF0000));
        bar->setAnchor(c.anchor);
        bar->setPosition({50, 50});
        bar->setTransform(c.transform);
        auto img = drawLayer(bar);
        for (Point p : c.inked) EXPECT_EQ(img->pixel(int(p.x), int(p.y)).r, 255) << c.name << " at " << p.x << "," << p.y;
        for (Point p : c.bare) EXPECT_EQ(img->pixel(int(p.x), int(p.y)).a, 0) << c.name << " at " << p.x << "," << p.y;
    }
}

TEST_F(LayerTest, RadialGradientReachesTheEdgesOfItsBounds) {
    // On a wide layer the gradient is an ellipse: it fades out as near the short sides as the long ones.
    auto glow = Layer::make();
    glow->setBounds({100, 40});
    glow->setPosition({50, 50});
    glow->setRadialGradient(Gradient{Color::white(), Color::white(0)});
    auto img = drawLayer(glow);
    EXPECT_GT(img->pixel(50, 50).a, 240);
    EXPECT_NEAR(img->pixel(75, 50).a, 128, 16);  // halfway along the long axis
    EXPECT_NEAR(img->pixel(50, 60).a, 128, 16);  // halfway along the short axis
    EXPECT_LT(img->pixel(95, 50).a, 36);
    EXPECT_LT(img->pixel(50, 68).a, 36);
    EXPECT_EQ(img->pixel(96, 67).a, 0);  // the bounds' corner lies outside the ellipse
    EXPECT_EQ(img->pixel(50, 75).a, 0);  // outside the bounds
}

TEST_F(LayerTest, ContentsAreStretchedOverTheBounds) {
    auto quads = std::make_shared<Bitmap>(2, 2);
    const std::uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int i = 0; i < 4; ++i) std::copy(colours[i], colours[i] + 4, quads->pixels() + 4 * i);
    auto layer = Layer::make();
    layer->setBounds({40, 40});
    layer->setPosition({50, 50});
    layer->setContents(quads);
    auto img = drawLayer(layer);
    struct Quadrant {
        int x, y, r, g, b;
    } quadrants[] = {{40, 40, 255, 0, 0}, {59, 40, 0, 255, 0}, {40, 59, 0, 0, 255}, {59, 59, 255, 255, 255}};
    for (const auto& q : quadrants) {
        auto p = img->pixel(q.x, q.y);
        EXPECT_NEAR(p.r, q.r, 24) << q.x << "," << q.y;
        EXPECT_NEAR(p.g, q.g, 24) << q.x << "," << q.y;
        EXPECT_NEAR(p.b, q.b, 24) << q.x << "," << q.y;
    }
    EXPECT_EQ(img->pixel(28, 50).a, 0);
    EXPECT_EQ(img->pixel(71, 50).a, 0);
}

// An image's alpha against a reference drawn straight by Qt: the largest difference at one pixel, and the
// total of each.
struct AlphaComparison {
    long inked = 0, expected = 0;
    int worst = 0;
};

AlphaComparison compareAlpha(const Bitmap& image, const QImage& reference) {
    AlphaComparison out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int a = image.pixel(x, y).a, b = qAlpha(reference.pixel(x, y));
            out.inked += a, out.expected += b;
            out.worst = std::max(out.worst, std::abs(a - b));
        }
    return out;
}

TEST_F(LayerTest, SmallDotsAreDrawnFromKeptImagesThatCoverWhatTheEllipseCovers) {
    // Specks of a pixel or a few, at places between pixels, at one and two pixels per point, against the
    // very ellipse drawn straight by Qt; a dot wider than the kept ones is filled as before.
    struct Dot {
        double x, y, side;
    };
    const std::vector<Dot> dots{{20.3, 20.6, 0.7}, {40.55, 20.1, 1.3}, {60.9, 20.45, 1.9}, {20.2, 50.8, 2.6},
                                {45.66, 50.33, 2.9}, {70.5, 50.5, 12}};
    for (double scale : {1.0, 2.0}) {
        auto view = std::make_shared<LayerView>();
        for (const Dot& d : dots) {
            auto dot = Layer::make();
            dot->setBounds({d.side, d.side});
            dot->setCornerRadius(d.side / 2);
            dot->setBackgroundColor(Color::hex(0xFF0000));
            dot->setPosition({d.x, d.y});
            view->root()->addSublayer(dot);
        }
        Harness h(View(OneLayer{view}).frame(100, 100), {100, 100});
        h.setBackground(Color::clear());
        // Each band of rows the image is painted in draws the dots again: at least once each.
        std::size_t before = renderStatistics().keptDiscs;
        auto img = h.image(scale);
        EXPECT_GE(renderStatistics().keptDiscs - before, 5u) << "at scale " << scale;
        for (auto& dot : view->root()->sublayers()) dot->setHidden(dot->bounds().width <= 6);
        before = renderStatistics().keptDiscs;
        h.image(scale);
        EXPECT_EQ(renderStatistics().keptDiscs - before, 0u) << "at scale " << scale << ": the wide dot is filled";

        QImage reference(img->width(), img->height(), QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        {
            QPainter p(&reference);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 0, 0));
            for (const Dot& d : dots) p.drawEllipse(QRectF(d.x - d.side / 2, d.y - d.side / 2, d.side, d.side));
        }
        const AlphaComparison ink = compareAlpha(*img, reference);
        // The kept dot stands up to a sixteenth of a pixel away and is up to a sixteenth wider or narrower:
        // an edge pixel's coverage moves by a sixth at most, the dot's whole ink by less than 2 %.
        EXPECT_LE(ink.worst, 48) << "at scale " << scale;
        EXPECT_NEAR(double(ink.inked), double(ink.expected), 0.02 * double(ink.expected)) << "at scale " << scale;
    }
}

// A glow sprite: a disc of `side` pixels fading out from its centre, premultiplied, its green half its red and
// its blue a `blueDivisor`th of it (none for 0).
std::shared_ptr<Bitmap> glowSprite(int side, int blueDivisor) {
    auto sprite = std::make_shared<Bitmap>(side, side);
    const double r = side / 2.0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const auto a = std::uint8_t(std::lround(255 * std::clamp(1 - std::hypot(x + 0.5 - r, y + 0.5 - r) / r, 0.0, 1.0)));
            std::uint8_t* px = sprite->pixels() + 4 * (y * side + x);
            px[0] = a, px[1] = std::uint8_t(a / 2), px[2] = std::uint8_t(blueDivisor ? a / blueDivisor : 0), px[3] = a;
        }
    return sprite;
}

// A window copies the image kept beneath the moving views, blends the one kept above them, and blends the
// small motes' kept images straight into its backing store's pixels; each to the very pixels Qt's drawing of
// them gives, wherever the motes lie: under translucent content above, over translucent content beneath, in
// the open, across the bands a tall area is painted in.
TEST_F(LayerTest, KeptImagesAndMotesBlendedIntoTheWindowsPixelsMatchQtsDrawing) {
    auto sprite = glowSprite(16, 4);
    struct Motes : LayerView {
        std::vector<std::shared_ptr<Layer>> motes;
        void place(double t) {
            for (std::size_t i = 0; i < motes.size(); ++i)
                motes[i]->setPosition({3.3 + double(i) * 8.1 + t, 5.6 + double(i * 37 % 110) + t / 2});
        }
    };
    auto motes = std::make_shared<Motes>();
    motes->setAnimated(true);
    for (int i = 0; i < 12; ++i) {
        auto m = Layer::make();
        if (i % 2) {
            m->setBounds({4, 4});
            m->setCornerRadius(2);
            m->setBackgroundColor(Color::hex(0xE0F0FF));
        } else {
            m->setBounds({9.5, 9.5});
            m->setContents(sprite);
        }
        m->setOpacity(i % 3 ? 0.45 + 0.05 * i : 1);
        motes->root()->addSublayer(m);
        motes->motes.push_back(m);
    }
    motes->place(0);
    struct Page {
        std::shared_ptr<Motes> motes;
        View body(Environment&) const {
            return ZStack({Rectangle().fill(Color::hex(0x3050A0)).frame(100, 120),
                           Circle().fill(Color::white().opacity(0.4)).frame(30, 30).offset(-30, 0),
                           View(OneLayer{motes}).frame(100, 120),
                           Circle().fill(Color::hex(0xFFAA00).opacity(0.5)).frame(40, 40).offset(25, 5),
                           Text("Aa").foreground(Color::white().opacity(0.8)).offset(0, -40)});
        }
    };
    Harness h(Page{motes}, {100, 120});
    // A bitmap of the harness's own (bytes in another order) is repainted through Qt's drawing; a picture in
    // a window's pixels takes the direct way.
    auto screen = h.image();
    const std::size_t before = renderStatistics().keptSprites + renderStatistics().keptDiscs;
    for (double t : {0.0, 7.3, 19.6, 31.25, 44.1}) {
        motes->place(t);
        world.loop().runPending();
        h.repaintDamage(*screen);
        EXPECT_EQ(differingPixels(*h.windowImage(), *screen), 0) << "at " << t;
    }
    EXPECT_GE(renderStatistics().keptSprites + renderStatistics().keptDiscs - before, 50u);
}

// A window repaints only the narrow tiles a layer step's motes touch, as one region cut into bands: after
// steps of many motes crossing the tiles' edges, over translucent content beneath and under content above,
// its backing store holds what a paint of the whole window draws.
TEST_F(LayerTest, AWindowRepaintingOnlyWhereMotesMovedShowsWhatAWholePaintShows) {
    auto sprite = glowSprite(16, 4);
    struct Motes : LayerView {
        std::vector<std::shared_ptr<Layer>> motes;
        void place(double t) {
            for (std::size_t i = 0; i < motes.size(); ++i) {
                const double a = double(i) * 2.39 + t * (0.2 + double(i % 5) * 0.07);
                motes[i]->setPosition({150 + std::cos(a) * (30 + double(i % 11) * 10), 100 + std::sin(a) * (20 + double(i % 7) * 11)});
            }
        }
    };
    auto motes = std::make_shared<Motes>();
    motes->setAnimated(true);
    for (int i = 0; i < 60; ++i) {
        auto m = Layer::make();
        if (i % 2) {
            m->setBounds({3 + double(i % 3), 3 + double(i % 3)});
            m->setCornerRadius(3);
            m->setBackgroundColor(Color::hex(0xE0F0FF));
        } else {
            m->setBounds({9.5, 9.5});
            m->setContents(sprite);
        }
        m->setOpacity(i % 3 ? 0.4 + 0.01 * i : 1);
        motes->root()->addSublayer(m);
        motes->motes.push_back(m);
    }
    motes->place(0);
    struct Page {
        std::shared_ptr<Motes> motes;
        View body(Environment&) const {
            return ZStack({Rectangle().fill(Color::hex(0x102040)).frame(300, 200),
                           Circle().fill(Color::white().opacity(0.3)).frame(90, 90).offset(-60, 0),
                           View(OneLayer{motes}).frame(300, 200),
                           Circle().fill(Color::hex(0xFFAA00).opacity(0.5)).frame(60, 60).offset(70, 20),
                           Text("Aa").foreground(Color::white().opacity(0.8)).offset(0, -70)});
        }
    };
    Window w(WindowStyle::borderless, {0, 0, 300, 200});
    w.setContent(Page{motes});
    w.show();
    for (int i = 0; i < 20 && !w.isExposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(w.isExposed());
    QCoreApplication::processEvents();
    QWidget* widget = detail::windowWidget(w);
    ASSERT_NE(widget, nullptr);
    const std::size_t before = renderStatistics().keptSprites + renderStatistics().keptDiscs;
    for (int step = 1; step <= 24; ++step) {
        motes->place(step * 0.6);
        world.loop().runPending();
        QCoreApplication::processEvents();  // the window's paint of what the step asked for
    }
    EXPECT_GE(renderStatistics().keptSprites + renderStatistics().keptDiscs - before, 24u * 30);
    const auto* kept = dynamic_cast<const QImage*>(widget->backingStore()->paintDevice());
    ASSERT_NE(kept, nullptr);
    const QImage whole = widget->grab().toImage().convertToFormat(kept->format());
    ASSERT_EQ(whole.size(), kept->size());
    int differing = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) differing += whole.pixel(x, y) != kept->pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// A layer view whose layers stay as they are while the view itself moves (a page laid out anew, an orb's
// place on a gate that settles) is drawn whole where it now is: a paint in bands or tiles skips a still
// layer only by where it now shows, never by where it showed before the move.
TEST_F(LayerTest, ALayerViewThatMovesWithItsLayersStillIsDrawnWholeWhereItIsNow) {
    // Arranged after layout, as the orb's backdrop is: the layer's place is set once the view has its size.
    struct Halo : LayerView {
        std::shared_ptr<Layer> halo = Layer::make();
        Halo() {
            halo->setRadialGradient(Gradient{{Color::hex(0x9B45EA).opacity(0.6), 0}, {Color::hex(0x9B45EA).opacity(0), 1}});
            root()->addSublayer(halo);
        }
        void arrange() override {
            LayerTransaction tx;
            halo->setBounds({bounds().width * 0.9, bounds().height * 0.9});
            halo->setPosition({bounds().width / 2, bounds().height / 2});
        }
    };
    auto glow = std::make_shared<Halo>();
    struct Page {
        std::shared_ptr<LayerView> glow;
        View body(Environment& env) const {
            auto down = env.state<double>("down", 0);
            return VStack({Rectangle().fill(Color::clear()).frame(300, *down), View(OneLayer{glow}).frame(300, 300),
                           Button("Move", [down] { down.set(260); }), Spacer()})
                .frame(300, 700, Alignment::top);
        }
    };
    Harness h(Page{glow}, {300, 700});
    world.loop().runPending();  // the arrangement's repaint
    auto before = h.image();
    h.click(h.byText("Move"));
    h.settle();
    auto moved = h.image();
    EXPECT_EQ(differingPixels(*moved, *h.freshImage(), 1), 0);
    h.repaintDamage(*before);
    EXPECT_EQ(differingPixels(*before, *h.freshImage(), 1), 0);
}

TEST_F(LayerTest, SmallScaledContentsAreDrawnFromKeptCopiesThatMatchTheScaledImage) {
    // A glow sprite (a 32-pixel disc fading out) shrunk onto motes of a few points at places between pixels,
    // some half transparent, at one and two pixels per point, against the same image scaled by Qt itself;
    // contents larger on screen than the kept copies are scaled as before.
    auto sprite = glowSprite(32, 0);  // premultiplied orange
    struct Mote {
        double x, y, side, opacity;
    };
    const std::vector<Mote> motes{{12.3, 14.6, 4.3, 1}, {30.55, 12.1, 7.7, 0.5}, {52.9, 15.45, 10.2, 0.8},
                                  {20.2, 44.8, 15.5, 1}, {55.66, 45.33, 2.4, 0.3}, {50, 80, 60, 1}};
    for (double scale : {1.0, 2.0}) {
        auto view = std::make_shared<LayerView>();
        for (const Mote& m : motes) {
            auto layer = Layer::make();
            layer->setBounds({m.side, m.side});
            layer->setPosition({m.x, m.y});
            layer->setOpacity(m.opacity);
            layer->setContents(sprite);
            view->root()->addSublayer(layer);
        }
        Harness h(View(OneLayer{view}).frame(100, 120), {100, 120});
        h.setBackground(Color::clear());
        const std::size_t before = renderStatistics().keptSprites;
        auto img = h.image(scale);
        EXPECT_GE(renderStatistics().keptSprites - before, 5u) << "at scale " << scale;

        QImage reference(img->width(), img->height(), QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        {
            QPainter p(&reference);
            p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            p.scale(scale, scale);
            const QImage source(sprite->pixels(), 32, 32, 32 * 4, QImage::Format_RGBA8888_Premultiplied);
            for (const Mote& m : motes) {
                p.setOpacity(m.opacity);
                p.drawImage(QRectF(m.x - m.side / 2, m.y - m.side / 2, m.side, m.side), source);
            }
        }
        const AlphaComparison ink = compareAlpha(*img, reference);
        // A kept copy stands up to a sixteenth of a pixel away and is up to a sixteenth wider or narrower.
        EXPECT_LE(ink.worst, 40) << "at scale " << scale;
        EXPECT_NEAR(double(ink.inked), double(ink.expected), 0.02 * double(ink.expected)) << "at scale " << scale;
    }
}

TEST_F(LayerTest, WindowExposureIsPostedWithTheWindow) {
    std::vector<std::pair<Window*, bool>> notices;
    Window w(WindowStyle::borderless, {0, 0, 120, 80});
    auto sub = NotificationCenter::defaultCenter().addObserver(Notices::windowDidChangeExposure, [&](const Notice& n) {
        auto* window = std::any_cast<Window*>(&n.payload);
        notices.emplace_back(window ? *window : nullptr, window && (*window)->isExposed());
    });
    w.setContent(Color::hex(0x3050E0));
    w.show();
    // The offscreen platform reports the exposure as a window-system event.
    for (int i = 0; i < 20 && !w.isExposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(w.isExposed());
    w.hide();
    EXPECT_FALSE(w.isExposed());
    w.hide();  // no change, no notice
    EXPECT_EQ(notices, (std::vector<std::pair<Window*, bool>>{{&w, true}, {&w, false}}));
}

TEST_F(LayerTest, ApplicationActivityIsObservable) {
    Application::setActiveForTesting(false);
    std::vector<std::string> notices;
    auto a = NotificationCenter::defaultCenter().addObserver(Notices::applicationDidBecomeActive,
                                                            [&](const Notice& n) { notices.push_back(n.name); });
    auto r = NotificationCenter::defaultCenter().addObserver(Notices::applicationDidResignActive,
                                                            [&](const Notice& n) { notices.push_back(n.name); });
    std::vector<bool> seen;
    auto s = Application::activeChanged().subscribe([&](bool v) { seen.push_back(v); });
    Application::setActiveForTesting(true);
    EXPECT_TRUE(Application::isActive());
    Application::setActiveForTesting(false);
    Application::setActiveForTesting(false);  // no change, no notice
    EXPECT_EQ(notices, (std::vector<std::string>{Notices::applicationDidBecomeActive, Notices::applicationDidResignActive}));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace morvane::ui
