// Sprites, mote layers and the dust set: what each mote looks like and when layers are touched.

#include "design/orb/neon_sprite.h"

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

}  // namespace
}  // namespace morvane
