// Drawing: colours, antialiasing, device pixel ratios, gradients in the design kit's coordinates, shadows
// from cached blurred images, fonts and symbols.

#include "platform/ui/font.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/symbols.h"
#include "platform/ui/view.h"

#include "fakes/answered_within.h"
#include "fakes/test_world.h"
#include "pixels.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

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

bool inked(const Bitmap& b, Point p) { return at(b, p.x, p.y).a >= 200; }
bool bare(const Bitmap& b, Point p) { return at(b, p.x, p.y).a <= 40; }

TEST_F(DrawingTest, StrokeCapsJoinsAndDashes) {
    auto line = [](const Rect& r) {  // 20 points wide from x 30 to 70 along y 50
        Path p;
        p.moveTo({r.x + 30, r.y + 50});
        p.lineTo({r.x + 70, r.y + 50});
        return p;
    };
    auto corner = [](const Rect& r) {  // right, then up: the outer corner of a 20-point stroke is at (80, 80)
        Path p;
        p.moveTo({r.x + 20, r.y + 70});
        p.lineTo({r.x + 70, r.y + 70});
        p.lineTo({r.x + 70, r.y + 20});
        return p;
    };
    auto rule = [](const Rect& r) {  // 4 points wide along y 10
        Path p;
        p.moveTo({r.x, r.y + 10});
        p.lineTo({r.x + 100, r.y + 10});
        return p;
    };
    struct Case {
        const char* name;
        std::function<Path(const Rect&)> path;
        StrokeStyle style;
        std::vector<Point> inked, bare;
    } cases[] = {
        {"butt cap", line, {.lineWidth = 20}, {{32, 50}, {67, 50}}, {{27, 50}, {72, 50}}},
        {"square cap", line, {.lineWidth = 20, .cap = LineCap::square}, {{22, 50}, {21, 41}, {78, 58}}, {{18, 50}, {81, 50}}},
        {"round cap", line, {.lineWidth = 20, .cap = LineCap::round}, {{22, 50}, {78, 50}}, {{21, 41}, {78, 58}}},
        {"miter join", corner, {.lineWidth = 20}, {{73, 73}, {76, 76}, {78, 78}}, {}},
        {"round join", corner, {.lineWidth = 20, .join = LineJoin::round}, {{73, 73}, {76, 76}}, {{78, 78}}},
        {"bevel join", corner, {.lineWidth = 20, .join = LineJoin::bevel}, {{73, 73}}, {{76, 76}, {78, 78}}},
        // A right angle's miter is √2 line widths long: a lower limit bevels it.
        {"miter under its limit", corner, {.lineWidth = 20, .miterLimit = 1.5}, {{78, 78}}, {}},
        {"miter over its limit", corner, {.lineWidth = 20, .miterLimit = 1.3}, {{73, 73}}, {{76, 76}, {78, 78}}},
        {"dashes", rule, {.lineWidth = 4, .dash = {10, 10}}, {{5, 10}, {25, 10}, {85, 10}}, {{10, 10}, {15, 10}, {95, 10}}},
        {"dash phase", rule, {.lineWidth = 4, .dash = {10, 10}, .dashPhase = 5}, {{2, 10}, {16, 10}, {22, 10}}, {{6, 10}, {12, 10}, {27, 10}}},
        {"round dashes", rule, {.lineWidth = 4, .cap = LineCap::round, .dash = {10, 10}}, {{10, 10}, {5, 10}}, {{15, 10}}},
        {"odd dash list", rule, {.lineWidth = 4, .dash = {10}}, {{5, 10}, {25, 10}}, {{15, 10}, {35, 10}}},
    };
    for (const auto& c : cases) {
        // Drawn directly and as a cached group: the group's image must take the whole stroke and a key of its own.
        for (bool grouped : {false, true}) {
            View shape = PathShape(c.path).stroke(Color::white(), c.style).frame(100, 100);
            Harness h(grouped ? shape.drawingGroup() : shape, {100, 100});
            h.setBackground(Color::clear());
            auto img = h.image();
            for (Point p : c.inked) EXPECT_TRUE(inked(*img, p)) << c.name << (grouped ? " (group)" : "") << " at " << p.x << "," << p.y;
            for (Point p : c.bare) EXPECT_TRUE(bare(*img, p)) << c.name << (grouped ? " (group)" : "") << " at " << p.x << "," << p.y;
        }
    }
}

