// Scroll views: layout and clipping, the wheel and its limits, the offset kept by identity, scrolling to an
// id with an anchor, indicators on the clock, and that a scroll repaints without running bodies.

#include "platform/ui/harness.h"
#include "pixels.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <optional>

namespace morvane::ui {
namespace {

using test::WorldTest;

// Drives scroll views through a Harness with a 400 by 400 window and compares the offsets they
// reach with row arithmetic. The usual content is a stack of 40-high rows with the ids "row0",
// "row1" and so on, in a 200 by 200 view at the window's corner. A test sends wheel, pointer, key
// or proxy input, calls settle(), then reads scrollOffset() or a node property. Where time matters
// it moves the clock with world.advance() and settles again before reading. Changing the row
// height or the view size therefore changes the expected numbers throughout.
struct ScrollRow {
    int index;
    double height = 40;
    View body() const {
        return Text("row " + std::to_string(index)).frame(200, height).id("row" + std::to_string(index));
    }
};

// The builder takes height by value, so it does not depend on the parameter once rows() has
// returned. With no spacing, row i starts at i * height: row 10 of 40 starts at 400.
View rows(int count, double height = 40) {
    return VStack(0, {ForEach(0, count, [height](int i) { return ScrollRow{i, height}; })});
}

// 20 rows of 40 in a 200-high view at the window's top left: 600 points to scroll.
View list(int count = 20) { return ScrollView(rows(count)).frame(200, 200).id("scroll"); }
// The spacers take the space left over and push v to the top left, so a point inside v has the
// same coordinates in the window. Clicks, wheel positions and damage limits below rely on that.
View inCorner(View v) { return VStack({HStack({std::move(v), Spacer()}), Spacer()}).frame(400, 400); }

class ScrollTest : public WorldTest {};

TEST_F(ScrollTest, TakesTheOfferedSizeAndShowsContentAtItsIdealLengthAlongTheScrolledAxis) {
    struct Case {
        ScrollAxes axes;
        Size content;  // of the content's frame
        Size scroll;
    } cases[] = {
        {ScrollAxes::vertical, {200, 800}, {200, 200}},
        {ScrollAxes::horizontal, {200, 800}, {200, 200}},  // centred across, clipped
        {ScrollAxes::both, {200, 800}, {200, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.axes));
        // The frame offers 200 by 200 while the 20 rows need 200 by 800. The scroll view keeps the
        // offered size, and its first child keeps its full length even where it overflows.
        Harness h(inCorner(ScrollView(c.axes, rows(20)).frame(200, 200)), {400, 400});
        const Node& sv = h.get("ScrollView");
        EXPECT_EQ(sv.frame().size(), c.scroll);
        EXPECT_EQ(sv.childNodes().at(0)->frame().size(), c.content);
    }
    // Asked for its ideal size, it is the content's.
    Harness ideal(inCorner(ScrollView(rows(3)).fixedSize()), {400, 400});
    // fixedSize() asks for the ideal size in place of an offered one: three rows of 40 give 120,
    // with the rows' own width of 200.
    EXPECT_EQ(ideal.get("ScrollView").frame().size(), (Size{200, 120}));
}

TEST_F(ScrollTest, TheWheelMovesTheContentWithinItsEnds) {
    Harness h(inCorner(list()), {400, 400});
    const Node& sv = h.byId("scroll");
    struct Step {
        double dy;
        // The steps build on one another in a single harness: 100, then 100 - 30 = 70, then 1070
        // held at 600, 650 held at 600, and finally -1400 held at 0. Reordering them changes the
        // expected offsets.
        double offset;
    } steps[] = {{100, 100}, {-30, 70}, {1000, 600}, {50, 600}, {-2000, 0}};
    for (const auto& s : steps) {
        h.scroll({100, 100}, 0, s.dy);
        h.settle();
        EXPECT_EQ(h.scrollOffset(sv).y, s.offset) << s.dy;
        EXPECT_EQ(h.scrollOffset(sv).x, 0);
    }
    // Outside the view the wheel does nothing.
    h.scroll({300, 300}, 0, 100);
    h.settle();
    EXPECT_EQ(h.scrollOffset(sv).y, 0);
}

TEST_F(ScrollTest, AScrollRunsNoBodyAndRepaintsOnlyTheScrollView) {
    Harness h(inCorner(list()), {400, 400});
    // Renders the tree first, so the bodies run by the first build are already in the count that
    // the scroll is compared with.
    h.root();
    auto image = h.image();
    const int runs = h.bodyRuns("ScrollRow");
    h.scroll({100, 100}, 0, 130);
    h.settle();
    EXPECT_EQ(h.bodyRuns("ScrollRow"), runs);
    // An empty damage list would let the loop below pass without checking a single rectangle.
    ASSERT_FALSE(h.damage().empty());
    for (const Rect& r : h.damage()) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.maxX(), 200);
        EXPECT_LE(r.maxY(), 200);
    }
    // What the damage repaints is what a full paint draws.
    h.repaintDamage(*image);
    auto full = h.image();
    EXPECT_EQ(differingPixels(*full, *image), 0);
}

