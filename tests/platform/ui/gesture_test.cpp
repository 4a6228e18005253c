// The pointer beyond hovering: drag gestures and their arbitration with taps and each other, coordinate
// spaces, double and right clicks, hover with its location, the wheel, drag and drop, and preferences.

#include "platform/ui/harness.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <map>

namespace morvane::ui {
namespace {

using test::WorldTest;

// The fixture gives the tests one shared log and builders for callbacks that write to it. The
// callbacks capture the fixture itself, so the views that hold them must not outlive the test.
// GoogleTest makes a new fixture for each test, which therefore starts with an empty log, but a
// test that runs several cases has to clear it between them.
class GestureTest : public WorldTest {
protected:
    std::vector<std::string> log;
    // Rounds the translation to whole points, so the entries compare as exact strings: a move of
    // 10 to the right logs "drag 10,0" under the name "drag".
    std::function<void(const DragValue&)> note(std::string what) {
        return [this, what](const DragValue& v) {
            log.push_back(what + " " + std::to_string(int(std::lround(v.translation.width))) + "," +
                          std::to_string(int(std::lround(v.translation.height))));
        };
    }
    // Changes log under the plain name and the end under the name plus " end", which lets a test
    // check the order of both phases when two drags run at once.
    DragGesture drag(std::string name, double minimum) {
        return DragGesture(minimum).onChanged(note(name)).onEnded(note(name + " end"));
    }
    std::function<void()> tap(std::string what) {
        return [this, what] { log.push_back(what); };
    }
};

TEST_F(GestureTest, ADragStartsAtItsMinimumDistanceAndCancelsTheTap) {
    struct Case {
        double minimum, moved;
        std::vector<std::string> expected;
    };
    // The first two cases sit on either side of the threshold: 4.9 points stay a tap, exactly 5
    // are already a drag. No drag case expects "tap", so a drag that has started must also
    // suppress the button's action on release.
    const std::vector<Case> cases = {
        {5, 4.9, {"tap"}},
        {5, 5, {"drag 5,0", "drag end 5,0"}},
        {5, 30, {"drag 15,0", "drag 30,0", "drag end 30,0"}},
        // At 0 the drag starts with the press: a click is a drag of no length.
        {0, 0, {"drag 0,0", "drag end 0,0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minimum) + " moved " + std::to_string(c.moved));
        log.clear();
        // Each case gets its own harness, so no press or gesture state carries over from the case
        // before.
        Harness h(Button(tap("tap"), Rectangle().fill(Color::gray(0.5)).frame(100, 40)).gesture(drag("drag", c.minimum)),
                  {300, 100});
        Point from = h.center(h.get("Button"));
        // The long move goes in two steps, which is why 30 points log a change at 15 and another
        // at 30. The shorter moves take one step and log one change.
        h.drag(from, {from.x + c.moved, from.y}, c.moved >= 30 ? 2 : 1);
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(GestureTest, PriorityDecidesBetweenNestedDrags) {
    auto inner = [this] { return Rectangle().fill(Color::gray(0.5)).frame(100, 40).gesture(drag("inner", 2)); };
    struct Case {
        View view;
        std::vector<std::string> expected;
    };
    // The pointer moves 10 points, past every minimum here, so only the way the outer drag is
    // attached decides: a plain one loses to the inner drag, a high-priority one wins over it, and
    // a simultaneous one runs along, logging after the inner drag in each phase.
    const std::vector<Case> cases = {
        {inner().gesture(drag("outer", 2)), {"inner 10,0", "inner end 10,0"}},
        {inner().highPriorityGesture(drag("outer", 2)), {"outer 10,0", "outer end 10,0"}},
        {inner().simultaneousGesture(drag("outer", 2)), {"inner 10,0", "outer 10,0", "inner end 10,0", "outer end 10,0"}},
        // A simultaneous drag beside a button: a click still presses it, a drag does not.
        {Button(tap("tap"), Text("Press")).simultaneousGesture(drag("row", 5)), {"row 10,0", "row end 10,0"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        log.clear();
        Harness h(cases[i].view, {300, 100});
        Point from{150, 50};
        h.drag(from, {160, 50}, 1);
        EXPECT_EQ(log, cases[i].expected);
    }
    // Completes the last case, looked up by its index: the loop showed that a drag does not press
    // the button, this shows that a click still does. Reordering the cases would change which view
    // is tested here.
    log.clear();
    Harness button(cases[3].view, {300, 100});
    button.click({150, 50});
    EXPECT_EQ(log, std::vector<std::string>{"tap"});
}

TEST_F(GestureTest, LocationsAreInTheNamedSpaceAndTheDragKeepsThePointer) {
    std::vector<DragValue> values;
    auto collect = [&values](const DragValue& v) { values.push_back(v); };
    View row = Rectangle()
                   .fill(Color::gray(0.5))
                   .frame(100, 30)
                   .gesture(DragGesture(0, CoordinateSpace::named("grid")).onChanged(collect).onEnded(collect))
                   .id("row");
    // The block above and the padding move the named stack away from the window's origin, so a
    // location measured in the window by mistake would not match.
    Harness h(VStack(0, {View(Color::black()).frame(200, 50), VStack(0, {View(Color::black()).frame(100, 20), row}).coordinateSpace("grid")})
                  .padding(EdgeInsets{10, 30, 0, 0}),
              {400, 300});
    // The climb counts levels of the element tree, so another modifier between the row and the
    // stack would make this the frame of a different node.
    Rect grid = h.byId("row").parent()->parent()->frame();  // the stack that names the space
    Rect r = h.byId("row").frame();
    Point press{r.x + 10, r.y + 5};
    // Far outside the row and the window's content: the drag still follows, and ends there.
    h.drag(press, {press.x + 300, press.y + 200}, 2);
    // A minimum of 0 reports the press itself, then come the two moves and the end: 1 + 2 + 1 = 4
    // values, with the press first and the release last.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_NEAR(values[0].startLocation.x, press.x - grid.x, 1e-9);
    EXPECT_NEAR(values[0].startLocation.y, press.y - grid.y, 1e-9);
    EXPECT_NEAR(values[0].startLocation.y, 25, 1e-9);  // 20 points of the first row, then 5 into this one
    EXPECT_NEAR(values.back().location.x, press.x + 300 - grid.x, 1e-9);
    EXPECT_NEAR(values.back().translation.height, 200, 1e-9);
    // An unknown name measures in the window.
    values.clear();
    Harness global(View(Color::gray(0.5)).frame(100, 30).gesture(DragGesture(0, CoordinateSpace::named("none")).onChanged(collect)),
                   {300, 100});
    global.drag({150, 50}, {160, 50}, 1);
    // The view is centred in the window, 100 by 30 at x 100, so the press would be at x 50 in its
    // own coordinates. Getting 150 shows that the window was used.
    EXPECT_NEAR(values.front().location.x, 150, 1e-9);
}

TEST_F(GestureTest, DoubleAndRightClicks) {
    std::vector<Point> rightClicks;
    Harness h(VStack({View(Color::gray(0.5)).frame(100, 40).onTap(2, tap("double")).onTap(tap("single")).id("cell"),
                      Button(tap("button"), View(Color::gray(0.5)).frame(100, 40)).id("button"),
                      View(Color::gray(0.5)).frame(100, 40).onSecondaryClick([&](Point p) { rightClicks.push_back(p); }).id("menu"),
                      View(Color::gray(0.5)).frame(100, 40).onSecondaryClick([&](Point p) { rightClicks.push_back(p); }).disabled().id("off")}),
              {300, 300});
    h.doubleClick(h.byId("cell"));
    // The single tap is reported at the first click without waiting for a second one, and the
    // second click then counts as the double tap instead of another single.
    EXPECT_EQ(log, (std::vector<std::string>{"single", "double"}));
    // A button takes both clicks of a double click.
    log.clear();
    h.doubleClick(h.byId("button"));
    EXPECT_EQ(log, (std::vector<std::string>{"button", "button"}));
    // Two clicks a second apart are two single clicks.
    log.clear();
    h.click(h.byId("cell"));
    // Moves the test world's time on between the clicks, so that the second one starts a new count
    // instead of completing a double click.
    world.advance(1);
    h.click(h.byId("cell"));
    EXPECT_EQ(log, (std::vector<std::string>{"single", "single"}));
    Rect menu = h.byId("menu").frame();
    h.rightClick({menu.x + 7, menu.y + 3});
    h.rightClick(h.byId("off"));
    // Both views append to the same vector, so a single entry also shows that the disabled one
    // reported nothing. The point is relative to the clicked view, hence the bare offset 7,3.
    ASSERT_EQ(rightClicks.size(), 1u);
    EXPECT_EQ(rightClicks[0], (Point{7, 3}));
    EXPECT_TRUE(log.size() == 2);  // a right click is no tap
}

TEST_F(GestureTest, HoverFollowsTheContentShapeAndReportsItsLocation) {
    std::vector<std::optional<Point>> moves;
    int entered = 0;
    // Adding the bool counts entries only: entering adds 1 and leaving adds 0.
    Harness h(HStack({View(Color::gray(0.5)).frame(40, 40).contentShape(Circle()).onHover([&](bool in) { entered += in; }).id("round"),
                      View(Color::gray(0.5)).frame(100, 40).onContinuousHover([&](std::optional<Point> p) { moves.push_back(p); }).id("track")}),
              {300, 100});
    Rect round = h.byId("round").frame();
    // The point is 18 points from the centre along each axis, about 25.5 in a straight line, and
    // the circle's radius is 20.
    h.hover({round.x + 2, round.y + 2});  // the corner of the square is outside the circle
    EXPECT_EQ(entered, 0);
    h.hover(round.center());
    EXPECT_EQ(entered, 1);
    Rect track = h.byId("track").frame();
    h.hover({track.x + 10, track.y + 5});
    h.hover({track.x + 10, track.y + 5});  // no move, no report
    h.hover({track.x + 20, track.y + 6});
    h.hoverOut();
    // Four calls give three reports: two distinct positions, local to the track, and an empty
    // value when the pointer leaves.
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0], (Point{10, 5}));
    EXPECT_EQ(moves[1], (Point{20, 6}));
    EXPECT_FALSE(moves[2].has_value());
}

// A scroll target that takes vertical scrolling only, as a vertical scroll view does.
class WheelTaker final : public detail::PassEl {
public:
    WheelTaker() : PassEl("WheelTaker") {}
    // Returning false declines the event, so a purely sideways scroll stays untaken. Amounts add
    // up under the name, which would expose an event delivered twice. The log pointer is used
    // unchecked, so the node must have set it before.
    bool scrollWheel(const ScrollEvent& e, Point) override {
        if (e.deltaY == 0) return false;
        (*log)[name] += e.deltaY;
        return true;
    }
    bool hitsSelf(Point p) const override { return frame_.contains(p); }
    std::string name;
    std::map<std::string, double>* log = nullptr;
};
struct WheelTakerNode final : detail::ModifierNodeOf<WheelTaker> {
    std::string name;
    std::map<std::string, double>* log = nullptr;
    // Copies the node's settings into the element. The map stays owned by the test and has to
    // outlive the harness that holds this view.
    void apply(WheelTaker& e, detail::BuildCtx&) const override {
        e.name = name;
        e.log = log;
    }
};
// Fills the node while it is still mutable, then hands it to the view as a pointer to const.
View wheelTaker(View content, std::string name, std::map<std::string, double>* log) {
    auto n = std::make_shared<WheelTakerNode>();
    n->child = std::move(content);
    n->name = std::move(name);
    n->log = log;
    return View(std::shared_ptr<const detail::ViewNode>(n));
}

TEST_F(GestureTest, TheWheelGoesToTheInnermostTargetThatTakesIt) {
    std::map<std::string, double> got;
    Harness h(wheelTaker(VStack({wheelTaker(View(Color::gray(0.5)).frame(100, 50), "inner", &got), View(Color::black()).frame(100, 50)}), "outer", &got),
              {200, 200});
    // The outer taker comes first in the result and the inner one, its descendant, second.
    Rect inner = h.findAll("WheelTaker")[1]->frame();
    EXPECT_TRUE(h.wheel(inner.center(), 0, -30));
    EXPECT_TRUE(h.wheel({inner.midX(), inner.maxY() + 20}, 0, -10));
    EXPECT_FALSE(h.wheel(inner.center(), -30, 0));  // nobody takes sideways scrolling
    EXPECT_FALSE(h.wheel({5, 5}, 0, -10));          // outside every target
    // The outer total is -10 and not -40, so the event taken by the inner target was not passed on
    // as well.
    EXPECT_EQ(got, (std::map<std::string, double>{{"inner", -30}, {"outer", -10}}));
}

TEST_F(GestureTest, DragAndDropTellsTargetsAndAlwaysTheSource) {
    std::vector<std::string> events;
    // Builds a drop target that logs what it is told. Returning true from perform accepts the
    // drop, and that is what lets the source hear "dropped".
    auto target = [&events](std::string name, std::vector<std::string> types) {
        DropDelegate d;
        d.entered = [&events, name](const DropInfo& i) { events.push_back("enter " + name + " " + i.payload->get("text/plain").value_or("?")); };
        d.exited = [&events, name](const DropInfo&) { events.push_back("exit " + name); };
        d.perform = [&events, name](const DropInfo&) {
            events.push_back("drop " + name);
            return true;
        };
        return View(Color::gray(0.3)).frame(100, 40).onDrop(std::move(types), d).id(name);
    };
    auto page = [&] {
        return VStack({View(Color::gray(0.5)).frame(100, 40)
                           .onDrag([] { return DragPayload::text("id-1"); },
                                   [&events](DragOutcome o) { events.push_back(o == DragOutcome::dropped ? "source dropped" : "source cancelled"); })
                           .id("source"),
                       target("a", {"text/plain"}), target("b", {"text/plain"}), target("images", {"image/png"})});
    };
    Harness h(page(), {300, 400});
    Point src = h.center(h.byId("source")), a = h.center(h.byId("a")), b = h.center(h.byId("b")),
          images = h.center(h.byId("images"));
    struct Case {
        std::string name;
        std::vector<Point> path;  // after the press at the source; the release at the last point
        bool escape = false;
        std::vector<std::string> expected;
    };
    // The lists are exact, so they also fix the order: a target is left before the next is
    // entered, and it performs the drop before the source hears the outcome. A target of another
    // type hears nothing, and after a press that never became a drag neither does the source.
    const std::vector<Case> cases = {
        {"drop on a", {a}, false, {"enter a id-1", "drop a", "source dropped"}},
        {"over a, dropped on b", {a, b}, false, {"enter a id-1", "exit a", "enter b id-1", "drop b", "source dropped"}},
        {"released outside", {a, {290, 390}}, false, {"enter a id-1", "exit a", "source cancelled"}},
        {"a target of another type", {images}, false, {"source cancelled"}},
        {"escape", {a}, true, {"enter a id-1", "exit a", "source cancelled"}},
        {"a press that hardly moves", {{src.x + 3, src.y}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        h.pointerDown(src);
        for (Point p : c.path) h.pointerMove(p);
        if (c.escape) {
            // The running drag takes the key. The pointer is still down afterwards, and its
            // release below must add no further event.
            EXPECT_TRUE(h.key(Key::escape));
        }
        h.pointerUp(c.path.back());
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(GestureTest, ADragShowsItsSourceUnderThePointerUntilItEnds) {
    Harness h(View(Color::hex(0xFF0000)).frame(40, 40).onDrag([] { return DragPayload::text("x"); }).frame(200, 200, Alignment::topLeading),
              {200, 200});
    // Reads the first byte of a four-byte pixel and uses the point directly as a pixel position,
    // which only fits an image with one pixel per point.
    auto red = [&h](Point p) {
        auto img = h.image();
        return int(img->pixels()[(std::size_t(p.y) * std::size_t(img->width()) + std::size_t(p.x)) * 4]);
    };
    h.pointerDown({20, 20});
    // The pointer moves by 100,130 and the preview moves with it, covering 100 to 140 across and
    // 130 to 170 down. The sample at 110,140 is therefore the source's own point 10,10, drawn over
    // black.
    h.pointerMove({120, 150});
    EXPECT_NEAR(red({110, 140}), 0.7 * 255, 2);  // the preview, translucent, where the pointer took it
    EXPECT_EQ(red({10, 10}), 255);               // the source stays in place
    h.pointerUp({120, 150});
    EXPECT_EQ(red({110, 140}), 0);
}

TEST_F(GestureTest, ASourceThatGoesAwayMidDragIsStillTold) {
    std::vector<std::string> events;
    struct Page {
        std::vector<std::string>* events;
        View body(Environment& env) const {
            auto shown = env.state<bool>("shown", true);
            // The callbacks copy this pointer instead of capturing the view struct, so they do not
            // depend on how long that struct lives.
            auto* ev = events;
            return VStack({If(*shown, View(Color::gray(0.5)).frame(100, 40).onDrag([shown] {
                                          shown.set(false);  // the row leaves as its drag starts
                                          return DragPayload::text("x");
                                      }, [ev](DragOutcome o) { ev->push_back(o == DragOutcome::dropped ? "dropped" : "cancelled"); })),
                           View(Color::gray(0.3)).frame(100, 40).onDrop({"text/plain"}, Binding<bool>{}, [ev](const DragPayload& p, Point) {
                               ev->push_back("got " + p.get("text/plain").value_or(""));
                               return true;
                           })});
        }
    };
    Harness h(Page{&events}, {300, 300});
    h.root();
    // With the source gone, the 40-point target is alone in the centre of the 300-point window,
    // from 130 to 170, so the release at 150 lands in it.
    h.drag({150, 126}, {150, 150}, 4);  // the target moves up as the source leaves
    EXPECT_EQ(events, (std::vector<std::string>{"got x", "dropped"}));
}

struct RowFrames {
    using Value = std::map<std::string, Rect>;
    static Value defaultValue() { return {}; }
    // Merges the frames of one view into those gathered so far. Rows need distinct ids, because a
    // repeated id replaces the earlier frame.
    static void reduce(Value& value, Value next) {
        for (auto& [k, v] : next) value[k] = v;
    }
};

TEST_F(GestureTest, PreferencesReportFramesToTheViewsAround) {
    struct List {
        std::vector<std::map<std::string, Rect>>* seen;
        View body(Environment& env) const {
            auto first = env.state<double>("first", 30);
            auto* s = seen;
            // Each row reports its own frame in the list's space, so the numbers do not depend on
            // where the window places the list: b starts at 30 because a is 30 high.
            auto row = [](std::string id, double height) {
                return View(Color::gray(0.5)).frame(100, height).preference<RowFrames>(CoordinateSpace::named("list"), [id](const Rect& r) {
                    return RowFrames::Value{{id, r}};
                });
            };
            return VStack({Button([first] { first.set(60); }, Text("grow")).id("grow"),
                           VStack(0, {row("a", *first), row("b", 20)})
                               .coordinateSpace("list")
                               .onPreferenceChange<RowFrames>([s](const RowFrames::Value& v) { s->push_back(v); })});
        }
    };
    std::vector<std::map<std::string, Rect>> seen;
    Harness h(List{&seen}, {300, 300});
    h.root();
    h.settle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].at("a"), (Rect{0, 0, 100, 30}));
    EXPECT_EQ(seen[0].at("b"), (Rect{0, 30, 100, 20}));
    h.click(h.byId("grow"));
    h.settle();
    // Growing the first row gives one more report holding both rows, not one report per row.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].at("b"), (Rect{0, 60, 100, 20}));
    // A render that moves nothing reports nothing.
    h.setSize({300, 300});
    // The button sets 60 again, the value already there, so the frames stay equal and the count
    // must stay at 2.
    h.click(h.byId("grow"));
    h.settle();
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace morvane::ui
