// The seeded generator, sway and motes: exact vectors, the light functions, a mote's state through its
// loop, and the two generators' counts, order of draws and invariants.

#include "design/orb/neon_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace morvane {
namespace {

using ui::Point;
constexpr double kTau = 2 * std::numbers::pi;

TEST(NeonRandom, IsThePublishedMulberry32) {
    NeonRandom zero(0);
    EXPECT_EQ(zero.next(), 0.26642920868471265);
    EXPECT_EQ(zero.next(), 0.0003297457005828619);
    EXPECT_EQ(zero.next(), 0.2232720274478197);
    NeonRandom seven(7);
    EXPECT_EQ(seven.next(), 0.011704753153026104);
    NeonRandom top(0xFFFFFFFFu);  // the state wraps
    for (int i = 0; i < 1000; ++i) {
        double v = top.next();
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 1);
    }
}

TEST(NeonMote, SmoothstepEnvelopeAndSway) {
    EXPECT_EQ(NeonMote::smoothstep(-1), 0);
    EXPECT_EQ(NeonMote::smoothstep(0.5), 0.5);
    EXPECT_EQ(NeonMote::smoothstep(2), 1);
    EXPECT_EQ(NeonMote::envelope(0), 0);
    EXPECT_DOUBLE_EQ(NeonMote::envelope(0.1), 0.5);
    EXPECT_EQ(NeonMote::envelope(0.5), 1);
    EXPECT_NEAR(NeonMote::envelope(1), 0, 1e-12);
    NeonSway sway{2, 0.5, 1};
    EXPECT_DOUBLE_EQ(sway.at(3), 2 * std::sin(3 * 0.5 + 1));
    NeonRandom rng(5), check(5);
    NeonSway made = NeonSway::random({1, 3}, {8, 14}, rng);
    double a = check.next(), p = check.next(), ph = check.next();
    EXPECT_DOUBLE_EQ(made.amplitude, 1 + 2 * a);
    EXPECT_DOUBLE_EQ(made.rate, kTau / (8 + 6 * p));
    EXPECT_DOUBLE_EQ(made.phase, kTau * ph);
}

TEST(NeonDust, LightFunctions) {
    EXPECT_EQ(NeonDust::rimLight({1, 0}), 0);
    EXPECT_EQ(NeonDust::rimLight({0.3, -0.2}), 0);
    EXPECT_NEAR(NeonDust::rimLight({1.04, 0}), 1 / (1 + std::pow(0.04 / 0.42, 2)), 1e-12);
    EXPECT_NEAR(NeonDust::rimLight({1.04, 0}), 0.991, 5e-4);
    EXPECT_NEAR(NeonDust::rimLight({2, 0}), 1 / (1 + std::pow(1 / 0.42, 2)), 1e-12);
    EXPECT_NEAR(NeonDust::rimLight({0, -2}), 0.150, 5e-4);
    EXPECT_EQ(NeonDust::headLight({0, 0}), 0);
    EXPECT_NEAR(NeonDust::headLight({0, 26}), 1 / (1 + std::pow(26.0 / 36, 2)), 1e-12);
    EXPECT_NEAR(NeonDust::headLight({0, 26}), 0.657, 5e-4);
    EXPECT_EQ(NeonDust::headLight({0, -100}), 0);  // over the orb
}

// A mote of two plain lives, lit everywhere.
NeonMote twoLives() {
    NeonMote m;
    m.brightness = 0.8;
    NeonMote::Life a;
    a.start = {0, 0};
    a.drift = {1, 0};
    a.duration = 10;
    NeonMote::Life b = a;
    b.start = {100, 0};
    b.duration = 5;
    m.lives = {a, b};
    return m;
}
double lit(Point) { return 1; }

TEST(NeonMote, StateWalksTheLivesInALoop) {
    NeonMote m = twoLives();
    EXPECT_EQ(m.loop(), 15);
    auto mid = m.state(5, lit);
    EXPECT_DOUBLE_EQ(mid.point.x, 5);
    EXPECT_DOUBLE_EQ(mid.opacity, 0.8);
    // The end of the first life still belongs to it (its envelope is 0 there); just after, the second.
    auto end = m.state(10, lit);
    EXPECT_DOUBLE_EQ(end.point.x, 10);
    EXPECT_NEAR(end.opacity, 0, 1e-12);
    auto next = m.state(10.001, lit);
    EXPECT_NEAR(next.point.x, 100.001, 1e-9);
    // A negative time counts back from the loop's end; t and t + loop agree.
    auto before = m.state(-1, lit), wrapped = m.state(14, lit);
    EXPECT_EQ(before.point, wrapped.point);
    EXPECT_EQ(before.opacity, wrapped.opacity);
    auto later = m.state(5 + 15 * 3, lit);
    EXPECT_NEAR(later.point.x, 5, 1e-9);
    // No light, no glint: nothing shows.
    m.lives[0].glint = 5;
    EXPECT_EQ(m.state(5, [](Point) { return 0.0; }).opacity, 0);
    // A glint lifts the mote towards full opacity at its peak and fades 0.3 s either side.
    m.brightness = 0.5;
    EXPECT_DOUBLE_EQ(m.state(5, lit).opacity, 1.0);
    EXPECT_NEAR(m.state(5.3, lit).opacity, 0.5, 1e-12);
    EXPECT_NEAR(m.state(5.15, lit).opacity, 0.5 + 0.5 * 0.5, 1e-12);
}

