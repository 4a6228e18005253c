// The orb: its layout and layers, what passes clicks, the drawing of its progress (ticks, arc, bead,
// limits), the cache of what does not move, and offscreen renders that repeat exactly.

#include "design/orb/neon_orb.h"
#include "design/orb/neon_orb_art.h"
#include "design/orb/neon_particles.h"
#include "platform/ui/animation.h"
#include "platform/ui/harness.h"
#include "platform/ui/window.h"

#include "fakes/test_world.h"
#include "platform/ui/pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace ui;

class NeonOrbTest : public test::WorldTest {
protected:
    NeonOrbArt& art = NeonOrbArt::shared();
    std::shared_ptr<const Bitmap> image(double d, double head, const NeonPalette& p = NeonPalette::violet, bool live = true,
                                        double scale = 1) {
        return art.image({d, head, p, live}, scale);
    }
    static bool same(const Bitmap& a, const Bitmap& b) {
        return a.width() == b.width() && a.height() == b.height() &&
               std::equal(a.pixels(), a.pixels() + std::size_t(a.width()) * std::size_t(a.height()) * 4, b.pixels());
    }
    // A pixel of an art image at a point given from the orb's centre (points, y down).
    static Bitmap::Pixel at(const Bitmap& img, double x, double y) {
        double s = img.scale(), c = img.width() / 2.0;
        return img.pixel(int(std::floor(c + x * s)), int(std::floor(c + y * s)));
    }
};

TEST_F(NeonOrbTest, ReportsItsDiameterAndStacksItsLayersAroundIt) {
    Harness h(NeonOrb(384, 0.4, NeonPalette::violet, true, true, 7, [] { return Text("25:00"); }), {1000, 1000});
    const Node& root = h.root();
    EXPECT_EQ(root.frame(), (Rect{308, 308, 384, 384}));
    auto layers = h.findAll("LayerView");
    ASSERT_EQ(layers.size(), 3u);  // backdrop, dust field, head dust
    EXPECT_NEAR(layers[0]->frame().width, 2.3 * 384, 1e-9);
    EXPECT_NEAR(layers[1]->frame().width, 2.3 * 384, 1e-9);
    EXPECT_NEAR(layers[2]->frame().width, 1.4 * 384, 1e-9);
    for (auto* l : layers) EXPECT_NEAR(l->frame().midX(), 500, 1e-9);
    EXPECT_NEAR(h.get("Canvas").frame().width, 1.6 * 384, 1e-9);
    EXPECT_NEAR(h.byText("25:00").frame().midX(), 500, 1e-9);

    Harness still(NeonOrb(300, 0.4, NeonPalette::violet, true, false), {800, 800});
    EXPECT_EQ(still.findAll("LayerView").size(), 2u);  // no dust field; backdrop and head dust stay
}

// A palette change cross-fades the orb inside an animation (the old one leaves over the new one) and
// replaces it at once outside one.
TEST_F(NeonOrbTest, ANewPaletteFadesInOnlyInsideAnAnimation) {
    auto backdrops = [](Harness& h) {
        std::vector<std::string> out;
        for (const Node* n : h.findAll("LayerView"))
            if (auto* b = dynamic_cast<NeonBackdropView*>(n->layerView())) out.push_back(b->signature());
        return out;
    };
    const std::string violet = neonColorKey(NeonPalette::violet.glow), teal = neonColorKey(NeonPalette::teal.glow);
    using Names = std::vector<std::string>;
    for (bool animated : {false, true}) {
        // Under .animation, the palette changes with the value the animation watches.
        auto orb = [animated](const NeonPalette& p, int step) {
            View v = NeonOrb(300, 0.4, p);
            return animated ? v.animation(Animation::easeInOut(0.4), step) : v;
        };
        Harness h(orb(NeonPalette::violet, 0), {800, 800});
        h.root();
        h.setRoot(orb(NeonPalette::teal, 1));
        h.settle();
        EXPECT_EQ(backdrops(h), animated ? (Names{teal, violet}) : (Names{teal})) << animated;
        world.advance(0.5);
        EXPECT_EQ(backdrops(h), Names{teal}) << animated;
    }
}