TEST_F(DrawingTest, RotationAndScaleMoveWhatIsDrawnAndWhereItIsHit) {
    // A 60 x 10 bar laid out across the middle of a 100 x 100 page: x 20 … 80, y 45 … 55.
    struct Case {
        const char* name;
        std::function<View(View)> effect;
        Point center;  // where the bar's centre is drawn
        std::vector<Point> inked, bare;
    } cases[] = {
        {"rotation 90", [](View v) { return v.rotation(90); }, {50, 50}, {{50, 25}, {50, 75}}, {{25, 50}, {75, 50}}},
        {"rotation 45 turns clockwise", [](View v) { return v.rotation(45); }, {50, 50}, {{65, 65}, {35, 35}}, {{65, 35}, {25, 50}}},
        {"rotation about the leading edge", [](View v) { return v.rotation(90, UnitPoint::leading()); }, {20, 80},
         {{20, 60}, {20, 100 - 4}}, {{50, 50}, {20, 40}}},
        {"scale 2", [](View v) { return v.scale(2); }, {50, 50}, {{5, 50}, {95, 50}, {50, 42}}, {{50, 37}, {50, 63}}},
        {"scale 0.5", [](View v) { return v.scale(0.5); }, {50, 50}, {{36, 50}, {63, 50}}, {{32, 50}, {68, 50}, {50, 46}}},
        {"scale x from the leading edge", [](View v) { return v.scale(2, 1, UnitPoint::leading()); }, {80, 50},
         {{22, 50}, {95, 50}}, {{15, 50}, {50, 42}}},
    };
    for (const auto& c : cases) {
        for (bool grouped : {false, true}) {
            int taps = 0;
            View bar = Button([&taps] { ++taps; }, Rectangle().fill(Color::white()).frame(60, 10)).id("bar");
            View page = ZStack({c.effect(bar)}).frame(100, 100);
            Harness h(grouped ? page.drawingGroup() : page, {100, 100});
            h.setBackground(Color::clear());
            std::string name = std::string(c.name) + (grouped ? " (group)" : "");
            EXPECT_NEAR(h.center(h.byId("bar")).x, c.center.x, 1e-9) << name;
            EXPECT_NEAR(h.center(h.byId("bar")).y, c.center.y, 1e-9) << name;
            auto img = h.image();
            for (Point p : c.inked) {
                EXPECT_TRUE(inked(*img, p)) << name << " at " << p.x << "," << p.y;
                int before = taps;
                h.click({p.x + 0.5, p.y + 0.5});
                EXPECT_EQ(taps, before + 1) << name << " click at " << p.x << "," << p.y;
            }
            for (Point p : c.bare) {
                EXPECT_TRUE(bare(*img, p)) << name << " at " << p.x << "," << p.y;
                int before = taps;
                h.click({p.x + 0.5, p.y + 0.5});
                EXPECT_EQ(taps, before) << name << " click at " << p.x << "," << p.y;
            }
        }
    }
}

