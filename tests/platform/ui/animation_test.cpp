// Animation on the retained tree: curves and springs in closed form, implicit and explicit animations of
// drawn values and frames stepping on the virtual clock without re-running bodies, and transitions of views
// that come and go.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/animation.h"
#include "platform/ui/harness.h"
#include "platform/ui/view.h"
#include "pixels.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::ui {
namespace {

using test::WorldTest;

TEST(AnimationCurve, ProgressFollowsTheClosedForms) {
    const double w = 2 * M_PI / 0.5;  // a spring of 0.5 s
    auto under = [w](double zeta, double t) {
        const double wd = w * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta * w / wd * std::sin(wd * t));
    };
    struct Case {
        const char* name;
        Animation animation;
        double elapsed, expected;
    };
    const Case cases[] = {
        {"linear half way", Animation::linear(1), 0.5, 0.5},
        {"ease-in starts slow", Animation::easeIn(1), 0.5, TimingCurve::easeIn().value(0.5)},
        {"ease-out at a quarter", Animation::easeOut(2), 0.5, TimingCurve::easeOut().value(0.25)},
        {"ease-in-out symmetric", Animation::easeInOut(1), 0.5, 0.5},
        {"custom curve", Animation::curve(TimingCurve::bezier(0.2, 0.8, 0.2, 1), 1), 0.3,
         TimingCurve::bezier(0.2, 0.8, 0.2, 1).value(0.3)},
        {"the end", Animation::easeOut(0.15), 0.2, 1},
        {"before its delay", Animation::linear(1).delay(0.5), 0.4, 0},
        {"after its delay", Animation::linear(1).delay(0.5), 0.75, 0.25},
        {"twice as fast", Animation::linear(1).speed(2), 0.25, 0.5},
        {"critically damped spring", Animation::spring(0.5, 1), 0.25, 1 - std::exp(-w * 0.25) * (1 + w * 0.25)},
        {"bouncy spring overshoots", Animation::spring(0.5, 0.5), 0.3, under(0.5, 0.3)},
        {"kit spring", Animation::spring(0.5, 0.825), 0.1, under(0.825, 0.1)},
        {"repeat starts again", Animation::linear(1).repeatForever(false), 2.25, 0.25},
        {"repeat comes back", Animation::linear(1).repeatForever(true), 1.25, 0.75},
        {"repeated with delay waits once", Animation::linear(2).repeatForever(false).delay(3), 6.5, 0.75},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.animation.progress(c.elapsed), c.expected, 1e-6) << c.name;
    EXPECT_GT(Animation::spring(0.5, 0.5).progress(0.3), 1.0);  // past its target, then back
    EXPECT_FALSE(Animation::linear(1).repeatForever().isFinished(1e6));
    EXPECT_TRUE(Animation::spring(0.3, 0.825).isFinished(Animation::spring(0.3, 0.825).duration()));
    // A spring counts as settled once it stays within a thousandth of its change.
    const Animation s = Animation::spring(0.3, 0.825);
    for (double t = s.duration() * 0.999; t < s.duration() + 1; t += 0.01) EXPECT_LT(std::abs(1 - s.progress(t)), 1.001e-3);
}

struct Model : ObservableObject {
    Published<bool> on{this, false};
    Published<int> other{this, 0};
};

class AnimationTest : public WorldTest {
protected:
    Model model;
    static constexpr double kFrame = 1.0 / 60;
};

