// Stepper, stat, bar, status, tag and note.

#include "design/neon_indicators.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane {
namespace {

using namespace ui;

// Builds each small indicator in a headless harness and checks the resulting node tree: frames,
// fonts, colours, opacity and spoken values. Each test constructs the view with literal arguments,
// looks nodes up by kind or by their drawn text, and compares them with exact numbers, so a change
// to a spacing or size constant shows up here. The shared helper pins a view to the top leading
// corner with spacers, which lets it keep its own size instead of being stretched or centred.
// Clicks go through the harness at a button's centre, and plain counters record which callbacks
// ran.
class NeonIndicatorsTest : public test::WorldTest {
protected:
    static View top(View v) { return VStack(0, {HStack(0, {std::move(v), Spacer()}), Spacer()}); }
};

TEST_F(NeonIndicatorsTest, BarProgressIsClampedBeforeItIsDrawnOrSpoken) {
    // NaN compares false with everything, so an ordinary min/max clamp can let it through. The
    // table expects it to count as no progress, while the infinities go to the two ends.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // For 0.5 the fill is 150 wide and the 8-pt head is centred on its end: 150 - 4 = 146. At 1
    // that would give 296, so the head is held at 300 - 8 = 292. At 0.001 the fill would be 0.3
    // wide but is raised to the thickness of 3, and the head stops at 0 instead of going negative.
    struct Case {
        double progress;
        double fillWidth;  // 0: no fill and no head
        double headX;      // from the bar's leading edge
        const char* spoken;
    };
    // A 300-pt bar 3 pt thick; its head is 8 pt across.
    const Case cases[] = {
        {-1, 0, 0, "0 percent"},           {0, 0, 0, "0 percent"},         {0.001, 3, 0, "0 percent"},
        {0.5, 150, 146, "50 percent"},     {0.125, 37.5, 33.5, "13 percent"}, {1, 300, 292, "100 percent"},
        {1.7, 300, 292, "100 percent"},    {nan, 0, 0, "0 percent"},       {inf, 300, 292, "100 percent"},
        {-inf, 0, 0, "0 percent"},
    };
    for (const Case& c : cases) {
        Harness h(VStack(0, {View(NeonBar{c.progress}).frame(300, {}), Spacer()}), {400, 100});
        const std::vector<const Node*> capsules = h.findAll("Capsule");
        const Rect track = capsules.at(0)->frame();
        // The bar is 300 wide in a 400-wide harness, so it is centred at x = 50. It takes up 9 pt
        // of height, and the 3-pt track sits in the middle of that, at y = 3.
        EXPECT_EQ(track, (Rect{50, 3, 300, 3})) << c.progress;
        EXPECT_EQ(h.get(".accessibilityValue").property("value"), Property(std::string(c.spoken))) << c.progress;
        // Zero progress must leave out the fill and head nodes altogether, not draw them with no
        // width. The checks below need those nodes, so the loop moves on.
        if (c.fillWidth == 0) {
            EXPECT_EQ(capsules.size(), 1u) << c.progress;
            EXPECT_EQ(h.find("Circle"), nullptr) << c.progress;
            continue;
        }
        // Fatal on purpose: the next line indexes the second capsule, which must exist.
        ASSERT_EQ(capsules.size(), 2u) << c.progress;
        EXPECT_EQ(capsules[1]->frame(), (Rect{50, 3, c.fillWidth, 3})) << c.progress;
        const Node& head = h.get("Circle");
        // A node's frame is its place before any offset is applied, so the x of the enclosing
        // offset is added to find where the head is drawn.
        const Rect drawn = head.frame().offsetBy(*head.ancestor(".offset")->number("x"), 0);
        EXPECT_EQ(drawn, (Rect{50 + c.headX, 0.5, 8, 8})) << c.progress;
        EXPECT_LE(drawn.maxX(), track.maxX()) << c.progress;
    }
    // 0.005 is exactly half a percent; rounding halves to even would give 0 here and 12 instead of
    // 13 for 0.125 in the table.
    EXPECT_EQ(NeonBar::spokenValue(0.005), "1 percent");  // halves round away from zero
    EXPECT_EQ(NeonBar::spokenValue(0.004), "0 percent");
}

TEST_F(NeonIndicatorsTest, BarOccupiesItsThicknessPlusSixWithAGradientFillAndAnOptionalHead) {
    Harness h(top(View(NeonBar{0.5, NeonPalette::amber, 6}).frame(200, {})), {400, 100});
    EXPECT_EQ(h.get(".accessibilityLabel").frame().height, 12);
    const Node& fill = *h.findAll("Capsule").at(1);
    EXPECT_EQ(fill.property("fill"), Property(ShapeStyle(LinearGradient{{NeonPalette::amber.deep.opacity(0.85), NeonPalette::amber.edge},
                                                                         UnitPoint::leading(), UnitPoint::trailing()})));
    EXPECT_EQ(*fill.ancestor(".shadow")->color("color"), NeonPalette::amber.glow.opacity(0.7));
    // The head is 5 pt wider than the bar is thick: 6 + 5 = 11 here, 3 + 5 = 8 in the table above.
    EXPECT_EQ(h.get("Circle").frame().size(), (Size{11, 11}));
    Harness headless(top(View(NeonBar{0.5, NeonPalette::amber, 3, false}).frame(200, {})), {400, 100});
    EXPECT_EQ(headless.find("Circle"), nullptr);
    // A bar narrower than it is thick keeps its fill and head inside the track.
    Harness narrow(top(View(NeonBar{0.01, NeonPalette::violet, 3}).frame(2, {})), {400, 100});
    // One percent of 2 pt is 0.02, which the minimum fill would raise to 3, past the track; the
    // fill must be capped at the track's width. The head is wider than the whole bar, so holding
    // it at the trailing end would give 2 - 8 = -6; the offset has to stop at 0.
    EXPECT_LE(narrow.findAll("Capsule").at(1)->frame().width, 2);
    EXPECT_GE(*narrow.get(".offset").number("x"), 0);
}

TEST_F(NeonIndicatorsTest, StepperButtonsRestAt35PercentWhenTheyMayNotActAndStayPut) {
    int less = 0, more = 0;
    // The counters are captured by reference, so they must outlive every harness built from this
    // lambda.
    auto stepper = [&](std::string value, bool canDecrease, std::optional<std::string> unit = "min") {
        return top(NeonStepper{std::move(value), std::move(unit), canDecrease, true, [&less] { ++less; }, [&more] { ++more; }});
    };
    Harness h(stepper("25", false), {400, 100});
    std::vector<const Node*> buttons = h.findAll("Button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->frame().size(), (Size{26, 26}));
    EXPECT_EQ(buttons[0]->accessibilityLabel(), "Less");
    EXPECT_EQ(buttons[1]->accessibilityLabel(), "More");
    EXPECT_DOUBLE_EQ(buttons[0]->effectiveOpacity(), 0.35);
    EXPECT_DOUBLE_EQ(buttons[1]->effectiveOpacity(), 1);
    const Rect minus = buttons[0]->frame(), plus = buttons[1]->frame();
    // The gap between the buttons is a fixed 52-pt column for the value with 10 pt on either side,
    // 72 in all, whatever the text's own width.
    EXPECT_EQ(plus.x - minus.maxX(), 10 + 52 + 10);
    const Node& value = h.byText("25");
    EXPECT_EQ(value.property("font"), Property(Font::system(17, Weight::light).monospacedDigit()));
    EXPECT_EQ(h.byText("min").property("font"), Property(Font::monospaced(11)));
    // The dimmed button still receives a click, which must not reach its callback; the second
    // click shows that clicks do arrive.
    h.click(minus.center());
    h.click(plus.center());
    EXPECT_EQ(less, 0);
    EXPECT_EQ(more, 1);
    // Values that fit the 52 points leave the buttons in place; no unit, no unit text.
    for (const char* v : {"25", "125"}) {
        Harness bare(stepper(v, true, std::nullopt), {400, 100});
        EXPECT_EQ(bare.findAll("Text").size(), 1u);
        // Compared with the position taken from the first harness, so neither a third digit nor
        // the missing unit may shift the button.
        EXPECT_EQ(bare.findAll("Button").at(1)->frame(), plus) << v;
    }
}

TEST_F(NeonIndicatorsTest, StatFigureShrinksToFitAndItsDotFollowsThePalette) {
    Harness plain(top(NeonStat{"42", "sessions"}), {400, 200});
    EXPECT_EQ(plain.find("Circle"), nullptr);
    EXPECT_EQ(plain.byText("42").property("font"), Property(Font::system(32, Weight::light).monospacedDigit()));
    const Node& label = plain.byText("SESSIONS");
    EXPECT_EQ(label.property("font"), Property(Font::system(10, Weight::medium, Design::monospaced)));
    EXPECT_NEAR(label.frame().y - plain.byText("42").frame().maxY(), 7, 1e-9);

    Harness lit(top(NeonStat{"42", "sessions", 32, NeonPalette::teal}), {400, 200});
    const Node& dot = lit.get("Circle");
    EXPECT_EQ(dot.frame().size(), (Size{5, 5}));
    EXPECT_EQ(*dot.color("fill"), NeonPalette::teal.core);
    EXPECT_EQ(*lit.get(".shadow").color("color"), NeonPalette::teal.glow);

    const std::string huge = "1,234,567,890 minutes";
    Harness narrow(top(View(NeonStat{huge, "total"}).frame(150, {}, Alignment::leading)), {400, 200});
    const Node& figure = narrow.byText(huge);
    EXPECT_EQ(*figure.number("lineCount"), 1);
    // The figure must really shrink, but to no less than 0.6 of its size, and stay on one line.
    EXPECT_LT(*figure.number("fontScale"), 1);
    EXPECT_GE(*figure.number("fontScale"), 0.6);
}

TEST_F(NeonIndicatorsTest, StatusTagAndNoteText) {
    struct Case {
        bool live;
        Color dot, text;
        bool glows;
    };
    const NeonPalette& p = NeonPalette::amber;
    for (Case c : {Case{true, p.core, p.label, true}, Case{false, Color::white(0.22), NeonInk::faint, false}}) {
        Harness h(top(NeonStatus{"Recording", c.live, p}), {400, 100});
        EXPECT_EQ(*h.get("Circle").color("fill"), c.dot);
        EXPECT_EQ(h.get("Circle").frame().size(), (Size{6, 6}));
        // When not live, the shadow node must be absent, not merely transparent.
        EXPECT_EQ(h.find(".shadow") != nullptr, c.glows);
        EXPECT_EQ(*h.byText("RECORDING").color("foreground"), c.text);
    }
    Harness tag(top(NeonTag{"beta"}), {400, 100});
    const Node& tagText = tag.byText("BETA");
    EXPECT_EQ(tagText.property("font"), Property(Font::system(9, Weight::medium, Design::monospaced)));
    EXPECT_EQ(*tagText.number("tracking"), 1.2);
    EXPECT_EQ(*tagText.color("foreground"), NeonInk::faint);
    const Node& outline = tag.get("Capsule");
    EXPECT_EQ(outline.frame().height, 18);
    // The outline hugs its text with 14 pt of extra width in total, so longer tags grow with their
    // words.
    EXPECT_EQ(outline.frame().width, tagText.frame().width + 14);
    EXPECT_EQ(*outline.color("stroke"), Color::white(0.10));

    const std::string hint = "Changes take effect at once, with no Save button anywhere in the settings of Morvane.";
    Harness note(top(View(NeonNote{hint}).frame(200, {}, Alignment::leading)), {400, 200});
    EXPECT_GT(*note.byText(hint).number("lineCount"), 1);  // wraps, keeps its case
    const Node& icon = note.get("Image", "info.circle");
    EXPECT_EQ(*icon.color("foreground"), NeonInk::faint);
    EXPECT_EQ(note.byText(hint).frame().x - icon.frame().maxX(), 9);
}

}  // namespace
}  // namespace morvane
