// Incremental updates: which bodies re-run, that layout kept across renders matches a fresh one, and that
// repainting only the damage draws what a full repaint draws.

#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "pixels.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::ui {
namespace {

using test::WorldTest;

struct Store : ObservableObject {
    Published<int> value{this, 0};
};
struct Other : ObservableObject {
    Published<int> value{this, 0};
};

// A row with hover state that reads the store only when asked to.
struct HoverRow {
    int index;
    bool readsStore = false;
    View body(Environment& env) const {
        auto hovered = env.state<bool>("hovered", false);
        std::string label = "row " + std::to_string(index);
        if (readsStore) label += " " + std::to_string(env.get<Store>().value.get());
        return Text(label)
            .padding(6)
            .background(hovered.get() ? Color::hex(0x9B45EA) : Color::white(0.1))
            .onHover([hovered](bool h) { hovered.set(h); })
            .id("row" + std::to_string(index));
    }
};

struct List {
    View body(Environment& env) const {
        env.get<Other>();
        std::vector<View> rows;
        for (int i = 0; i < 5; ++i) rows.push_back(HoverRow{i, i == 3});
        return VStack(4, rows).frame(300, 240);
    }
};

class UpdateTest : public WorldTest {
protected:
    Store store;
    Other other;
};

TEST_F(UpdateTest, OnlyBodiesWhoseStateOrObjectsChangedRunAgain) {
    Harness h(List{}, {320, 260});
    h.environment().provide(store);
    h.environment().provide(other);
    h.root();
    ASSERT_EQ(h.bodyRuns("HoverRow"), 5);
    ASSERT_EQ(h.bodyRuns("List"), 1);

    h.hover(h.byId("row1"));  // its own state
    h.settle();
    EXPECT_EQ(h.bodyRuns("HoverRow"), 6);
    EXPECT_EQ(h.bodyRuns("List"), 1);
    EXPECT_EQ(h.byId("row1").find(".background")->find("Color")->color("fill"), Color::hex(0x9B45EA));

    store.value = 7;  // read by row 3 alone
    h.settle();
    EXPECT_EQ(h.bodyRuns("HoverRow"), 7);
    EXPECT_EQ(h.byText("row 3 7").text(), "row 3 7");

    other.value = 1;  // read by the list: its rows are given new values and run again
    h.settle();
    EXPECT_EQ(h.bodyRuns("List"), 2);
    EXPECT_EQ(h.bodyRuns("HoverRow"), 12);

    int renders = h.renderCount();
    h.hover(h.center(h.byId("row1")) + Point{3, 1});  // moves within the same row: nothing to do
    EXPECT_EQ(h.renderCount(), renders);
    world.loop().runPending();
    EXPECT_EQ(h.renderCount(), renders);
}

// Children that compare equal in an unchanged environment are not run again.
struct Label {
    std::string text;
    bool operator==(const Label&) const = default;
    View body() const { return Text(text); }
};
struct Plain {
    View body() const { return Text("plain"); }
};

TEST_F(UpdateTest, AParentReRunsItsChildrenByValue) {
    struct Parent {
        View body(Environment& env) const {
            int v = env.get<Store>().value.get();
            return VStack({Label{"fixed"}, Label{"value " + std::to_string(v % 2)}, Plain{},
                           View(Label{"styled"}).font(Font::system(v >= 5 ? 20 : 13))});
        }
    };
    Harness h(Parent{}, {300, 200});
    h.environment().provide(store);
    h.root();
    ASSERT_EQ(h.bodyRuns("Label"), 3);
    store.value = 2;  // same labels, same styles: only the plain child runs again
    h.settle();
    EXPECT_EQ(h.bodyRuns("Label"), 3);
    EXPECT_EQ(h.bodyRuns("Plain"), 2);
    store.value = 3;  // one label's value changed
    h.settle();
    EXPECT_EQ(h.bodyRuns("Label"), 4);
    EXPECT_EQ(h.byText("value 1").text(), "value 1");
    store.value = 5;  // another font for the styled one: it reaches the text inside
    h.settle();
    EXPECT_EQ(h.bodyRuns("Label"), 5);
    EXPECT_EQ(std::get<Font>(h.byText("styled").property("font")).size, 20);
}

// A page whose layout changes in many ways, rendered incrementally and afresh at each step.
struct StepModel : ObservableObject {
    Published<int> step{this, 0};
};

View modelPage(int step) {
    std::vector<std::string> ids = {"a", "b", "c", "d"};
    if (step >= 2) ids.insert(ids.begin() + 1, "new");
    if (step >= 4) ids.erase(ids.begin() + 3);
    if (step >= 6) std::swap(ids[0], ids[2]);
    std::string longText = step % 3 == 1 ? "A long line that wraps when the column is narrow enough to make it wrap" : "Short";
    return HStack(10, VAlign::top,
                  {VStack(6, HAlign::leading,
                          {ForEach(ids, [](const std::string& s) { return s; },
                                   [step](const std::string& s) {
                                       return HStack({Text(s).font(Font::system(s == "b" && step >= 3 ? 18 : 13)), Spacer(),
                                                      Capsule().fill(Color::white(0.3)).frame(step >= 5 ? 50 : 30, 12)})
                                           .padding(4);
                                   }),
                           Text(longText).frame(FlexFrame{.maxWidth = 180}),
                           If(step >= 7, Text("tail").offset(step, 2))})
                       .frame(220, {}),
                   Rectangle().fill(Color::hex(0x3CE3C8)).frame(step >= 3 ? 60 : 40, 40).padding(step >= 5 ? 8 : 2)})
        .padding(12);
}

// A custom modifier, for the chains below.
struct Boxed {
    View body(View content) const { return content.padding(3).background(Color::white(0.1)); }
};

struct NamedPage {
    std::string name;
    std::function<View()> make;
};

// Views whose modifier chain changes shape while its outer modifier stays, one page after another: each kind
// of modifier added inside a kept .padding, swapped for the next kind and removed again, with a text that
// changes its length as it goes; then the view at the end of a chain replaced inside a kept .frame.
std::vector<NamedPage> reshapedPages() {
    using Modify = std::function<View(View)>;
    const std::vector<std::pair<std::string, Modify>> modifiers = {
        {"frame", [](View v) { return v.frame(90, 30); }},
        {"flexible frame", [](View v) { return v.frame(FlexFrame{.maxWidth = infinity}); }},
        {"padding", [](View v) { return v.padding(10); }},
        {"fixedSize", [](View v) { return v.fixedSize(); }},
        {"layoutPriority", [](View v) { return v.layoutPriority(1); }},
        {"offset", [](View v) { return v.offset(6, 4); }},
        {"background", [](View v) { return v.background(Color::white(0.2)); }},
        {"overlay", [](View v) { return v.overlay(Text("over"), Alignment::leading); }},
        {"opacity", [](View v) { return v.opacity(0.5); }},
        {"rotation", [](View v) { return v.rotation(12); }},
        {"scale", [](View v) { return v.scale(1.5); }},
        {"clipped", [](View v) { return v.clipped(); }},
        {"shadow", [](View v) { return v.shadow(Color::black(), 3); }},
        {"blur", [](View v) { return v.blur(2); }},
        {"zIndex", [](View v) { return v.zIndex(1); }},
        {"onTap", [](View v) { return v.onTap([] {}); }},
        {"onHover", [](View v) { return v.onHover([](bool) {}); }},
        {"help", [](View v) { return v.help("help"); }},
        {"allowsHitTesting", [](View v) { return v.allowsHitTesting(false); }},
        {"contentShape", [](View v) { return v.contentShape(Rectangle()); }},
        {"accessibilityLabel", [](View v) { return v.accessibilityLabel("label"); }},
        {"font", [](View v) { return v.font(Font::system(20)); }},
        {"onAppear", [](View v) { return v.onAppear([] {}); }},
        {"onChange", [](View v) { return v.onChange(1, [](int, int) {}); }},
        {"animation", [](View v) { return v.animation(Animation::linear(1), 1); }},
        {"transition", [](View v) { return v.transition(Transition::opacity()); }},
        {"custom modifier", [](View v) { return v.modifier(Boxed{}); }},
    };
    auto row = [](const Modify* inner, int words) {
        std::string label = "word";
        for (int i = 1; i < words; ++i) label += " word";
        View chain = Text(label);
        if (inner) chain = (*inner)(chain);
        return VStack({HStack(8, VAlign::top, {Text("lead"), chain.padding(6), Text("next")}), Spacer()});
    };
    std::vector<NamedPage> pages;
    for (std::size_t i = 0; i < modifiers.size(); ++i) {
        const std::string& name = modifiers[i].first;
        const std::string& nextName = modifiers[(i + 1) % modifiers.size()].first;
        Modify modify = modifiers[i].second, next = modifiers[(i + 1) % modifiers.size()].second;
        pages.push_back({name + " added", [modify, row] { return row(&modify, 2); }});
        pages.push_back({name + " swapped for " + nextName, [next, row] { return row(&next, 3); }});
        pages.push_back({nextName + " removed", [row] { return row(nullptr, 1); }});
    }
    const std::vector<std::pair<std::string, std::function<View()>>> bases = {
        {"scroll view", [] { return ScrollView(Text("scrolled")); }},
        {"colour", [] { return View(Color::white(0.3)); }},
        {"rectangle", [] { return View(Rectangle().fill(Color::white(0.3))); }},
        {"geometry reader", [] { return GeometryReader([](Size s) { return Text(std::to_string(int(s.width))); }); }},
        {"padded text", [] { return Text("loaded").padding(20); }},
    };
    for (const auto& [name, made] : bases) {
        for (bool loaded : {true, false})
            pages.push_back({(loaded ? name : "text") + std::string(" in a kept frame"), [base = made, loaded] {
                                 View content = loaded ? base() : Text("loading");
                                 return VStack({Text("top"), content.frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity}),
                                                Text("bottom")});
                             }});
    }
    return pages;
}