TEST_F(NeonOrbTest, HeadDustSeedFollowsTheDustSeedAndWrapsAround) {
    struct Case {
        std::uint32_t seed, headSeed;
    } cases[] = {{7, 18}, {0xFFFFFFFFu, 10}};
    for (const auto& c : cases) {
        Harness h(NeonOrb(384, 0.4, NeonPalette::violet, true, true, c.seed), {1000, 1000});
        auto layers = h.findAll("LayerView");
        ASSERT_EQ(layers.size(), 3u);
        auto* field = dynamic_cast<NeonDustFieldView*>(layers[1]->layerView());
        auto* head = dynamic_cast<NeonHeadDustView*>(layers[2]->layerView());
        ASSERT_TRUE(field && head && field->motes() && head->motes());
        EXPECT_EQ(field->motes()->motes(), NeonDust::field(c.seed, 1)) << c.seed;
        EXPECT_EQ(head->motes()->motes(), NeonDust::head(c.headSeed, 1)) << c.seed;
    }
}

TEST_F(NeonOrbTest, OnlyTheCentreContentTakesClicks) {
    int behind = 0, centre = 0;
    Harness h(ZStack({Button([&] { ++behind; }, Rectangle().fill(Color::black()).frame(800, 800)),
                      NeonOrb(384, 0.5, NeonPalette::violet, true, true, 7,
                              [&] { return Button([&] { ++centre; }, Rectangle().fill(Color::white()).frame(80, 40)); })}),
              {800, 800});
    h.click({400, 400 - 180});  // the tube at 12 o'clock
    h.click({400 + 250, 400});  // the halo
    EXPECT_EQ(behind, 2);
    h.click({400, 400});
    EXPECT_EQ(centre, 1);
    EXPECT_EQ(behind, 2);
}

TEST_F(NeonOrbTest, ProgressIsLimitedToOneTurn) {
    EXPECT_TRUE(same(*image(300, 1.7), *image(300, 1)));
    EXPECT_TRUE(same(*image(300, -0.3), *image(300, 0)));
    EXPECT_FALSE(same(*image(300, 0.3), *image(300, 0)));
}

TEST_F(NeonOrbTest, TicksUpToTheProgressAreLitAndTheBeadMarksIt) {
    const double d = 384, u = 1, b = d - 74 * u, t = d - 40 * u;
    auto img = image(d, 0.5, NeonPalette::violet, true, 2);
    auto tick = [&](int i) {  // the brightest pixel around the tick's middle
        double a = i * 6 * M_PI / 180;
        Bitmap::Pixel best{0, 0, 0, 0};
        for (double dx : {-0.5, 0.0, 0.5})
            for (double dy : {-0.5, 0.0, 0.5}) {
                auto p = at(*img, b / 2 * std::sin(a) + dx, -b / 2 * std::cos(a) + dy);
                if (p.r > best.r) best = p;
            }
        return best;
    };
    // Tick 29 (minor, lit: edge 0.7) against tick 31 (minor, unlit: white 0.06); tick 30 is unlit.
    EXPECT_GT(tick(29).r, tick(31).r + 40);
    EXPECT_GT(tick(28).r, tick(31).r + 40);
    EXPECT_LT(tick(30).r, tick(25).r);  // unlit major against lit major
    // The bead stands at 6 o'clock, brighter than anything at 12 o'clock's end of the arc.
    auto bead = at(*img, 0, t / 2 - 1);
    auto top = at(*img, -8, -t / 2);  // just before 12 o'clock: the track, no progress there
    EXPECT_GT(int(bead.r) + bead.g + bead.b, 600);
    EXPECT_LT(int(top.r) + top.g + top.b, int(bead.r) + bead.g + bead.b - 300);

    // The progress stroke runs clockwise from 12 o'clock: lit at 3 o'clock, the dark track at 9 o'clock.
    auto three = at(*img, t / 2, 0), nine = at(*img, -t / 2, 0);
    EXPECT_GT(three.b, 200);
    EXPECT_LT(nine.b, 90);
    auto full = image(d, 1, NeonPalette::violet, true, 2);
    EXPECT_GT(at(*full, -t / 2, 0).b, 200);

    auto none = image(d, 0, NeonPalette::violet, true, 2);
    auto all = image(d, 1, NeonPalette::violet, true, 2);
    EXPECT_LT(at(*none, b / 2, 0).r + 40, at(*all, b / 2, 0).r);  // tick 15 unlit at 0, lit at 1
}

