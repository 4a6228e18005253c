// State and environment: reading an object subscribes the page, changes re-render once on the next turn of
// the run loop, view-local state follows identity.

#include "platform/shared_instances.h"
#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace morvane::ui {
namespace {

using test::WorldTest;

// Checks how views follow observable objects, environment values and their own state. Views read
// objects through Environment, which subscribes the page, and a later assignment to a Published
// field leads to a render when the run loop turns. Tests change a field, run the loop directly or
// through settle(), then read the texts or the render count. The tree is first rendered when a
// test asks for it, so objects and values are provided after the Harness is made but before the
// first query.
struct Counter : ObservableObject {
    Published<int> value{this, 0};
    Published<bool> showsDetail{this, true};
};

// No test provides this object to the environment, so env.get() falls back to the shared instance
// that shared() returns.
struct SharedThing : ObservableObject {
    static SharedThing& shared() { return SharedInstances::get<SharedThing>(); }
    Published<std::string> name{this, "from shared"};
};

// Views read defaultValue() wherever neither the root nor a view above them has set the key.
struct Snapshot : EnvironmentKey<bool> {
    static bool defaultValue() { return false; }
};

// Reads both fields of the nearest Counter, while the nested DetailView reads the Snapshot key, so
// one view shows whether objects and values reach different depths.
struct CounterView {
    View body(Environment& env) const {
        auto& counter = env.get<Counter>();
        return VStack({Text("count " + std::to_string(counter.value.get())).id("count"),
                       counter.showsDetail.get() ? View(DetailView{}) : EmptyView()});
    }
    struct DetailView {
        View body(Environment& env) const {
            return Text(env.value<Snapshot>() ? "snapshot" : "live").id("detail");
        }
    };
};

// Counts its taps in view state.
struct Tapper {
    std::string name;
    View body(Environment& env) const {
        // The action captures the state handle and reads the count when tapped, not when the body
        // ran, so repeated taps add up.
        auto taps = env.state<int>("taps", 0);
        return Button([taps] { taps.set(taps.get() + 1); }, Text(name + " " + std::to_string(taps.get())).id(name));
    }
};

class StateTest : public WorldTest {
protected:
    // A fixture member outlives the Harness local to a test, so the environment does not refer to
    // a destroyed counter while the window closes.
    Counter counter;
};

TEST_F(StateTest, ChangesReRenderOnceOnTheNextTurn) {
    Harness h(CounterView{});
    h.environment().provide(counter);
    EXPECT_EQ(h.byId("count").text(), "count 0");
    int before = h.renderCount();
    // Three assignments before the loop turns share one render, which shows the last value: "count
    // 2".
    counter.value = 1;
    counter.value = 2;
    counter.showsDetail = true;
    EXPECT_EQ(h.renderCount(), before);  // nothing until the run loop turns
    world.loop().runPending();
    EXPECT_EQ(h.renderCount(), before + 1);
    EXPECT_EQ(h.byId("count").text(), "count 2");
    // A second turn with nothing changed must not render again.
    world.loop().runPending();
    EXPECT_EQ(h.renderCount(), before + 1);
}

TEST_F(StateTest, OnlyObjectsReadInTheLastRenderAreObserved) {
    Counter other;
    bool readOther = true;
    struct Reader {
        // A plain bool behind a pointer is not observed. Flipping it takes effect at the next
        // render, which the test brings about by changing the counter.
        bool* readOther;
        View body(Environment& env) const {
            auto& c = env.get<Counter>();
            std::string s = std::to_string(c.value.get());
            if (*readOther) s += "/" + std::to_string(env.get<SharedThing>().name.get().size());
            return Text(s);
        }
    };
    Harness h(Reader{&readOther});
    h.environment().provide(counter);
    h.root();
    SharedThing::shared().name = "changed";  // not provided: taken from the shared instance
    h.settle();
    // The counter is 0 and "changed" has 7 characters.
    EXPECT_EQ(h.get("Text").text(), "0/7");
    readOther = false;
    counter.value = 5;
    h.settle();
    // Counted after the render that skipped SharedThing, so the next change to its name has no
    // subscriber and the count must hold.
    int renders = h.renderCount();
    SharedThing::shared().name = "ignored now";
    world.loop().runPending();
    EXPECT_EQ(h.renderCount(), renders);
}

TEST_F(StateTest, ViewStateSurvivesReRendersAndFollowsIdentity) {
    bool swap = false;
    struct Page {
        bool* swap;
        Counter* counter;
        View body(Environment& env) const {
            // Getting the object is enough to subscribe the page, even though no field is read.
            // The reordering below relies on the counter to trigger its render.
            env.get<Counter>();
            std::vector<std::string> names = *swap ? std::vector<std::string>{"b", "a"} : std::vector<std::string>{"a", "b"};
            // The second argument gives each list element its identity, here the name itself. The
            // last Tapper has an explicit id that changes with the swap, while the id "keyed" on
            // its button stays the same.
            return VStack({ForEach(names, [](const std::string& n) { return n; }, [](const std::string& n) { return Tapper{n}; }),
                           View(Tapper{"keyed"}).id(*swap ? "second" : "first")});
        }
    };
    Harness h(Page{&swap, &counter});
    h.environment().provide(counter);
    // Two taps for a and one for b keep the counts distinct, so state that followed position would
    // show up after the reorder.
    h.click(h.byId("a"));
    h.click(h.byId("a"));
    h.click(h.byId("b"));
    h.click(h.byId("keyed"));
    h.settle();
    EXPECT_EQ(h.byId("a").text(), "a 2");
    EXPECT_EQ(h.byId("b").text(), "b 1");
    EXPECT_EQ(h.byId("keyed").text(), "keyed 1");

    counter.value = 9;  // an unrelated change re-renders; the state stays
    h.settle();
    EXPECT_EQ(h.byId("a").text(), "a 2");

    swap = true;  // the list is reordered: state follows each element's id; a new .id starts afresh
    counter.value = 10;
    h.settle();
    EXPECT_EQ(h.byId("a").text(), "a 2");
    EXPECT_EQ(h.byId("b").text(), "b 1");
    // Confirms that the order really changed; otherwise the unchanged counts would prove nothing.
    EXPECT_LT(h.byId("b").frame().y, h.byId("a").frame().y);
    EXPECT_EQ(h.byId("keyed").text(), "keyed 0");
}

TEST_F(StateTest, AppearAndDisappearFollowPresence) {
    int appeared = 0, disappeared = 0;
    struct Page {
        int* appeared;
        int* disappeared;
        View body(Environment& env) const {
            auto& c = env.get<Counter>();
            return VStack({Text("always"), c.showsDetail.get()
                                               ? Text("detail").onAppear([this] { ++*appeared; }).onDisappear([this] { ++*disappeared; })
                                               : EmptyView()});
        }
    };
    Harness h(Page{&appeared, &disappeared});
    h.environment().provide(counter);
    h.root();
    EXPECT_EQ(appeared, 1);
    // The detail text stays present through this render, so onAppear must not run again. It runs a
    // second time after the text has left and come back.
    counter.value = 1;
    h.settle();
    EXPECT_EQ(appeared, 1);
    counter.showsDetail = false;
    h.settle();
    EXPECT_EQ(disappeared, 1);
    counter.showsDetail = true;
    h.settle();
    EXPECT_EQ(appeared, 2);
}

// A leaving view's onDisappear may hold the state of the components leaving with it by reference (as a page
// holds its presenter): it runs while that state lives, both after the render in which they left and when
// the window goes away.
TEST_F(StateTest, OnDisappearReadsTheStateOfTheComponentsLeavingWithIt) {
    using Log = std::vector<std::string>;
    struct Inner {
        Log* log;
        View body(Environment& env) const {
            // Refers to the string inside the state, not to a copy. At 40 characters it exceeds
            // the small-string buffer of the common standard libraries, so its text lives on the
            // heap and goes away with the state.
            const std::string& own = env.state<std::string>("name", std::string(40, 'i')).get();
            // The log pointer is copied into the closure, so the closure does not need this view
            // struct later; it does need the state behind own.
            return Text("inner").onDisappear([&own, l = log] { l->push_back(own); });
        }
    };
    struct Outer {
        Log* log;
        View body(Environment& env) const {
            const std::string& own = env.state<std::string>("name", std::string(40, 'o')).get();
            return VStack({View(Inner{log}), Text("outer").onDisappear([&own, l = log] { l->push_back(own); })});
        }
    };
    struct Page {
        Log* log;
        View body(Environment& env) const { return env.get<Counter>().showsDetail.get() ? View(Outer{log}) : EmptyView(); }
    };
    // Listed in sorted order, "i" before "o", because the logs are sorted before comparing and the
    // order of the two calls is left open.
    const Log both{std::string(40, 'i'), std::string(40, 'o')};
    Log log;
    {
        // The inner scope destroys the harness, and so the window, before the last check. The log
        // is declared outside it because the closures still write to it then.
        Harness h(Page{&log});
        h.environment().provide(counter);
        h.root();
        counter.showsDetail = false;
        h.settle();
        std::sort(log.begin(), log.end());
        EXPECT_EQ(log, both);
        log.clear();
        // Brings both views back with new state, so closing the window has something to remove.
        // Appearing must not log.
        counter.showsDetail = true;
        h.settle();
        EXPECT_TRUE(log.empty());
    }
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, both);
}