TEST_F(UpdateTest, LayoutKeptAcrossRendersMatchesAFreshRender) {
    static const std::vector<NamedPage> pages = [] {
        std::vector<NamedPage> all;
        for (int step = 0; step <= 8; ++step) all.push_back({"step " + std::to_string(step), [step] { return modelPage(step); }});
        for (auto& page : reshapedPages()) all.push_back(page);
        return all;
    }();
    StepModel model;
    struct Page {
        View body(Environment& env) const { return pages[std::size_t(env.get<StepModel>().step.get())].make(); }
    };
    Harness kept(Page{}, {400, 320});
    kept.environment().provide(model);
    kept.root();
    for (std::size_t i = 1; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].name);
        model.step = int(i);
        kept.settle();
        Harness fresh(pages[i].make(), {400, 320});
        EXPECT_EQ(kept.root().childNodes().front()->dump(), fresh.dump());  // below the page's component, frame by frame
    }
}

// Pictures drawn by repainting only the damage are the pictures drawn in full.
TEST_F(UpdateTest, RepaintingTheDamageDrawsWhatAFullRepaintDraws) {
    StepModel model;
    struct Page {
        View body(Environment& env) const {
            int s = env.get<StepModel>().step.get();
            std::vector<View> cards;
            for (int i = 0; i < 4; ++i) {
                View card = RoundedRectangle(8)
                                .fill(i == s % 4 ? Color::hex(0x9B45EA) : Color::white(0.2))
                                .frame(80, 40 + (i == 1 && s >= 3 ? 20 : 0))
                                .overlay(Text("card " + std::to_string(i)).font(Font::system(11)));
                if (i == 2 && s >= 2) card = card.shadow(Color::black(0.8), 4, 0, 3);
                if (i == 3 && s >= 4) card = card.offset(10, s);
                if (i == 0 && s >= 5) card = card.opacity(0.4);
                cards.push_back(card.zIndex(i == 3 && s >= 6 ? -1 : 0));
            }
            return ZStack(Alignment::topLeading,
                          {VStack(8, cards).padding(10),
                           If(s >= 7, Circle().fill(Color::hex(0x3CE3C8)).frame(30, 30).offset(60, 60))});
        }
    };
    Harness h(Page{}, {240, 320});
    h.environment().provide(model);
    auto image = h.image();
    for (int step = 1; step <= 8; ++step) {
        SCOPED_TRACE(step);
        model.step = step;
        h.settle();
        ASSERT_FALSE(h.damage().empty());
        h.repaintDamage(*image);
        auto full = h.image();
        EXPECT_EQ(differingPixels(*full, *image), 0);
    }
}

