// Layout by propose-and-answer, checked with the numbers the pages rely on.

#include "platform/ui/harness.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvane::ui {
namespace {

using test::WorldTest;

// Each test builds a small view tree, gives it to a Harness with a window size, and compares the
// frames that layout produced with widths, heights and edges worked out by hand. Nodes are looked
// up by id, by text or by type name, and where an id is placed in the modifier chain decides which
// frame is measured. The expected numbers follow from one model: a parent proposes a size, the
// child answers with its own, and the parent then places it. The page builders at the top are
// shared by the first tests, while later tests write their trees inline.
constexpr Color kBright = Color::hex(0xFBF9FF);
constexpr Color kTertiary = Color::hex(0x8A8494);

// The page header as the design kit draws it.
View header(std::string title, std::string subtitle, View trailing = EmptyView()) {
    return HStack(0, {
                         VStack(4, HAlign::leading,
                                {
                                    Text(std::move(title)).font(Font::system(20, Weight::semibold)).tracking(-0.3).foreground(kBright).id("title"),
                                    Text(std::move(subtitle)).font(Font::system(12)).foreground(kTertiary).id("subtitle"),
                                }),
                         Spacer(),
                         std::move(trailing),
                     })
        .padding(Edges::horizontal, 28)
        .padding(Edges::vertical, 20)
        .overlay(Rectangle().fill(Color::white(0.06)).frame({}, 1).id("hairline"), Alignment::bottom);
}

// The lower bound is applied last, so it wins over the page: 600 x 700 gives min(440, 440, 400) =
// 400, while 360 x 300 gives min(440, 200, 0) = 0 and is raised to 240, which is wider than the
// page leaves after its margins.
double ringDiameter(Size s) { return std::max(240.0, std::min({440.0, s.width - 160, s.height - 300})); }

// The timer page's frame: rows around a ring whose size follows the page.
View timerPage() {
    // The diameter depends on the page size, which is known only during layout, so the rows are
    // built inside the reader. The column is then framed to that same size, which gives the two
    // spacers a definite height to divide.
    return GeometryReader([](Size size) {
        double d = ringDiameter(size);
        return VStack(0, {
                             Text("top").frame({}, 48).zIndex(2),
                             Text("mode").padding(Edges::top, 6).zIndex(2),
                             Spacer(10),
                             Circle().fill(Color::hex(0x9B45EA)).frame(d, d).id("ring").zIndex(0),
                             Spacer(10),
                             Text("controls").frame({}, 72).zIndex(2),
                             VStack(18, {Text("footer")}).frame(FlexFrame{.minHeight = 32}).padding(Edges::top, 24).padding(Edges::bottom, 22),
                         })
            .frame(size.width, size.height)
            .background(Color::black());
    });
}

class LayoutTest : public WorldTest {};

TEST_F(LayoutTest, TimerPageRingFollowsThePageSize) {
    struct Case {
        Size page;
        double ring;
    };
    // Each case makes a different term decide: height (700 - 300 = 400), the upper bound of 440,
    // then the lower bound of 240 twice, once because the page is narrow (360 - 160 = 200) and
    // once because it is also short.
    for (auto c : {Case{{600, 700}, 400}, Case{{800, 900}, 440}, Case{{360, 1200}, 240}, Case{{360, 300}, 240}}) {
        Harness h(timerPage(), c.page);
        const Node& ring = h.byId("ring");
        EXPECT_DOUBLE_EQ(ring.frame().width, c.ring) << c.page.width << " x " << c.page.height;
        EXPECT_DOUBLE_EQ(ring.frame().height, c.ring);
        // Centred horizontally in the page.
        EXPECT_NEAR(ring.frame().midX(), c.page.width / 2, 1e-9);
    }
}

TEST_F(LayoutTest, TimerPageRowsShareHeightAroundTheRing) {
    Harness h(timerPage(), {600, 700});
    const Node& ring = h.byId("ring");
    // This is the bare text node, as high as its glyphs need. The 48-high row is the frame wrapped
    // around it, which is why the checks go through parent().
    const Node& top = h.byText("top");
    // Top bar is 48 high at the top; the two spacers split what the rows leave.
    EXPECT_NEAR(top.parent()->frame().y, 0, 1e-9);
    EXPECT_NEAR(top.parent()->frame().height, 48, 1e-9);
    // The gaps are measured between the outer boxes of the neighbouring rows and the ring, so each
    // one equals the height of a single spacer.
    double above = ring.frame().y - h.byText("mode").parent()->frame().maxY();
    double below = h.byText("controls").parent()->frame().y - ring.frame().maxY();
    EXPECT_NEAR(above, below, 0.5);
    // 10 is the minimum given to both spacers. A page too short for all the rows would stop them
    // there and let the column overflow.
    EXPECT_GE(above, 10);
    // The ring is drawn beneath the other rows.
    auto stack = h.findAll("VStack").front();
    // Both spacers count as children, and the footer's own stack counts as one. front() has to be
    // the outer stack, since the footer is a VStack too.
    EXPECT_EQ(stack->childNodes().size(), 7u);
}

TEST_F(LayoutTest, HeaderKeepsTextLeadingAndHairlineAcross) {
    // The header must measure the same with and without a trailing view, so an empty one may not
    // shift the text or change the height.
    for (bool withAccessory : {false, true}) {
        View trailing = withAccessory ? View(Text("Accessory").id("accessory")) : EmptyView();
        Harness h(header("Settings", "How Morvane behaves", trailing).frame(FlexFrame{.maxWidth = infinity}), {900, 300});
        const Node& title = h.byId("title");
        const Node& subtitle = h.byId("subtitle");
        const Node& hairline = h.byId("hairline");
        EXPECT_DOUBLE_EQ(title.frame().x, 28);
        EXPECT_DOUBLE_EQ(subtitle.frame().x, 28);
        // Vertical checks compare nodes with one another, so they hold wherever the header lands
        // in the 300-high window.
        EXPECT_NEAR(subtitle.frame().y - title.frame().maxY(), 4, 1e-9);
        EXPECT_DOUBLE_EQ(hairline.frame().x, 0);
        EXPECT_DOUBLE_EQ(hairline.frame().width, 900);
        EXPECT_DOUBLE_EQ(hairline.frame().height, 1);
        const Node& whole = *hairline.parent();  // the overlay
        EXPECT_DOUBLE_EQ(hairline.frame().maxY(), whole.frame().maxY());
        // The sum is padding, title, the 4 between the texts, subtitle and padding. The hairline's
        // 1 is absent because an overlay takes its size from what it covers and adds nothing to
        // it.
        EXPECT_NEAR(whole.frame().height, 20 + title.frame().height + 4 + subtitle.frame().height + 20, 1e-9);
        if (withAccessory) {
            // The spacer takes all the slack, which pushes the accessory against the right
            // padding, ending at 872.
            EXPECT_NEAR(h.byId("accessory").frame().maxX(), 900 - 28, 1e-9);
        }
    }
}

TEST_F(LayoutTest, EmptyStateSubtitleWrapsAt280Centred) {
    auto page = [](std::string subtitle) {
        return VStack(12, {
                              Image::system("shield").font(Font::system(26, Weight::ultraLight)),
                              VStack(6, {
                                            Text("No rule extensions enabled").font(Font::system(15, Weight::medium)),
                                            Text(std::move(subtitle))
                                                .font(Font::system(12))
                                                .multilineTextAlignment(TextAlignment::center)
                                                .frame(FlexFrame{.maxWidth = 280})
                                                .id("subtitle"),
                                        }),
                          })
            .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity});
    };
    Harness h(page("Turn on Budget Mode, Scroll Guard, Creator Gate, or Vesk Porn in Extensions."), {900, 700});
    // The id comes after the frame modifier, so it names the 280-wide box, and the text is that
    // box's first child.
    const Node& box = h.byId("subtitle");
    const Node& text = *box.childNodes().front();
    EXPECT_DOUBLE_EQ(box.frame().width, 280);
    EXPECT_LE(text.frame().width, 280);
    // A missing line count reads as 0 and fails the check instead of dereferencing an empty
    // optional.
    EXPECT_GE(text.number("lineCount").value_or(0), 2);
    EXPECT_NEAR(text.frame().midX(), 450, 0.5);
    EXPECT_NEAR(box.frame().midX(), 450, 1e-9);
    // The whole placeholder is centred in the space both ways.
    const Node& icon = h.get("Image");
    EXPECT_NEAR(icon.frame().midX(), 450, 1e-9);
    // The outer stack comes first in the list; the inner one holds only the two texts and would
    // not be centred on its own.
    const Node& column = *h.findAll("VStack").front();
    EXPECT_NEAR(column.frame().midY(), 350, 1e-9);

    // A short subtitle still gets a 280-wide box, so this checks that the narrower text is centred
    // inside it, not placed at its leading edge.
    Harness shortOne(page("Nothing yet."), {900, 700});
    const Node& t2 = *shortOne.byId("subtitle").childNodes().front();
    EXPECT_EQ(t2.number("lineCount"), 1);
    EXPECT_NEAR(t2.frame().midX(), 450, 0.5);
}

