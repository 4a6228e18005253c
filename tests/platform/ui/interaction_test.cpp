// Hit testing, taps, hover and help.

#include "platform/ui/harness.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <tuple>

namespace morvane::ui {
namespace {

using test::WorldTest;

class InteractionTest : public WorldTest {
protected:
    int taps = 0;
    View button(std::string id) {
        return Button([this] { ++taps; }, RoundedRectangle(8).fill(Color::hex(0x9B45EA)).frame(80, 30)).id(std::move(id));
    }
};

TEST_F(InteractionTest, ButtonsRunTheirActionUnlessDisabled) {
    Harness h(VStack(20, {button("on"), button("off").disabled(), button("after").disabled(false)}), {300, 300});
    h.click(h.byId("on"));
    EXPECT_EQ(taps, 1);
    h.click(h.byId("off"));
    EXPECT_EQ(taps, 1);
    h.click(h.byId("after"));
    EXPECT_EQ(taps, 2);
    h.click({5, 5});  // empty space
    EXPECT_EQ(taps, 2);
}

TEST_F(InteractionTest, WhatLiesOnTopDecides) {
    // A shape over the button takes the click; one that ignores hits lets it through; clear space does too.
    Harness covered(ZStack({button("b"), Rectangle().fill(Color::black(0.5)).frame(80, 30)}), {300, 300});
    covered.click(covered.byId("b"));
    EXPECT_EQ(taps, 0);
    Harness passing(ZStack({button("b"), Rectangle().fill(Color::black(0.5)).frame(80, 30).allowsHitTesting(false)}), {300, 300});
    passing.click(passing.byId("b"));
    EXPECT_EQ(taps, 1);
    Harness clear(ZStack({button("b"), Rectangle().fill(Color::clear()).frame(80, 30)}), {300, 300});
    clear.click(clear.byId("b"));
    EXPECT_EQ(taps, 2);
}

TEST_F(InteractionTest, ContentShapeMakesEmptyPartsTappable) {
    auto row = [this](bool shaped) {
        View label = HStack(0, {Text("Title"), Spacer()}).frame(200, 40);
        if (shaped) label = label.contentShape(Rectangle());
        return Button([this] { ++taps; }, label).id("row");
    };
    Harness plain(row(false), {300, 100});
    Rect f = plain.byId("row").frame();
    plain.click({f.maxX() - 5, f.midY()});
    EXPECT_EQ(taps, 0);
    plain.click(plain.get("Text"));
    EXPECT_EQ(taps, 1);
    Harness shaped(row(true), {300, 100});
    shaped.click({f.maxX() - 5, f.midY()});
    EXPECT_EQ(taps, 2);
    // A circular hit area: the corner of its square is outside.
    Harness round(Button([this] { ++taps; }, View(Color::clear()).frame(40, 40).contentShape(Circle())).id("c"), {100, 100});
    Rect c = round.byId("c").frame();
    round.click({c.x + 2, c.y + 2});
    EXPECT_EQ(taps, 2);
    round.click(c.center());
    EXPECT_EQ(taps, 3);
}

TEST_F(InteractionTest, TransformsMoveWhereTheViewIsHit) {
    Harness h(button("b").offset(100, 0), {400, 100});
    Rect laid = h.byId("b").frame();
    h.click(laid.center());  // where layout put it, before the offset: nothing there now
    EXPECT_EQ(taps, 0);
    h.click(h.byId("b"));  // the harness clicks where it is drawn
    EXPECT_EQ(taps, 1);
    EXPECT_NEAR(h.center(h.byId("b")).x, laid.midX() + 100, 1e-9);
}

TEST_F(InteractionTest, HoverTogglesViewStateAndHelpIsFound) {
    struct Hoverable {
        View body(Environment& env) const {
            auto hovered = env.state<bool>("hovered", false);
            return Text(*hovered ? "hot" : "cold")
                .frame(100, 40)
                .onHover([hovered](bool h) { hovered.set(h); })
                .help("A helpful tip")
                .id("target");
        }
    };
    Harness h(VStack(10, {View(Hoverable{}), Rectangle().fill(Color::white()).frame(100, 40).id("other")}), {300, 200});
    EXPECT_EQ(h.get("Text").text(), "cold");
    h.hover(h.byId("target"));
    h.settle();
    EXPECT_EQ(h.get("Text").text(), "hot");
    EXPECT_EQ(h.helpAt(h.center(h.get("Text"))), "A helpful tip");
    h.hover(h.byId("other"));
    h.settle();
    EXPECT_EQ(h.get("Text").text(), "cold");
    EXPECT_EQ(h.helpAt(h.center(h.byId("other"))), "");
    h.hover(h.byId("target"));
    h.settle();
    h.hoverOut();
    h.settle();
    EXPECT_EQ(h.get("Text").text(), "cold");
}

TEST_F(InteractionTest, HoverIsBlockedByWhatCoversTheView) {
    bool inside = false;
    View under = Rectangle().fill(Color::white()).frame(100, 100).onHover([&inside](bool h) { inside = h; });
    Harness h(ZStack({under, Rectangle().fill(Color::black()).frame(50, 50)}), {200, 200});
    h.hover({100, 100});  // the centre is covered
    EXPECT_FALSE(inside);
    h.hover({55, 55});  // uncovered corner of the hover area
    EXPECT_TRUE(inside);
}

TEST_F(InteractionTest, AccessibilityFacts) {
    Harness h(VStack({Image::system("trash").accessibilityLabel("Remove").id("remove"),
                      Circle().fill(Color::white()).frame(10, 10).accessibilityHidden().id("ring")}),
              {200, 200});
    EXPECT_EQ(h.byId("remove").find("Image")->accessibilityLabel(), "Remove");
    EXPECT_TRUE(h.byId("ring").find("Circle")->isAccessibilityHidden());
    EXPECT_FALSE(h.byId("remove").find("Image")->isAccessibilityHidden());

    // What a reader reads: one element per text, image, button or labelled view, and one for a view made
    // an element, whose name combines those inside (hidden ones left out) and whose value is found inside.
    Harness page(VStack({
                     Text("Focus"),
                     HStack({Text("Sounds"), Text("decor").accessibilityHidden(),
                             Button([] {}, Circle().frame(10, 10)).accessibilityValue("On")})
                         .accessibilityElement(AccessibilityChildren::combine),
                     HStack({Text("12"), Text("sessions")}).accessibilityElement().accessibilityLabel("Today"),
                     HStack({Text("ignored")}).accessibilityElement(),
                 }),
                 {300, 300});
    std::vector<std::tuple<std::string, std::string, bool>> read;
    for (const Node* e : accessibleElements(page.root())) read.emplace_back(accessibleName(*e), accessibleValue(*e), isAccessibleButton(*e));
    const std::vector<std::tuple<std::string, std::string, bool>> expected{
        {"Focus", "", false}, {"Sounds", "On", true}, {"Today", "", false}, {"", "", false}};
    EXPECT_EQ(read, expected);
}


TEST_F(InteractionTest, ZIndexDecidesWhatIsOnTop) {
    int first = 0, second = 0;
    auto layer = [](int* count) {
        return Button([count] { ++*count; }, Rectangle().fill(Color::white()).frame(50, 50));
    };
    Harness h(ZStack({layer(&first).zIndex(1), layer(&second)}), {100, 100});
    h.click({50, 50});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace morvane::ui