TEST_F(AnimationTest, AnImplicitAnimationMovesDrawnValuesOnTheClockWithoutRunningBodies) {
    struct Page {
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            env.get<Model>().other.get();
            return Rectangle()
                .fill(on ? Color::white() : Color::black())
                .frame(40, 40)
                .opacity(on ? 1 : 0.2)
                .offset(on ? 100 : 0, 0)
                .scale(on ? 2 : 1)
                .rotation(on ? 90 : 0)
                .animation(Animation::linear(1), on)
                .id("box");
        }
    };
    Harness h(Page{}, {400, 200});
    h.environment().provide(model);
    auto& box = h.byId("box");
    model.on = true;
    h.settle();
    const int runs = h.bodyRuns("Page"), renders = h.renderCount();
    EXPECT_EQ(h.runningAnimations(), 6);  // colour, opacity, offset x, scale x and y, rotation: y offset is unchanged
    world.advance(0.5);
    EXPECT_NEAR(h.get(".opacity").number("opacity").value(), 0.6, 0.02);
    EXPECT_NEAR(h.get(".offset").number("x").value(), 50, 2);
    EXPECT_NEAR(h.get(".scale").number("x").value(), 1.5, 0.02);
    EXPECT_NEAR(h.get(".rotation").number("degrees").value(), 45, 1);
    EXPECT_NEAR(h.get("Rectangle").color("fill")->red, 0.5, 0.02);
    EXPECT_FALSE(h.damage().empty());  // each frame repaints what moved
    EXPECT_EQ(h.bodyRuns("Page"), runs);
    EXPECT_EQ(h.renderCount(), renders);
    // A change of something else does not animate, and leaves the running animation alone.
    model.other = 1;
    h.settle();
    EXPECT_EQ(h.runningAnimations(), 6);
    EXPECT_NEAR(h.get(".opacity").number("opacity").value(), 0.6, 0.02);
    world.advance(0.6);
    EXPECT_EQ(h.runningAnimations(), 0);
    EXPECT_DOUBLE_EQ(h.get(".opacity").number("opacity").value(), 1);
    EXPECT_DOUBLE_EQ(h.get(".offset").number("x").value(), 100);
    EXPECT_EQ(&h.byId("box"), &box);
}

TEST_F(AnimationTest, ExplicitAnimationsAnimateWhatTheirChangesUpdateAndNothingElse) {
    struct Page {
        View body(Environment& env) const {
            auto flag = env.state<bool>("flag", false);
            const bool on = env.get<Model>().on.get();
            return VStack({
                View(Color::white()).frame(20, 20).opacity(on ? 1 : 0).id("model"),
                View(Color::white()).frame(20, 20).opacity(*flag ? 1 : 0).id("state").onTap([flag] {
                    withAnimation(Animation::easeInOut(0.4), [flag] { flag.set(!*flag); });
                }),
            });
        }
    };
    Harness h(Page{}, {200, 200});
    h.environment().provide(model);
    h.root();
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    world.advance(0.25);
    EXPECT_NEAR(h.get(".opacity").number("opacity").value(), 0.25, 0.02);
    // Cut short without an animation: the new value shows at once.
    model.on = false;
    h.settle();
    EXPECT_DOUBLE_EQ(h.get(".opacity").number("opacity").value(), 0);
    EXPECT_EQ(h.runningAnimations(), 0);
    // Taken over by another animation: from where it is shown.
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    world.advance(0.5);
    withAnimation(Animation::linear(1), [&] { model.on = false; });
    h.settle();
    world.advance(0.5);
    EXPECT_NEAR(h.get(".opacity").number("opacity").value(), 0.25, 0.03);
    world.advance(1);
    // A state change inside a tap's withAnimation animates that component's view.
    h.click(h.byId("state"));
    h.settle();
    world.advance(0.2);
    auto opacities = h.findAll(".opacity");
    EXPECT_NEAR(opacities[1]->number("opacity").value(), 0.5, 0.05);
    // Disabled animations show changes at once, also under .animation; explicit ones animate, and a plain
    // change only what .animation animates. The same holds in a geometry reader's content, which is built
    // later in the render, as it is laid out.
    world.advance(1);
    struct Implicit {
        bool inReader = false;
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            View boxes = HStack({View(Color::white()).opacity(on ? 1 : 0).animation(Animation::linear(1), on).id("implicit"),
                                 View(Color::white()).opacity(on ? 1 : 0).id("plain")});
            return inReader ? GeometryReader([boxes](Size) { return boxes; }) : boxes;
        }
    };
    struct Change {
        const char* name;
        std::function<void(Model&)> make;
        double implicit, plain;  // the opacities a quarter second later, from 0 to 1 in a second
    } changes[] = {
        {"without animation", [](Model& m) { withoutAnimation([&m] { m.on = true; }); }, 1, 1},
        {"with an animation", [](Model& m) { withAnimation(Animation::linear(1), [&m] { m.on = true; }); }, 0.25, 0.25},
        {"plain", [](Model& m) { m.on = true; }, 0.25, 1},
    };
    for (bool inReader : {false, true})
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(c.name) + (inReader ? " in a geometry reader" : ""));
            model.on = false;
            h.setRoot(Implicit{inReader});
            h.settle();
            world.advance(1);
            c.make(model);
            h.settle();
            world.advance(0.25);
            EXPECT_NEAR(*h.byId("implicit").find(".opacity")->number("opacity"), c.implicit, 0.03);
            EXPECT_NEAR(*h.byId("plain").find(".opacity")->number("opacity"), c.plain, 0.03);
            world.advance(1);
        }
}