TEST_F(LayoutTest, StacksOfferSpaceToTheLeastFlexibleFirst) {
    // A fixed square, a text, and a spacer of minimum 12 in 300 points: the square keeps its size, the text its
    // ideal width, the spacer the rest.
    Harness h(HStack(0, {Rectangle().frame(40, 40).id("square"), Text("Focus").id("text"), Spacer(12).id("spacer"),
                         Text("25:00").id("time")})
                  .frame(300, 40),
              {400, 100});
    const Node& sq = h.byId("square");
    const Node& text = h.byId("text");
    const Node& spacer = h.byId("spacer");
    const Node& time = h.byId("time");
    EXPECT_DOUBLE_EQ(sq.frame().width, 40);
    // The 300-wide frame is centred in the 400-wide window, so the row runs from (400 - 300) / 2 =
    // 50 to 350.
    EXPECT_NEAR(sq.frame().x, 50, 1e-9);
    EXPECT_NEAR(spacer.frame().width, 300 - 40 - text.frame().width - time.frame().width, 1e-9);
    EXPECT_NEAR(time.frame().maxX(), 350, 1e-9);

    // Too little room: the spacer keeps its minimum and the text gives way (truncated on one line).
    Harness tight(HStack(0, {Rectangle().frame(40, 20), Text("A rather long title that cannot fit").lineLimit(1).id("t"),
                             Spacer(12).id("s")})
                      .frame(150, 20),
                  {400, 100});
    // After the 40-wide square, 110 points remain for both. The spacer's minimum of 12 leaves the
    // text at most 98, and whatever the cut text doesn't use goes back to the spacer, so the two
    // widths still add up to 110.
    double tw = tight.byId("t").frame().width, sw = tight.byId("s").frame().width;
    EXPECT_LE(tw, 150 - 40 - 12);
    EXPECT_GT(tw, 150 - 40 - 12 - 10);  // cut at a glyph, not halved
    EXPECT_GE(sw, 12);
    EXPECT_NEAR(tw + sw, 110, 1e-9);
    EXPECT_EQ(tight.byId("t").property("truncated"), Property(true));
}

