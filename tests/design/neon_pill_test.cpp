// The pill outline, the pill label's looks and hit area, and the caps caption style.

#include "design/neon_pill.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

TEST(NeonPill, OutlineGeometry) {
    struct Case {
        Rect rect;
        double inset;
        Rect bounds;
        double radius;
    } cases[] = {
        {{0, 0, 100, 30}, 0, {0, 0, 100, 30}, 15},
        {{0, 0, 100, 30}, 1, {1, 1, 98, 28}, 14},
        {{10, 20, 20, 50}, 0, {10, 35, 20, 20}, 10},  // taller than wide: a circle of the width, centred
        {{0, 0, 30, 30}, 0, {0, 0, 30, 30}, 15},
    };
    for (const Case& c : cases) {
        Path p = NeonPill{c.inset}.path(c.rect);
        Rect b = p.boundingRect();
        EXPECT_NEAR(b.x, c.bounds.x, 1e-9) << c.rect.width << "x" << c.rect.height << " inset " << c.inset;
        EXPECT_NEAR(b.y, c.bounds.y, 1e-9);
        EXPECT_NEAR(b.width, c.bounds.width, 1e-9);
        EXPECT_NEAR(b.height, c.bounds.height, 1e-9);
        // The left cap starts at its bottom, the right cap at its top, each a radius in from the ends.
        const auto& el = p.elements();
        ASSERT_EQ(el.front().op, Path::Op::move);
        EXPECT_NEAR(el.front().p1.x, c.bounds.x + c.radius, 1e-9);
        EXPECT_NEAR(el.front().p1.y, c.bounds.y + c.bounds.height / 2 + c.radius, 1e-9);
        auto side = std::find_if(el.begin(), el.end(), [](const Path::Element& e) { return e.op == Path::Op::line; });
        ASSERT_NE(side, el.end());
        EXPECT_NEAR(side->p1.x, c.bounds.x + c.bounds.width - c.radius, 1e-9);
        EXPECT_NEAR(side->p1.y, c.bounds.y + c.bounds.height / 2 - c.radius, 1e-9);
        EXPECT_EQ(el.back().op, Path::Op::close);
        // The middle of the left end is on the outline: inside just right of it, outside just left.
        const double mid = c.bounds.y + c.bounds.height / 2;
        EXPECT_TRUE(p.contains({c.bounds.x + 0.01, mid}));
        EXPECT_FALSE(p.contains({c.bounds.x - 0.01, mid}));
    }
    EXPECT_EQ(NeonPill{1}.insetBy(0.5), NeonPill{1.5});
    // As a shape, an inset by the layer (a border stroke) shrinks it the same way.
    EXPECT_EQ(Shape(NeonPill{}).inset(1).path({0, 0, 100, 30}), NeonPill{1}.path({0, 0, 100, 30}));
}

class NeonPillLabelTest : public test::WorldTest {};

TEST_F(NeonPillLabelTest, RestAndHoveredLooks) {
    for (bool hovered : {false, true}) {
        Harness h(NeonPillLabel{30, hovered, {Image::system("plus").frame(40, 10)}}, {300, 100});
        const Node& fill = h.get("Capsule");
        EXPECT_EQ(*fill.color("fill"), Color::white(hovered ? 0.04 : 0)) << hovered;
        const Node& outline = h.get("Shape");
        EXPECT_EQ(*outline.color("stroke"), Color::white(hovered ? 0.24 : 0.10));
        EXPECT_EQ(*outline.number("lineWidth"), 1);
        EXPECT_EQ(*h.get("Image").color("foreground"), hovered ? Color::white() : neonHex(0xCFC9DA));
        // 30 high whatever the content; as wide as the content and 12 on each side.
        EXPECT_EQ(outline.frame().size(), (Size{64, 30}));
    }
    Harness tall(NeonPillLabel{24, false, {Rectangle().frame(10, 40)}}, {300, 100});
    EXPECT_EQ(tall.get("Shape").frame().height, 24);
}

TEST_F(NeonPillLabelTest, ContentFontAndSpacingAndTheWholeCapsuleTakesClicks) {
    int taps = 0;
    Harness h(Button([&] { ++taps; },
                     NeonPillLabel{30, false, {Image::system("plus"), Text("Add").id("plain"),
                                               Text("Big").font(Font::system(20)).id("own")}}),
              {300, 100});
    EXPECT_EQ(std::get<Font>(h.byId("plain").find("Text")->property("font")), Font::system(12.5, Weight::medium));
    EXPECT_EQ(std::get<Font>(h.byId("own").find("Text")->property("font")), Font::system(20));
    EXPECT_EQ(*h.get("HStack").number("spacing"), 8);
    // The rest look has an invisible fill, yet a click between the outline and the content lands.
    const Rect f = h.get("Shape").frame();
    h.click({f.x + 8, f.y + f.height / 2});
    EXPECT_EQ(taps, 1);
    h.click({f.x + 1, f.y + 1});  // outside the rounded end
    EXPECT_EQ(taps, 1);
}

TEST_F(NeonPillLabelTest, CapsCaption) {
    struct Case {
        View view;
        Font font;
        double tracking;
        Color color;
    } cases[] = {
        {neonCaps("focus 3 of 6"), Font::system(10.5, Weight::medium, Design::monospaced), 1.6, neonHex(0x7A7485)},
        {neonCaps("TODAY", 9, 2, NeonInk::tertiary), Font::system(9, Weight::medium, Design::monospaced), 2, NeonInk::tertiary},
        {neonCaps(Text("DONE"), 12), Font::system(12, Weight::medium, Design::monospaced), 1.6, NeonInk::faint},
    };
    for (const Case& c : cases) {
        Harness h(c.view, {300, 100});
        const Node& text = h.get("Text");
        EXPECT_EQ(std::get<Font>(text.property("font")), c.font) << text.text();
        EXPECT_EQ(*text.number("tracking"), c.tracking);
        EXPECT_EQ(*text.color("foreground"), c.color);
    }
    Harness lower(neonCaps("focus 3 of 6"), {300, 100});
    EXPECT_EQ(lower.get("Text").text(), "focus 3 of 6");  // the letters are left as they are
}

}  // namespace
}  // namespace morvane