// Observation follows the object, not its address: one destroyed and replaced by another at the same place,
// then provided again, is the one the page follows.
TEST_F(StateTest, AnObjectReplacedAtTheSameAddressIsObservedAfresh) {
    // The optional builds its value in its own storage, so reset() and emplace() put a new Counter
    // at the old address. The ASSERT below confirms it.
    std::optional<Counter> replaced;
    replaced.emplace();
    const Counter* first = &*replaced;
    Harness h(CounterView{});
    h.environment().provide(*replaced);
    EXPECT_EQ(h.byId("count").text(), "count 0");
    // Nothing may query the tree or turn the loop until the new object is provided, since the
    // environment still refers to the destroyed one.
    replaced.reset();
    replaced.emplace();
    ASSERT_EQ(&*replaced, first);
    h.environment().provide(*replaced);
    h.setRoot(CounterView{});
    EXPECT_EQ(h.byId("count").text(), "count 0");
    // The text changes only if the page subscribed to the new object; a check by address alone
    // would take it for the old one.
    replaced->value = 5;
    h.settle();
    EXPECT_EQ(h.byId("count").text(), "count 5");
}

TEST_F(StateTest, EnvironmentValuesAndEnabledFlowDown) {
    struct Probe {
        View body(Environment& env) const {
            return Text(std::string(env.value<Snapshot>() ? "snap" : "live") + (env.isEnabled() ? "+on" : "+off"));
        }
    };
    // The ids sit on the outer views, so the checks search below them for the Text that Probe's
    // body makes.
    Harness h(VStack({View(Probe{}).id("plain"), View(Probe{}).environment<Snapshot>(true).id("set"),
                      View(Probe{}).disabled().id("off")}));
    EXPECT_EQ(h.byId("plain").find("Text")->text(), "live+on");
    EXPECT_EQ(h.byId("set").find("Text")->text(), "snap+on");
    EXPECT_EQ(h.byId("off").find("Text")->text(), "live+off");
    EXPECT_FALSE(h.byId("off").find("Text")->isEnabled());
}

TEST_F(StateTest, RootEnvironmentValueAndObjectOverride) {
    Counter local;
    local.value = 42;
    // The first view finds the object set just above it, the second the one provided at the root.
    // The values 42 and 0 tell them apart.
    Harness h(VStack({View(CounterView{}).environmentObject(local).id("local"), View(CounterView{}).id("root")}));
    h.environment().provide(counter);
    h.environment().set<Snapshot>(true);
    // Each CounterView shows a count and a detail text, as showsDetail starts out true: two views
    // give four texts.
    EXPECT_EQ(h.findAll("Text").size(), 4u);
    EXPECT_EQ(h.byId("local").find("Text")->text(), "count 42");
    EXPECT_EQ(h.byId("root").find("Text")->text(), "count 0");
    // The value set at the root passes through CounterView to the DetailView nested inside it.
    EXPECT_EQ(h.byId("root").find("Text", "snapshot")->text(), "snapshot");
}

}  // namespace
}  // namespace morvane::ui