TEST(NeonDust, FieldCountsFollowTheScale) {
    struct Case {
        double scale;
        int specks, softs, bokehs;
    } cases[] = {{1, 110, 30, 10}, {0.3125, 88, 24, 8}, {0.5, 88, 24, 8}, {1.25, 137, 37, 12}};
    for (const auto& c : cases) {
        auto motes = NeonDust::field(7, c.scale);
        ASSERT_EQ(int(motes.size()), c.specks + c.softs + c.bokehs) << c.scale;
        for (int i = 0; i < int(motes.size()); ++i) {
            auto want = i < c.specks ? NeonMote::Kind::speck : i < c.specks + c.softs ? NeonMote::Kind::soft : NeonMote::Kind::bokeh;
            ASSERT_EQ(motes[std::size_t(i)].kind, want) << c.scale << " mote " << i;
        }
    }
}

TEST(NeonDust, FieldMotesKeepTheirRanges) {
    for (double scale : {0.5, 1.0, 1.6667}) {
        const double grow = std::max(std::pow(scale, 0.6), 1.0);
        int glints = 0, speckLives = 0;
        for (const NeonMote& m : NeonDust::field(11, scale)) {
            ASSERT_EQ(m.lives.size(), 3u);
            ASSERT_GE(m.phase, 0);
            ASSERT_LT(m.phase, 1);
            EXPECT_EQ(m.hot, m.kind == NeonMote::Kind::speck && m.brightness > 0.7);
            for (const auto& life : m.lives) {
                double r = std::hypot(life.start.x, life.start.y);
                switch (m.kind) {
                case NeonMote::Kind::speck:
                    EXPECT_TRUE(r >= 1.02 && r <= 2.0);
                    EXPECT_TRUE(life.duration >= 14 && life.duration <= 30);
                    ++speckLives;
                    if (life.glint) {
                        ++glints;
                        EXPECT_TRUE(*life.glint >= 0.3 * life.duration && *life.glint <= 0.7 * life.duration);
                    }
                    break;
                case NeonMote::Kind::soft:
                    EXPECT_TRUE(r >= 1.04 && r <= 2.05);
                    EXPECT_FALSE(life.glint);
                    break;
                case NeonMote::Kind::bokeh:
                    EXPECT_TRUE(r >= 1.08 && r <= 2.2);
                    EXPECT_FALSE(life.glint);
                    break;
                }
            }
            switch (m.kind) {
            case NeonMote::Kind::speck: EXPECT_TRUE(m.size >= 0.6 * grow && m.size <= 1.9 * grow); break;
            case NeonMote::Kind::soft: EXPECT_TRUE(m.size >= 1.8 * grow && m.size <= 3.6 * grow); break;
            case NeonMote::Kind::bokeh: EXPECT_GE(m.size, 4); break;  // from the scale itself, at least 4
            }
        }
        // About one speck life in six glints.
        EXPECT_NEAR(double(glints) / speckLives, 0.16, 0.06) << scale;
    }
}

// The first ambient speck, drawn by hand in the order the generator must use.
TEST(NeonDust, FieldDrawsInTheFixedOrder) {
    NeonRandom rng(42);
    NeonMote m;
    double r1 = rng.next(), r2 = rng.next();
    m.size = 0.6 + 1.3 * std::pow(r1, 2.4);
    m.brightness = 0.55 + 0.45 * std::pow(r2, 1.2);
    for (int i = 0; i < 3; ++i) {
        NeonMote::Life life;
        double a = kTau * rng.next();
        double radius = 1.02 + (2.0 - 1.02) * std::pow(rng.next(), 1.7);
        double b = kTau * rng.next();
        double speed = 0.004 + (0.01 - 0.004) * rng.next();
        life.duration = 14 + 16 * rng.next();
        life.swayX = NeonSway::random({0.004, 0.014}, {8, 20}, rng);
        life.swayY = NeonSway::random({0.004, 0.014}, {8, 20}, rng);
        if (rng.next() < 0.16) life.glint = life.duration * (0.3 + 0.4 * rng.next());
        life.start = {radius * std::cos(a), radius * std::sin(a)};
        life.drift = {speed * std::cos(b), speed * (std::sin(b) + 0.35)};
        m.lives.push_back(life);
    }
    m.hot = m.brightness > 0.7;
    m.phase = rng.next();
    auto field = NeonDust::field(42, 1);
    EXPECT_EQ(field.front(), m);
    // The generator continues from where the first mote left it.
    auto again = NeonDust::field(42, 1);
    EXPECT_EQ(field, again);
    EXPECT_NE(NeonDust::field(43, 1).front(), m);
}