// Frame by frame, repainting the damage alone draws what a fresh render draws: while a text keeps the lines
// of the width its frame is growing to (they reach past the frame on the way), and while a view leaves with
// its transition and is dropped at its end.
TEST_F(UpdateTest, AnimationFramesRepaintWhatAFreshRenderDraws) {
    struct Page {
        View body(Environment& env) const {
            const bool on = env.get<StepModel>().step.get() > 0;
            View notice = on ? View(Text("HARDCORE — STAY FOCUSED").font(Font::system(11)).tracking(2.4).foreground(Color::white()))
                             : View(Circle().fill(Color::hex(0x9B45EA)).frame(40, 40));
            return VStack(20, {notice.frame({}, 40).animation(Animation::easeInOut(0.25), on),
                               If(!on, Rectangle().fill(Color::white()).frame(120, 20).transition(Transition::opacity()))})
                .frame(320, 160);
        }
    };
    StepModel model;
    Harness h(Page{}, {320, 160});
    h.environment().provide(model);
    auto screen = h.image();
    withAnimation(Animation::linear(0.2), [&] { model.step = 1; });
    for (int frame = 0; frame < 24; ++frame) {
        SCOPED_TRACE(frame);
        world.advance(1.0 / 60);
        h.settle();
        h.repaintDamage(*screen);
        ASSERT_EQ(differingPixels(*screen, *h.freshImage()), 0);
    }
    EXPECT_EQ(h.runningAnimations(), 0);
}