TEST_F(AnimationTest, FramesMoveAndResizeThroughTheirAnimationAndContentFollows) {
    struct Page {
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            return VStack(0, {
                                 ZStack(on ? Alignment::trailing : Alignment::leading,
                                        {Color::gray(0.2), View(Color::white()).frame(20, 20).id("knob")})
                                     .frame(100, 20),
                                 HStack(0, {
                                               If(on, View(Color::white()).frame(100, 50)),
                                               View(Color::gray(0.5)).frame(FlexFrame{.maxWidth = infinity}).id("detail"),
                                           })
                                     .frame(300, 50),
                             })
                .animation(Animation::linear(1), on);
        }
    };
    Harness h(Page{}, {300, 70});
    h.environment().provide(model);
    const double knobX = h.byId("knob").frame().x, detailX = h.byId("detail").frame().x;
    model.on = true;
    h.settle();
    world.advance(0.5);
    const auto& knob = h.byId("knob");
    EXPECT_NEAR(knob.frame().x, knobX + 40, 1);
    EXPECT_NEAR(knob.childNodes()[0]->frame().x, knob.frame().x, 1e-9);  // what it holds moves with it
    const auto& detail = h.byId("detail");
    EXPECT_NEAR(detail.frame().x, detailX + 50, 1);
    EXPECT_NEAR(detail.frame().width, 250, 1);
    EXPECT_NEAR(detail.childNodes()[0]->frame().width, 250, 1);
    world.advance(0.6);
    EXPECT_EQ(h.runningAnimations(), 0);
    EXPECT_DOUBLE_EQ(h.byId("knob").frame().x, knobX + 80);
    EXPECT_DOUBLE_EQ(h.byId("detail").frame().x, detailX + 100);
    EXPECT_DOUBLE_EQ(h.byId("detail").childNodes()[0]->frame().width, 200);
}

TEST_F(AnimationTest, ATextWhoseFrameAnimatesKeepsTheLinesOfItsNewSize) {
    struct Page {
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            return HStack({Text(on ? "SHORT BREAK" : "FOCUS").font(Font::system(20)), Spacer()})
                .animation(Animation::linear(1), on);
        }
    };
    Harness h(Page{}, {400, 100});
    h.environment().provide(model);
    const double narrow = h.get("Text").frame().width;
    model.on = true;
    h.settle();
    world.advance(0.25);
    const Node& text = h.get("Text");
    EXPECT_GT(text.frame().width, narrow);
    EXPECT_LT(text.frame().width, h.get("HStack").frame().width / 2);  // still on its way
    EXPECT_EQ(text.number("lineCount"), 1);
    world.advance(1);
    EXPECT_EQ(text.number("lineCount"), 1);
}

TEST_F(AnimationTest, KeyedRowsMoveToTheirNewPlaces) {
    struct List : ObservableObject {
        Published<std::vector<std::string>> rows{this, {"a", "b", "c"}};
    };
    List list;
    struct Page {
        View body(Environment& env) const {
            auto rows = env.get<List>().rows.get();
            return VStack(0, {ForEach(rows, [](const std::string& r) { return r; },
                                      [](const std::string& r) { return View(Color::white()).frame(50, 10).id(r); })});
        }
    };
    Harness h(Page{}, {50, 30});
    h.environment().provide(list);
    const double top = h.byId("a").frame().y;
    withAnimation(Animation::linear(1), [&] { list.rows = {"c", "a", "b"}; });
    h.settle();
    world.advance(0.5);
    EXPECT_NEAR(h.byId("c").frame().y, top + 10, 0.5);  // from 20 to 0
    EXPECT_NEAR(h.byId("a").frame().y, top + 5, 0.5);   // from 0 to 10
    world.advance(0.6);
    EXPECT_DOUBLE_EQ(h.byId("c").frame().y, top);
}