TEST_F(ScrollTest, ClicksAndHoverReachWhatIsShownWhereItIsShown) {
    int tapped = -1;
    auto content = VStack(0, {ForEach(0, 20, [&tapped](int i) {
                          // The row index is captured by value and tapped by reference, so a tap
                          // writes its own row's number into the test's variable.
                          return View(Color::white(0.1)).frame(200, 40).onTap([&tapped, i] { tapped = i; }).id("row" + std::to_string(i));
                      })});
    Harness h(inCorner(ScrollView(content).frame(200, 200)), {400, 400});
    h.scroll({100, 100}, 0, 130);
    h.settle();
    h.click({100, 10});  // 10 + 130 = 140 in the content: row 3
    EXPECT_EQ(tapped, 3);
    h.click(h.byId("row5"));
    EXPECT_EQ(tapped, 5);
    // Row 5 spans 200 to 240 in the content, so its middle at 220 appears at 90 in the window
    // after scrolling by 130.
    EXPECT_EQ(h.center(h.byId("row5")).y, 5 * 40 + 20 - 130);
    // A row scrolled out of view is clipped away: a click where it would be without the clip misses it.
    tapped = -1;
    // Without the clip this point would be 210 + 130 = 340 in the content, inside row 8, which
    // spans 320 to 360.
    h.click({100, 210});
    EXPECT_EQ(tapped, -1);
}

struct Growing {
    int count;
    // The number of taps lives in view state, not in the struct, so a new Growing with another
    // count still adds the rows gained earlier. The list sits below the button, which is why the
    // wheel in the test is turned at y = 150.
    View body(Environment& env) const {
        auto extra = env.state<int>("extra", 0);
        return VStack({Button("more", [extra] { extra.set(*extra + 1); }), list(count + *extra)});
    }
};

TEST_F(ScrollTest, TheOffsetIsKeptAcrossUpdatesAndHeldWithinContentThatShrinks) {
    int count = 20;
    Harness h(inCorner(Growing{count}), {400, 400});
    h.scroll({100, 150}, 0, 500);
    h.settle();
    EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, 500);
    // With 21 rows the content is 840 high and can scroll by 640, so the offset of 500 still fits
    // and must not move.
    h.click(h.get("Button"));  // the body runs again, with one more row
    h.settle();
    EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, 500);
    // Eight rows left: 320 high in 200, so at most 120.
    h.setRoot(inCorner(Growing{7}));
    h.settle();
    EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, 120);
    // A new identity starts at the top.
    h.setRoot(inCorner(View(Growing{7}).id("other")));
    h.settle();
    EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, 0);
}

