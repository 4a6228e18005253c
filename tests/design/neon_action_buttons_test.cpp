// Primary, pill, text and remove buttons: clicks, the disabled state and the hover look (with the ghost
// button, whose glyph fades as their titles do).

#include "design/neon_action_buttons.h"
#include "design/neon_round_buttons.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace morvane {
namespace {

using namespace ui;

// Gives the tests below a shared layout helper on top of the world, whose clock they advance by
// hand to run the fades.
class NeonActionButtonsTest : public test::WorldTest {
protected:
    // The spacers take up the room to the right and below, so the button keeps its natural size in
    // the top left corner instead of being centred or stretched. Both stacks use a spacing of 0,
    // which adds no gap of its own.
    static View top(View v) { return VStack(0, {HStack(0, {std::move(v), Spacer()}), Spacer()}); }
};

// All kinds go through one sequence: a click on the enabled button brings the count to 1, then the
// same harness gets the disabled button and a second click must leave it at 1.
TEST_F(NeonActionButtonsTest, AClickActsOnceAndADisabledButtonIgnoresItFadingOnlyWhenItsKindDoes) {
    int calls = 0;
    auto act = [&calls] { ++calls; };
    struct Case {
        const char* name;
        View button;
        // Expected opacity while disabled: 0.4 for the kinds that fade, 1 for those that keep full
        // strength.
        double disabledOpacity;
    };
    const Case cases[] = {
        {"primary", NeonPrimaryButton{"Add", "plus", NeonPalette::violet, act}, 0.4},
        {"pill", NeonPillButton{"Choose", std::nullopt, 30, act}, 0.4},
        {"text", NeonTextButton{"Reset", std::nullopt, NeonInk::secondary, act}, 1},
        {"remove", NeonRemoveButton{"Remove", act}, 1},
    };
    for (const Case& c : cases) {
        // The cases share one counter through `act`, so it starts again from zero for each kind.
        calls = 0;
        Harness h(top(c.button), {400, 100});
        h.click(h.get("Button"));
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_DOUBLE_EQ(h.get("Button").effectiveOpacity(), 1) << c.name;
        // Replaces the whole tree, which is why the button is looked up again below rather than
        // kept from before.
        h.setRoot(top(c.button.disabled()));
        h.click(h.get("Button"));
        // The count isn't reset after the first click, so 1 here means the disabled button added
        // nothing.
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_DOUBLE_EQ(h.get("Button").effectiveOpacity(), c.disabledOpacity) << c.name;
    }
}

TEST_F(NeonActionButtonsTest, APrimaryButtonIs30TallWithItsTitle14InAndBrightensUnderThePointer) {
    Harness h(top(NeonPrimaryButton{"Start focus"}), {400, 100});
    const Rect button = h.get("Button").frame();
    const Node& title = h.byText("Start focus");
    EXPECT_EQ(button.height, 30);
    EXPECT_EQ(title.frame().x - button.x, 14);
    EXPECT_EQ(button.maxX() - title.frame().maxX(), 14);
    // Without a symbol name the button makes no image node at all, so the 14 points on the left
    // run straight to the title.
    EXPECT_EQ(h.find("Image"), nullptr);
    EXPECT_EQ(*title.color("foreground"), Color::white());
    EXPECT_EQ(title.property("font"), Property(Font::system(12.5, Weight::medium)));

    struct Look {
        Color fill, outline, glow;
    };
    // Looks the nodes up afresh on each call and copies their colours out, so every call reports
    // the look at that moment and not an earlier one.
    auto look = [&h] {
        return Look{*h.get("Capsule").color("fill"), *h.get("Shape").color("stroke"), *h.get(".shadow").color("color")};
    };
    const NeonPalette& p = NeonPalette::violet;
    auto expectLook = [&](Look want) {
        Look got = look();
        EXPECT_EQ(got.fill, want.fill);
        EXPECT_EQ(got.outline, want.outline);
        EXPECT_EQ(got.glow, want.glow);
    };
    expectLook({p.glow.opacity(0.12), p.core.opacity(0.5), p.glow.opacity(0.55)});
    h.hover(h.get("Button"));
    h.settle();
    world.advance(0.2);  // past the hover fade
    expectLook({p.glow.opacity(0.22), p.core.opacity(0.85), p.glow.opacity(0.9)});
    h.hoverOut();
    h.settle();
    world.advance(0.2);  // past the hover fade
    // The same values as before the hover, compared exactly: the fade has to end on the resting
    // look, not merely near it.
    expectLook({p.glow.opacity(0.12), p.core.opacity(0.5), p.glow.opacity(0.55)});

    // A second palette shows that the glyph takes its colour from the palette passed in, while the
    // title checked above is white.
    Harness symbol(top(NeonPrimaryButton{"Add", "plus", NeonPalette::teal}), {400, 100});
    const Node& glyph = symbol.get("Image", "plus");
    EXPECT_EQ(glyph.property("font"), Property(Font::system(11.5, Weight::semibold)));
    EXPECT_EQ(*glyph.color("foreground"), NeonPalette::teal.core);
    EXPECT_EQ(symbol.byText("Add").frame().x - glyph.frame().maxX(), 7);
}

TEST_F(NeonActionButtonsTest, PillTextAndRemoveButtonsLightUnderThePointer) {
    Harness pill(top(NeonPillButton{"Choose", "plus"}), {400, 100});
    EXPECT_EQ(pill.get("Button").frame().height, 30);
    EXPECT_EQ(pill.get("Image", "plus").property("font"), Property(Font::system(11, Weight::semibold)));
    EXPECT_EQ(*pill.byText("Choose").color("foreground"), neonHex(0xCFC9DA));
    pill.hover(pill.get("Button"));
    pill.settle();
    world.advance(0.2);  // past the hover fade
    // The title is found again after the fade, so the check reads the tree as it now stands.
    EXPECT_EQ(*pill.byText("Choose").color("foreground"), Color::white());

    Harness text(top(NeonTextButton{"Reset", "arrow.counterclockwise"}), {400, 100});
    const Node& title = text.byText("Reset");
    EXPECT_EQ(*title.color("foreground"), NeonInk::secondary);
    EXPECT_EQ(title.property("font"), Property(Font::system(12.5, Weight::medium)));
    EXPECT_EQ(text.get("Image").property("font"), Property(Font::system(11, Weight::medium)));
    text.hover(text.get("Button"));
    text.settle();
    world.advance(0.2);  // past the hover fade
    EXPECT_EQ(*text.byText("Reset").color("foreground"), Color::white());
    // The gap between symbol and title answers clicks too.
    int calls = 0;
    text.setRoot(top(NeonTextButton{"Reset", "arrow.counterclockwise", NeonInk::secondary, [&calls] { ++calls; }}));
    // Aims 3 points right of the glyph's edge, at the title's mid height, so the click lands on
    // neither the symbol nor the text.
    text.click({text.get("Image").frame().maxX() + 3, text.byText("Reset").frame().midY()});
    EXPECT_EQ(calls, 1);

    Harness remove(top(NeonRemoveButton{}), {400, 100});
    EXPECT_EQ(remove.get("Button").frame().size(), (Size{28, 28}));
    // With no visible title, the wording reaches the user only as the glyph's accessibility label,
    // which is "Remove" unless the caller passes another.
    EXPECT_EQ(remove.find("Text"), nullptr);
    EXPECT_EQ(remove.get("Image", "trash").accessibilityLabel(), "Remove");
    EXPECT_EQ(*remove.get("Image").color("foreground"), NeonInk::faint);
    EXPECT_EQ(*remove.get("Circle").color("stroke"), Color::white(0.08));
    remove.hover(remove.get("Button"));
    remove.settle();
    world.advance(0.2);  // past the hover fade
    EXPECT_EQ(*remove.get("Image").color("foreground"), neonHex(0xF29AA6));
    EXPECT_EQ(*remove.get("Circle").color("stroke"), Color::white(0.18));
    Harness named(top(NeonRemoveButton{"Remove example.com"}), {400, 100});
    EXPECT_EQ(named.get("Image").accessibilityLabel(), "Remove example.com");
}

// The title or glyph colour follows the hover flag through the control's own hover fade, frame by frame,
// and back when the pointer leaves.
TEST_F(NeonActionButtonsTest, HoverFadesTheTitleColourOverTheControlsHoverAnimation) {
    struct Case {
        const char* name;
        View button;
        const char* type;
        const char* text;
        Color rest, lit;
        // Length of this control's own fade in seconds. It sets both the expected range after four
        // frames and how far the clock runs to finish.
        double duration;
    };
    const Case cases[] = {
        {"pill", NeonPillButton{"Choose"}, "Text", "Choose", neonHex(0xCFC9DA), Color::white(), 0.15},
        {"text", NeonTextButton{"Reset"}, "Text", "Reset", NeonInk::secondary, Color::white(), 0.12},
        {"remove", NeonRemoveButton{}, "Image", "trash", NeonInk::faint, neonHex(0xF29AA6), 0.12},
        {"ghost", NeonGhostButton{"plus", 44, "Add"}, "Image", "plus", neonHex(NeonGhostButton::restGlyphColor),
         Color::white(), 0.15},
    };
    // Frames come 60 times a second from when the first track started: after four, the fade has gone
    // three or four frames' way along its curve.
    constexpr double kFrame = 1.0 / 60;
    // Works out the curve's value after three and after four frames and accepts what lies between.
    // For a 0.15 second fade that is a third and four ninths of the time; for 0.12 seconds, about
    // 0.42 and 0.56.
    auto expectBetween = [](Color from, Color to, double duration, Color got, const char* name) {
        const double lo = TimingCurve::easeOut().value(3 * kFrame / duration), hi = TimingCurve::easeOut().value(4 * kFrame / duration);
        // Only the red channel is compared. On the way back to rest red can fall, which makes a
        // larger than b, hence the min and max below; 0.005 leaves room for rounding.
        const double a = from.red + (to.red - from.red) * lo, b = from.red + (to.red - from.red) * hi;
        EXPECT_GE(got.red, std::min(a, b) - 0.005) << name;
        EXPECT_LE(got.red, std::max(a, b) + 0.005) << name;
    };
    for (const Case& c : cases) {
        Harness h(top(c.button), {400, 100});
        // Type and text together pick out the node that fades: the title for pill and text
        // buttons, the glyph by its symbol name for the other two.
        auto ink = [&] { return *h.get(c.type, c.text).color("foreground"); };
        h.hover(h.get("Button"));
        h.settle();
        world.advance(4 * kFrame);
        expectBetween(c.rest, c.lit, c.duration, ink(), c.name);
        // Comes on top of the four frames already run, so the fade is over whichever frame it
        // started on, and the colour must match exactly.
        world.advance(c.duration);
        EXPECT_EQ(ink(), c.lit) << c.name;
        h.hoverOut();
        h.settle();
        world.advance(4 * kFrame);
        // The ends are swapped because the fade now runs from lit to rest, over the same duration
        // and curve.
        expectBetween(c.lit, c.rest, c.duration, ink(), c.name);
        world.advance(c.duration);
        EXPECT_EQ(ink(), c.rest) << c.name;
    }
}

}  // namespace
}  // namespace morvane