// A shape whose two ends animate: records the ends it was asked to draw.
struct Ends {
    double from = 0, to = 0;
    std::vector<std::pair<double, double>>* drawn = nullptr;
    Path path(const Rect& r) const {
        if (drawn) drawn->emplace_back(from, to);
        Path p;
        p.addRect({r.x + r.width * from, r.y, r.width * (to - from), r.height});
        return p;
    }
    std::pair<double, double> animatableData() const { return {from, to}; }
    void setAnimatableData(std::pair<double, double> d) { std::tie(from, to) = d; }
};

TEST_F(AnimationTest, AShapesAnimatableDataIsInterpolated) {
    std::vector<std::pair<double, double>> drawn;
    struct Page {
        std::vector<std::pair<double, double>>* drawn;
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            return Shape(Ends{0, on ? 0.6 : 0.2, drawn}).fill(Color::white()).frame(100, 10);
        }
    };
    Harness h(Page{&drawn}, {100, 10});
    h.environment().provide(model);
    h.root();
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    drawn.clear();
    world.advance(0.5);
    ASSERT_FALSE(drawn.empty());
    EXPECT_NEAR(drawn.back().second, 0.4, 0.01);
    EXPECT_DOUBLE_EQ(drawn.back().first, 0);
    world.advance(0.6);
    EXPECT_DOUBLE_EQ(drawn.back().second, 0.6);
}

// A container's foreground reaches text, symbols and shapes through the environment; its change animates in
// each of them as their own colours do, and only the drawing changes on the frames.
TEST_F(AnimationTest, AnInheritedForegroundAnimatesInTextSymbolsAndShapes) {
    struct Page {
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            return VStack({Text("Focus"), Image::system("timer"), Circle().frame(10, 10)})
                .foreground(on ? Color::white() : Color::black());
        }
    };
    Harness h(Page{}, {200, 200});
    h.environment().provide(model);
    h.root();
    const Rect textFrame = h.get("Text").frame();
    auto reds = [&] {
        return std::vector<double>{h.get("Text").color("foreground")->red, h.get("Image").color("foreground")->red,
                                   h.get("Circle").color("fill")->red};
    };
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    const int runs = h.bodyRuns("Page"), renders = h.renderCount();
    EXPECT_EQ(h.runningAnimations(), 3);
    world.advance(0.5);
    for (double red : reds()) EXPECT_NEAR(red, 0.5, 0.02);
    EXPECT_FALSE(h.damage().empty());
    EXPECT_EQ(h.bodyRuns("Page"), runs);
    EXPECT_EQ(h.renderCount(), renders);
    EXPECT_EQ(h.get("Text").frame(), textFrame);
    world.advance(0.6);
    for (double red : reds()) EXPECT_DOUBLE_EQ(red, 1);
    EXPECT_EQ(h.runningAnimations(), 0);
    // Outside a transaction the colour switches at once.
    model.on = false;
    h.settle();
    EXPECT_EQ(h.runningAnimations(), 0);
    for (double red : reds()) EXPECT_DOUBLE_EQ(red, 0);
}

TEST_F(AnimationTest, AnInheritedGradientInterpolatesWithinItsKindAndSwitchesToAnother) {
    struct Page {
        View body(Environment& env) const {
            const int step = env.get<Model>().other.get();
            const ShapeStyle styles[] = {LinearGradient{{Color::black(), Color::black()}},
                                         LinearGradient{{Color::white(), Color::black()}}, Color::white()};
            return HStack({Text("Break")}).foreground(styles[step]).animation(Animation::linear(1), step);
        }
    };
    Harness h(Page{}, {200, 100});
    h.environment().provide(model);
    h.root();
    auto ink = [&] { return std::get<LinearGradient>(std::get<ShapeStyle>(h.get("Text").property("foreground"))); };
    model.other = 1;
    h.settle();
    world.advance(0.5);
    EXPECT_NEAR(ink().gradient.stops[0].color.red, 0.5, 0.02);
    EXPECT_DOUBLE_EQ(ink().gradient.stops[1].color.red, 0);
    world.advance(0.6);
    // A gradient to a plain colour cannot be interpolated: the colour shows from the first frame.
    model.other = 2;
    h.settle();
    world.advance(kFrame);
    EXPECT_EQ(h.get("Text").color("foreground"), Color::white());
}

