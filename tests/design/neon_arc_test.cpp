// The arc shape: empty and reversed arcs, where arcs start and end, and non-square rectangles.

#include "design/neon_arc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvane {
namespace {

using ui::Point;
using ui::Rect;

Point firstPoint(const ui::Path& p) { return p.elements().front().p1; }
Point lastPoint(const ui::Path& p) {
    const auto& e = p.elements().back();
    return e.op == ui::Path::Op::cubic ? e.p3 : e.op == ui::Path::Op::quad ? e.p2 : e.p1;
}
void expectNear(Point a, Point b) {
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
}

TEST(NeonArc, EmptyUnlessTheEndIsMoreThanATenThousandthPastTheStart) {
    const Rect square{0, 0, 100, 100};
    EXPECT_TRUE((NeonArc{0, 0}.path(square).isEmpty()));
    EXPECT_TRUE((NeonArc{0, 0.0001}.path(square).isEmpty()));
    EXPECT_TRUE((NeonArc{0.5, 0.25}.path(square).isEmpty()));  // reversed: never wraps back
    auto tiny = NeonArc{0, 0.00011}.path(square);
    ASSERT_FALSE(tiny.isEmpty());
    expectNear(firstPoint(tiny), {50, 0});
}

TEST(NeonArc, RunsClockwiseFromTwelveOClockOnTheInscribedCircle) {
    const Rect square{0, 0, 100, 100};
    auto quarter = NeonArc{0, 0.25}.path(square);
    expectNear(firstPoint(quarter), {50, 0});
    expectNear(lastPoint(quarter), {100, 50});
    // Clockwise on screen: the middle of the quarter lies up and to the right of the centre.
    ui::Rect bounds = quarter.boundingRect();
    EXPECT_GE(bounds.minX(), 50 - 1e-9);
    EXPECT_LE(bounds.maxY(), 50 + 1e-9);

    auto full = NeonArc{0, 1}.path(square);
    expectNear(firstPoint(full), {50, 0});
    expectNear(lastPoint(full), {50, 0});
    EXPECT_NEAR(full.boundingRect().width, 100, 1);

    auto wide = NeonArc{0, 0.5}.path({0, 0, 200, 100});  // radius 50 about the centre (100, 50)
    expectNear(firstPoint(wide), {100, 0});
    expectNear(lastPoint(wide), {100, 100});
}

TEST(NeonArc, AnimatesBothEndsAsOnePair) {
    NeonArc arc{0, 0.2};
    EXPECT_EQ(arc.animatableData(), std::make_pair(0.0, 0.2));
    // Frames between (0, 0.2) and (0, 0.6) move the end continuously.
    double previous = 0.2;
    for (int i = 1; i <= 4; ++i) {
        arc.setAnimatableData({0, 0.2 + 0.1 * i});
        auto end = lastPoint(arc.path({0, 0, 100, 100}));
        double turns = std::fmod(std::atan2(end.x - 50, 50 - end.y) / (2 * M_PI) + 1, 1);
        EXPECT_NEAR(turns, 0.2 + 0.1 * i, 1e-9);
        EXPECT_GT(turns, previous);
        previous = turns;
    }
}

}  // namespace
}  // namespace morvane