// The progress is drawn over the unlit group (lit ticks, glow, stroke, bead): away from where the bead of
// no progress stands, no pixel may come out darker, whichever way the image was assembled near the
// arc's ends.
TEST_F(NeonOrbTest, ProgressOnlyAddsLight) {
    for (double scale : {1.0, 2.0}) {
        const double d = scale == 1 ? 300 : 240, u = d / 384, t = d - 40 * u;
        auto base = image(d, 0, NeonPalette::teal, true, scale);
        const double c = base->width() / 2.0, beadY = c - t / 2 * scale, beadReach = 60 * u * scale;
        for (double head : {0.003, 0.06, 0.5, 0.95, 0.9999}) {
            auto img = image(d, head, NeonPalette::teal, true, scale);
            int darker = 0;
            for (int y = 0; y < img->height(); ++y)
                for (int x = 0; x < img->width(); ++x) {
                    const double dx = x + 0.5 - c, dy = y + 0.5 - beadY;
                    if (dx * dx + dy * dy < beadReach * beadReach) continue;
                    auto a = img->pixel(x, y), b = base->pixel(x, y);
                    darker += int(a.r) + a.g + a.b + a.a + 8 < int(b.r) + b.g + b.b + b.a;
                }
            EXPECT_EQ(darker, 0) << "head " << head << " scale " << scale;
        }
    }
}

TEST_F(NeonOrbTest, BezelFrom240Points) {
    auto without = image(239.9, 0, NeonPalette::violet, true, 2);
    auto with = image(240, 0, NeonPalette::violet, true, 2);
    const double b240 = 240 - 74 * 240.0 / 384, b239 = 239.9 - 74 * 239.9 / 384;
    auto p1 = at(*with, 0, -b240 / 2), p0 = at(*without, 0, -b239 / 2);
    EXPECT_GT(int(p1.r) + p1.g + p1.b, int(p0.r) + p0.g + p0.b + 60);  // tick 0 at 12 o'clock, white 0.15
}

TEST_F(NeonOrbTest, RestingDimsOnlyTheProgressGlow) {
    auto live = image(300, 0.5), resting = image(300, 0.5, NeonPalette::violet, false);
    const double t = 300 - 40 * 300.0 / 384;
    auto glowLive = at(*live, t / 2 + 14, 0), glowResting = at(*resting, t / 2 + 14, 0);  // outside the stroke, at 3 o'clock
    EXPECT_GT(glowLive.a + glowLive.r, glowResting.a + glowResting.r);
    EXPECT_EQ(at(*live, 0, 0).r, at(*resting, 0, 0).r);                   // the glass
    EXPECT_EQ(at(*live, -t / 2 - 30, 0).b, at(*resting, -t / 2 - 30, 0).b);  // beyond the arc
}

TEST_F(NeonOrbTest, StaticLayersAreDrawnOncePerSizeAndPalette) {
    auto before = art.statistics();
    for (double head : {0.1, 0.2, 0.3, 0.1}) image(300, head);
    EXPECT_EQ(art.statistics().staticRenders - before.staticRenders, 1u);
    EXPECT_EQ(art.statistics().composites - before.composites, 3u);
    image(300, 0.2, NeonPalette::teal);
    image(300, 0.25, NeonPalette::teal);
    image(320, 0.25, NeonPalette::teal);
    image(320, 0.25, NeonPalette::teal, true, 2);
    EXPECT_EQ(art.statistics().staticRenders - before.staticRenders, 4u);
    EXPECT_EQ(art.image({0, 0.5}, 1), nullptr);
    EXPECT_EQ(art.image({NAN, 0.5}, 1), nullptr);

    // A window that hid or closed takes the art it drew with it: drawn again when next shown.
    Window::releaseDrawings();
    image(300, 0.1);
    EXPECT_EQ(art.statistics().staticRenders - before.staticRenders, 5u);
}

// Drawn offscreen, as a snapshot draws it, the orb shows the layers a window shows (at their first frame
// while nothing moves them) and repeats exactly, also with its art drawn again from nothing.
TEST_F(NeonOrbTest, OffscreenRendersShowItsLayersAndRepeatExactly) {
    auto render = [](const NeonPalette& p, double head) {
        Harness h(NeonOrb(240, head, p).body(), {600, 600});
        return h.image(1);
    };
    for (const NeonPalette* p : {&NeonPalette::violet, &NeonPalette::teal, &NeonPalette::blue, &NeonPalette::cyan, &NeonPalette::amber})
        for (double head : {0.0, 0.5, 1.0}) {
            auto first = render(*p, head);
            NeonOrbArt::shared().clear();  // drawn again from nothing
            auto second = render(*p, head);
            ASSERT_TRUE(same(*first, *second)) << head;
        }
    Harness h(NeonOrb(240, 0.5).body(), {600, 600});
    EXPECT_EQ(h.findAll("LayerView").size(), 3u);  // the halo, the dust and the head dust
}