TEST_F(ScrollTest, TheWheelGoesToTheInnermostScrollViewThatCanMoveThatWay) {
    // Ten tiles of 100 make 1000 points in a width of 200, which leaves 800 to scroll sideways.
    auto inner = ScrollView(ScrollAxes::horizontal, HStack(0, {ForEach(0, 10, [](int i) {
                                                        return View(Color::white(0.1 * i)).frame(100, 60);
                                                    })}))
                     .frame(200, 60)
                     .id("inner");
    // The page is 60 + 600 = 660 high in 200, so it has room to move down by 460 and can take what
    // the inner view passes on.
    auto page = ScrollView(VStack(0, {inner, View(Color::white(0.2)).frame(200, 600)})).frame(200, 200).id("outer");
    Harness h(inCorner(page), {400, 400});
    const Node& in = h.byId("inner");
    const Node& out = h.byId("outer");
    // A plain wheel over a sideways view turns it; at its end the page takes the rest.
    h.scroll({100, 30}, 0, 500);
    h.settle();
    EXPECT_EQ(h.scrollOffset(in).x, 500);
    EXPECT_EQ(h.scrollOffset(out).y, 0);
    // 500 + 300 lands exactly on the inner view's end at 800. The next turn finds no room there
    // and moves the page by its full 100.
    h.scroll({100, 30}, 0, 300);
    h.settle();
    EXPECT_EQ(h.scrollOffset(in).x, 800);
    h.scroll({100, 30}, 0, 100);
    h.settle();
    EXPECT_EQ(h.scrollOffset(in).x, 800);
    EXPECT_EQ(h.scrollOffset(out).y, 100);
}

TEST_F(ScrollTest, ScrollingCanBeDisabledForTheUserOnly) {
    // Stays empty until the reader's closure has run, so the tree has to be rendered before the
    // proxy is used. Here the wheel and settle() come first.
    std::optional<ScrollViewProxy> proxy;
    Harness h(inCorner(ScrollViewReader([&proxy](ScrollViewProxy p) {
                  proxy = p;
                  return list().scrollDisabled();
              })),
              {400, 400});
    h.scroll({100, 100}, 0, 100);
    h.settle();
    EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, 0);
    EXPECT_EQ(h.get("ScrollView").property("scrollDisabled"), Property(true));
    // The same view that ignored the wheel moves to the start of row 10, at 10 * 40 = 400.
    proxy->scrollTo("row10", UnitPoint::top());
    h.settle();
    EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, 400);
}

TEST_F(ScrollTest, ScrollToPutsTheAnchorOfTheViewOnTheSameAnchorOfTheScrollView) {
    // The target offset is the anchor's position on the row minus the same anchor's position in
    // the view, held between 0 and 600. For row 10, at 400 to 440, the centre gives 420 - 100 =
    // 320. Row 19 with the top anchor would give 760 and stops at 600; row 0 with the bottom
    // anchor would give -160 and stops at 0.
    struct Case {
        const char* id;
        std::optional<UnitPoint> anchor;
        double from, to;
    } cases[] = {
        {"row10", UnitPoint::top(), 0, 400},
        {"row10", UnitPoint::center(), 0, 400 + 20 - 100},
        {"row10", UnitPoint::bottom(), 0, 400 + 40 - 200},
        {"row19", UnitPoint::top(), 0, 600},    // held at the end
        {"row0", UnitPoint::bottom(), 300, 0},  // and at the start
        // Without an anchor: as little as shows it whole.
        {"row10", std::nullopt, 0, 240},
        {"row2", std::nullopt, 300, 80},
        {"row8", std::nullopt, 250, 250},  // already in view
        {"nothing", UnitPoint::top(), 250, 250},
    };
    // A new harness per case keeps the starting offset independent of the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::optional<ScrollViewProxy> proxy;
        Harness h(inCorner(ScrollViewReader([&proxy](ScrollViewProxy p) {
                      proxy = p;
                      return list();
                  })),
                  {400, 400});
        h.scroll({100, 100}, 0, c.from);
        h.settle();
        proxy->scrollTo(c.id, c.anchor);
        h.settle();
        EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, c.to);
    }
}

