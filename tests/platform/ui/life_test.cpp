// Views that follow changes and time: onChange after the render that changed a value, its debounced form,
// and onTick on the run loop's clock while the window is on screen.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::ui {
namespace {

using test::WorldTest;

struct Model : ObservableObject {
    Published<int> value{this, 0};
    Published<bool> shown{this, true};
    Published<int> other{this, 0};
};

class LifeTest : public WorldTest {
protected:
    Model model;
    std::vector<std::string> calls;
};

TEST_F(LifeTest, OnChangeIsCalledAfterTheRenderInWhichTheValueChanged) {
    struct Page {
        std::vector<std::string>* calls;
        View body(Environment& env) const {
            auto& m = env.get<Model>();
            int v = m.value.get();
            m.other.get();
            return If(m.shown.get(), Text("value " + std::to_string(v)).onChange(v, [calls = calls](const int& old, const int& now) {
                calls->push_back(std::to_string(old) + "->" + std::to_string(now));
            }));
        }
    };
    Harness h(Page{&calls}, {200, 100});
    h.environment().provide(model);
    h.root();
    EXPECT_TRUE(calls.empty());  // not on appearing
    model.value = 3;
    h.settle();
    EXPECT_EQ(calls, std::vector<std::string>{"0->3"});
    model.other = 1;  // the body runs again with the same value
    h.settle();
    model.value = 5;
    model.value = 4;  // two changes in one turn: one render, one call
    h.settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"0->3", "3->4"}));
    model.shown = false;
    model.value = 9;
    h.settle();
    model.shown = true;  // appears afresh with 9: nothing changed for this view
    h.settle();
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(LifeTest, ADebouncedOnChangeWaitsForTheValueToSettle) {
    struct Page {
        std::vector<std::string>* calls;
        View body(Environment& env) const {
            auto& m = env.get<Model>();
            int v = m.value.get();
            return If(m.shown.get(), Text("draft").onChange(v, 0.35, [calls = calls](const int& old, const int& now) {
                calls->push_back(std::to_string(old) + "->" + std::to_string(now));
            }));
        }
    };
    Harness h(Page{&calls}, {200, 100});
    h.environment().provide(model);
    h.root();
    model.value = 1;
    h.settle();
    world.advance(0.2);
    model.value = 2;  // starts the wait again
    h.settle();
    world.advance(0.3);
    EXPECT_TRUE(calls.empty());
    world.advance(0.05);
    EXPECT_EQ(calls, std::vector<std::string>{"0->2"});
    model.value = 3;
    h.settle();
    model.value = 2;  // back to the value last reported before the wait ended: nothing to report
    h.settle();
    world.advance(1);
    EXPECT_EQ(calls.size(), 1u);
    model.value = 7;
    h.settle();
    model.shown = false;  // gone before the wait ends: dropped
    h.settle();
    world.advance(1);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(LifeTest, TicksRunOnlyWhileTheViewIsShownAndOnScreen) {
    struct Clock {
        View body(Environment& env) const {
            auto ticks = env.state<int>("ticks", 0);
            return Text("ticks " + std::to_string(ticks.get())).id("clock").onTick(1, [ticks](Date) { ticks.set(ticks.get() + 1); });
        }
    };
    struct Page {
        View body(Environment& env) const { return VStack({If(env.get<Model>().shown.get(), Clock{})}); }
    };
    Harness h(Page{}, {200, 100});
    h.environment().provide(model);
    h.root();
    const std::size_t idle = world.loop().timerCount();
    world.advance(3.5);
    h.settle();
    EXPECT_EQ(h.byId("clock").text(), "ticks 3");
    EXPECT_EQ(world.loop().timerCount(), idle);  // one timer, kept across its re-renders

    h.setExposed(false);  // hidden: no timer at all
    EXPECT_EQ(world.loop().timerCount(), idle - 1);
    world.advance(5);
    h.settle();
    EXPECT_EQ(h.byId("clock").text(), "ticks 3");
    h.setExposed(true);  // shown again: out of date, so it ticks at once, then every second
    h.settle();
    EXPECT_EQ(h.byId("clock").text(), "ticks 4");
    world.advance(1);
    h.settle();
    EXPECT_EQ(h.byId("clock").text(), "ticks 5");

    model.shown = false;  // gone: its timer stops
    h.settle();
    EXPECT_EQ(world.loop().timerCount(), idle - 1);
}

}  // namespace
}  // namespace morvane::ui