TEST_F(AnimationTest, AnimationsRepeatForeverAfterTheirDelayAndStopWhileTheWindowIsHidden) {
    struct Ring {
        View body(Environment& env) const {
            const bool rippling = env.get<Model>().on.get();
            return Circle()
                .stroke(Color::white(), 1)
                .frame(20, 20)
                .scale(rippling ? 7 : 1)
                .opacity(rippling ? 0 : 0.45)
                .animation(Animation::easeOut(9).repeatForever(false).delay(3), rippling);
        }
    };
    Harness h(Ring{}, {200, 200});
    h.environment().provide(model);
    h.root();
    model.on = true;
    h.settle();
    world.advance(2);
    EXPECT_DOUBLE_EQ(h.get(".scale").number("x").value(), 1);  // waiting for its start
    world.advance(3);
    const double grown = h.get(".scale").number("x").value();
    EXPECT_GT(grown, 1.5);
    world.advance(9);  // one run later: the same place again
    EXPECT_NEAR(h.get(".scale").number("x").value(), grown, 0.05);
    EXPECT_EQ(h.runningAnimations(), 3);
    h.setExposed(false);
    const std::size_t timers = RunLoop::main().timerCount();
    world.advance(1);
    EXPECT_NEAR(h.get(".scale").number("x").value(), grown, 0.05);  // no frames while hidden
    h.setExposed(true);
    world.advance(kFrame);
    EXPECT_GT(RunLoop::main().timerCount(), timers);
    EXPECT_NE(h.get(".scale").number("x").value(), grown);
}

TEST_F(AnimationTest, TransitionsBringViewsInAndKeepThemWhileTheyLeave) {
    int taps = 0;
    struct Page {
        int* taps;
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            return ZStack({
                View(Color::black()).onTap([t = taps] { ++*t; }),
                If(on, View(Color::white())
                           .frame(100, 40)
                           .id("panel")
                           .transition(Transition::move(Edge::leading).combined(Transition::opacity()))),
            });
        }
    };
    Harness h(Page{&taps}, {200, 40});
    h.environment().provide(model);
    h.root();
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    EXPECT_DOUBLE_EQ(h.get(".transition").number("progress").value(), 0);  // comes in from its transition's look
    world.advance(0.5);
    const Node* panel = &h.byId("panel");
    EXPECT_NEAR(panel->parent()->number("opacity").value(), 0.5, 0.02);
    EXPECT_NEAR(h.center(*panel).x, 100 - 50, 1);  // half way in from the leading edge, by its own width
    world.advance(0.6);
    EXPECT_DOUBLE_EQ(h.center(h.byId("panel")).x, 100);

    // Removed: it stays, drawn and not hit, until its animation ends.
    withAnimation(Animation::linear(1), [&] { model.on = false; });
    h.settle();
    world.advance(0.5);
    panel = h.findId("panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parent()->number("removing"), 1);
    h.click(Point{100, 20});
    EXPECT_EQ(taps, 1);  // the pointer goes through what is leaving
    world.advance(0.6);
    EXPECT_EQ(h.findId("panel"), nullptr);
    EXPECT_EQ(h.runningAnimations(), 0);

    // Put back while it leaves: the same view returns from where it got to.
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    world.advance(1.1);
    withAnimation(Animation::linear(1), [&] { model.on = false; });
    h.settle();
    world.advance(0.5);
    const Node* leaving = h.findId("panel");
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    EXPECT_EQ(h.findId("panel"), leaving);
    EXPECT_EQ(h.findAll(".transition").size(), 1u);
    EXPECT_NEAR(leaving->parent()->number("progress").value(), 0.5, 0.02);
    world.advance(1.1);
    EXPECT_DOUBLE_EQ(h.byId("panel").parent()->number("progress").value(), 1);
    h.click(Point{100, 20});
    EXPECT_EQ(taps, 1);  // back in place, it takes the pointer again

    // Without an animation views come and go at once.
    model.on = false;
    h.settle();
    EXPECT_EQ(h.findId("panel"), nullptr);
}