TEST_F(ScrollTest, IndicatorsShowWhileScrollingAndHoveredAndNeverWhenHidden) {
    Harness h(inCorner(list()), {400, 400});
    const Node& sv = h.get("ScrollView");
    EXPECT_EQ(sv.property("indicatorsShown"), Property(false));
    h.scroll({100, 100}, 0, 50);
    h.settle();
    EXPECT_EQ(sv.property("indicatorsShown"), Property(true));
    // The two advances bracket the hiding time: the bar is still shown 0.9 seconds after the wheel
    // and gone after 1.1.
    world.advance(0.9);
    h.settle();
    EXPECT_EQ(sv.property("indicatorsShown"), Property(true));
    world.advance(0.2);
    h.settle();
    EXPECT_EQ(sv.property("indicatorsShown"), Property(false));
    EXPECT_FALSE(h.damage().empty());  // the bar went away
    h.hover({100, 100});
    h.settle();
    EXPECT_EQ(sv.property("indicatorsShown"), Property(true));
    // The clock does not advance here, so leaving hides the bar at once, without the delay that
    // follows a wheel turn.
    h.hoverOut();
    h.settle();
    EXPECT_EQ(sv.property("indicatorsShown"), Property(false));

    // Two ways to hide the bars, a modifier applied outside the framed list and the constructor's
    // flag, must both win over hovering and scrolling.
    for (View hidden : {list().scrollIndicators(ScrollIndicatorVisibility::hidden),
                        ScrollView(ScrollAxes::vertical, false, rows(20)).frame(200, 200).id("scroll")}) {
        Harness q(inCorner(hidden), {400, 400});
        q.hover({100, 100});
        q.scroll({100, 100}, 0, 50);
        q.settle();
        EXPECT_EQ(q.get("ScrollView").property("indicatorsShown"), Property(false));
    }
}

TEST_F(ScrollTest, ScrollToInsideWithAnimationMovesOnTheClockAndTheWheelTakesOver) {
    std::optional<ScrollViewProxy> proxy;
    Harness h(inCorner(ScrollViewReader([&proxy](ScrollViewProxy p) {
                  proxy = p;
                  return ScrollView(LazyVStack(0, {ForEach(0, 1000, [](int i) { return ScrollRow{i}; })})).frame(200, 200).id("scroll");
              })),
              {400, 400});
    h.root();
    const Node& sv = h.get("ScrollView");
    // The target is the integer element of ForEach, not the string id that ScrollRow puts on its
    // text. Row 500 starts at 500 * 40 = 20000, so the linear second passes 10000 halfway.
    withAnimation(Animation::linear(1), [&] { proxy->scrollTo(500, UnitPoint::top()); });
    h.settle();
    EXPECT_EQ(h.scrollOffset(sv).y, 0) << "it starts where it was";
    world.advance(0.5);
    h.settle();
    EXPECT_NEAR(h.scrollOffset(sv).y, 10000, 1e-6);
    // At an offset of 10000 the view shows content from 10000 to 10200, and row 251 starts at
    // 10040.
    EXPECT_TRUE(h.findId("row251")) << "the rows on the way are built as they come into view";
    world.advance(0.6);
    h.settle();
    EXPECT_EQ(h.scrollOffset(sv).y, 20000);
    EXPECT_TRUE(h.findId("row500"));
    EXPECT_EQ(h.runningAnimations(), 0);

    // A wheel turned while it moves stops it where it is.
    withAnimation(Animation::linear(1), [&] { proxy->scrollTo(0, UnitPoint::top()); });
    h.settle();
    world.advance(0.5);
    // The wheel arrives after the clock has moved but before settle(), so it must start from the
    // animated position at that moment: 20000 down to 10000, plus 30.
    h.scroll({100, 100}, 0, 30);
    h.settle();
    const double stopped = h.scrollOffset(sv).y;
    EXPECT_NEAR(stopped, 10000 + 30, 1e-6);
    // Goes well past the animation's planned end. If it were still running, the offset would have
    // reached 0.
    world.advance(1);
    h.settle();
    EXPECT_EQ(h.scrollOffset(sv).y, stopped);

    // Outside withAnimation it jumps.
    proxy->scrollTo(10, UnitPoint::top());
    h.settle();
    EXPECT_EQ(h.scrollOffset(sv).y, 400);
}

