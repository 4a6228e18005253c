// The switch style and the choice card: what toggles, what a tap calls, and the look of each state.

#include "design/neon_switch.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

// Lays out a switch and a choice card in a harness, clicks and hovers them, and checks what
// changes and how each state looks. The state sits in plain fixture fields that the views reach
// through a binding or an action closure, so a click is checked by reading a field. To see another
// state, a test sets a newly built view as the root or starts another harness. Several shapes are
// looked up by type and position in the tree, so a view's layer order matters here.
class NeonSwitchTest : public test::WorldTest {
protected:
    bool on = false;
    Binding<bool> binding() {
        return {[this] { return on; }, [this](bool v) { on = v; }};
    }
    View labelled(NeonSwitchStyle style = {}) {
        return VStack(0, {style.makeBody({Text("Sounds").frame(120, 30), binding()}), Spacer()});
    }
    // The track's layers: the capsule's fill, its outline, and the knob.
    static const Node& fill(Harness& h) { return *h.findAll("Capsule").at(0); }
    static const Node& outline(Harness& h) { return *h.findAll("Capsule").at(1); }
};

TEST_F(NeonSwitchTest, OnlyTheTrackTogglesAndItReadsOnOrOffAsAButton) {
    Harness h(labelled(), {300, 100});
    const Node& track = h.get("Button");
    EXPECT_EQ(track.frame().size(), (Size{34, 20}));
    // The text may be narrower than the 120 points given to it, so the gap of 10 is measured from
    // the .frame node around it.
    EXPECT_NEAR(track.frame().x - h.byText("Sounds").ancestor(".frame")->frame().maxX(), 10, 1e-9);
    h.click(h.byText("Sounds"));
    EXPECT_FALSE(on);
    EXPECT_EQ(std::get<std::string>(h.get(".accessibilityValue").property("value")), "Off");
    h.click(track.frame().center());
    EXPECT_TRUE(on);
    h.setRoot(labelled());
    EXPECT_EQ(std::get<std::string>(h.get(".accessibilityValue").property("value")), "On");
    // Any point of the capsule toggles, its rounded ends excepted.
    Rect t = h.get("Button").frame();
    // The ends are half circles of radius 10, centred 10 in from the side. This point lies 8 from
    // that centre, so it is inside and turns the switch off again.
    h.click({t.x + 2, t.midY()});
    EXPECT_FALSE(on);
    // From the centre at (10, 10) the point (1, 1) is about 12.7 away, beyond the radius of 10, so
    // it misses the capsule and the value stays off.
    h.click({t.x + 1, t.y + 1});
    EXPECT_FALSE(on);
}

TEST_F(NeonSwitchTest, OnFillsTheTrackWithTheAccentAndOutlinesAndGlowsInThePalette) {
    on = true;
    Harness h(labelled({NeonPalette::teal}), {300, 100});
    EXPECT_EQ(*fill(h).color("fill"), NeonInk::accent);
    EXPECT_EQ(*outline(h).color("stroke"), NeonPalette::teal.edge.opacity(0.6));
    EXPECT_EQ(*h.findAll(".shadow").at(0)->color("color"), NeonPalette::teal.glow.opacity(0.45));
    const Node& knob = h.get("Circle");
    EXPECT_EQ(*knob.color("fill"), Color::white());
    EXPECT_EQ(knob.frame().size(), (Size{14, 14}));
    // The inset of 3 equals (20 - 14) / 2, the room the knob leaves in the track's height. Its
    // left edge goes from 3 when off to 34 - 14 - 3 = 17 when on.
    EXPECT_EQ(knob.frame().maxX(), h.get("Button").frame().maxX() - 3);  // at the right when on

    on = false;
    h.setRoot(labelled({NeonPalette::teal}));
    EXPECT_EQ(*fill(h).color("fill"), Color::white(0.10));
    EXPECT_EQ(*outline(h).color("stroke"), Color::white(0.08));
    EXPECT_EQ(*h.get("Circle").color("fill"), neonHex(0xC9C3D4));
    EXPECT_EQ(h.get("Circle").frame().x, h.get("Button").frame().x + 3);
    // Only the knob's own shadow is left: the track does not glow.
    ASSERT_EQ(h.findAll(".shadow").size(), 1u);
    EXPECT_EQ(*h.get(".shadow").color("color"), Color::black(0.35));
}

TEST_F(NeonSwitchTest, ADisabledSwitchFadesTo40PercentAndIgnoresTaps) {
    Harness h(labelled().disabled(), {300, 100});
    EXPECT_DOUBLE_EQ(h.get("Button").effectiveOpacity(), 0.4);
    EXPECT_DOUBLE_EQ(h.byText("Sounds").effectiveOpacity(), 0.4);
    h.click(h.get("Button"));
    EXPECT_FALSE(on);
}

class NeonChoiceTest : public test::WorldTest {
protected:
    int calls = 0;
    // Whether the card is selected is an argument, not something a tap changes: the action only
    // counts, so calls shows each tap without altering the look.
    View card(bool selected, std::optional<std::string> detail = std::nullopt, std::optional<std::string> icon = std::nullopt) {
        return VStack(0, {NeonChoice{"Local protection", std::move(detail), std::move(icon), selected, NeonPalette::violet, [this] { ++calls; }},
                          Spacer()});
    }
    static const Node& ring(Harness& h) { return *h.findAll("Circle").at(0); }
};