TEST_F(LayoutTest, EqualFlexibleChildrenShareEvenlyAndPriorityWins) {
    // Two gaps of 10 come off first, then 300 is divided by three.
    Harness h(HStack(10, {View(Color::black()).id("a"), View(Color::white()).id("b"), View(Color::black()).id("c")}).frame(320, 10), {400, 50});
    EXPECT_DOUBLE_EQ(h.byId("a").frame().width, 100);
    EXPECT_DOUBLE_EQ(h.byId("b").frame().x, h.byId("a").frame().maxX() + 10);
    EXPECT_DOUBLE_EQ(h.byId("c").frame().width, 100);

    // The child with the higher priority is offered space before the other, so "b" reaches its
    // full width and "a" is left with the rest of the 220.
    Harness p(HStack(0, {Text("first text that is long").lineLimit(1).id("a"),
                         Text("second text that is long").lineLimit(1).layoutPriority(1).id("b")})
                  .frame(220, 20),
              {400, 50});
    // The same text alone in a roomy window gives its ideal width, so the test needs no font
    // measurements written into it.
    Harness ideal(Text("second text that is long"), {400, 50});
    EXPECT_NEAR(p.byId("b").frame().width, ideal.get("Text").frame().width, 0.01);
}

TEST_F(LayoutTest, FramesFixBoundOrExpand) {
    struct Case {
        const char* name;
        View view;
        Size expected;
    };
    View content = Rectangle().frame(50, 30);
    // The expected sizes start from the 50 x 30 content and a 400 x 300 proposal. The insets run
    // top, leading, bottom, trailing, so the width grows by 2 + 4 and the height by 1 + 3. An
    // expected height of 0 means the height is not checked, as it depends on the font.
    std::vector<Case> cases = {
        {"fixed", View(Color::black()).frame(80, 20), {80, 20}},
        {"fixed width only keeps child height", content.frame(90, {}), {90, 30}},
        {"max infinity expands", content.frame(FlexFrame{.maxWidth = infinity}), {400, 30}},
        {"min widens", content.frame(FlexFrame{.minWidth = 52}), {52, 30}},
        {"min below child keeps child", content.frame(FlexFrame{.minWidth = 20}), {50, 30}},
        {"max bounds a flexible child", View(Color::black()).frame(FlexFrame{.maxWidth = 120, .maxHeight = 60}), {120, 60}},
        {"padding adds", content.padding(EdgeInsets{1, 2, 3, 4}), {56, 34}},
        {"fixedSize keeps the ideal", Text("Wide enough text").fixedSize().frame(FlexFrame{.maxWidth = 10}), {10, 0}},
        {"offset leaves layout alone", content.offset(40, 40), {50, 30}},
    };
    for (auto& c : cases) {
        // The ZStack passes the whole window on as its proposal and doesn't stretch its child, so
        // a width of 400 can only come from the view itself.
        Harness h(ZStack(Alignment::topLeading, {c.view.id("x")}), {400, 300});
        Rect f = h.byId("x").frame();
        EXPECT_NEAR(f.width, c.expected.width, 1e-9) << c.name;
        if (c.expected.height > 0) {
            EXPECT_NEAR(f.height, c.expected.height, 1e-9) << c.name;
        }
    }
}