// A row's badge turning from a wider time in one colour to a narrower one in another while the row springs
// to its new layout (a running timer's clock coming back from the stopwatch's), and ticking on during the
// spring: each frame's repaint of the damage draws what a fresh render draws.
TEST_F(UpdateTest, ABadgeThatNarrowsAndTicksDuringItsSpringRepaintsWhatAFreshRenderDraws) {
    struct Page {
        View body(Environment& env) const {
            static const char* const times[] = {"00:00:15", "24:40", "24:39", "24:38", "24:37"};
            const int step = env.get<StepModel>().step.get();
            const Color ink = step == 0 ? Color::hex(0x52D6F0) : Color::hex(0xB98CF5);
            return HStack(11, VAlign::center,
                          {
                              Circle().fill(ink).frame(14, 14).frame(18, {}),
                              Text("Timer").font(Font::system(13.5, Weight::medium)).lineLimit(1).minimumScaleFactor(0.8),
                              Spacer(4),
                              Text(times[step]).font(Font::monospaced(11.5, Weight::medium).monospacedDigit()).foreground(ink),
                          })
                .padding(Edges::horizontal, 10)
                .frame(196, 34)
                .background(RoundedRectangle(9), Color::white(0.055))
                .frame(220, 60);
        }
    };
    StepModel model;
    Harness h(Page{}, {220, 60});
    h.environment().provide(model);
    auto screen = h.image();
    withAnimation(Animation::spring(0.28, 0.84), [&] { model.step = 1; });
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE(frame);
        if (frame % 8 == 4 && model.step.get() < 4) model.step = model.step.get() + 1;  // a second goes by
        world.advance(1.0 / 60);
        h.settle();
        h.repaintDamage(*screen);
        ASSERT_EQ(differingPixels(*screen, *h.freshImage()), 0);
    }
}

// A glowing time in tabular digits ticking, beside a blurred bar growing inside a fixed frame: a changed digit
// repaints about itself with its glow, and the glow and the blur, brought up to date only about what changed,
// are the ones a fresh page draws. The text turning narrower repaints it whole.
TEST_F(UpdateTest, ATickingGlowingTimeRepaintsItsChangedDigitsAndTheSamePixels) {
    struct Page {
        static View of(int step) {
            static const char* const times[] = {"17:42", "17:41", "17:40", "17:39", "17:29", "9:59"};
            return VStack(12, {Text(times[step])
                                   .font(Font::system(60, Weight::thin).monospacedDigit())
                                   .foreground(Color::white())
                                   .shadow(Color::hex(0x9B45EA, 0.55), 13),
                               Rectangle()
                                   .fill(Color::hex(0x9B45EA))
                                   .frame(40 + 12 * step, 8)
                                   .frame(200, 20, Alignment::leading)
                                   .blur(2.5)});
        }
        View body(Environment& env) const { return of(env.get<StepModel>().step.get()); }
    };
    StepModel model;
    Harness h(Page{}, {360, 240});
    h.environment().provide(model);
    auto image = h.image();
    const double textWidth = h.find("Text")->frame().width;
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE(step);
        model.step = step;
        h.settle();
        double textDamage = 0;  // the widest repaint reaching above the text (with its glow)
        for (const Rect& r : h.damage())
            if (r.y < h.find("Text")->frame().y) textDamage = std::max(textDamage, r.width);
        if (step <= 3) {
            EXPECT_LT(textDamage, textWidth / 2 + 2 * 40);  // one digit and its glow
        } else if (step == 5) {
            EXPECT_GE(textDamage, textWidth);
        }
        h.repaintDamage(*image);
        Harness fresh(Page::of(step), {360, 240});
        EXPECT_EQ(differingPixels(*fresh.image(), *image), 0);
    }
}

TEST_F(UpdateTest, DamageIsWhatChanged) {
    Harness h(List{}, {320, 260});
    h.environment().provide(store);
    h.environment().provide(other);
    h.root();
    Rect row = h.byId("row2").frame();
    h.hover(h.byId("row2"));
    h.settle();
    ASSERT_EQ(h.damage().size(), 1u);
    EXPECT_EQ(h.damage()[0], row);
}

