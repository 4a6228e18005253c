// The segmented control: its geometry, the selected and dimmed looks, and clicks.

#include "design/neon_palette.h"
#include "design/neon_segmented.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace ui;

// Lays out the segmented control in a harness, reads frames, colours and fonts from the resulting
// node tree, and sends it clicks. Options built by the fixture append their id to one shared list,
// so the last test can compare what was clicked, and in what order. Selection is an input here:
// each test sets the flags of its options itself.
class NeonSegmentedTest : public test::WorldTest {
protected:
    std::vector<std::string> clicks;
    // The id is copied into both the option and its action, so it is not moved as the label is.
    // The action also holds the fixture's address, which stays valid because each harness is a
    // local of a test body and ends before the fixture.
    NeonSegmented::Option option(std::string id, std::string label, bool selected, bool dimmed = false,
                                 std::optional<Color> dot = std::nullopt) {
        return {id, std::move(label), dot, selected, dimmed, [this, id] { clicks.push_back(id); }};
    }
    // The spacers take up the room to the right and below, so the frames measured are the
    // control's own and not the window's 500 by 100.
    static View top(View v) { return VStack(0, {HStack(0, {std::move(v), Spacer()}), Spacer()}); }
};

TEST_F(NeonSegmentedTest, OptionsAre26TallInA32TallTrackAsWideAsTheirLabels) {
    Harness h(top(NeonSegmented{{option("12", "12-hour", false), option("24", "24-hour clock", true)}}), {500, 100});
    std::vector<const Node*> buttons = h.findAll("Button");
    ASSERT_EQ(buttons.size(), 2u);
    // The track's fill and outline come after the options' capsules.
    const std::vector<const Node*> capsules = h.findAll("Capsule");
    const Node& trackFill = **(capsules.end() - 2);
    const Rect track = trackFill.frame();
    // 32 is the option height of 26 plus 3 above and 3 below.
    EXPECT_EQ(track.height, 32);
    EXPECT_EQ(*capsules.back()->number("lineWidth"), 1);
    EXPECT_EQ(*capsules.back()->color("stroke"), Color::white(0.08));
    EXPECT_EQ(*trackFill.color("fill"), Color::white(0.02));
    for (const Node* b : buttons) EXPECT_EQ(b->frame().height, 26);
    // Across, the track is 3 + first option + 2 + second option + 3.
    EXPECT_EQ(buttons[0]->frame().x, track.x + 3);
    EXPECT_EQ(buttons[1]->frame().x - buttons[0]->frame().maxX(), 2);
    EXPECT_EQ(track.maxX(), buttons[1]->frame().maxX() + 3);
    EXPECT_GT(buttons[1]->frame().width, buttons[0]->frame().width);
    EXPECT_EQ(h.byText("12-hour").frame().x - buttons[0]->frame().x, 14);

    // The second field is the option height, and the track follows it: 32 + 2 * 3 = 38.
    Harness tall(top(NeonSegmented{{option("a", "Daily", true)}, 32}), {500, 100});
    EXPECT_EQ(tall.get("Button").frame().height, 32);
    EXPECT_EQ(tall.findAll("Capsule").back()->frame().height, 38);
}

TEST_F(NeonSegmentedTest, SelectionIsDrawnAsTheCallerSaysWithDotsOnlyOnSelectedOptions) {
    struct Case {
        bool selected;
        Color text, fill;
        bool dotShown;
    };
    // Both options get the same flag, so the first case has two selected at once and the control
    // must draw both that way. In the second case Apps still carries a dot colour, yet no circle
    // may appear.
    for (Case c : {Case{true, Color::white(), Color::white(0.09), true}, Case{false, neonHex(0x8E889A), Color::clear(), false}}) {
        Harness h(top(NeonSegmented{{option("apps", "Apps", c.selected, false, NeonPalette::teal.core),
                                     option("sites", "Sites", c.selected)}}),
                  {500, 100});
        for (const char* label : {"Apps", "Sites"}) {
            const Node& text = h.byText(label);
            EXPECT_EQ(*text.color("foreground"), c.text) << label;
            EXPECT_EQ(text.property("font"), Property(Font::system(12.5, Weight::medium)));
            // Going up to the button and down again finds this option's own capsule, not its
            // neighbour's or the track's.
            EXPECT_EQ(*text.ancestor("Button")->find("Capsule")->color("fill"), c.fill) << label;
        }
        const Node* dot = h.find("Circle");
        ASSERT_EQ(dot != nullptr, c.dotShown);
        if (dot) {
            EXPECT_EQ(dot->frame().size(), (Size{5, 5}));
            EXPECT_EQ(*dot->color("fill"), NeonPalette::teal.core);
            EXPECT_EQ(h.byText("Apps").frame().x - dot->frame().maxX(), 7);
        }
    }
}

TEST_F(NeonSegmentedTest, EveryOptionActsWhenClickedSelectedOrDimmed) {
    Harness h(top(NeonSegmented{{option("a", "Focus", true), option("b", "Break", false, true), option("c", "Rhythm", false)}}),
              {500, 100});
    std::vector<const Node*> buttons = h.findAll("Button");
    EXPECT_DOUBLE_EQ(buttons[1]->effectiveOpacity(), 0.35);
    EXPECT_DOUBLE_EQ(buttons[0]->effectiveOpacity(), 1);
    // The frames are copied out first, so the clicks below do not rely on node pointers read
    // before an action ran.
    std::vector<Rect> frames;
    for (const Node* b : buttons) frames.push_back(b->frame());
    for (const Rect& f : frames) h.click(f.center());
    h.click({frames[2].maxX() - 3, frames[2].midY()});  // the clear padding answers too
    EXPECT_EQ(clicks, (std::vector<std::string>{"a", "b", "c", "c"}));
}

}  // namespace
}  // namespace morvane
