// The gallery: one sheet showing what the UI layer draws, so that a person can check text, symbols,
// gradients, shadows, shapes and layers at a glance.

#include "platform/ui/layer.h"
#include "page_style.h"
#include "platform/ui/view.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace morvane::tools {

using namespace ui;

namespace {

// Builds one tall view from independent row functions, each of which returns a finished row that
// gallery() sets on a plate under a caption. Shapes that are not built in are small structs which
// compute a path for whatever rectangle they are given. The sprites work differently: a value type
// creates a retained layer view, whose constructor makes the layers once and whose arrange()
// places them for the current bounds. Fixed numbers stand in for chance there, so two runs give
// the same picture.
constexpr Color kTertiary = Color::hex(0x8A8494);
constexpr Color kCore = Color::hex(0xD38AF6);
constexpr Color kDeep = Color::hex(0x8E3FE0);
constexpr Color kTeal = Color::hex(0x3CE3C8);

View caption(std::string text) {
    return Text(std::move(text)).font(Font::monospaced(10, Weight::medium)).tracking(1.6).foreground(kFaint);
}

View section(std::string title, View content) {
    return VStack(10, HAlign::leading, {caption(std::move(title)), std::move(content)});
}

// The padding comes first, so the fill and the outline reach 16 points beyond the content on each
// side.
View plate(View content) {
    return content.padding(16)
        .background(RoundedRectangle(14).fill(Color::white(0.024)))
        .overlay(RoundedRectangle(14).stroke(Color::white(0.065), 1));
}

View textRow() {
    std::vector<std::pair<const char*, Weight>> weights = {
        {"UltraLight", Weight::ultraLight}, {"Thin", Weight::thin},         {"Light", Weight::light},
        {"Regular", Weight::regular},       {"Medium", Weight::medium},     {"Semibold", Weight::semibold},
        {"Bold", Weight::bold},             {"Heavy", Weight::heavy},       {"Black", Weight::black},
    };
    std::vector<View> samples;
    for (auto& [name, w] : weights) samples.push_back(Text(name).font(Font::system(15, w)));
    // The two large times differ only in their digits: with monospaced digits "11:11" has to come
    // out as wide as "25:00". In the long text the width limit is applied before the outline, so
    // the rectangle shows the box in which the lines wrap.
    return VStack(10, HAlign::leading,
                  {
                      HStack(14, VAlign::firstTextBaseline, samples).foreground(kInk),
                      HStack(18, VAlign::firstTextBaseline,
                             {
                                 Text("25:00").font(Font::system(44, Weight::thin).monospacedDigit()).foreground(Color::hex(0xFBF9FF)),
                                 Text("11:11").font(Font::system(44, Weight::thin).monospacedDigit()).foreground(Color::hex(0xFBF9FF)),
                                 Text("Page title").font(Font::system(20, Weight::semibold)).tracking(-0.3).foreground(Color::hex(0xFBF9FF)),
                                 Text("FOCUS 3 OF 6").font(Font::monospaced(10.5, Weight::medium)).tracking(1.6).foreground(kFaint),
                                 Text("Gradient text").font(Font::system(22, Weight::bold))
                                     .foreground(LinearGradient{{kTeal, kViolet}, UnitPoint::leading(), UnitPoint::trailing()}),
                             }),
                      Text("Turn on Budget Mode, Scroll Guard, Creator Gate, or Vesk Porn in Extensions. A long line "
                           "wraps at 280 points and its lines are centred.")
                          .font(Font::system(12))
                          .foreground(kTertiary)
                          .multilineTextAlignment(TextAlignment::center)
                          .frame(FlexFrame{.maxWidth = 280})
                          .overlay(Rectangle().stroke(Color::white(0.1), 1)),
                  });
}

View symbolRow() {
    // The last name is meant to be missing from the symbol table, to show what an unknown symbol
    // looks like on the page.
    std::vector<std::string> names = {"play.fill", "pause.fill", "forward.end.fill", "arrow.counterclockwise", "bolt.fill",
                                      "shield.fill", "timer", "scope", "calendar.badge.clock", "nosign", "chart.bar.fill",
                                      "waveform", "figure.stand", "square.grid.2x2", "gearshape.fill", "trash", "plus",
                                      "minus", "xmark", "checkmark.circle.fill", "flame.fill", "moon.fill",
                                      "a.symbol.that.does.not.exist"};
    std::vector<View> cells;
    // A fixed cell keeps the spacing even whatever the width of a glyph, and holds the place of
    // the unknown one. The size of the glyphs comes from the font set on the whole row below.
    for (auto& n : names) cells.push_back(Image::system(n).frame(26, 26));
    std::vector<View> weights;
    for (Weight w : {Weight::ultraLight, Weight::regular, Weight::semibold, Weight::bold})
        weights.push_back(Image::system("shield").font(Font::system(26, w)));
    return VStack(12, HAlign::leading,
                  {
                      HStack(6, cells).font(Font::system(16)).foreground(kInk),
                      HStack(14, {HStack(10, weights).foreground(kFaint),
                                  HStack(8, {Image::system("play.fill").font(Font::system(22, Weight::bold)),
                                             Text("Start").font(Font::system(22, Weight::semibold))})
                                      .foreground(kCore),
                                  Image::system("bolt.fill").font(Font::system(30))
                                      .foreground(LinearGradient{{kTeal, kViolet}, UnitPoint::top(), UnitPoint::bottom()})
                                      .shadow(kGlow.opacity(0.9), 4)}),
                  });
}

// A five-pointed star centred in the rectangle. It is measured by the shorter side, so a wide
// frame leaves room at the sides instead of stretching it.
struct Star {
    Path path(const Rect& r) const {
        Path p;
        for (int i = 0; i < 10; ++i) {
            // Ten corners lie 36 degrees apart, starting at the top because y grows downwards.
            // Even ones lie on the outer radius and odd ones at 0.42 of it. In an 84 by 64 frame
            // the radii are 32 and 13.44, so corner 0 is 32 above the centre and corner 1 about
            // 7.9 right and 10.9 above.
            double a = -90 + i * 36, rad = (i % 2 ? 0.42 : 1.0) * std::min(r.width, r.height) / 2;
            Point pt{r.midX() + rad * std::cos(a * M_PI / 180), r.midY() + rad * std::sin(a * M_PI / 180)};
            if (i == 0) p.moveTo(pt);
            else p.lineTo(pt);
        }
        // Joins the tenth corner to the first; without it the stroked star would lack its last
        // edge.
        p.closeSubpath();
        return p;
    }
};

// An arc of a circle from `from` to `to` turns, clockwise from 12 o'clock.
struct Arc {
    double from, to;
    Path path(const Rect& r) const {
        Path p;
        // An empty or reversed span gives an empty path, so a stroke with round caps has nothing
        // to draw a dot on.
        if (to - from <= 0.0001) return p;
        // Turns become degrees, and the 90 taken off moves zero from 3 o'clock to 12 o'clock: 0 to
        // 0.7 turns runs from -90 to 162 degrees.
        p.addArc(r.center(), std::min(r.width, r.height) / 2, from * 360 - 90, to * 360 - 90, true);
        return p;
    }
};

View shapeRow() {
    // Round caps lengthen each dash by half the line width at both ends, so the gaps look shorter
    // than the pattern says.
    StrokeStyle dashed{.lineWidth = 2, .cap = LineCap::round, .dash = {6, 5}};
    StrokeStyle round{.lineWidth = 10, .cap = LineCap::round};
    auto sized = [](View v) { return v.frame(84, 64); };
    // The two rounded rectangles of equal radius stand side by side to compare their corner
    // styles. In the ZStack the dark circle and the arc share radius and line width, so the circle
    // reads as the track under the arc.
    return HStack(16, {
                          sized(Rectangle().fill(kViolet)),
                          sized(RoundedRectangle(18).fill(kDeep)),
                          sized(RoundedRectangle(18, false).fill(kDeep)),
                          sized(Capsule().fill(kTeal)),
                          Circle().fill(kCore).frame(64, 64),
                          sized(Ellipse().stroke(kInk, 2)),
                          sized(Shape(Star{}).fill(Color::hex(0xFFC27A))),
                          sized(Shape(Star{}).stroke(kInk, dashed)),
                          ZStack({Circle().stroke(Color::black(0.55), 10), Shape(Arc{0, 0.7}).stroke(kViolet, round)}).frame(64, 64),
                          RoundedRectangle(14).strokeBorder(Color::white(0.3), 4).frame(84, 64),
                      });
}

View gradientRow() {
    Gradient spectrum{Color::hex(0xFF3B30), Color::hex(0xFFCC00), Color::hex(0x34C759), Color::hex(0x0A84FF), Color::hex(0xBF5AF2)};
    auto box = [](View v, std::string label) {
        return VStack(6, {v.frame(120, 90), caption(std::move(label))});
    };
    // The radial ring has its peak at 0.755 of 45, about 34 points from the centre, and fades out
    // on both sides. The conic arc ends at 0.75 turns, which is 180 degrees, where its gradient
    // ends too; the gradient starts at -96, 6 degrees ahead of the arc, so that part of the round
    // starting cap still gets its first colours. The padding of 8 leaves room for the 5.5 points
    // by which the 11 point stroke passes the circle's edge.
    return HStack(16, {
                          box(RoundedRectangle(12).fill(LinearGradient{spectrum, UnitPoint::leading(), UnitPoint::trailing()}), "LINEAR L→R"),
                          box(RoundedRectangle(12).fill(LinearGradient{{kDeep.opacity(0.85), kViolet}, UnitPoint::top(), UnitPoint::bottom()}), "LINEAR TOP→BOTTOM"),
                          box(Circle().fill(RadialGradient{{Color::white(), kCore, kDeep}, UnitPoint{0.42, 0.38}, 0, 45}), "RADIAL OFF-CENTRE"),
                          box(Rectangle().fill(RadialGradient{{{kGlow.opacity(0), 0.68}, {kGlow.opacity(0.8), 0.755}, {kGlow.opacity(0.22), 0.87}, {kGlow.opacity(0), 1}}, UnitPoint::center(), 0, 45}), "RADIAL RING"),
                          box(Circle().fill(AngularGradient{spectrum, UnitPoint::center(), 0, 360}), "CONIC 0° AT 3 O'CLOCK"),
                          box(ZStack({Circle().stroke(Color::black(0.55), 11),
                                      Shape(Arc{0, 0.75}).stroke(AngularGradient{{{kDeep.opacity(0.8), 0}, {kViolet, 0.4}, {kViolet, 1}}, UnitPoint::center(), -96, 180},
                                                                 StrokeStyle{.lineWidth = 11, .cap = LineCap::round})})
                                  .padding(8),
                              "CONIC ARC −96°→180°"),
                      });
}

View effectRow() {
    auto card = RoundedRectangle(14).fill(Color::hex(0x1C0A4B)).frame(110, 70);
    // In the round button, measures are fractions of its 72 points: 14.4 is 0.2, 8.64 is 0.12,
    // 21.6 is 0.3 and 2.16 is 0.03, so a new size means changing them together. Its inner glow is
    // blurred before it is clipped, which cuts off what spills outwards. The blurred circle gets a
    // larger second frame to give its soft edge room.
    return HStack(28, {
                          card.shadow(Color::black(0.8), 10, 0, 6),
                          card.shadow(kGlow.opacity(0.6), 9).shadow(kGlow.opacity(0.3), 23),
                          Circle().fill(kViolet).frame(50, 50).blur(8).frame(80, 80),
                          ZStack({Circle().fill(Color::hex(0x07040D)),
                                  Circle().strokeBorder(kGlow.opacity(0.45), 14.4).blur(8.64).clip(Circle()),
                                  Circle().strokeBorder(kCore, 1.5),
                                  Image::system("play.fill").font(Font::system(21.6, Weight::bold)).foreground(Color::white())
                                      .shadow(kGlow.opacity(0.9), 6).offset(2.16, 0)})
                              .frame(72, 72)
                              .shadow(kGlow.opacity(0.6), 9)
                              .shadow(kGlow.opacity(0.3), 23),
                          HStack(8, {Text("Primary").font(Font::system(12.5, Weight::medium)).foreground(Color::white())})
                              .padding(Edges::horizontal, 14)
                              .frame({}, 30)
                              .background(Capsule().fill(kGlow.opacity(0.12)))
                              .overlay(Capsule().stroke(kCore.opacity(0.5), 1).shadow(kGlow.opacity(0.55), 5)),
                          Text("Disabled").font(Font::system(12.5, Weight::medium)).foreground(Color::white())
                              .padding(Edges::horizontal, 14).frame({}, 30)
                              .overlay(Capsule().stroke(Color::white(0.1), 1)).opacity(0.4),
                          Text("Rotated").font(Font::system(14, Weight::medium)).foreground(kInk).rotation(-12),
                      });
}

// A few sprites on a retained layer tree, as the particle views use them.
class SpriteField : public LayerView {
public:
    // Makes everything that does not depend on the view's size; positions wait for arrange(). The
    // soft sprites share one glow bitmap.
    SpriteField() {
        auto glow = std::make_shared<Bitmap>(32, 32, 1);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // Distance from the pixel's centre, hence the 0.5, to the middle of the bitmap,
                // scaled so that 1 is the edge.
                double d = std::hypot(x + 0.5 - 16, y + 0.5 - 16) / 16;
                // A bell-shaped falloff: 1 in the middle, about 0.32 halfway out and 0.011 at the
                // edge. Beyond that it is cut to zero, so the corners stay empty.
                double a = std::exp(-4.5 * d * d) * (d > 1 ? 0 : 1);
                auto* p = glow->pixels() + (y * 32 + x) * 4;
                // The colour is multiplied by the alpha as well, which makes the pixels
                // premultiplied; no channel can then exceed its alpha. It is the same 0xDEB3F8
                // that most of the plain dots use.
                p[0] = std::uint8_t(0xDE * a), p[1] = std::uint8_t(0xB3 * a), p[2] = std::uint8_t(0xF8 * a), p[3] = std::uint8_t(255 * a);
            }
        // Positions given in arrange() therefore count upwards from the bottom edge, unlike the
        // y-down shapes elsewhere on the sheet.
        root()->setSublayersYUp(true);
        for (int i = 0; i < 60; ++i) {
            auto l = Layer::make();
            bool soft = i % 3 == 0;
            // Every third sprite is a soft one of 9 points. The others cycle through 2, 2.6, 3.2
            // and 3.8; sprite 7, for example, gets 2 + 3 × 0.6 = 3.8.
            double s = soft ? 9 : 2 + (i % 4) * 0.6;
            l->setBounds({s, s});
            if (soft) l->setContents(glow);
            else {
                l->setBackgroundColor(i % 5 == 0 ? Color::hex(0xFCEFFF) : Color::hex(0xDEB3F8));
                // Half the side as corner radius turns the square into a round dot.
                l->setCornerRadius(s / 2);
            }
            // Since 37 and 10 share no factor, the remainder passes through all ten digits in a
            // mixed order. Opacity runs from 0.3 to 0.93, and sprite 1 gets 0.3 + 0.7 × 0.7 =
            // 0.79.
            l->setOpacity(0.3 + 0.7 * ((i * 37) % 10) / 10.0);
            root()->addSublayer(l);
            layers_.push_back(l);
        }
        // The halo is neither sized nor attached here; arrange() does both.
        halo_ = Layer::make();
        halo_->setRadialGradient(Gradient{{kGlow.opacity(0.32), 0}, {kGlow.opacity(0.18), 0.4}, {kGlow.opacity(0.065), 0.64}, {kGlow.opacity(0), 1}});
    }
    // May run again for new bounds: it only moves layers that exist and starts the number sequence
    // afresh, so each sprite keeps its relative place.
    void arrange() override {
        Size b = bounds();
        halo_->setBounds({b.height, b.height});
        halo_->setPosition({b.width / 2, b.height / 2});
        // Attaches the halo on the first pass only. By then the sprites are in the tree, so it
        // comes after them in the sublayer order.
        if (!halo_->superlayer()) {
            root()->addSublayer(halo_);
        }
        std::uint32_t seed = 7;
        auto next = [&seed] {
            // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus. The
            // low 8 bits, the least random ones in such a generator, are dropped below, and 24
            // bits divided by 2^24 give a value from 0 up to but not including 1.
            seed = seed * 1664525u + 1013904223u;
            return double(seed >> 8) / double(1u << 24);
        };
        for (auto& l : layers_) {
            // The angle takes the first number and the radius the second. The radius stays between
            // 0.35 and 1, which keeps the middle free, and the square root moves more sprites
            // outwards, where there is more area to fill.
            double a = next() * 2 * M_PI, r = 0.35 + 0.65 * std::sqrt(next());
            // Spreads the sprites over an ellipse: in the 220 by 110 frame they reach up to 99
            // points sideways and 55 up or down from the centre.
            l->setPosition({b.width / 2 + std::cos(a) * r * b.height * 0.9, b.height / 2 + std::sin(a) * r * b.height / 2});
        }
    }

private:
    // Kept in creation order, so each sprite draws the same pair of numbers on every pass.
    std::vector<std::shared_ptr<Layer>> layers_;
    std::shared_ptr<Layer> halo_;
};

