// Page headers and empty-state placeholders, laid out and inspected.

#include "design/neon_palette.h"
#include "design/view_header.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

// Lays out page headers and empty-state placeholders at fixed sizes and checks positions, fonts
// and colours, once also the drawn pixels. The headers stand over a Spacer, which takes the height
// below them, while the placeholders get the whole area because they centre themselves in it.
// Nothing is clicked: each test builds its views and only reads the result.
class ViewHeaderTest : public test::WorldTest {};

TEST_F(ViewHeaderTest, TitleOverSubtitleAtTheLeadingEdgeAndAHairlineAcross) {
    Harness h(VStack(0, {ViewHeader("Schedule", "Missions"), Spacer()}), {600, 300});
    const Node& title = h.byText("Schedule");
    const Node& subtitle = h.byText("Missions");
    EXPECT_DOUBLE_EQ(title.frame().x, 28);
    EXPECT_DOUBLE_EQ(subtitle.frame().x, 28);
    EXPECT_DOUBLE_EQ(title.frame().y, 20);
    EXPECT_NEAR(subtitle.frame().y - title.frame().maxY(), 4, 1e-9);
    EXPECT_EQ(title.property("font"), Property(Font::system(20, Weight::semibold)));
    EXPECT_EQ(*title.number("tracking"), -0.3);
    EXPECT_EQ(*title.color("foreground"), NeonInk::bright);
    EXPECT_EQ(subtitle.property("font"), Property(Font::system(12)));
    EXPECT_EQ(*subtitle.color("foreground"), NeonInk::tertiary);
    // The hairline: white 0.06, one point high, as wide as the header, along its bottom.
    const Node* hairline = nullptr;
    // Picks the hairline by its height of 1, as other rectangles may be in the tree; if several
    // matched, the last would win. The check after the loop keeps a miss from being dereferenced.
    for (const Node* r : h.findAll("Rectangle"))
        if (r->frame().height == 1) hairline = r;
    ASSERT_NE(hairline, nullptr);
    EXPECT_EQ(hairline->frame().width, 600);
    EXPECT_EQ(hairline->frame().x, 0);
    // The 20 points under the subtitle include the line: it takes the last of them, from 19 to 20.
    EXPECT_NEAR(hairline->frame().maxY(), subtitle.frame().maxY() + 20, 1e-9);
    EXPECT_EQ(*hairline->color("fill"), Color::white(0.06));
}

TEST_F(ViewHeaderTest, WithoutAccessoryItDrawsAsWithAnEmptyOne) {
    Harness plain(VStack(0, {ViewHeader("Title", "Sub"), Spacer()}), {500, 200});
    Harness empty(VStack(0, {ViewHeader("Title", "Sub", [] { return EmptyView(); }), Spacer()}), {500, 200});
    EXPECT_EQ(plain.byText("Title").frame(), empty.byText("Title").frame());
    auto a = plain.image(), b = empty.image();
    // Reads four values per pixel and as many from b as a holds, which needs images of equal size;
    // both harnesses are 500 by 200.
    EXPECT_TRUE(std::equal(a->pixels(), a->pixels() + a->width() * a->height() * 4, b->pixels()));
    // An empty subtitle still takes its line.
    Harness blank(VStack(0, {ViewHeader("Title", ""), Spacer()}), {500, 200});
    EXPECT_EQ(blank.byText("Title").frame(), plain.byText("Title").frame());
}

TEST_F(ViewHeaderTest, AccessoryAtTheTrailingEdge) {
    Harness h(VStack(0, {ViewHeader("Title", "Sub", [] { return Rectangle().fill(Color::white()).frame(60, 30).id("accessory"); }),
                         Spacer()}),
              {500, 200});
    EXPECT_DOUBLE_EQ(h.byId("accessory").frame().maxX(), 500 - 28);
}

TEST_F(ViewHeaderTest, EmptyStateIsCentredAndWrapsItsExplanationAt280Points) {
    const std::string longText =
        "Draw a block on the week to plan a focus mission. It starts by itself and ends on time, with the protection you choose.";
    Harness h(EmptyStateView{"calendar", "No missions", longText}, {900, 700});
    const Node& icon = h.get("Image", "calendar");
    const Node& title = h.byText("No missions");
    const Node& subtitle = h.byText(longText);
    EXPECT_EQ(icon.property("font"), Property(Font::system(26, Weight::ultraLight)));
    EXPECT_EQ(*icon.color("foreground"), NeonInk::faint);
    EXPECT_EQ(title.property("font"), Property(Font::system(15, Weight::medium)));
    EXPECT_EQ(*title.color("foreground"), NeonInk::secondary);
    EXPECT_LE(subtitle.frame().width, 280);
    EXPECT_GT(*subtitle.number("lineCount"), 1);
    // The whole block sits in the middle of the offered space.
    Rect block = icon.frame().united(subtitle.frame()).united(title.frame());
    EXPECT_NEAR(block.midX(), 450, 1);
    EXPECT_NEAR(block.midY(), 350, 1);
    // The block's width comes from its widest part, so a title off centre could go unseen there
    // and is checked on its own.
    EXPECT_NEAR(title.frame().midX(), 450, 1);

    // This view takes the icon last, where EmptyStateView takes it first; all three arguments are
    // strings here, so a swap is easy to miss.
    Harness shortOne(EmptyModuleView{"Nothing here", "Short.", "square.grid.2x2"}, {900, 700});
    EXPECT_EQ(*shortOne.byText("Short.").number("lineCount"), 1);
    EXPECT_NEAR(shortOne.byText("Short.").frame().midX(), 450, 1);
    EXPECT_NE(shortOne.find("Image", "square.grid.2x2"), nullptr);
}

}  // namespace
}  // namespace morvane