// A dot on a canvas that knows where two of its drawings differ: the old and the new dot.
struct DotContent final : CanvasContent {
    DotContent(double x, bool knowsChanges) : x(x), knowsChanges(knowsChanges) {}
    double x;
    bool knowsChanges;
    Rect dot() const { return {x, 10, 8, 8}; }
    void draw(Painter& p, Size) const override { p.fillEllipse(dot(), Color::white()); }
    std::optional<std::vector<Rect>> changedSince(const CanvasContent& before, Size) const override {
        const auto* was = dynamic_cast<const DotContent*>(&before);
        if (!was || !knowsChanges) return std::nullopt;
        return std::vector<Rect>{was->dot(), dot()};
    }
};

TEST_F(UpdateTest, ACanvasThatNamesItsChangesRepaintsOnlyThem) {
    for (const bool knowsChanges : {true, false}) {
        SCOPED_TRACE(knowsChanges ? "names its changes" : "does not know them");
        struct Page {
            bool knowsChanges;
            View body(Environment& env) const {
                const double x = env.get<Store>().value.get();
                return Canvas(std::make_shared<const DotContent>(x, knowsChanges)).frame(200, 40).padding(20);
            }
        };
        store.value = 10;
        Harness h(Page{knowsChanges}, {240, 80});
        h.environment().provide(store);
        h.root();
        auto image = h.image();
        store.value = 60;
        h.settle();
        if (knowsChanges) {
            EXPECT_EQ(h.damage(), (std::vector<Rect>{{30, 30, 8, 8}, {80, 30, 8, 8}}));
        } else {
            ASSERT_EQ(h.damage().size(), 1u);
            EXPECT_EQ(h.damage()[0], (Rect{20, 20, 200, 40}));
        }
        h.repaintDamage(*image);
        EXPECT_EQ(differingPixels(*h.image(), *image), 0);
    }
}

TEST_F(UpdateTest, AGlowMadeForOnePaintIsMadeForTheDamageAndComesOutAsAWholeOne) {
    // A canvas is drawn anew by every paint, and so is a shadow around it: a repaint of the damage makes only
    // the part of the glow the damage needs, and its pixels there are those of the whole glow.
    struct Page {
        View body(Environment& env) const {
            const double x = env.get<Store>().value.get();
            return Canvas(std::make_shared<const DotContent>(x, true)).frame(200, 40).shadow(Color::hex(0x9B45EA), 5).padding(20);
        }
    };
    store.value = 10;
    Harness h(Page{}, {240, 80});
    h.environment().provide(store);
    h.root();
    auto image = h.image(2);
    store.value = 60;
    h.settle();
    ASSERT_EQ(h.damage().size(), 2u);
    EXPECT_EQ(h.damage()[1].width, 8 + 2 * 16) << "the dot and its glow's reach, not the canvas";
    h.repaintDamage(*image);
    EXPECT_EQ(differingPixels(*h.image(2), *image), 0);
}

// A ring growing and fading over a plate and a label damages tiles along its outline, not its disc, and
// those repainted (at one and two pixels a point) draw what a full repaint draws.
TEST_F(UpdateTest, AGrowingRingRepaintsOnlyAlongItsOutline) {
    struct Page {
        View body(Environment& env) const {
            const bool grown = env.get<Store>().value.get() > 0;
            return ZStack({
                RoundedRectangle(12).fill(Color::hex(0x2A1B3D)).frame(300, 90),
                Text("beneath the ring").font(Font::system(20)).foreground(Color::white()),
                Circle()
                    .stroke(Color::hex(0x9B45EA).opacity(0.6), 1)
                    .frame(80, 80)
                    .scale(grown ? 7 : 1)
                    .opacity(grown ? 0.1 : 1)
                    .animation(Animation::easeOut(1), grown),
            });
        }
    };
    store.value = 0;
    Harness h(Page{}, {640, 640});
    h.environment().provide(store);
    auto one = h.image(1), two = h.image(2);
    store.value = 1;
    for (int frame = 1; frame <= 40; ++frame) {
        SCOPED_TRACE(frame);
        world.advance(1.0 / 60);
        h.settle();
        h.repaintDamage(*one);
        h.repaintDamage(*two);
        if (frame % 4) continue;
        double area = 0;
        for (const Rect& r : h.damage()) area += r.width * r.height;
        EXPECT_LT(area, 0.6 * 560 * 560);  // the disc, grown 7 times, would be all of it
        EXPECT_EQ(differingPixels(*h.image(1), *one), 0);
        EXPECT_EQ(differingPixels(*h.image(2), *two), 0);
    }
}

}  // namespace
}  // namespace morvane::ui