TEST(NeonDust, HeadGivesTwelveSpecksThenFourSoftMotes) {
    const double grow = 1.3;
    auto motes = NeonDust::head(18, grow);
    ASSERT_EQ(motes.size(), 16u);
    int glints = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const NeonMote& m = motes[i];
        bool speck = i < 12;
        EXPECT_EQ(m.kind, speck ? NeonMote::Kind::speck : NeonMote::Kind::soft);
        EXPECT_EQ(m.hot, speck && m.brightness > 0.75);
        ASSERT_EQ(m.lives.size(), 3u);
        if (speck) {
            EXPECT_TRUE(m.size >= 0.7 * grow && m.size <= 2.0 * grow && m.brightness >= 0.7);
        } else {
            EXPECT_TRUE(m.size >= 1.8 * grow && m.size <= 3.2 * grow && m.brightness >= 0.4 && m.brightness <= 0.7);
        }
        for (const auto& life : m.lives) {
            EXPECT_TRUE(life.start.x >= -45 && life.start.x <= 45 && life.start.y >= 20 && life.start.y <= 60);
            EXPECT_TRUE(life.duration >= 6 && life.duration <= 15);
            if (!speck) {
                EXPECT_FALSE(life.glint);
            }
            glints += life.glint ? 1 : 0;
        }
    }
    EXPECT_GT(glints, 0);
    EXPECT_EQ(NeonDust::head(18, grow), motes);
    // The first head mote, by hand: size, brightness, then the first life's drift direction and speed.
    NeonRandom rng(18);
    double r1 = rng.next(), r2 = rng.next(), a = kTau * rng.next(), speed = 0.8 + 1.7 * rng.next();
    EXPECT_DOUBLE_EQ(motes[0].size, grow * (0.7 + 1.3 * r1 * r1));
    EXPECT_DOUBLE_EQ(motes[0].brightness, 0.7 + 0.3 * r2);
    EXPECT_DOUBLE_EQ(motes[0].lives[0].drift.dx, speed * std::cos(a));
    double duration = 6 + 9 * rng.next(), x = -45 + 90 * rng.next(), y = 20 + 40 * rng.next();
    EXPECT_DOUBLE_EQ(motes[0].lives[0].duration, duration);
    EXPECT_EQ(motes[0].lives[0].start, (Point{x, y}));
}

// Sizes reach layer bounds and the painter: a scale or grow that is negative, not a number or infinite must
// never give them a size that is negative or not a number.
TEST(NeonDust, BadScalesGiveUsableSizes) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double scale;
        std::size_t count;
        double minimumSpeck;  // the smallest speck a grow of 1 allows
    } cases[] = {{nan, 150, 0.6}, {inf, 150, 0.6}, {-inf, 150, 0.6}, {-2, 120, 0.6}, {0, 120, 0.6}};
    for (const Case& c : cases) {
        auto motes = NeonDust::field(7, c.scale);
        ASSERT_EQ(motes.size(), c.count) << c.scale;
        for (const NeonMote& m : motes) {
            ASSERT_TRUE(std::isfinite(m.size) && m.size > 0) << c.scale;
            if (m.kind == NeonMote::Kind::speck) {
                ASSERT_GE(m.size, c.minimumSpeck) << c.scale;
            }
            if (m.kind == NeonMote::Kind::bokeh) {
                ASSERT_GE(m.size, 4) << c.scale;
            }
        }
    }
    // A non-finite scale is the scale 1, value for value.
    EXPECT_EQ(NeonDust::field(7, nan), NeonDust::field(7, 1));
    EXPECT_EQ(NeonDust::head(7, nan), NeonDust::head(7, 1));
    EXPECT_EQ(NeonDust::head(7, inf), NeonDust::head(7, 1));
    for (const NeonMote& m : NeonDust::head(7, -3)) EXPECT_EQ(m.size, 0);
}

}  // namespace
}  // namespace morvane