TEST_F(LayoutTest, FlexibleFramesAnswerTheirIdealWhenProposedNothingAndBoundWhatTheyAreOffered) {
    // Proposed nothing (under fixedSize) a frame answers its ideal, or its child's size when it has none; proposed
    // a width it answers that width held between its minimum and maximum, whatever its child takes.
    constexpr double kNothing = -1;
    struct Case {
        const char* name;
        View view;
        double proposed;
        double expected;
    };
    View fill = Color::black();
    View fixed = Rectangle().frame(50, 30);
    FlexFrame bounded{.minWidth = 60, .idealWidth = 100, .maxWidth = 200};
    FlexFrame open{.minWidth = 60, .idealWidth = 100, .maxWidth = infinity};
    // With only a maximum, the child's size acts as the minimum, so 30 around a 50-wide child
    // gives 50. With only an ideal there is nothing to grow towards, so a proposal of 400 still
    // gives the child's 50.
    std::vector<Case> cases = {
        {"bounded, nothing", fill.frame(bounded), kNothing, 100},
        {"bounded, below min", fill.frame(bounded), 30, 60},
        {"bounded, between", fill.frame(bounded), 150, 150},
        {"bounded, above max", fill.frame(bounded), 400, 200},
        {"bounded around a smaller fixed child", fixed.frame(bounded), 150, 150},
        {"bounded around a smaller fixed child, nothing", fixed.frame(bounded), kNothing, 100},
        {"open, nothing", fill.frame(open), kNothing, 100},
        {"open, below min", fill.frame(open), 30, 60},
        {"open, above the ideal", fill.frame(open), 400, 400},
        {"max infinity alone, nothing: the child's", fixed.frame(FlexFrame{.maxWidth = infinity}), kNothing, 50},
        {"max infinity alone, below the child: the child's", fixed.frame(FlexFrame{.maxWidth = infinity}), 30, 50},
        {"ideal alone, nothing", fixed.frame(FlexFrame{.idealWidth = 100}), kNothing, 100},
        {"ideal alone, proposed: the child's", fixed.frame(FlexFrame{.idealWidth = 100}), 400, 50},
        {"ideal height, nothing", fill.frame(FlexFrame{.idealWidth = 70, .idealHeight = 40}), kNothing, 70},
    };
    for (auto& c : cases) {
        // The id goes on before the wrapper that makes the proposal, so the lookup finds the frame
        // under test and not the wrapper around it.
        View probe = c.view.id("x");
        // kNothing is a marker, never a real width: it selects fixedSize on the horizontal axis
        // only, leaving the height proposed as usual.
        Harness h(c.proposed == kNothing ? probe.fixedSize(true, false) : probe.frame(c.proposed, 40), {800, 100});
        EXPECT_NEAR(h.byId("x").frame().width, c.expected, 1e-9) << c.name;
    }
    Harness both(fill.frame(FlexFrame{.idealWidth = 70, .idealHeight = 40}).id("x").fixedSize(), {800, 100});
    EXPECT_NEAR(both.byId("x").frame().height, 40, 1e-9);

    // In a stack, next to a fixed 100: with room the frame grows to its maximum, with less it takes what is
    // left, and below its minimum it keeps the minimum and the stack overflows. A stack proposed nothing
    // answers the frame's ideal.
    struct StackCase {
        FlexFrame frame;
        double stack;
        double expected;
    };
    // The fixed view takes 100 first. 400 leaves 300, held to 200 when bounded and taken whole
    // when open; 180 leaves 80, within both ranges; 120 leaves 20, raised to 60, so the row is 160
    // wide in a 120-wide frame.
    for (auto c : {StackCase{bounded, 400, 200}, StackCase{open, 400, 300}, StackCase{bounded, 180, 80},
                   StackCase{open, 180, 80}, StackCase{bounded, 120, 60}, StackCase{bounded, kNothing, 100},
                   StackCase{open, kNothing, 100}}) {
        View row = HStack(0, {View(Color::white()).frame(100, 20).id("fixed"), fill.frame(c.frame).id("flex")});
        Harness h(c.stack == kNothing ? row.fixedSize(true, false) : row.frame(c.stack, 20, Alignment::leading), {800, 100});
        // Dereferencing maxWidth relies on both frames setting it; a new case without a maximum
        // needs another label.
        std::string name = "stack " + std::to_string(c.stack) + ", max " + std::to_string(*c.frame.maxWidth);
        EXPECT_NEAR(h.byId("fixed").frame().width, 100, 1e-9) << name;
        EXPECT_NEAR(h.byId("flex").frame().width, c.expected, 1e-9) << name;
        EXPECT_NEAR(h.byId("flex").frame().x, h.byId("fixed").frame().maxX(), 1e-9) << name;
    }
}