// An image made by bringing a kept one for a nearby progress up to date is the image drawn from nothing, and
// the two progresses' images differ only inside the rectangles the art names for the step: seconds of a long
// session about the start, a tick, the half turn and the end, resting and live, at one and two pixels per
// point, and a jump too large to patch.
TEST_F(NeonOrbTest, AnImageBroughtUpToDateIsTheImageDrawnAfresh) {
    const struct {
        double from, step;
        bool live;
        double scale;
    } cases[] = {{0.0003, 1.0 / 1500, true, 1}, {0.4, 1.0 / 1500, true, 1}, {0.4970, 1.0 / 1500, false, 1},
                 {0.1640, 1.0 / 3000, true, 2}, {0.9960, 1.0 / 1500, true, 1}, {0.3, 0.2, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.step << (c.live ? " live" : " resting") << " at " << c.scale);
        art.clear();
        const std::size_t patchedBefore = art.statistics().patched;
        std::shared_ptr<const Bitmap> last;
        NeonOrbArt::Params was{300, c.from, NeonPalette::violet, c.live};
        // Four images are kept: the fifth is drawn over the first, the sixth over the second.
        for (int i = 0; i < 7; ++i) {
            const NeonOrbArt::Params now{300, std::min(1.0, c.from + i * c.step), NeonPalette::violet, c.live};
            auto patched = art.image(now, c.scale);
            NeonOrbArt fresh;
            ASSERT_TRUE(same(*patched, *fresh.image(now, c.scale))) << now.head;
            if (last) {
                const double side = patched->width() / c.scale;
                const auto rects = art.changes(was, now, {side, side});
                for (int y = 0; y < patched->height(); ++y)
                    for (int x = 0; x < patched->width(); ++x) {
                        auto p = patched->pixel(x, y), q = last->pixel(x, y);
                        if (!rects || (p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a)) continue;
                        const Point at{(x + 0.5) / c.scale, (y + 0.5) / c.scale};
                        ASSERT_TRUE(std::any_of(rects->begin(), rects->end(), [&](const Rect& r) { return r.contains(at); }))
                            << now.head << ": " << x << ", " << y;
                    }
            }
            last = std::make_shared<Bitmap>(*patched);
            was = now;
        }
        EXPECT_EQ(art.statistics().patched - patchedBefore, c.step < 0.1 ? 3u : 0u);
    }
}

// A new progress repaints only where the group changes, and the repaint gives the picture a whole new paint
// gives: a running second about the half turn, over a tick, about the start and the end, and a long jump.
// Resting and without the ambient dust: the head dust (shown while live) and the dust repaint through their
// own layers.
TEST_F(NeonOrbTest, ANewProgressRepaintsOnlyWhatItChangesAndTheSamePixels) {
    struct Progress : ObservableObject {
        Published<double> head{this, 0};
    };
    struct Page {
        View body(Environment& env) const { return orb(env.get<Progress>().head.get()); }
        static View orb(double head) { return NeonOrb(240, head, NeonPalette::violet, false, false).body(); }
    };
    const struct {
        double from, to;
        double maxShare;  // of the window repainted, at most
    } cases[] = {{0.4, 0.4 + 1.0 / 1500, 0.06}, {0.25 - 1.0 / 1500, 0.25, 0.06}, {0.002, 0.003, 0.06},
                 {0.999, 1.0, 0.12},            {0.1, 0.8, 1.0},                  {0.3, 0.3, 0.0}};
    const Size window{600, 600};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        Progress progress;
        progress.head = c.from;
        Harness h(Page{}, window);
        h.environment().provide(progress);
        auto picture = h.image();
        progress.head = c.to;
        h.settle();
        double area = 0;
        for (const Rect& r : h.damage()) area += r.width * r.height;
        EXPECT_LE(area / (window.width * window.height), c.maxShare);
        h.repaintDamage(*picture);
        Harness whole(Page::orb(c.to), window);
        EXPECT_EQ(differingPixels(*picture, *whole.image()), 0);
    }
}

}  // namespace
}  // namespace morvane
