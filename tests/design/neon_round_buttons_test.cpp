// The play and ghost buttons: their geometry at a size, their looks at rest and under the pointer, and
// their actions and labels.

#include "design/neon_round_buttons.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

class NeonRoundButtonsTest : public test::WorldTest {
protected:
    static const Node* circleWithLineWidth(Harness& h, double width) {
        for (const Node* n : h.findAll("Circle"))
            if (auto w = n->number("lineWidth"); w && std::abs(*w - width) < 1e-9) return n;
        return nullptr;
    }
    static void expectFont(const Node& node, double size, Weight weight) {
        const Font font = std::get<Font>(node.property("font"));
        EXPECT_NEAR(font.size, size, 1e-9);
        EXPECT_EQ(font.weight, weight);
    }
    static std::vector<double> shadowRadii(Harness& h) {
        std::vector<double> out;
        for (const Node* n : h.findAll(".shadow")) out.push_back(*n->number("radius"));
        return out;
    }
};

TEST_F(NeonRoundButtonsTest, PlayButtonAtSeventyTwoPoints) {
    int taps = 0;
    Harness h(NeonPlayButton{"play.fill", NeonPalette::teal, 72, "Start focus", [&] { ++taps; }}, {200, 200});
    EXPECT_EQ(h.get("Button").frame().size(), (Size{72, 72}));
    EXPECT_EQ(h.get("Button").accessibilityLabel(), "Start focus");
    EXPECT_EQ(*h.get("Circle").color("fill"), neonHex(0x07040D));
    // The inner glow band: 14.4 pt inside the edge, blurred by 8.64 pt, clipped to the disc.
    const Node* glow = circleWithLineWidth(h, 14.4);
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(*glow->number("inset"), 7.2);
    EXPECT_EQ(*glow->color("stroke"), NeonPalette::teal.glow.opacity(0.45));
    EXPECT_NEAR(*glow->ancestor(".blur")->number("radius"), 8.64, 1e-9);
    EXPECT_NE(glow->ancestor(".clip"), nullptr);
    const Node* rim = circleWithLineWidth(h, 1.5);
    ASSERT_NE(rim, nullptr);
    EXPECT_EQ(*rim->color("stroke"), NeonPalette::teal.core);
    // A bold white symbol of 21.6 pt, its glow, then the button's two glows.
    const Node& symbol = h.get("Image");
    expectFont(symbol, 21.6, Weight::bold);
    EXPECT_EQ(*symbol.color("foreground"), Color::white());
    EXPECT_EQ(shadowRadii(h), (std::vector<double>{23, 9, 6}));
    // Only the play triangle is nudged right, by 3 % of the size.
    EXPECT_NEAR(*h.get(".offset").number("x"), 2.16, 1e-9);
    Harness pause(NeonPlayButton{"pause.fill", NeonPalette::violet, 72, "Pause", [] {}}, {200, 200});
    EXPECT_EQ(pause.find(".offset"), nullptr);

    h.click(h.get("Button"));
    EXPECT_EQ(taps, 1);
}

TEST_F(NeonRoundButtonsTest, HoverLightsTheButtonsAndLeavingPutsThemBack) {
    struct Case {
        View button;
        std::function<void(Harness&, bool)> check;
    };
    auto playScale = [](Harness& h, bool hovered) {
        const double scale = *h.get(".scale").number("scale");
        EXPECT_EQ(scale, hovered ? 1.04 : 1.0);
        if (hovered) {
            EXPECT_NEAR(72 * scale, 74.88, 1e-9);
        }
    };
    auto ghostLook = [](Harness& h, bool hovered) {
        const Node& symbol = h.get("Image");
        NeonRoundButtonsTest::expectFont(symbol, 14.52, Weight::medium);
        EXPECT_EQ(*symbol.color("foreground"), hovered ? Color::white() : neonHex(0xA39DAF));
        const Node& ring = h.get("Circle");
        EXPECT_EQ(*ring.color("stroke"), Color::white(hovered ? 0.24 : 0.10));
        EXPECT_EQ(*ring.number("lineWidth"), 1);
        EXPECT_EQ(*ring.number("inset"), 0);  // on its path, not inside
    };
    Case cases[] = {
        {NeonPlayButton{"play.fill", NeonPalette::violet, 72, "Start", [] {}}, playScale},
        {NeonGhostButton{"plus", 44, "Add", [] {}}, ghostLook},
    };
    for (auto& c : cases) {
        Harness h(c.button, {200, 200});
        c.check(h, false);
        h.hover(h.get("Button"));
        h.settle();
        world.advance(0.2);  // past the hover fade
        c.check(h, true);
        h.hoverOut();
        h.settle();
        world.advance(0.2);  // past the hover fade
        c.check(h, false);
    }
}

TEST_F(NeonRoundButtonsTest, GhostButtonIsARoundIconButtonWithALabel) {
    int taps = 0;
    Harness h(NeonGhostButton{"minus", 44, "Decrease", [&] { ++taps; }}, {200, 200});
    EXPECT_EQ(h.get("Button").frame().size(), (Size{44, 44}));
    EXPECT_EQ(h.get("Image").text(), "minus");
    EXPECT_EQ(h.get("Button").accessibilityLabel(), "Decrease");
    h.click(h.get("Button"));
    EXPECT_EQ(taps, 1);
    // The round hit area: the frame's corner lies outside the circle.
    const Rect f = h.get("Button").frame();
    h.click({f.x + 2, f.y + 2});
    EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace morvane