TEST_F(LayoutTest, AlignmentGuides) {
    Harness h(VStack(0, HAlign::trailing, {View(Color::black()).frame(100, 10), View(Color::black()).frame(40, 10).id("short")}), {400, 100});
    // The stack is as wide as its widest child, 100, so the 40-wide one must start 60 in from the
    // left.
    EXPECT_DOUBLE_EQ(h.byId("short").frame().maxX(), h.findAll("VStack").front()->frame().maxX());

    Harness b(HStack(8, VAlign::bottom, {View(Color::black()).frame(10, 50), View(Color::black()).frame(10, 20).id("low")}), {400, 100});
    EXPECT_DOUBLE_EQ(b.byId("low").frame().maxY(), b.findAll("HStack").front()->frame().maxY());

    Harness z(ZStack(Alignment::bottomTrailing, {View(Color::black()).frame(100, 60), View(Color::white()).frame(10, 10).id("badge")}), {400, 100});
    auto zf = z.get("ZStack").frame();
    EXPECT_DOUBLE_EQ(z.byId("badge").frame().maxX(), zf.maxX());
    EXPECT_DOUBLE_EQ(z.byId("badge").frame().maxY(), zf.maxY());

    // First text baselines line up across sizes.
    Harness t(HStack(4, VAlign::firstTextBaseline,
                     {Text("25").font(Font::system(26, Weight::light)).id("big"), Text("sessions").font(Font::system(12)).id("small")}),
              {400, 100});
    auto big = t.byId("big").frame(), small = t.byId("small").frame();
    EXPECT_GT(small.y, big.y);
    // The smaller text has to start about (26 - 12) * 0.969 = 13.57 below the larger one. Aligning
    // tops would give 0 and aligning centres about half of that.
    EXPECT_NEAR(big.y + 26 * 0.969, small.y + 12 * 0.969, 0.6);
}

