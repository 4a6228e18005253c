// Identity: which changes of a page keep a view's state and which start it afresh; custom modifiers.

#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <functional>

namespace morvane::ui {
namespace {

using test::WorldTest;

// Counts its taps in view state; N makes types that differ and look the same.
template <int N>
struct TapsOf {
    std::string name;
    // The button captures the state handle by value, so a tap can still write the count after this
    // body has returned. The label carries the count: after two taps on "x" it reads "x 2", and a
    // view that starts afresh reads "x 0".
    View body(Environment& env) const {
        auto taps = env.state<int>("taps", 0);
        return Button([taps] { taps.set(taps.get() + 1); }, Text(name + " " + std::to_string(taps.get()))).id(name);
    }
};
using Taps = TapsOf<0>;

// Underlines what it modifies.
struct Underlined {
    // The content does end up inside a stack here, yet the cases below expect its state to be
    // kept. A page that writes the wrapping stack itself loses the state.
    View body(View content) const { return VStack(2, {std::move(content), Rectangle().fill(Color::white()).frame({}, 1)}); }
};

struct Phase : ObservableObject {
    Published<bool> after{this, false};
};

// A page showing before(false) and then before(true), as its phase changes.
struct Page {
    std::function<View(bool)> build;
    // The body looks the phase up in the environment, so a test has to provide it before the first
    // lookup into the harness.
    View body(Environment& env) const { return build(env.get<Phase>().after.get()); }
};

// Wraps a counter in a component of its own, which re-runs with the phase.
struct Outer {
    // This component reads the phase itself, so its own body runs again when the phase changes,
    // while the counter stays the second child of the stack.
    View body(Environment& env) const {
        bool after = env.get<Phase>().after.get();
        return VStack({Text(after ? "after" : "before"), Taps{"x"}});
    }
};

struct IdentityCase {
    const char* what;
    std::function<View(bool)> page;
    // True expects the count of 2 to survive the change of phase, false expects the initial 0.
    bool kept;
};

class IdentityTest : public WorldTest {
protected:
    Phase phase;
};

// Each case taps the counter twice on the page for false, flips the phase, and reads the label of
// the view that now answers to "x". A new case must therefore show exactly such a counter, named
// "x", in both renders.
TEST_F(IdentityTest, StateIsKeptOrStartsAfreshAsTheRuleSays) {
    // Returning a View, not a Taps, gives both arms of the conditionals below one type and lets
    // modifiers be chained on the result.
    auto taps = [](std::string n = "x") { return View(Taps{std::move(n)}); };
    // The first function gives each item its key, here the string itself, so a counter is matched
    // by its name and not by its place in the list.
    auto list = [](std::vector<std::string> ids) {
        return VStack({ForEach(ids, [](const std::string& s) { return s; }, [](const std::string& s) { return Taps{s}; })});
    };
    const IdentityCase cases[] = {
        {"a modifier applied on one render only", [&](bool a) { return a ? taps().opacity(0.5).padding(3) : taps(); }, true},
        {"a modifier dropped from inside a chain", [&](bool a) { return a ? taps().padding(4) : taps().opacity(0.5).padding(4); }, true},
        {"a custom modifier applied on one render only", [&](bool a) { return a ? taps().modifier(Underlined{}) : taps(); }, true},
        {"a custom modifier dropped", [&](bool a) { return a ? taps() : taps().modifier(Underlined{}).frame(200, 60); }, true},
        {"a sibling inserted before, in the list written", [&](bool a) {
             // The counter moves from first child to second in a list that is written out, and its
             // state is lost. In the next two cases If and EmptyView hold the first place in both
             // renders, so the counter is second throughout and keeps its count.
             return a ? VStack({Text("new"), taps()}) : VStack({taps()});
         }, false},
        {"a sibling shown before through If", [&](bool a) { return VStack({If(a, Text("new")), taps()}); }, true},
        {"a sibling shown before in place of an empty view", [&](bool a) {
             return VStack({a ? Text("new") : EmptyView(), taps()});
         }, true},
        {"ForEach items reordered", [&](bool a) { return a ? list({"y", "x"}) : list({"x", "y"}); }, true},
        {"a ForEach item inserted before", [&](bool a) { return a ? list({"w", "x"}) : list({"x"}); }, true},
        {"a ForEach item removed before", [&](bool a) { return a ? list({"x"}) : list({"w", "x"}); }, true},
        {"the same .id", [&](bool a) { return taps().id("same").opacity(a ? 0.5 : 1); }, true},
        {"a new .id", [&](bool a) { return taps().id(a ? "second" : "first"); }, false},
        {"a component of another type", [&](bool a) { return a ? View(TapsOf<1>{"x"}) : taps(); }, false},
        {"the other branch of If", [&](bool a) { return If(a, taps(), taps()); }, false},
        {"a wrapping stack added", [&](bool a) { return a ? VStack({taps()}) : taps(); }, false},
        {"a parent component re-running", [&](bool) { return View(Outer{}); }, true},
        {"a geometry reader given another size", [&](bool a) {
             // The reader's content depends on the size it is given, so going from 300 to 200 wide
             // changes its text next to the counter.
             return GeometryReader([](Size s) { return VStack({Text(std::to_string(int(s.width))), Taps{"x"}}); })
                 .frame(a ? 200 : 300, 120);
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the phase true; without the reset this page would start in its
        // second form and nothing would change.
        phase.after = false;
        Harness h(Page{c.page}, {400, 300});
        h.environment().provide(phase);
        h.click(h.byId("x"));
        h.click(h.byId("x"));
        h.settle();
        // The count must really be 2 before the phase flips, or a kept state could not be told
        // from a fresh one.
        ASSERT_EQ(h.byId("x").find("Text")->text(), "x 2");
        phase.after = true;
        h.settle();
        EXPECT_EQ(h.byId("x").find("Text")->text(), c.kept ? "x 2" : "x 0");
    }
}

// Both components store an int under the key "n", starting from 0 and from 10. One tap on each
// must give 1 and 11; a shared value would show up in either label.
TEST_F(IdentityTest, NestedComponentsKeepStateOfTheirOwnUnderOneKey) {
    struct Inner {
        View body(Environment& env) const {
            auto n = env.state<int>("n", 10);
            return Button([n] { n.set(n.get() + 1); }, Text("inner " + std::to_string(n.get()))).id("inner");
        }
    };
    struct Wrapper {
        View body(Environment& env) const {
            auto n = env.state<int>("n", 0);
            return VStack({Button([n] { n.set(n.get() + 1); }, Text("outer " + std::to_string(n.get()))).id("outer"), Inner{}});
        }
    };
    Harness h(Wrapper{}, {300, 200});
    // The inner button is tapped first, so that the tap on the outer one changes the parent's
    // state while the inner count already differs from its initial 10.
    h.click(h.byId("inner"));
    h.settle();
    h.click(h.byId("outer"));
    h.settle();
    EXPECT_EQ(h.byId("outer").find("Text")->text(), "outer 1");
    EXPECT_EQ(h.byId("inner").find("Text")->text(), "inner 11");
}

// A view given a new .id is a new element, often made where the one it replaces was just freed (an allocator
// hands the same address back): wherever it sits, it is laid out as a fresh render lays it out.
TEST_F(IdentityTest, AViewWithANewIdIsLaidOutWhereverItSits) {
    // The text changes together with the id, so the old and the new label differ in content as
    // well as in identity.
    auto label = [](bool a) { return Text(a ? "second" : "first").id(a ? "second" : "first"); };
    struct Case {
        const char* what;
        std::function<View(bool)> page;
    };
    const Case cases[] = {
        {"a component's body", label},
        {"a stack's child", [&](bool a) { return VStack({label(a)}); }},
        {"a stack's child after another", [&](bool a) { return HStack({Text("x"), label(a)}); }},
        {"an overlay", [&](bool a) { return View(Color::black()).frame(120, 40).overlay(label(a)); }},
        {"a button's label", [&](bool a) { return Button([] {}, label(a)); }},
        {"a scroll view's content", [&](bool a) { return ScrollView(label(a)); }},
        {"a lazy stack's row", [&](bool a) { return LazyVStack({label(a)}); }},
        {"a geometry reader's content", [&](bool a) { return GeometryReader([a, label](Size) { return label(a); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phase.after = false;
        Harness h(Page{c.page}, {300, 200});
        h.environment().provide(phase);
        // The result is dropped; the call is made while the phase is still false, so that there is
        // a first render for the second one to replace.
        h.root();
        phase.after = true;
        h.settle();
        Harness fresh(c.page(true), {300, 200});
        // The fresh harness holds the page's view directly, without the Page component around it,
        // so the comparison starts one level down on this side, at the root's first child.
        EXPECT_EQ(h.root().childNodes().front()->dump(), fresh.dump());
    }
}

class Marker : public LayerView {};
struct MarkerLayers {
    // Every call makes a new Marker, so the address of the layer view shows whether the element
    // was kept or made again.
    std::shared_ptr<Marker> makeLayers() const { return std::make_shared<Marker>(); }
    void updateLayers(Marker&) const {}
};

TEST_F(IdentityTest, LayerViewsAndAppearanceFollowIdentity) {
    // Declared before the harness, because the page's closures hold a reference to it for as long
    // as the harness lives.
    int appeared = 0;
    Harness h(Page{[&appeared](bool a) {
                  View v = View(MarkerLayers{}).frame(40, 40).onAppear([&appeared] { ++appeared; });
                  return a ? v.opacity(0.3).offset(5, 0) : v;
              }},
              {200, 100});
    h.environment().provide(phase);
    LayerView* first = h.get("LayerView").layerView();
    phase.after = true;
    h.settle();
    EXPECT_EQ(h.get("LayerView").layerView(), first);
    EXPECT_EQ(appeared, 1);
}

// A custom modifier with state of its own: a tap on the surface toggles its highlight.
struct Highlightable {
    Color color;
    // The comparison decides whether the modifier's body has to run again when the page rebuilds
    // it. Being defaulted, it takes in any field added later.
    bool operator==(const Highlightable&) const = default;
    View body(View content, Environment& env) const {
        auto on = env.state<bool>("on", false);
        return content.padding(6)
            .background(on.get() ? color : Color::clear())
            .foreground(on.get() ? Color::black() : Color::white())
            .onTap([on] { on.set(!on.get()); })
            .id("surface");
    }
};

TEST_F(IdentityTest, CustomModifiersKeepStateAndStyleWhatTheyModify) {
    struct Page {
        View body(Environment& env) const {
            bool after = env.get<Phase>().after.get();
            return VStack({Text(std::string("label ") + (after ? "3" : "0")).modifier(Highlightable{Color::hex(0x9B45EA)}),
                           Text("other")});
        }
    };
    Harness h(Page{}, {300, 200});
    h.environment().provide(phase);
    EXPECT_EQ(h.byText("label 0").property("foreground"), Property(ShapeStyle(Color::white())));
    h.click(h.byId("surface"));
    h.settle();
    EXPECT_EQ(h.bodyRuns("Highlightable"), 2);
    EXPECT_EQ(h.byText("label 0").property("foreground"), Property(ShapeStyle(Color::black())));
    // The id sits outside the padding, so the surface is wider than its text by 6 on each side, 12
    // in all.
    EXPECT_EQ(h.byId("surface").frame().width, h.byText("label 0").frame().width + 12);
    phase.after = true;  // the page runs again; the modifier, equal and unchanged, does not, and its content is new
    h.settle();
    // The count stays at 2, one run for the first render and one for the tap, although the label
    // inside now reads "label 3" and still gets the highlighted style.
    EXPECT_EQ(h.bodyRuns("Highlightable"), 2);
    EXPECT_EQ(h.byText("label 3").property("foreground"), Property(ShapeStyle(Color::black())));
}

}  // namespace
}  // namespace morvane::ui
