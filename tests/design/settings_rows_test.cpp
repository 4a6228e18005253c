// Settings rows: stepping within a range, the switch row, the group's card.

#include "design/settings_rows.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <climits>

namespace morvane {
namespace {

using namespace ui;

// Builds settings rows in a harness, steps or toggles them, and checks the bound value, the layout
// and the text a screen reader gets. The stepper rows read and write one int of the fixture
// through a binding, so clicks and arrow keys end in that field and a test can also set it
// directly. Setting it directly is how values outside a row's range are reached. Rows built with
// the same binding share the value: a step on one is the starting point of a step on the other.
class SettingsRowsTest : public test::WorldTest {
protected:
    int minutes = 0;
    Binding<int> value() {
        return {[this] { return minutes; }, [this](int v) { minutes = v; }};
    }
    static View top(View v) { return VStack(0, {std::move(v), Spacer()}); }
};

TEST_F(SettingsRowsTest, SteppersMoveByOneWithinTheRangeAndNeverCorrectAValueOutsideIt) {
    // Where a button is disabled its after field is only a filler 0: the loop then expects the
    // value unchanged.
    struct Case {
        int value;
        ClosedRange range;
        bool minus, plus;       // enabled
        int afterMinus, afterPlus;  // when enabled
    };
    // All cases fit one rule: minus works while the value is above the lower bound, plus while it
    // is below the upper one. So -3 in 1 to 10 steps to -2 and is not pulled to 1, and at INT_MAX
    // the plus button is off before an addition could overflow.
    const Case cases[] = {
        {1, {1, 120}, false, true, 0, 2},
        {120, {1, 120}, true, false, 119, 0},
        {25, {1, 120}, true, true, 24, 26},
        {7, {7, 7}, false, false, 0, 0},
        {-3, {1, 10}, false, true, 0, -2},  // below the range: only up, one step at a time
        {15, {1, 10}, true, false, 14, 0},  // above it: only down
        {INT_MAX, {0, INT_MAX}, true, false, INT_MAX - 1, 0},
        {INT_MIN, {INT_MIN, 0}, false, true, 0, INT_MIN + 1},
    };
    for (const Case& c : cases) {
        for (bool duration : {true, false}) {
            auto row = [&] {
                return duration ? top(DurationRow{"Focus", NeonPalette::violet, value(), c.range})
                                : top(StepperRow{"Sessions", "Before a long break", value(), c.range});
            };
            minutes = c.value;
            Harness h(row(), {500, 200});
            std::vector<const Node*> buttons = h.findAll("Button");
            ASSERT_EQ(buttons.size(), 2u);
            EXPECT_EQ(buttons[0]->isEnabled(), c.minus) << c.value;
            EXPECT_EQ(buttons[1]->isEnabled(), c.plus) << c.value;
            // Kept as points, so the second click does not rely on a node from before the first.
            const Point minus = buttons[0]->frame().center(), plus = buttons[1]->frame().center();
            h.click(minus);
            EXPECT_EQ(minutes, c.minus ? c.afterMinus : c.value) << c.value;
            // Puts the value back without telling the row, with no new root. The plus click must
            // start from what the binding gives now: 25 goes to 24, back to 25, then to 26.
            minutes = c.value;
            h.click(plus);
            EXPECT_EQ(minutes, c.plus ? c.afterPlus : c.value) << c.value;
        }
    }
}

TEST_F(SettingsRowsTest, ADurationShowsItsDigitsBesideMinWhereAStepperRowShowsTheBareNumber) {
    minutes = 120;
    Harness duration(top(DurationRow{"Long break", NeonPalette::blue, value(), {1, 120}}), {500, 200});
    EXPECT_NE(duration.find("Text", "120"), nullptr);
    EXPECT_NE(duration.find("Text", "min"), nullptr);
    const Node& dot = duration.get("Circle");
    EXPECT_EQ(dot.frame().size(), (Size{6, 6}));
    EXPECT_EQ(*dot.color("fill"), NeonPalette::blue.core);
    // The 6-point dot sits in a 14-point frame, so the label starts at 14 + 12 = 26 whatever the
    // dot's own size.
    EXPECT_EQ(dot.ancestor(".shadow")->ancestor(".frame")->frame().width, 14);
    EXPECT_EQ(duration.byText("Long break").frame().x, 14 + 12);
    EXPECT_EQ(duration.findAll("Button").at(1)->frame().maxX(), 500);

    minutes = 12345;
    Harness plain(top(StepperRow{"Limit", "Per hour", value(), {0, 100000}}), {500, 200});
    EXPECT_NE(plain.find("Text", "12345"), nullptr);  // no grouping
    EXPECT_EQ(plain.find("Text", "min"), nullptr);
}

TEST_F(SettingsRowsTest, ASwitchRowTogglesItsBindingFromTheSwitchAlone) {
    bool sounds = false;
    Binding<bool> binding{[&sounds] { return sounds; }, [&sounds](bool v) { sounds = v; }};
    const std::string detail = "Play a sound when a phase ends. A long subtitle like this one wraps onto more lines.";
    Harness h(top(ToggleRow{"Sounds", detail, binding}), {300, 300});
    h.click(h.byText("Sounds"));
    EXPECT_FALSE(sounds);
    h.click(h.get("Button"));
    EXPECT_TRUE(sounds);
    EXPECT_EQ(h.get("Button").frame().size(), (Size{34, 20}));
    // The label: a title on its line over a wrapping detail.
    EXPECT_EQ(*h.byText("Sounds").number("lineCount"), 1);
    EXPECT_GT(*h.byText(detail).number("lineCount"), 1);
    EXPECT_EQ(*h.byText(detail).color("foreground"), NeonInk::tertiary);
    EXPECT_NEAR(h.byText(detail).frame().y - h.byText("Sounds").frame().maxY(), 3, 1e-9);
    EXPECT_EQ(h.byText("Sounds").frame().y, 12);

    // Read once, on its switch: a check box named by the label, the detail as its description.
    Harness off(top(ToggleRow{"Sounds", detail, Binding<bool>::constant(false)}), {300, 300});
    // Compares the whole tree's text, so a label or detail read as an element of its own would
    // fail too.
    EXPECT_EQ(describeAccessibility(accessibilityTree(off.root())),
              "check box \"Sounds\" = \"Off\" (" + detail + ") [focusable, not checked]\n");
    Harness on(top(ToggleRow{"Sounds", detail, Binding<bool>::constant(true)}), {300, 300});
    EXPECT_TRUE(accessibilityTree(on.root()).at(0).state.checked);
}

// Each stepper row is one spin button named by its label, its value with the unit, stepped by the arrow keys.
TEST_F(SettingsRowsTest, AStepperRowIsOneSpinButtonThatTheArrowKeysStep) {
    minutes = 25;
    // Both rows are bound to the same 25, which fits 1 to 120 but lies above 2 to 8. The second
    // still reports 25, not 8.
    Harness h(top(VStack({DurationRow{"Focus", NeonPalette::violet, value(), {1, 120}},
                          StepperRow{"Sessions before long break", "After 4 focus sessions you get a long break", value(), {2, 8}}})),
              {500, 300});
    EXPECT_EQ(describeAccessibility(accessibilityTree(h.root())),
              "spin box \"Focus\" = \"25 min\" (25 in 1…120) [focusable]\n"
              "spin box \"Sessions before long break\" = \"25\" (25 in 2…8) (After 4 focus sessions you get a long break) [focusable]\n");
    h.key(Key::tab);  // one stop per stepper, not one per button
    h.key(Key::up);
    h.key(Key::up);
    h.settle();
    EXPECT_EQ(minutes, 27);
    h.key(Key::tab);
    h.key(Key::down);  // above the range: only down moves, and only by one
    h.key(Key::up);
    h.settle();
    // The first row's two steps left 27. Down gives 26, and the up after it does nothing because
    // 26 is still above 8.
    EXPECT_EQ(minutes, 26);
}

TEST_F(SettingsRowsTest, AGroupHeadsACardInsetTwoAboveAndBelowAnd16AtTheSides) {
    minutes = 25;
    Harness h(top(SettingsGroup{"Timer durations", DurationRow{"Focus", NeonPalette::violet, value(), {1, 120}}}), {500, 300});
    const Node& heading = h.byText("TIMER DURATIONS");
    EXPECT_EQ(heading.frame().x, 2);
    EXPECT_EQ(*heading.color("foreground"), NeonInk::faint);
    EXPECT_EQ(heading.property("font"), Property(Font::system(10.5, Weight::medium, Design::monospaced)));
    const Rect card = h.findAll("RoundedRectangle").at(0)->frame();
    EXPECT_NEAR(card.y - heading.frame().maxY(), 12, 1e-9);
    EXPECT_EQ(*h.findAll("RoundedRectangle").at(0)->number("cornerRadius"), 14);
    const Rect stepper = h.findAll("Button").at(0)->frame().united(h.findAll("Button").at(1)->frame());
    EXPECT_EQ(stepper.maxX(), card.maxX() - 16);
    EXPECT_EQ(h.get("Circle").ancestor(".shadow")->ancestor(".frame")->frame().x, card.x + 16);
    // The row brings its 12 points; the card adds 2.
    EXPECT_EQ(stepper.y - card.y, 2 + 12);
    // The sums hold because the two buttons are as high as the row's content; anything taller
    // beside them would move the card's edges further away.
    EXPECT_EQ(card.maxY() - stepper.maxY(), 2 + 12);

    Harness divided(top(VStack(0, {Rectangle().frame({}, 10), SDivider{}})), {300, 100});
    // Index 1, as the first rectangle is the 10-point block above, which puts the divider at y =
    // 10.
    EXPECT_EQ(divided.findAll("Rectangle").at(1)->frame(), (Rect{0, 10, 300, 1}));
    EXPECT_EQ(*divided.findAll("Rectangle").at(1)->color("fill"), Color::white(0.055));
}

}  // namespace
}  // namespace morvane