TEST_F(AnimationTest, AsymmetricAndScaleTransitions) {
    struct Page {
        View body(Environment& env) const {
            const bool on = env.get<Model>().on.get();
            return If(on, View(Color::white())
                              .frame(40, 40)
                              .id("box")
                              .transition(Transition::asymmetric(Transition::scale(), Transition::offset(0, 100))));
        }
    };
    Harness h(Page{}, {100, 100});
    h.environment().provide(model);
    h.root();
    withAnimation(Animation::linear(1), [&] { model.on = true; });
    h.settle();
    world.advance(0.5);
    const Node& box = h.byId("box");
    Rect drawn = Rect::of(h.center(box), {0, 0});
    EXPECT_NEAR(drawn.x, 50, 0.5);  // scales about its centre
    EXPECT_NEAR(box.parent()->number("opacity").value(), 1, 1e-9);
    EXPECT_NEAR(h.image()->pixel(50 - 8, 50).r, 255, 1);  // at half its size: 20 points wide
    EXPECT_EQ(h.image()->pixel(50 - 12, 50).r, 0);
    world.advance(0.6);
    withAnimation(Animation::linear(1), [&] { model.on = false; });
    h.settle();
    world.advance(0.5);
    EXPECT_NEAR(h.center(h.byId("box")).y, 50 + 50, 1);  // leaves downwards by its offset
}

// ---- keyed views whose identity changes ----

struct Keyed : ObservableObject {
    Published<int> value{this, 4};
};

// A number keyed by its text that slides in from the top and out to the bottom inside a clipped box, as a
// countdown's digits do, above a row of columns keyed by their values, as a week's days are.
View keyedPage(int value) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", value);
    View number = Text(digits)
                      .font(Font::system(40, Weight::thin).monospacedDigit())
                      .foreground(Color::white())
                      .id(digits)
                      .transition(Transition::asymmetric(Transition::move(Edge::top).combined(Transition::opacity()),
                                                         Transition::move(Edge::bottom).combined(Transition::opacity())));
    std::vector<View> days;
    for (int d = 0; d < 3; ++d)
        days.push_back(VStack(2, {Text("D" + std::to_string(d)), Text(std::to_string(value * 7 + d))})
                           .frame(FlexFrame{.maxWidth = infinity})
                           .id(std::to_string(value * 7 + d)));
    return VStack(8, {ZStack({number}).frame(FlexFrame{.maxWidth = infinity, .minHeight = 48, .maxHeight = 48}).clipped(),
                      HStack(0, VAlign::center, std::move(days)).frame({}, 40)})
        .frame(160, 120, Alignment::top);
}

// Changed once, twice in a row, and back while its transition runs, with or without an animation, a keyed
// view always ends as a fresh render of its last value draws it, and every frame on the way repaints what
// a full repaint draws.
TEST_F(AnimationTest, AKeyedViewEndsAsAFreshRenderHowEverItsIdentitiesCross) {
    Keyed keyed;
    struct Page {
        View body(Environment& env) const { return keyedPage(env.get<Keyed>().value.get()); }
    };
    struct Step {
        int value;
        double after;  // seconds on the clock before the next step
    };
    struct Case {
        const char* name;
        bool animated;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"once", true, {{7, 0.5}}},
        {"twice in a row", true, {{8, 0.5}, {9, 0.5}}},
        {"twice while it runs", true, {{10, 0.1}, {11, 0.5}}},
        {"back while it runs", true, {{12, 0.1}, {11, 0.5}}},
        {"there and back at once", true, {{13, 0}, {11, 0.5}}},
        {"without an animation", false, {{14, 0}, {15, 0}, {14, 0.1}}},
        {"again after a pause", true, {{16, 0.5}}},
    };
    Harness h(Page{}, {160, 120});
    h.environment().provide(keyed);
    h.setExposed(true);
    auto image = h.image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps) {
            if (c.animated) withAnimation(Animation::easeInOut(0.24), [&] { keyed.value = step.value; });
            else keyed.value = step.value;
            h.settle();
            h.repaintDamage(*image);
            EXPECT_EQ(differingPixels(*h.image(), *image), 0) << "at the change to " << step.value;
            for (double t = 0; t < step.after; t += kFrame) {
                world.advance(kFrame);
                h.settle();
                h.repaintDamage(*image);
                EXPECT_EQ(differingPixels(*h.image(), *image), 0) << step.value << " at " << t;
            }
        }
        EXPECT_EQ(h.runningAnimations(), 0);
        Harness fresh(keyedPage(c.steps.back().value), {160, 120});
        EXPECT_EQ(differingPixels(*fresh.image(), *image), 0) << "ends as a fresh render draws it";
        EXPECT_EQ(h.root().childNodes().front()->dump(), fresh.dump());
    }
}

}  // namespace
}  // namespace morvane::ui
