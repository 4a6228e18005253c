// Sprites, mote layers and the dust set: what each mote looks like, when layers are touched, and that the
// still drawing paints what the layers show.

#include "design/orb/neon_layer_view.h"
#include "design/orb/neon_sprite.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvane {
namespace {

using namespace ui;

class NeonSpriteTest : public test::WorldTest {};

TEST_F(NeonSpriteTest, SpritesAreGlowsInTheirColour) {
    auto soft = NeonSprite::soft(neonHex(0xDEB3F8));
    ASSERT_TRUE(soft);
    EXPECT_EQ(soft->width(), 32);
    EXPECT_EQ(soft->order(), PixelOrder::rgba);
    auto corner = soft->pixel(0, 0);
    EXPECT_EQ(corner.a, 0);
    auto centre = soft->pixel(16, 16);
    // d = hypot(0.5, 0.5) / 16: alpha e^(-4.5 d²), premultiplied, rounded.
    double d = std::hypot(0.5, 0.5) / 16, a = std::exp(-4.5 * d * d);
    EXPECT_EQ(centre.a, std::lround(a * 255));
    EXPECT_EQ(centre.r, std::lround(0xDE / 255.0 * a * 255));
    EXPECT_EQ(centre.b, std::lround(0xF8 / 255.0 * a * 255));
    auto bokeh = NeonSprite::bokeh(Color::white());
    EXPECT_EQ(bokeh->width(), 96);
    EXPECT_EQ(bokeh->pixel(48, 48).a, std::lround(0.5 * 255));             // half opacity inside
    EXPECT_GT(bokeh->pixel(48 + 39, 48).a, bokeh->pixel(48 + 20, 48).a);  // a brighter ring
    EXPECT_EQ(bokeh->pixel(0, 0).a, 0);
}

NeonMote mote(NeonMote::Kind kind, double size, bool hot = false) {
    NeonMote m;
    m.kind = kind;
    m.size = size;
    m.hot = hot;
    NeonMote::Life life;
    life.duration = 10;
    m.lives = {life};
    return m;
}

TEST_F(NeonSpriteTest, LayersPerKind) {
    const NeonPalette& p = NeonPalette::teal;
    auto layers = NeonDustRendering::layers(
        {mote(NeonMote::Kind::speck, 2, true), mote(NeonMote::Kind::speck, 3), mote(NeonMote::Kind::soft, 4), mote(NeonMote::Kind::bokeh, 4)}, p);
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0]->backgroundColor(), p.hot);
    EXPECT_EQ(layers[0]->cornerRadius(), 1);
    EXPECT_EQ(layers[1]->backgroundColor(), p.rim);
    EXPECT_EQ(layers[1]->bounds(), (Size{3, 3}));
    EXPECT_EQ(layers[2]->bounds().width, 9.6);
    EXPECT_TRUE(layers[2]->contents());
    EXPECT_EQ(layers[3]->bounds(), (Size{4, 4}));
    EXPECT_EQ(layers[3]->contents()->width(), 96);
    // One soft and one bokeh image serve every layer of their kind.
    auto more = NeonDustRendering::layers({mote(NeonMote::Kind::soft, 1), mote(NeonMote::Kind::soft, 2)}, p);
    EXPECT_EQ(more[0]->contents(), more[1]->contents());
    EXPECT_TRUE(NeonDustRendering::layers({}, p).empty());
}

TEST_F(NeonSpriteTest, DustSetHidesFaintMotesAndLeavesHiddenOnesAlone) {
    // A mote whose light is set by the test: its opacity equals (light)^0.7 × envelope × brightness.
    double light = 1;
    NeonMote m = mote(NeonMote::Kind::speck, 2);
    m.lives[0].drift = {1, 0};
    auto container = Layer::make();
    NeonDustSet set({m}, NeonPalette::violet, *container, [&](Point) { return light; }, [](Point p) { return Point{p.x * 10, 0}; });
    ASSERT_EQ(container->sublayers().size(), 1u);
    auto& layer = container->sublayers()[0];
    EXPECT_EQ(layer->opacity(), 0);  // time 0: the envelope is 0
    set.advance(5);
    EXPECT_NEAR(layer->opacity(), 1, 1e-6);
    EXPECT_EQ(layer->position(), (Point{50, 0}));
    // Just below 0.02: hidden where it was last seen.
    light = std::pow(0.019, 1 / 0.7);
    set.advance(0.5);
    EXPECT_EQ(layer->opacity(), 0);
    EXPECT_EQ(layer->position(), (Point{50, 0}));
    EXPECT_EQ(set.shown()[0], 0);
    // While it stays invisible its layer is not touched at all.
    layer->setPosition({-1, -1});
    layer->needsRedraw = false;
    set.advance(0.5);
    EXPECT_EQ(layer->position(), (Point{-1, -1}));
    EXPECT_FALSE(layer->needsRedraw);
    light = 1;
    set.advance(0.5);
    EXPECT_GT(layer->opacity(), 0.9);
    EXPECT_EQ(layer->position(), (Point{65, 0}));
    EXPECT_DOUBLE_EQ(set.time(), 6.5);
}

// A layer view showing a set at a given time, and a canvas drawing the same motes: the same picture.
class SetView : public NeonLayerView {
public:
    SetView(std::vector<NeonMote> motes, double time) {
        auto container = Layer::make();
        container->setBounds({200, 200});
        container->setPosition({100, 100});
        container->setSublayersYUp(true);
        root()->addSublayer(container);
        set.emplace(std::move(motes), NeonPalette::amber, *container, NeonDust::rimLight,
                    [](Point p) { return Point{100 + 50 * p.x, 100 + 50 * p.y}; });
        set->advance(time);
    }
    std::optional<NeonDustSet> set;
};
struct SetLayers {
    std::vector<NeonMote> motes;
    double time;
    std::shared_ptr<SetView> makeLayers() const { return std::make_shared<SetView>(motes, time); }
    void updateLayers(SetView&) const {}
};

TEST_F(NeonSpriteTest, StillDrawingPaintsWhatTheLayersShow) {
    auto motes = NeonDust::field(3, 1);
    const double time = 9.5;
    Harness live(View(SetLayers{motes, time}).frame(200, 200), {200, 200});
    Harness still(Canvas([&](Painter& p, Size) {
                      NeonDustRendering::draw(motes, time, p, NeonPalette::amber, NeonDust::rimLight,
                                              [](Point q) { return Point{100 + 50 * q.x, 100 - 50 * q.y}; });
                  }).frame(200, 200),
                  {200, 200});
    auto a = live.image(), b = still.image();
    int differing = 0, lit = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            auto pa = a->pixel(x, y), pb = b->pixel(x, y);
            lit += pa.a > 8 || pa.r > 8;
            differing += std::abs(pa.r - pb.r) > 24 || std::abs(pa.g - pb.g) > 24 || std::abs(pa.b - pb.b) > 24;
        }
    EXPECT_GT(lit, 100);
    EXPECT_LT(differing, lit / 20);  // edges of dots may round differently
}

}  // namespace
}  // namespace morvane
