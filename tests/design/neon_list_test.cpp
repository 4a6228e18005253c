// Sections, lists, dividers, rows and icons, laid out and inspected.

#include "design/neon_list.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

// Lays out the settings-style list pieces at fixed window sizes and checks their geometry and
// colours through the node tree. The tests work from the outside in: a section's header and
// content, single rows, dividers, a whole list on its plate, then the icon that rows embed. Test
// content carries ids so that its frame can be found after layout, and other nodes are found by
// kind or by the text as drawn. Most expected positions are written as sums of insets and gaps, so
// they show which constant a failure comes from.
class NeonListTest : public test::WorldTest {};

// Only a spacer below is added, none at the side, so views that fill their width still get the
// full width of the harness while keeping their own height.
View top(View v) { return VStack(0, {std::move(v), Spacer()}); }

TEST_F(NeonListTest, SectionShowsItsTitleInCapsWithCaptionAccessoryAndContentBelow) {
    Harness h(top(NeonSection{"Timer durations", "Applies to the next session.", Rectangle().fill(Color::white()).frame(60, 20).id("accessory"),
                              Rectangle().fill(Color::white()).frame({}, 40).id("content")}),
              {500, 300});
    // The lookup uses the capitals because the section changes the text itself; the caption below
    // is found with its case unchanged.
    const Node& title = h.byText("TIMER DURATIONS");
    EXPECT_EQ(title.property("font"), Property(Font::system(10.5, Weight::medium, Design::monospaced)));
    EXPECT_EQ(*title.number("tracking"), 1.6);
    EXPECT_EQ(*title.color("foreground"), NeonInk::faint);
    EXPECT_EQ(title.frame().x, 2);
    const Node& caption = h.byText("Applies to the next session.");
    EXPECT_EQ(caption.property("font"), Property(Font::system(12)));
    EXPECT_EQ(*caption.color("foreground"), NeonInk::tertiary);
    EXPECT_NEAR(caption.frame().y - title.frame().maxY(), 6, 1e-9);
    // The accessory stands at the right of the header, on its bottom edge; the content follows 12 below.
    const Node& accessory = h.byId("accessory");
    // The header is inset by 2 on both sides, hence 500 - 2 = 498, whereas the content below runs
    // the full 0 to 500.
    EXPECT_EQ(accessory.frame().maxX(), 498);
    EXPECT_NEAR(accessory.frame().maxY(), caption.frame().maxY(), 1e-9);
    const Node& content = h.byId("content");
    EXPECT_EQ(content.frame().x, 0);
    EXPECT_EQ(content.frame().width, 500);
    EXPECT_NEAR(content.frame().y - caption.frame().maxY(), 12, 1e-9);

    // Without caption and accessory the title is alone on its line.
    Harness bare(top(NeonSection{"plain", std::nullopt, EmptyView(), Rectangle().frame({}, 10).id("content")}), {500, 300});
    // A missing caption must add no text node, since an empty one could still take up its line and
    // the 6-pt gap.
    EXPECT_EQ(bare.findAll("Text").size(), 1u);
    EXPECT_EQ(bare.byText("PLAIN").frame().x, 2);
    EXPECT_NEAR(bare.byId("content").frame().y - bare.byText("PLAIN").frame().maxY(), 12, 1e-9);
}

TEST_F(NeonListTest, RowsAreAtLeast54TallWithTheTitle16InOrAfterTheIconColumn) {
    Harness plain(top(NeonRow{.title = "Sounds"}), {400, 200});
    // A lone title is shorter than the row, so the minimum height of 54 decides here, and the
    // title is centred at 54 / 2 = 27.
    EXPECT_EQ(plain.get("Component").frame().height, 54);
    const Node& title = plain.byText("Sounds");
    EXPECT_EQ(title.frame().x, 16);
    EXPECT_EQ(title.property("font"), Property(Font::system(13.5, Weight::medium)));
    EXPECT_EQ(*title.color("foreground"), NeonInk::primary);
    EXPECT_NEAR(title.frame().midY(), 27, 0.5);

    Harness withIcon(top(NeonRow{.icon = "bolt.fill", .title = "Sounds", .trailing = Rectangle().frame(34, 20).id("trailing")}), {400, 200});
    const Node& icon = withIcon.get("Image", "bolt");
    // The enclosing frame is measured, not the glyph, because the column has a fixed width of 20
    // while symbols differ in width. This keeps titles aligned from row to row: 16 + 20 + 13 = 49.
    EXPECT_EQ(icon.ancestor(".frame")->frame().x, 16);
    EXPECT_EQ(icon.ancestor(".frame")->frame().width, 20);
    EXPECT_EQ(withIcon.byText("Sounds").frame().x, 16 + 20 + 13);
    EXPECT_EQ(withIcon.byId("trailing").frame().maxX(), 400 - 16);
    EXPECT_EQ(*icon.color("foreground"), NeonInk::faint);  // isOn reaches only the icon

    // A long title stays on one line; a long detail wraps and makes the row taller.
    const std::string longTitle(120, 'W');
    const std::string longDetail = "A detail long enough to need several lines at this width, so that the row grows to hold it all.";
    Harness tall(top(NeonRow{.title = longTitle, .detail = longDetail}), {300, 400});
    EXPECT_EQ(*tall.byText(longTitle).number("lineCount"), 1);
    EXPECT_GT(*tall.byText(longDetail).number("lineCount"), 1);
    // Several lines alone would not prove that the whole detail is shown, so truncation is checked
    // as well.
    EXPECT_FALSE(std::get<bool>(tall.byText(longDetail).property("truncated")));
    EXPECT_NEAR(tall.byText(longDetail).frame().y - tall.byText(longTitle).frame().maxY(), 3, 1e-9);
    EXPECT_GT(tall.get("Component").frame().height, 54);
}

