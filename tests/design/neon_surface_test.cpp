// The surface modifiers: the plate at rest and lit, the text field's chrome and the page margins.

#include "design/neon_surface.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

// Wraps simple content in each surface modifier and reads back the shapes drawn around it. Plate
// and field both show up as two rounded rectangles, the fill first and the outline second, and the
// tests index them in that order. The frames of content and chrome are then compared to tell which
// modifiers add room: the plate adds none, while the field and the page do.
class NeonSurfaceTest : public test::WorldTest {};

TEST_F(NeonSurfaceTest, PlatesAtRestAndLit) {
    // The content is a plain rectangle, so it is not counted among the rounded ones, and its id
    // lets its frame be compared with the plate's.
    const View content = Rectangle().fill(Color::clear()).frame(120, 40).id("content");
    struct Case {
        const char* name;
        View view;
        double radius;
        Color fill, stroke;
    } cases[] = {
        {"defaults", neonPlate(content), 14, Color::white(0.024), Color::white(0.065)},
        {"unlit ignores the palette", neonPlate(content, 14, false, NeonPalette::amber), 14, Color::white(0.024),
         Color::white(0.065)},
        {"lit only: violet", neonPlate(content, 14, true), 14, NeonPalette::violet.glow.opacity(0.06),
         NeonPalette::violet.edge.opacity(0.42)},
        {"lit teal", neonPlate(content, 10, true, NeonPalette::teal), 10, NeonPalette::teal.glow.opacity(0.06),
         NeonPalette::teal.edge.opacity(0.42)},
        {"square corners", neonPlate(content, 0), 0, Color::white(0.024), Color::white(0.065)},
        {"as a modifier value", content.modifier(NeonPlate{}), 14, Color::white(0.024), Color::white(0.065)},
    };
    for (const Case& c : cases) {
        Harness h(c.view, {300, 200});
        auto plates = h.findAll("RoundedRectangle");
        // The count must hold before the two are indexed. Even a radius of 0 has to give rounded
        // rectangles, not another kind of shape.
        ASSERT_EQ(plates.size(), 2u) << c.name;
        const Node& fill = *plates[0];
        const Node& outline = *plates[1];
        EXPECT_EQ(*fill.color("fill"), c.fill) << c.name;
        EXPECT_EQ(*outline.color("stroke"), c.stroke) << c.name;
        EXPECT_EQ(*fill.number("cornerRadius"), c.radius) << c.name;
        EXPECT_EQ(*outline.number("cornerRadius"), c.radius) << c.name;
        // No padding: the plate is the content's size, and its outline straddles the content's edge.
        EXPECT_EQ(fill.frame(), h.byId("content").frame()) << c.name;
        EXPECT_EQ(outline.frame(), h.byId("content").frame()) << c.name;
        EXPECT_EQ(*outline.number("lineWidth"), 1);
        // With no inset, the 1 pt line lies half a point either side of the edge, so round content
        // of 120 by 40 it reaches 121 by 41.
        EXPECT_EQ(*outline.number("inset"), 0);
    }
}

TEST_F(NeonSurfaceTest, FieldChrome) {
    for (double height : {34.0, 28.0}) {
        // At 34 the height is left out, which checks the default argument; 28 is passed
        // explicitly.
        Harness h(height == 34 ? neonField(Text("example.com")) : neonField(Text("example.com"), height), {300, 100});
        auto shapes = h.findAll("RoundedRectangle");
        ASSERT_EQ(shapes.size(), 2u);
        EXPECT_EQ(shapes[0]->frame().height, height);
        EXPECT_EQ(*shapes[0]->color("fill"), Color::white(0.03));
        EXPECT_EQ(*shapes[1]->color("stroke"), Color::white(0.09));
        EXPECT_EQ(*shapes[0]->number("cornerRadius"), 9);
        const Node& text = h.get("Text");
        // The font and ink are set by the field, as the text is passed in without either.
        EXPECT_EQ(std::get<Font>(text.property("font")), Font::system(13));
        EXPECT_EQ(*text.color("foreground"), NeonInk::primary);
        EXPECT_EQ(text.frame().x - shapes[1]->frame().x, 12);  // the text starts 12 pt inside the outline
        // The text is centred in the field's height, with half a point of tolerance.
        EXPECT_NEAR(text.frame().y + text.frame().height / 2, shapes[1]->frame().y + height / 2, 0.5);
    }
    // A field left in the default style inside draws no outline of its own within the chrome's.
    Harness h(neonField(TextField("Search", Binding<std::string>::constant(""))), {300, 100});
    // The style has to reach the text field from the chrome around it, since the field itself asks
    // for none.
    EXPECT_EQ(h.get("TextField").property("plain"), Property(true));
}

TEST_F(NeonSurfaceTest, PageMargins) {
    // The id is put on after the margins, so the frame found by it includes them. The window is
    // larger than the page, which leaves room for its natural size.
    Harness h(neonPage(Rectangle().frame(100, 100).id("content")).id("page"), {400, 400});
    const Rect page = h.byId("page").frame(), content = h.byId("content").frame();
    // Both sides come to 156, by different sums: 28 + 100 + 28 across and 24 + 100 + 32 down. The
    // size alone would not show a swap of top and bottom, so each margin is checked below.
    EXPECT_EQ(page.size(), (Size{156, 156}));
    EXPECT_EQ(content.x - page.x, 28);
    EXPECT_EQ(page.x + page.width - content.x - content.width, 28);
    EXPECT_EQ(content.y - page.y, 24);
    EXPECT_EQ(page.y + page.height - content.y - content.height, 32);
}

}  // namespace
}  // namespace morvane
