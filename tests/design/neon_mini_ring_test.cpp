// The small progress ring: its arcs, head dot and optional mark.

#include "design/neon_mini_ring.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

class NeonMiniRingTest : public test::WorldTest {
protected:
    // The turn of each rotated part: the mark, then the head dot.
    static std::vector<double> turns(Harness& h) {
        std::vector<double> out;
        for (const Node* r : h.findAll(".rotation")) out.push_back(*r->number("degrees") / 360);
        return out;
    }
};

TEST_F(NeonMiniRingTest, HeadIsClampedAndTheDotFollowsIt) {
    Harness full(NeonMiniRing{1.4}, {100, 100});
    EXPECT_EQ(full.root().frame().size(), (Size{40, 40}));
    EXPECT_EQ(turns(full), (std::vector<double>{1.0}));  // no mark: only the dot turns
    EXPECT_TRUE(full.get("Circle").isAccessibilityHidden());
    Harness none(NeonMiniRing{-0.2}, {100, 100});
    EXPECT_EQ(turns(none), (std::vector<double>{0.0}));
    // No arc below 0.0001 turns: the ring there is the track alone.
    auto empty = none.image(2), half = Harness(NeonMiniRing{0.5}, {100, 100}).image(2);
    auto at3 = [](const Bitmap& b) { return b.pixel(2 * (50 + 15), 2 * 50); };  // 3 o'clock on the ring (d/2 = 15.2)
    EXPECT_GT(int(at3(*half).r) + at3(*half).g + at3(*half).b, int(at3(*empty).r) + at3(*empty).g + at3(*empty).b + 100);
}

TEST_F(NeonMiniRingTest, AnOptionalMarkAcrossTheRing) {
    Harness marked(NeonMiniRing{0.5, NeonPalette::violet, 40, 0.25}, {100, 100});
    EXPECT_EQ(turns(marked), (std::vector<double>{0.25, 0.5}));
    const Node* mark = marked.find("RoundedRectangle");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->frame().width, 2);  // never below 2 points
    EXPECT_NEAR(mark->frame().height, 7.2, 1e-9);
    EXPECT_EQ(*mark->color("fill"), neonHex(0xF29AA6));
    Harness atTwelve(NeonMiniRing{0.5, NeonPalette::violet, 40, -3}, {100, 100});
    EXPECT_EQ(turns(atTwelve), (std::vector<double>{0, 0.5}));
    Harness past(NeonMiniRing{0.5, NeonPalette::violet, 40, 7}, {100, 100});
    EXPECT_EQ(turns(past), (std::vector<double>{1, 0.5}));
    Harness unmarked(NeonMiniRing{0.5}, {100, 100});
    EXPECT_EQ(unmarked.find("RoundedRectangle"), nullptr);
}

}  // namespace
}  // namespace morvane