TEST_F(NeonListTest, DividersRunFromTheirInsetToTheTrailingEdge) {
    struct Case {
        double inset;
        double x;
    };
    for (Case c : {Case{16, 16}, Case{0, 0}, Case{40, 40}}) {
        Harness h(top(NeonDivider{c.inset}), {300, 100});
        const Node& line = h.get("Rectangle");
        // The inset shortens the line at the leading side only: with 16 it is 300 - 16 = 284 wide
        // and still ends at 300.
        EXPECT_EQ(line.frame(), (Rect{c.x, 0, 300 - c.x, 1})) << c.inset;
        EXPECT_EQ(*line.color("fill"), Color::white(0.055));
    }
}

TEST_F(NeonListTest, AListStacksRowsWithoutGapsOnOnePlate) {
    // The rows are expanded through body() so that an id can be attached to each.
    Harness h(top(NeonList{VStack(0, {NeonRow{.title = "One"}.body().id("one"), NeonDivider{}, NeonRow{.title = "Two"}.body().id("two")})}),
              {400, 300});
    const Node& one = h.byId("one");
    const Node& divider = h.get("Rectangle");
    EXPECT_EQ(divider.frame().y, one.frame().maxY());
    EXPECT_EQ(h.byId("two").frame().y, divider.frame().maxY());
    std::vector<const Node*> plate = h.findAll("RoundedRectangle");
    ASSERT_EQ(plate.size(), 2u);  // fill and outline, around the whole block
    EXPECT_EQ(*plate[0]->number("cornerRadius"), 14);
    EXPECT_EQ(*plate[0]->color("fill"), Color::white(0.024));
    // Two rows of 54 and a 1-pt divider make 109; any stack spacing or plate padding would break
    // this sum.
    EXPECT_EQ(plate[0]->frame(), (Rect{0, 0, 400, 54 + 1 + 54}));
}

TEST_F(NeonListTest, IconsDrawTheOutlineSymbolInAColumnSixWiderAndGlowOnlyWhenOn) {
    struct Case {
        const char* name;
        const char* drawn;
    };
    // The name is taken apart at its dots, and parts that are empty or exactly "fill" are dropped.
    // So "person..fill.circle." becomes "person.circle", a bare "fill" leaves nothing, and
    // "fillet" stays because only whole parts count.
    for (Case c : {Case{"bolt.fill", "bolt"}, Case{"bolt", "bolt"}, Case{"sun.max.fill", "sun.max"}, Case{"fill", ""},
                   Case{"person..fill.circle.", "person.circle"}, Case{"fillet.fill", "fillet"}})
        EXPECT_EQ(NeonIcon::outlineName(c.name), c.drawn) << c.name;

    Harness on(NeonIcon{"shield.fill", true, NeonPalette::teal, 14}, {100, 100});
    const Node& glyph = on.get("Image", "shield");
    EXPECT_EQ(glyph.property("font"), Property(Font::system(14)));
    EXPECT_EQ(*glyph.color("foreground"), NeonPalette::teal.core);
    const Node& glow = on.get(".shadow");
    EXPECT_EQ(*glow.color("color"), NeonPalette::teal.glow.opacity(0.9));
    EXPECT_EQ(*glow.number("radius"), 4);
    EXPECT_EQ(*glow.number("x"), 0);
    // The column is the symbol size plus 6: 14 + 6 = 20 here, and 20 + 6 = 26 for the larger icon
    // below.
    EXPECT_EQ(on.get(".frame").frame().width, 20);

    // A symbol the table knows only filled is drawn filled rather than as an unknown symbol.
    Harness filledOnly(NeonIcon{"moon.fill"}, {100, 100});
    // Dropping "fill" is therefore not unconditional: the name as given is kept when the outline
    // form cannot be drawn.
    EXPECT_NE(filledOnly.find("Image", "moon.fill"), nullptr);

    Harness off(NeonIcon{"shield.fill", false, NeonPalette::teal, 20}, {100, 100});
    EXPECT_EQ(*off.get("Image", "shield").color("foreground"), NeonInk::faint);
    // The palette is passed here too, yet an icon that is off ignores it: faint ink and no shadow
    // node at all.
    EXPECT_EQ(off.find(".shadow"), nullptr);
    EXPECT_EQ(off.get(".frame").frame().width, 26);
}

}  // namespace
}  // namespace morvane