struct Sprites {
    std::shared_ptr<SpriteField> makeLayers() const { return std::make_shared<SpriteField>(); }
    // Sprites carries no data, so there is nothing to pass on to an existing SpriteField.
    void updateLayers(SpriteField&) const {}
};

}  // namespace

View gallery() {
    // The size in the heading is fixed text and is not measured, so it has to be changed by hand
    // with the page. The extra vertical padding around the effects gives their shadows room inside
    // the plate, and the Spacer beside the sprites stretches their plate across the sheet.
    return VStack(22, HAlign::leading,
                  {
                      HStack({Text("Morvane UI gallery").font(Font::system(20, Weight::semibold)).tracking(-0.3).foreground(Color::hex(0xFBF9FF)),
                              Spacer(), caption("1200 × 1120 PT")}),
                      section("TEXT — INTER, WEIGHTS, DIGITS, TRACKING, WRAPPING", plate(textRow())),
                      section("SYMBOLS — ICON FONT THROUGH THE SYMBOL TABLE (LAST: UNKNOWN NAME)", plate(symbolRow())),
                      section("SHAPES — FILL, STROKE, DASH, CAPS, CONTINUOUS VS CIRCULAR CORNERS", plate(shapeRow())),
                      section("GRADIENTS — Y DOWN, ANGLES FROM 3 O'CLOCK CLOCKWISE", plate(gradientRow())),
                      section("SHADOWS, GLOWS, BLUR, OPACITY, ROTATION", plate(effectRow().padding(Edges::vertical, 10))),
                      section("LAYERS — RETAINED SPRITES AND A RADIAL HALO",
                              plate(HStack(20, {View(Sprites{}).frame(220, 110), Spacer()}))),
                  })
        .padding(28)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading});
}

}  // namespace morvane::tools