TEST_F(NeonChoiceTest, ATapCallsTheActionEvenOnASelectedCardAndNotWhenDisabled) {
    Harness h(card(true), {400, 200});
    const Node& button = h.get("Button");
    EXPECT_EQ(button.frame().width, 400);  // full width; its empty parts answer clicks too
    h.click({button.frame().maxX() - 20, button.frame().midY()});
    h.click(h.byText("Local protection"));
    EXPECT_EQ(calls, 2);
    h.setRoot(card(false).disabled());
    EXPECT_DOUBLE_EQ(h.get("Button").effectiveOpacity(), 0.45);
    h.click(h.get("Button"));
    // Still the 2 from before: the count is not reset, so a call from the disabled card would make
    // it 3.
    EXPECT_EQ(calls, 2);
}

// A screen reader reads a card as a radio button named by its title, its detail after it.
TEST_F(NeonChoiceTest, AReaderReadsTheTitleAsTheNameAndTheDetailAfterIt) {
    Harness h(card(true, "Morvane watches the browsers itself."), {400, 200});
    const auto tree = accessibilityTree(h.root());
    // One element for the whole card: ring, title and detail must not be listed on their own.
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].name, "Local protection");
    EXPECT_EQ(tree[0].description, "Morvane watches the browsers itself.");
    EXPECT_TRUE(tree[0].state.checked);
    Harness bare(card(false), {400, 200});
    EXPECT_EQ(accessibilityTree(bare.root()).at(0).name, "Local protection");
}

TEST_F(NeonChoiceTest, HoverBrightensOnlyTheRingOfAnUnselectedCard) {
    Harness h(card(false), {400, 200});
    EXPECT_EQ(*ring(h).color("stroke"), Color::white(0.2));
    EXPECT_EQ(h.findAll("Circle").size(), 1u);  // no dot
    EXPECT_EQ(*h.findAll("RoundedRectangle").at(0)->color("fill"), Color::white(0.024));
    h.hover(h.get("Button"));
    h.settle();
    // The fade runs on the test's clock, so the ring is read at its full 0.32 only once that clock
    // has been turned.
    world.advance(0.2);  // past the hover fade
    EXPECT_EQ(*ring(h).color("stroke"), Color::white(0.32));
    EXPECT_EQ(*h.byText("Local protection").color("foreground"), neonHex(0xD9D4E2));
    h.hoverOut();
    h.settle();
    world.advance(0.2);  // past the hover fade
    EXPECT_EQ(*ring(h).color("stroke"), Color::white(0.2));

    Harness selected(card(true, "Watched by Morvane.", "shield.fill"), {400, 200});
    selected.hover(selected.get("Button"));
    selected.settle();
    world.advance(0.2);  // past the hover fade
    EXPECT_EQ(*ring(selected).color("stroke"), NeonPalette::violet.core.opacity(0.9));
    const Node& dot = *selected.findAll("Circle").at(1);
    EXPECT_EQ(dot.frame().size(), (Size{7, 7}));
    EXPECT_EQ(*dot.color("fill"), NeonPalette::violet.core);
    EXPECT_EQ(*selected.byText("Local protection").color("foreground"), NeonInk::bright);
    EXPECT_EQ(*selected.get("Image", "shield").color("foreground"), NeonPalette::violet.core);  // the icon is on
    const Node& plate = *selected.findAll("RoundedRectangle").at(0);
    EXPECT_EQ(*plate.color("fill"), NeonPalette::violet.glow.opacity(0.06));
    // The plate is two rounded rectangles, the fill first and the outline second.
    EXPECT_EQ(*selected.findAll("RoundedRectangle").at(1)->color("stroke"), NeonPalette::violet.edge.opacity(0.42));
}

TEST_F(NeonChoiceTest, ATitleAloneSitsBesideTheRing16InsideThePlate) {
    Harness h(card(false), {400, 200});
    const Rect plate = h.findAll("RoundedRectangle").at(0)->frame();
    const Rect ringFrame = ring(h).frame();
    EXPECT_EQ(ringFrame.x, plate.x + 16);
    EXPECT_EQ(ringFrame.y, plate.y + 16 + 2);
    EXPECT_EQ(ringFrame.size(), (Size{15, 15}));
    const Rect title = h.byText("Local protection").frame();
    EXPECT_EQ(title.x, ringFrame.maxX() + 13);
    EXPECT_EQ(title.y, plate.y + 16);
    // The plate ends 16 below whichever reaches lower. The ring ends at 16 + 2 + 15 = 33 from the
    // plate's top, so a title taller than 17 sets the height; with a shorter one the plate is 33 +
    // 16 = 49 high.
    EXPECT_EQ(plate.maxY(), title.maxY() + 16 > ringFrame.maxY() + 16 ? title.maxY() + 16 : ringFrame.maxY() + 16);
}

}  // namespace
}  // namespace morvane