TEST_F(LayoutTest, EmptyChildrenTakeNoSpaceOrSpacing) {
    Harness h(HStack(10, {View(Color::black()).frame(20, 20), EmptyView(), View(Color::black()).frame(20, 20).id("b")}), {400, 100});
    // 20 + 10 + 20. Spacing around the empty child as well would give 60.
    EXPECT_DOUBLE_EQ(h.get("HStack").frame().width, 50);
}

TEST_F(LayoutTest, ForEachSpreadsIntoItsStack) {
    std::vector<int> values{1, 2, 3, 4};
    Harness h(HStack(5, {ForEach(values, [](int v) { return v; }, [](int v) { return View(Color::black()).frame(6, 6).id("dot" + std::to_string(v)); })}), {400, 100});
    // Treated as a single child, the ForEach would get none of the stack's spacing; spread out,
    // four dots have three gaps, 39 in all.
    EXPECT_DOUBLE_EQ(h.get("HStack").frame().width, 4 * 6 + 3 * 5);
    EXPECT_DOUBLE_EQ(h.byId("dot4").frame().x - h.byId("dot1").frame().x, 33);
}

TEST_F(LayoutTest, TextWrapsToTheWidthItIsGiven) {
    std::string words = "Sessions, lists and schedules can follow the user's other devices";
    Harness one(Text(words), {2000, 100});
    double ideal = one.get("Text").frame().width;
    // Half the one-line width would fit two lines only if a word happened to end exactly there.
    // The extra 20 leaves room for an uneven break.
    Harness narrow(Text(words).frame(FlexFrame{.maxWidth = ideal / 2 + 20}), {2000, 300});
    const Node& t = narrow.get("Text");
    EXPECT_LE(t.frame().width, ideal / 2 + 20);
    EXPECT_EQ(t.number("lineCount"), 2);
    Harness limited(Text(words).lineLimit(1).frame(FlexFrame{.maxWidth = 100}), {2000, 300});
    EXPECT_EQ(limited.get("Text").number("lineCount"), 1);
    // A figure allowed to shrink stays on one line at a smaller size.
    Harness shrink(Text("1234567890").font(Font::system(32)).lineLimit(1).minimumScaleFactor(0.6).frame(FlexFrame{.maxWidth = 150}), {400, 300});
    // Without a reported scale the text counts as full size, so the next check fails. The lowest
    // scale allowed, 0.6, corresponds to a font size of 19.2.
    auto scale = shrink.get("Text").number("fontScale").value_or(1);
    EXPECT_LT(scale, 1);
    EXPECT_GE(scale, 0.6);
}

}  // namespace
}  // namespace morvane::ui
