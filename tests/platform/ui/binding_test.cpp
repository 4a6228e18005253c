// Bindings to one member of view state or of a published property, as key paths: what they read and set,
// and that a value set to what it holds changes nothing.

#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane::ui {
namespace {

using test::WorldTest;

class BindingTest : public WorldTest {};

// A field bound to one member edits that member alone and re-renders what reads it.
TEST_F(BindingTest, KeyPathsEditOneMember) {
    struct Draft {
        std::string name = "first";
        int count = 3;
    };
    struct Prefs {
        bool loud = false;
        int volume = 5;
        bool operator==(const Prefs&) const = default;
    };
    struct Store : ObservableObject {
        Published<Prefs> prefs{this};
        Published<std::string> title{this, "untitled"};
    };
    Store store;
    std::optional<State<Draft>> draft;
    struct Page {
        std::optional<State<Draft>>* draft;
        View body(Environment& env) const {
            auto d = env.state<Draft>("draft");
            *draft = d;
            auto& s = env.get<Store>();
            return VStack({TextField("", d.binding(&Draft::name)).id("name"),
                           Text(d.get().name + " " + std::to_string(d.get().count)).id("shown"),
                           TextField("", binding(s.title)).id("title"),
                           Text(s.prefs.get().loud ? "loud" : "quiet").id("loud")});
        }
    };
    Harness h(Page{&draft});
    h.environment().provide(store);
    h.click(h.byId("name"));
    h.key(Key::end);
    h.type("!");
    h.settle();
    EXPECT_EQ(h.byId("shown").text(), "first! 3");  // the other member is kept

    const Binding<int> count = draft->binding(&Draft::count);
    EXPECT_EQ(count.get(), 3);
    count.set(4);
    h.settle();
    EXPECT_EQ(h.byId("shown").text(), "first! 4");
    const int renders = h.renderCount();
    count.set(4);
    h.settle();
    EXPECT_EQ(h.renderCount(), renders);  // the same value: nothing to re-render

    int notices = 0;
    Subscription counting = store.objectWillChange().subscribe([&notices] { ++notices; });
    const Binding<bool> loud = binding(store.prefs, &Prefs::loud);
    loud.set(true);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(store.prefs.get(), (Prefs{true, 5}));
    loud.set(true);
    binding(store.prefs).set(Prefs{true, 5});
    EXPECT_EQ(notices, 1);  // what it holds already: no notice
    h.settle();
    EXPECT_EQ(h.byId("loud").text(), "loud");

    h.click(h.byId("title"));
    h.key(Key::end);
    h.type("x");
    EXPECT_EQ(store.title.get(), "untitledx");
    EXPECT_EQ(binding(store.title).get(), "untitledx");
}

}  // namespace
}  // namespace morvane::ui
