// Drawing: colours, antialiasing, device pixel ratios, gradients in the design kit's coordinates, shadows
// from cached blurred images, fonts and symbols.

#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/symbols.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvane::ui {
namespace {

using test::WorldTest;

struct Rgb {
    int r, g, b, a;
};
Rgb at(const Bitmap& b, double x, double y) {
    auto p = b.pixel(int(x * b.scale()), int(y * b.scale()));
    return {p.r, p.g, p.b, p.a};
}

class DrawingTest : public WorldTest {};

TEST_F(DrawingTest, SolidShapesAntialiasedAtBothPixelRatios) {
    Harness h(ZStack({Circle().fill(Color::hex(0xFF0000)).frame(40, 40)}), {60, 60});
    h.setBackground(Color::clear());
    for (double scale : {1.0, 2.0}) {
        auto img = h.image(scale);
        EXPECT_EQ(img->width(), int(60 * scale));
        Rgb c = at(*img, 30, 30);
        EXPECT_EQ(c.r, 255);
        EXPECT_EQ(c.a, 255);
        EXPECT_EQ(at(*img, 12, 12).a, 0);  // outside the circle
        // Somewhere on the rim a pixel is partly covered.
        bool partial = false;
        for (double x = 9.5; x < 12; x += 0.25 / scale) {
            int a = at(*img, x, 30).a;
            partial = partial || (a > 0 && a < 255);
        }
        EXPECT_TRUE(partial) << "scale " << scale;
    }
    // A one-point hairline covers two device pixels at ratio 2.
    Harness line(Rectangle().fill(Color::white()).frame(40, 1), {40, 11});
    line.setBackground(Color::clear());
    auto img = line.image(2);
    EXPECT_EQ(img->pixel(10, 10).a, 255);
    EXPECT_EQ(img->pixel(10, 11).a, 255);
    EXPECT_EQ(img->pixel(10, 12).a, 0);
}

TEST_F(DrawingTest, LinearGradientRunsFromStartToEnd) {
    Harness h(Rectangle().fill(LinearGradient{{Color::hex(0xFF0000), Color::hex(0x0000FF)}, UnitPoint::top(), UnitPoint::bottom()}).frame(20, 100),
              {20, 100});
    auto img = h.image();
    Rgb top = at(*img, 10, 1), mid = at(*img, 10, 50), bottom = at(*img, 10, 99);
    EXPECT_GT(top.r, 240);
    EXPECT_LT(top.b, 15);
    EXPECT_GT(bottom.b, 240);
    EXPECT_NEAR(mid.r, 128, 8);
    EXPECT_NEAR(mid.b, 128, 8);
}

TEST_F(DrawingTest, AngularGradientStartsAtThreeOClockAndTurnsClockwise) {
    // Red at 0°, blue at 180°: a quarter turn clockwise from 3 o'clock (6 o'clock, y down) is halfway.
    Harness h(Circle().fill(AngularGradient{{Color::hex(0xFF0000), Color::hex(0x0000FF)}, UnitPoint::center(), 0, 180}).frame(100, 100),
              {100, 100});
    auto img = h.image();
    Rgb east = at(*img, 95, 51), south = at(*img, 50, 95), west = at(*img, 5, 49);
    Rgb southEast = at(*img, 80, 80), southWest = at(*img, 20, 80);
    EXPECT_GT(east.r, 200);
    EXPECT_GT(west.b, 200);
    EXPECT_NEAR(south.r, 128, 20);
    EXPECT_NEAR(south.b, 128, 20);
    EXPECT_GT(southEast.r, southWest.r);  // nearer the start on the clockwise side
    // Outside the span the end colours meet halfway: blue just past 9 o'clock, red just before 3 o'clock.
    EXPECT_GT(at(*img, 8, 30).b, 200);
    EXPECT_GT(at(*img, 92, 30).r, 200);
}

TEST_F(DrawingTest, RadialGradientFromCentreOutward) {
    Harness h(Rectangle().fill(RadialGradient{{Color::white(), Color::black()}, UnitPoint::center(), 10, 40}).frame(100, 100), {100, 100});
    auto img = h.image();
    EXPECT_GT(at(*img, 50, 50).r, 250);  // inside the start radius: the first colour
    EXPECT_GT(at(*img, 50, 55).r, 250);
    EXPECT_NEAR(at(*img, 50, 75).r, 128, 12);  // halfway from 10 to 40
    EXPECT_LT(at(*img, 50, 95).r, 5);
}

TEST_F(DrawingTest, ShadowsAreBlurredOnceAndDrawnFromTheCache) {
    auto page = [](Color c) {
        return ZStack({RoundedRectangle(10).fill(Color::hex(0x202020)).frame(60, 40).shadow(c, 8, 0, 6)}).frame(200, 150);
    };
    Harness h(page(Color::hex(0x9B45EA)), {200, 150});
    h.setBackground(Color::clear());
    auto before = renderStatistics().blurs;
    auto img = h.image(2);
    auto afterFirst = renderStatistics().blurs;
    EXPECT_GE(afterFirst, before + 1);
    // The shadow shows around the shape, lower than above because of its offset.
    Rgb below = at(*img, 100, 95 + 8), above = at(*img, 100, 55 - 8);
    EXPECT_GT(below.a, 0);
    EXPECT_GT(below.a, above.a);
    EXPECT_GT(below.b, below.g);  // tinted violet
    h.image(2);
    h.setRoot(page(Color::hex(0x9B45EA)));  // a re-render of the same page does not blur again
    h.settle();
    h.image(2);
    EXPECT_EQ(renderStatistics().blurs, afterFirst);
    h.setRoot(page(Color::hex(0x16CEB0)));
    h.settle();
    h.image(2);
    EXPECT_EQ(renderStatistics().blurs, afterFirst + 1);
}

TEST_F(DrawingTest, OpacityClipAndBlur) {
    Harness h(HStack(0, {Rectangle().fill(Color::white()).frame(20, 20).opacity(0.5),
                         Rectangle().fill(Color::white()).frame(40, 40).clip(Circle()).frame(40, 40),
                         Rectangle().fill(Color::white()).frame(20, 20).blur(4).frame(40, 40)}),
              {100, 40});
    h.setBackground(Color::clear());
    auto img = h.image();
    EXPECT_NEAR(at(*img, 10, 20).a, 128, 2);
    EXPECT_EQ(at(*img, 21, 1).a, 0);      // clipped corner
    EXPECT_EQ(at(*img, 40, 20).a, 255);   // clipped centre
    int edge = at(*img, 70, 20).a, spread = at(*img, 63, 20).a;
    EXPECT_GT(spread, 0);   // blur reaches past the square's edge at 70
    EXPECT_LT(edge, 255);
}

TEST_F(DrawingTest, TextUsesInterWithItsWeights) {
    // Inter's advance widths: "Focus" at 20 points is about 53 points wide in the regular weight.
    Harness h(VStack({Text("Focus").font(Font::system(20)).id("regular"), Text("Focus").font(Font::system(20, Weight::bold)).id("bold"),
                      Text("0000").font(Font::system(20).monospacedDigit()).id("zeros"),
                      Text("1111").font(Font::system(20).monospacedDigit()).id("ones"),
                      Text("1111").font(Font::system(20)).id("proportional")}),
              {400, 300});
    double regular = h.byId("regular").frame().width, bold = h.byId("bold").frame().width;
    EXPECT_NEAR(regular, 53, 4);
    EXPECT_GT(bold, regular);
    EXPECT_NEAR(h.byId("regular").frame().height, 20 * 1.21, 0.6);
    EXPECT_NEAR(h.byId("ones").frame().width, h.byId("zeros").frame().width, 0.01);
    EXPECT_LT(h.byId("proportional").frame().width, h.byId("ones").frame().width);
    auto img = h.image();
    int ink = 0;
    Rect f = h.byId("regular").frame();
    for (double x = f.x; x < f.maxX(); x += 1)
        for (double y = f.y; y < f.maxY(); y += 1) ink += at(*img, x, y).r > 128;
    EXPECT_GT(ink, 40);
}

TEST_F(DrawingTest, SymbolsComeFromTheTableAndUnknownNamesDrawAPlaceholder) {
    Harness h(HStack({Image::system("play.fill").id("known"), Image::system("no.such.symbol").id("unknown")})
                  .font(Font::system(20))
                  .foreground(Color::white()),
              {200, 60});
    h.setBackground(Color::clear());
    EXPECT_EQ(h.byId("known").property("known"), Property(true));
    EXPECT_EQ(h.byId("unknown").property("known"), Property(false));
    EXPECT_DOUBLE_EQ(h.byId("known").frame().width, 24);
    auto img = h.image();
    auto inked = [&](Rect f) {
        int n = 0;
        for (double x = f.x; x < f.maxX(); ++x)
            for (double y = f.y; y < f.maxY(); ++y) n += at(*img, x, y).a > 100;
        return n;
    };
    int known = inked(h.byId("known").frame()), unknown = inked(h.byId("unknown").frame());
    EXPECT_GT(known, 60);      // a filled triangle
    EXPECT_GT(unknown, 0);     // the dashed outline
    EXPECT_LT(unknown, known);
    h.image();
    int reports = 0;
    for (auto& e : world.logs()) reports += e.message == "no symbol named \"no.such.symbol\"";
    EXPECT_EQ(reports, 1);
}

TEST_F(DrawingTest, ContinuousCornersStayInsideTheirRectangle) {
    Harness h(RoundedRectangle(20).fill(Color::white()).frame(100, 60), {100, 60});
    h.setBackground(Color::clear());
    auto img = h.image(2);
    EXPECT_EQ(at(*img, 0.5, 0.5).a, 0);
    EXPECT_EQ(at(*img, 50, 0.5).a, 255);
    EXPECT_EQ(at(*img, 0.5, 30).a, 255);
    // A continuous corner starts curving earlier than a circular one and hugs the corner less.
    Harness circular(RoundedRectangle(20, false).fill(Color::white()).frame(100, 60), {100, 60});
    circular.setBackground(Color::clear());
    auto c = circular.image(2);
    EXPECT_LT(at(*img, 4, 4).a, at(*c, 4, 4).a + 1);
    EXPECT_LT(at(*img, 22, 0.25).a, 255);  // still curving 22 points along the top edge
    EXPECT_EQ(at(*c, 22, 0.25).a, 255);
}

TEST_F(DrawingTest, WritesPngSnapshots) {
    Harness h(Text("Snapshot").font(Font::system(24, Weight::semibold)).padding(), {200, 80});
    auto file = world.home() / "snapshot.png";
    ASSERT_TRUE(h.writePng(file, 2));
    auto back = Bitmap::load(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 400);
    EXPECT_EQ(back->height(), 160);
}


TEST_F(DrawingTest, CanvasDrawsWithItsOwnPainter) {
    Size seen;
    Harness h(Canvas([&seen](Painter& p, Size s) {
                  seen = s;
                  p.fillEllipse({0, 0, s.width, s.height}, Color::hex(0x00FF00));
                  p.setOpacity(0.5);
                  p.fillRect({0, 0, 10, 10}, Color::hex(0xFF0000));
              }).frame(80, 40),
              {80, 40});
    h.setBackground(Color::clear());
    auto img = h.image();
    EXPECT_EQ(seen, (Size{80, 40}));
    EXPECT_EQ(at(*img, 40, 20).g, 255);
    EXPECT_NEAR(at(*img, 2, 2).a, 128, 2);  // the red square at half opacity, outside the ellipse
}


TEST_F(DrawingTest, EverySymbolInTheTableHasAGlyph) {
    auto names = symbolNames();
    ASSERT_GE(names.size(), 150u);
    for (const char* n : {"play.fill", "bolt.fill", "calendar.badge.clock", "square.grid.3x3.fill", "hand.raised.slash.fill",
                          "chevron.left.forwardslash.chevron.right", "wand.and.stars"})
        EXPECT_TRUE(isKnownSymbol(n)) << n;
    Harness h(VStack(0, {ForEach(names, [](const std::string& n) { return n; }, [](const std::string& n) { return Image::system(n).id(n); })})
                  .font(Font::system(20))
                  .foreground(Color::white()),
              {40, 24.0 * double(names.size())});
    h.setBackground(Color::clear());
    auto img = h.image();
    for (auto& n : names) {
        Rect f = h.byId(n).frame();
        int ink = 0;
        for (double x = f.x; x < f.maxX(); ++x)
            for (double y = f.y; y < f.maxY(); ++y) ink += at(*img, x, y).a > 100;
        EXPECT_GT(ink, 12) << n;
    }
}


const SnapshotPage testPage("test.placeholder", {320, 200}, [](Environment&) {
    return VStack(12, {Image::system("shield").font(Font::system(26, Weight::ultraLight)), Text("Nothing here yet")});
});

TEST_F(DrawingTest, RegisteredSnapshotPagesRender) {
    const SnapshotPage* found = nullptr;
    for (auto* p : SnapshotPage::all())
        if (p->name == "test.placeholder") found = p;
    ASSERT_NE(found, nullptr);
    Harness h(View(), found->size);
    h.setRoot(found->build(h.environment()));
    EXPECT_EQ(h.get("Text").text(), "Nothing here yet");
    auto file = world.home() / "page.png";
    EXPECT_TRUE(h.writePng(file, 2));
    EXPECT_EQ(Bitmap::load(file)->width(), 640);
}

}  // namespace
}  // namespace morvane::ui