TEST_F(ScrollTest, KeysScrollAScrollViewClickedIntoUnlessAViewInsideTakesThem) {
    int downs = 0, taps = 0;
    // Two texts of 40 and 18 rows of 40 again make 800 points. The rows' ids start at "row0" below
    // the two texts, so "row2" spans 160 to 200 and is visible for the click.
    View content = VStack(0, {
                                 Text("taps").frame(200, 40).onTap([&] { ++taps; }),
                                 Text("takes down").frame(200, 40).focusable().onKeyPress(Key::down, [&] {
                                     ++downs;
                                     return KeyPress::handled;
                                 }).id("takes"),
                                 rows(18),
                             });
    Harness h(inCorner(ScrollView(content).frame(200, 200)), {400, 400});
    const Node& sv = h.get("ScrollView");
    h.click(h.get("Text", "taps"));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(h.focused(), nullptr) << "a tap does not take the focus";
    h.click(h.byId("row2"));
    ASSERT_EQ(h.focused(), &sv) << "a click on what takes no click focuses the scroll view";

    // An arrow moves by 40 and a page key by 160, held between 0 and 600. After End at 600, Up
    // gives 560 and Page Up gives 400.
    struct Step {
        Key key;
        double offset;  // after the key, 800 of content in 200 of view
    } steps[] = {
        {Key::pageDown, 160}, {Key::down, 200}, {Key::end, 600}, {Key::pageDown, 600},
        {Key::up, 560},       {Key::pageUp, 400}, {Key::home, 0},
    };
    for (const Step& s : steps) {
        h.key(s.key);
        h.settle();
        EXPECT_EQ(h.scrollOffset(sv).y, s.offset) << int(s.key);
    }
    EXPECT_FALSE(h.key(Key::up)) << "at the start it passes the key on";
    EXPECT_FALSE(h.key(Key::pageDown, Modifier::control)) << "command keys are not its own";

    // Home has brought the offset back to 0, so this text is in view. The final offset of 160
    // comes from Page Down alone; had the arrow scrolled too, it would be 200.
    h.click(h.byId("takes"));
    h.key(Key::down);
    h.key(Key::pageDown);
    h.settle();
    EXPECT_EQ(downs, 1) << "the focused view inside took the arrow";
    EXPECT_EQ(h.scrollOffset(sv).y, 160) << "the keys it leaves scroll";
}

TEST_F(ScrollTest, DraggingAShownIndicatorsKnobScrollsTheWholeContentAlongItsTrack) {
    int taps = 0;
    Harness h(inCorner(ScrollView(rows(20).onTap([&] { ++taps; })).frame(200, 200)), {400, 400});
    const Node& sv = h.get("ScrollView");
    // 196 points of track and a knob of 196 x 200 / 800 = 49: 147 points of travel for 600 of content.
    const Point knob{195.5, 20};
    // The bar must be shown before the press for the knob to take the drag, so the pointer hovers
    // first.
    h.hover(knob);
    h.settle();
    ASSERT_EQ(sv.property("indicatorsShown"), Property(true));
    // Half of the 147 points of travel moves half of the 600 points of content. The 30 points
    // sideways do not count.
    h.drag(knob, {knob.x + 30, knob.y + 73.5});
    h.settle();
    EXPECT_NEAR(h.scrollOffset(sv).y, 300, 1e-6);
    EXPECT_EQ(taps, 0) << "the press was the knob's, not the rows'";
    // The knob now starts at 2 + 73.5 = 75.5 and is 49 long, so pressing at 85.5 grabs it 10
    // points below its top. The drag runs far beyond the track to reach the limit.
    h.drag({195.5, 2 + 73.5 + 10}, {195.5, 390});
    h.settle();
    EXPECT_EQ(h.scrollOffset(sv).y, 600) << "held at the end";

    // Where the bars are hidden, the same press reaches the content.
    Harness hidden(inCorner(ScrollView(ScrollAxes::vertical, false, rows(20).onTap([&] { ++taps; })).frame(200, 200)), {400, 400});
    hidden.hover(knob);
    hidden.drag(knob, {knob.x, knob.y + 73.5});
    hidden.settle();
    EXPECT_EQ(hidden.scrollOffset(hidden.get("ScrollView")).y, 0);
}

}  // namespace
}  // namespace morvane::ui