TEST_F(DrawingTest, GradientForegroundSpansEachTextAndSymbol) {
    // Red at each element's leading edge, blue at its trailing edge, whatever the width of the row.
    Harness h(HStack(40, {Text("MMMM").font(Font::system(40, Weight::black)).id("text"),
                          Image::system("stop.fill").font(Font::system(40)).id("symbol")})
                  .foreground(LinearGradient{{Color::hex(0xFF0000), Color::hex(0x0000FF)}, UnitPoint::leading(), UnitPoint::trailing()}),
              {400, 80});
    h.setBackground(Color::clear());
    auto img = h.image();
    for (const char* id : {"text", "symbol"}) {
        Rect f = h.byId(id).frame();
        auto tint = [&](double x0, double x1) {  // mean red minus mean blue of the opaque ink in a band
            double r = 0, b = 0;
            int n = 0;
            for (double x = x0; x < x1; ++x)
                for (double y = f.y; y < f.maxY(); ++y)
                    if (auto c = at(*img, x, y); c.a > 240) r += c.r, b += c.b, ++n;
            EXPECT_GT(n, 10) << id;
            return n ? (r - b) / n : 0;
        };
        double left = f.maxX(), right = f.x;  // the ink's extent
        for (double x = f.x; x < f.maxX(); ++x)
            for (double y = f.y; y < f.maxY(); ++y)
                if (at(*img, x, y).a > 240) left = std::min(left, x), right = std::max(right, x + 1);
        double quarter = (right - left) / 4;
        EXPECT_GT(tint(left, left + quarter), 50) << id;
        EXPECT_LT(tint(right - quarter, right), -50) << id;
        EXPECT_NEAR(tint(f.midX() - 10, f.midX() + 10), 0, 60) << id;
    }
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

TEST_F(DrawingTest, AShadowOfShapesSideBySideIsTheSumOfTheirKeptBlurs) {
    // A row of bars as the Sounds page draws it. Its shadow is made of each bar's blur, kept by the bar's size;
    // the same row with one bar behind an opacity (no longer a plain shape) blurs the row as a whole.
    auto row = [](bool plain, double grow) {
        std::vector<View> bars;
        for (int i = 0; i < 12; ++i) {
            View bar = Capsule().fill(Color::hex(0xB070FF).opacity(0.65 + 0.03 * i)).frame(3, 8 + 2 * i + grow);
            if (!plain && i == 0) bar = bar.opacity(1);
            bars.push_back(bar);
        }
        return HStack(3, VAlign::center, std::move(bars)).shadow(Color::hex(0x8040FF).opacity(0.7), 4).frame(121, 80);
    };
    for (double scale : {1.0, 2.0}) {
        Harness plain(row(true, 0), {121, 80}), whole(row(false, 0), {121, 80});
        auto a = plain.image(scale), b = whole.image(scale);
        EXPECT_EQ(differingPixels(*a, *b, 6), 0) << "at scale " << scale;
    }
    // Bars that take sizes they had before are not blurred again.
    Harness h(row(true, 0), {121, 80});
    h.image(2);
    h.setRoot(row(true, 2));
    h.settle();
    h.image(2);
    const std::size_t blurs = renderStatistics().blurs;
    h.setRoot(row(true, 0));
    h.settle();
    h.image(2);
    h.setRoot(row(true, 2));
    h.settle();
    h.image(2);
    EXPECT_EQ(renderStatistics().blurs, blurs);
}

TEST_F(DrawingTest, StackedShadowsEachShadowEverythingBelowThem) {
    // A white square, a red shadow 40 points right, then a blue shadow 40 points down. The later shadow is cast
    // by everything beneath it, the red shadow included, so a blue copy of the red one shows down and right.
    Harness h(ZStack({Rectangle().fill(Color::white()).frame(20, 20).shadow(Color::hex(0xFF0000), 2, 40, 0).shadow(Color::hex(0x0000FF), 2, 0, 40)})
                  .frame(200, 200),
              {200, 200});
    h.setBackground(Color::clear());
    for (double scale : {1.0, 2.0}) {
        auto img = h.image(scale);
        Rgb square = at(*img, 100, 100), red = at(*img, 140, 100), blue = at(*img, 100, 140), both = at(*img, 140, 140);
        EXPECT_EQ(square.r, 255);
        EXPECT_EQ(square.b, 255);
        EXPECT_GT(red.a, 240);
        EXPECT_GT(red.r, 240);
        EXPECT_LT(red.b, 15);
        EXPECT_GT(blue.a, 240);
        EXPECT_GT(blue.b, 240);
        EXPECT_LT(blue.r, 15);
        EXPECT_GT(both.a, 240) << "the blue shadow leaves out the red one at scale " << scale;
        EXPECT_GT(both.b, 240);
        EXPECT_EQ(at(*img, 60, 100).a, 0);   // nothing left of the square
        EXPECT_EQ(at(*img, 100, 60).a, 0);   // nor above it
    }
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

TEST_F(DrawingTest, TrackingAddsItsSpaceAfterEveryCharacter) {
    // Tracking widens every character's advance, the last one's included, so a text grows by characters ×
    // tracking; negative tracking narrows it the same way. Inherited tracking counts as the text's own. The
    // glyphs are drawn at the spaced positions: the last one ends (characters − 1) × tracking further along.
    struct Case {
        std::string text;
        Font font;
        double tracking;
    };
    for (auto c : {Case{"Focus", Font::system(20), 2}, Case{"Focus", Font::system(20), -0.5},
                   Case{"SESSIONS", Font::monospaced(10.5, Weight::medium), 1.6},
                   Case{"Morvane", Font::system(15, Weight::semibold), -0.2}}) {
        Harness h(VStack(HAlign::leading, {Text(c.text).font(c.font).id("plain"), Text(c.text).font(c.font).tracking(c.tracking).id("tracked"),
                          VStack({Text(c.text).id("inherited")}).font(c.font).tracking(c.tracking)}),
                  {400, 200});
        double plain = h.byId("plain").frame().width, tracked = h.byId("tracked").frame().width;
        // Text metrics are in 64ths of a point, the spacing of each character included.
        EXPECT_NEAR(tracked - plain, double(c.text.size()) * c.tracking, double(c.text.size() + 1) / 64) << c.text << " " << c.tracking;
        EXPECT_DOUBLE_EQ(h.byId("inherited").frame().width, tracked) << c.text;
        EXPECT_DOUBLE_EQ(h.byId("tracked").frame().height, h.byId("plain").frame().height) << c.text;

        h.setBackground(Color::clear());
        auto img = h.image(2);
        auto inkEnd = [&](const Rect& f) {
            double end = f.x;
            for (double x = f.x; x < f.x + 2 * f.width; x += 0.5)
                for (double y = f.y; y < f.maxY(); y += 0.5)
                    if (at(*img, x, y).a > 64) end = x;
            return end;
        };
        EXPECT_NEAR(inkEnd(h.byId("tracked").frame()) - inkEnd(h.byId("plain").frame()), double(c.text.size() - 1) * c.tracking, 0.6)
            << c.text << " " << c.tracking;
    }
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

// Below one pixel per point the whole view is drawn, smaller (not its top-left part at one pixel per point),
// and a repaint of the damage then matches a new image.
TEST_F(DrawingTest, ScalesBelowOnePixelPerPointShowTheWholeView) {
    Color right = Color::hex(0x0000FF);
    struct Page {
        Color* right;
        View body(Environment&) const {
            return HStack(0, {Rectangle().fill(Color::hex(0xFF0000)).frame(100, 100),
                              Rectangle().fill(*right).frame(100, 100)});
        }
    };
    Harness h(Page{&right}, {200, 100});
    for (double scale : {0.5, 0.25}) {
        auto img = h.image(scale);
        EXPECT_EQ(img->width(), int(200 * scale));
        EXPECT_EQ(img->height(), int(100 * scale));
        EXPECT_EQ(img->scale(), scale);
        Rgb left = at(*img, 40, 50), other = at(*img, 160, 90);
        EXPECT_EQ(left.r, 255) << scale;
        EXPECT_EQ(other.b, 255) << scale;
        EXPECT_EQ(other.r, 0) << scale;
    }
    auto img = h.image(0.5);
    right = Color::hex(0x00FF00);
    h.setRoot(Page{&right});
    h.settle();
    h.repaintDamage(*img);
    auto fresh = h.image(0.5);
    EXPECT_EQ(at(*img, 160, 50).g, 255);
    EXPECT_TRUE(std::equal(img->pixels(), img->pixels() + 100 * 50 * 4, fresh->pixels()));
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

// An image a desktop entry names (the user's own entries name any path) and a font the resources hold (a
// folder of the user's choosing) are read the one way every file is: what stands in their place that is no
// file (a FIFO, a device through a link, a folder) is no image and no font, at once; a link to a file is read.
TEST_F(DrawingTest, WhatIsNoFileIsNoImageNorFontAtOnce) {
    Harness h(Text("Snapshot").padding(), {100, 40});
    const auto png = world.home() / "snapshot.png";
    ASSERT_TRUE(h.writePng(png, 1));
    const auto places = world.home() / "places";
    std::filesystem::create_directories(places);
    struct Place {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    } kinds[] = {
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"/dev/zero through a link", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    int n = 0;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const auto image = places / (std::to_string(++n) + ".png"), font = places / (std::to_string(n) + ".ttf");
        kind.make(image);
        kind.make(font);
        EXPECT_FALSE(test::answeredWithin("an image", [&] { return Bitmap::load(image); }));
        EXPECT_FALSE(test::answeredWithin("a font", [&] { return registerFontFile(font); }));
    }
    std::filesystem::create_symlink(png, places / "linked.png");
    auto linked = Bitmap::load(places / "linked.png");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->width(), 100);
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
