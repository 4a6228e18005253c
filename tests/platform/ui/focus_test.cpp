// Keyboard focus and key routing: focus bindings both ways, Tab order, clicks, keys up the focused chain,
// keyboard shortcuts, and the text input of the input method.

#include "platform/ui/controls.h"
#include "platform/ui/harness.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"
#include "pixels.h"

#include <gtest/gtest.h>

namespace morvane::ui {
namespace {

using test::WorldTest;

View box(std::string id) { return Rectangle().fill(Color::gray(0.5)).frame(60, 30).id(std::move(id)); }

// Two fields' worth of focusable boxes with a Bool binding on the first and an enum-like one on both.
struct Form {
    std::vector<std::string>* log;
    View body(Environment& env) const {
        auto first = env.state<bool>("first", false);
        auto which = env.state<std::optional<int>>("which", std::nullopt);
        log->push_back(std::string(*first ? "first" : "-") + "/" + (*which ? std::to_string(**which) : "none"));
        return VStack({
            box("a").focusable().focused(first.binding()).focused(which.binding(), 1),
            box("b").focusable().focused(which.binding(), 2),
            box("plain"),
            Button([which] { which.set(2); }, Text("go to b")).id("go"),
            Button([first] { first.set(false); }, Text("blur")).id("blur"),
        });
    }
};

class FocusTest : public WorldTest {};

TEST_F(FocusTest, BindingsFollowTheFocusAndMoveIt) {
    std::vector<std::string> log;
    Harness h(Form{&log}, {300, 400});
    h.root();
    EXPECT_EQ(h.focused(), nullptr);
    // Clicking a focusable view focuses it and its bindings say so; a plain view leaves the focus alone.
    h.click(h.byId("a"));
    h.settle();
    EXPECT_EQ(log.back(), "first/1");
    h.click(h.byId("plain"));
    h.settle();
    EXPECT_EQ(log.back(), "first/1");
    // The binding moves the focus: b takes it, a's flag drops.
    h.click(h.byId("go"));
    h.settle();
    EXPECT_EQ(h.focused()->property("focused"), Property(true));
    EXPECT_EQ(log.back(), "-/2");
    // Tab goes on to the buttons, in order, and wraps from the last to the first; Shift+Tab goes back.
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_EQ(h.focused(), &h.byId("go"));
    EXPECT_EQ(log.back(), "-/none");
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_EQ(h.focused(), &h.byId("blur"));
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_EQ(log.back(), "first/1");
    EXPECT_TRUE(h.key(Key::tab, Modifier::shift));
    EXPECT_EQ(h.focused(), &h.byId("blur"));
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_EQ(log.back(), "first/1");
    // Setting the flag to false takes the focus away (a click on a button leaves the focus where it was).
    h.click(h.byId("blur"));
    h.settle();
    EXPECT_EQ(h.focused(), nullptr);
    EXPECT_EQ(log.back(), "-/none");
}

TEST_F(FocusTest, FocusOnAppearAndWhenTheFocusedViewGoes) {
    struct Page {
        View body(Environment& env) const {
            auto shown = env.state<bool>("shown", true);
            auto focused = env.state<bool>("focused", false);
            return VStack({
                If(*shown, box("row").focusable().focused(focused.binding()).onAppear([focused] { focused.set(true); })),
                Text(*focused ? "focused" : "not focused"),
                Button([shown] { shown.set(!*shown); }, Text("toggle")).id("toggle"),
            });
        }
    };
    Harness h(Page{}, {300, 300});
    h.root();
    h.settle();
    EXPECT_NE(h.findId("row"), nullptr);
    EXPECT_NE(h.focused(), nullptr);
    EXPECT_NE(h.find("Text", "focused"), nullptr);
    h.click(h.byId("toggle"));
    h.settle();
    h.settle();
    EXPECT_EQ(h.focused(), nullptr);
    EXPECT_NE(h.find("Text", "not focused"), nullptr);
    // Shown again, it takes the focus again.
    h.click(h.byId("toggle"));
    h.settle();
    h.settle();
    EXPECT_NE(h.find("Text", "focused"), nullptr);
}

TEST_F(FocusTest, TabSkipsDisabledAndHiddenViewsAndTakesNoKeyWithoutStops) {
    Harness none(VStack({box("x")}), {200, 200});
    EXPECT_FALSE(none.key(Key::tab));
    Harness h(VStack({box("a").focusable(), box("off").focusable().disabled(), box("hid").focusable().hidden(),
                      box("no").focusable(false), box("c").focusable()}),
              {200, 400});
    h.key(Key::tab);
    EXPECT_EQ(h.focused()->childNodes().front()->id(), "a");
    h.key(Key::tab);
    EXPECT_EQ(h.focused()->childNodes().front()->id(), "c");
    h.click(h.byId("off"));  // a disabled view takes no focus by click either
    EXPECT_EQ(h.focused()->childNodes().front()->id(), "c");
}

TEST_F(FocusTest, KeysGoUpTheFocusedChainThenToShortcuts) {
    std::vector<std::string> got;
    auto note = [&got](std::string what) {
        return [&got, what] { got.push_back(what); };
    };
    View inner = box("field")
                     .focusable()
                     .onKeyPress(Key::up, [&got] {
                         got.push_back("inner up");
                         return KeyPress::handled;
                     })
                     .onKeyPress(Key::down, [&got] {
                         got.push_back("inner down ignored");
                         return KeyPress::ignored;
                     })
                     .onSubmit(note("submit"));
    View page = VStack({inner,
                        Button(note("default"), Text("OK")).keyboardShortcut(Key::returnKey),
                        Button(note("cancel"), Text("Cancel")).keyboardShortcut(Key::escape),
                        Button(note("save"), Text("Save")).keyboardShortcut("s"),
                        Button(note("never"), Text("Off")).keyboardShortcut("d").disabled()})
                    .onKeyPress(Key::down, [&got] {
                        got.push_back("outer down");
                        return KeyPress::handled;
                    })
                    .onExitCommand(note("exit"))
                    .onDeleteCommand(note("delete"));
    Harness focusedPage(page, {300, 400}), unfocusedPage(page, {300, 400});
    focusedPage.click(focusedPage.byId("field"));
    unfocusedPage.root();
    struct Case {
        KeyEvent key;
        bool focused;
        std::vector<std::string> expected;
        bool taken;
    };
    const std::vector<Case> cases = {
        {KeyEvent::named(Key::up), true, {"inner up"}, true},
        {KeyEvent::named(Key::down), true, {"inner down ignored", "outer down"}, true},
        {KeyEvent::named(Key::returnKey), true, {"submit"}, true},  // the field's submit before the default button
        {KeyEvent::named(Key::enter), true, {"submit"}, true},
        {KeyEvent::named(Key::returnKey, Modifier::control), true, {}, false},  // no submit with Ctrl
        {KeyEvent::named(Key::escape), true, {"exit"}, true},                   // the chain before the cancel button
        {KeyEvent::named(Key::deleteForward), true, {"delete"}, true},
        {KeyEvent::named(Key::backspace), true, {"delete"}, true},
        {KeyEvent::character("s", Modifier::control), true, {"save"}, true},
        {KeyEvent::character("S", Modifier::control | Modifier::shift), true, {}, false},
        {KeyEvent::character("d", Modifier::control), true, {}, false},  // a disabled button ignores its shortcut
        // Without a focused view only the shortcuts hear keys.
        {KeyEvent::named(Key::returnKey), false, {"default"}, true},
        {KeyEvent::named(Key::escape), false, {"cancel"}, true},
        {KeyEvent::named(Key::up), false, {}, false},
        {KeyEvent::named(Key::deleteForward), false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.charactersIgnoringModifiers + " key " + std::to_string(int(c.key.key)) + " focused " +
                     std::to_string(c.focused));
        got.clear();
        EXPECT_EQ((c.focused ? focusedPage : unfocusedPage).key(c.key), c.taken);
        EXPECT_EQ(got, c.expected);
    }
}

// ---- keyboard navigation of controls ----

// A page of the kinds of control: a field, buttons, a toggle, a stepper made one adjustable stop, a row of
// options, and controls that take no focus (disabled, hidden, invisible, inert).
struct Controls {
    std::vector<std::string>* log;
    View body(Environment& env) const {
        auto text = env.state<std::string>("text", "");
        auto on = env.state<bool>("on", false);
        auto count = env.state<int>("count", 3);
        auto note = [log = log](std::string what) { return [log, what] { log->push_back(what); }; };
        auto step = [count](AccessibilityAdjustment a) { count.set(*count + (a == AccessibilityAdjustment::increment ? 1 : -1)); };
        View stepper = HStack({Button([count] { count.set(*count - 1); }, Text("-")).id("less"), Text(std::to_string(*count)),
                               Button([count] { count.set(*count + 1); }, Text("+")).id("more")})
                           .accessibilityAdjustableAction(step)
                           .id("stepper");
        View options = HStack({Button(note("day"), Text("Day")).id("day"), Button(note("week"), Text("Week")).id("week"),
                               Button(note("month"), Text("Month")).id("month")})
                           .arrowKeyFocus(ArrowKeys::horizontal);
        return VStack({
            TextField("Name", text.binding()).id("field"),
            // An overlay reads where it is drawn: its button before the one to the right of it.
            HStack({Spacer(), Button(note("right"), Text("Right")).id("right")})
                .frame(240, 30)
                .overlay(Button(note("centre"), Text("Centre")).id("centre")),
            Toggle("Sound", on.binding()).id("toggle"),
            stepper,
            options,
            Button(note("off"), Text("Off")).disabled().id("off"),
            Button(note("hidden"), Text("Hidden")).hidden().id("hidden"),
            Button(note("clear"), Text("Clear")).opacity(0).id("clear"),
            Button(note("inert"), Text("Inert")).allowsHitTesting(false).id("inert"),
            Button(note("last"), Text("Last")).id("last"),
            Text(std::to_string(*count) + (*on ? " on" : " off")).id("state"),
        });
    }
};

std::string focusedId(Harness& h) {
    const Node* f = h.focused();
    for (const Node* n = f; n; n = n->parent())
        if (!n->id().empty()) return n->id();
    return f ? "?" : "none";
}

TEST_F(FocusTest, TabVisitsEveryEnabledControlInReadingOrderAndShiftTabGoesBack) {
    std::vector<std::string> log;
    Harness h(Controls{&log}, {400, 600});
    h.root();
    const std::vector<std::string> order{"field", "centre", "right", "toggle", "stepper", "day", "week", "month", "last"};
    std::vector<std::string> forward, backward;
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(h.key(Key::tab));
        forward.push_back(focusedId(h));
    }
    EXPECT_EQ(forward, order);
    h.key(Key::tab);
    EXPECT_EQ(focusedId(h), "field");  // round again
    for (std::size_t i = 0; i < order.size(); ++i) {
        h.key(Key::tab, Modifier::shift);
        backward.insert(backward.begin(), focusedId(h));
    }
    EXPECT_EQ(backward, order);
    // A click on a button presses it without moving the focus; a click on a field takes it.
    h.click(h.byId("last"));
    EXPECT_EQ(log, std::vector<std::string>{"last"});
    EXPECT_EQ(focusedId(h), "field");
}

TEST_F(FocusTest, SpaceAndReturnPressTheFocusedControlAndArrowsMoveAndStep) {
    std::vector<std::string> log;
    Harness h(Controls{&log}, {400, 600});
    h.root();
    auto focus = [&h](std::string_view id) {
        for (int i = 0; i < 12 && focusedId(h) != id; ++i) h.key(Key::tab);
        ASSERT_EQ(focusedId(h), id);
    };
    focus("right");
    EXPECT_TRUE(h.key(Key::space));
    EXPECT_TRUE(h.key(Key::returnKey));
    EXPECT_TRUE(h.key(Key::enter));
    EXPECT_FALSE(h.key(Key::space, Modifier::control));  // a command key presses nothing
    EXPECT_EQ(log, (std::vector<std::string>{"right", "right", "right"}));
    focus("toggle");
    h.key(Key::space);
    h.settle();
    EXPECT_EQ(h.byId("state").text(), "3 on");
    // The stepper is one stop: its arrows step it, its own buttons are not stops.
    focus("stepper");
    h.key(Key::up);
    h.key(Key::right);
    h.settle();
    EXPECT_EQ(h.byId("state").text(), "5 on");
    h.key(Key::down);
    h.key(Key::left);
    h.key(Key::left);
    h.settle();
    EXPECT_EQ(h.byId("state").text(), "2 on");
    EXPECT_EQ(focusedId(h), "stepper");
    // In a row of options the arrows of its axis go from one to the next and stop at the ends; Up and Down
    // are not theirs.
    focus("day");
    EXPECT_TRUE(h.key(Key::left));
    EXPECT_EQ(focusedId(h), "day");
    h.key(Key::right);
    h.key(Key::right);
    EXPECT_EQ(focusedId(h), "month");
    h.key(Key::right);
    EXPECT_EQ(focusedId(h), "month");
    EXPECT_FALSE(h.key(Key::down));
    h.key(Key::left);
    h.key(Key::returnKey);
    EXPECT_EQ(log.back(), "week");
    // Return in a field ends editing and goes on to the views around it, not to a button.
    log.clear();
    focus("field");
    h.type("Ada");
    h.key(Key::returnKey);
    EXPECT_TRUE(log.empty());
}

TEST_F(FocusTest, AFocusedControlThatIsDisabledOrHiddenPassesTheFocusOn) {
    struct Page {
        View body(Environment& env) const {
            auto mode = env.state<int>("mode", 0);  // 1: "b" disabled, 2: "c" invisible, 3: "d" hidden
            return VStack({
                Button([] {}, Text("a")).id("a"),
                Button([mode] { mode.set(1); }, Text("b")).disabled(*mode == 1).id("b"),
                Button([mode] { mode.set(2); }, Text("c")).opacity(*mode == 2 ? 0 : 1).id("c"),
                *mode == 3 ? Button([] {}, Text("d")).hidden().id("d") : Button([mode] { mode.set(3); }, Text("d")).id("d"),
                Button([] {}, Text("e")).id("e"),
            });
        }
    };
    Harness h(Page{}, {300, 300});
    h.root();
    h.key(Key::tab);
    h.key(Key::tab);
    ASSERT_EQ(focusedId(h), "b");
    h.key(Key::space);  // disables itself: the focus goes on to the next stop that takes it
    h.settle();
    EXPECT_EQ(focusedId(h), "c");
    h.key(Key::space);  // made invisible
    h.settle();
    EXPECT_EQ(focusedId(h), "d");
    h.key(Key::space);  // hidden
    h.settle();
    EXPECT_EQ(focusedId(h), "e");
}

TEST_F(FocusTest, APageThatAppearsTakesTheFocusOnItsFirstControlAndListsKeepTheirEntriesInView) {
    struct Page {
        View body(Environment& env) const {
            auto page = env.state<int>("page", 0);
            std::vector<View> entries;
            for (int i = 0; i < 12; ++i)
                entries.push_back(Button([page, i] { page.set(i); }, Text("Entry " + std::to_string(i)).frame(160, 30))
                                      .id("entry" + std::to_string(i)));
            View sidebar = ScrollView(VStack(2, std::move(entries))).frame(180, 200).arrowKeyFocus(ArrowKeys::vertical);
            View detail = VStack({Text("Page " + std::to_string(*page)), Button([] {}, Text("First")).id("first"),
                                  Button([] {}, Text("Second"))})
                              .focusOnAppear()
                              .id(std::to_string(*page));
            return HStack({sidebar, detail});
        }
    };
    Harness h(Page{}, {500, 220});
    h.root();
    h.settle();
    EXPECT_EQ(focusedId(h), "first");  // the first page's first control, from the start
    h.key(Key::tab, Modifier::shift);
    ASSERT_EQ(focusedId(h), "entry11");
    // The focus brought the last entry into view; Up goes from entry to entry, never scrolling on its own.
    EXPECT_GT(h.scrollOffset(h.get("ScrollView")).y, 150);
    for (int i = 0; i < 11; ++i) h.key(Key::up);
    EXPECT_EQ(focusedId(h), "entry0");
    EXPECT_EQ(h.scrollOffset(h.get("ScrollView")).y, 0);
    h.key(Key::down);
    h.key(Key::returnKey);
    h.settle();
    EXPECT_NE(h.find("Text", "Page 1"), nullptr);
    EXPECT_EQ(focusedId(h), "first");
}

// The ring: only after the keyboard moved the focus, around the control's shape, in the style around it,
// repainted where it was and where it goes.
TEST_F(FocusTest, TheFocusRingShowsForTheKeyboardAroundTheControlsShape) {
    const FocusRingStyle ring{Color::hex(0xD38AF6), 2, 3, Color::clear(), 0, 6};
    View page = VStack(20, {Button([] {}, Circle().fill(Color::gray(0.3)).frame(40, 40).contentShape(Circle())).id("round"),
                            Button([] {}, Text("Plain").frame(80, 24)).id("plain"),
                            Button([] {}, Text("No ring").frame(80, 24)).focusEffectDisabled().id("none")})
                    .padding(30)
                    .focusRingStyle(ring);
    Harness h(page, {200, 260});
    const auto clean = h.image();
    auto screen = h.image();  // kept up to date by repainting the damage alone
    auto repaint = [&] {
        h.settle();
        h.repaintDamage(*screen);
        EXPECT_EQ(differingPixels(*screen, *h.image()), 0);
    };
    h.click(h.byId("round"));
    repaint();
    EXPECT_EQ(differingPixels(*screen, *clean), 0) << "a click shows no ring";
    h.key(Key::tab);
    repaint();
    const Rect round = h.byId("round").frame();
    const Rect around = round.insetBy(-7, -7);
    for (const Rect& r : h.damage())
        EXPECT_TRUE(r.x >= around.x && r.y >= around.y && r.maxX() <= around.maxX() && r.maxY() <= around.maxY())
            << "the ring alone repaints";
    // The ring follows the circle: on it 4 points out at the side, nothing in the corner of its box.
    const int midY = int(round.y + round.height / 2);
    EXPECT_GT(screen->pixel(int(round.maxX() + 4), midY).r, 150);
    EXPECT_LT(screen->pixel(int(round.maxX() + 2), int(round.maxY() + 2)).r, 30);
    // On to the next: the old ring goes, the new one comes round the rectangle with rounded corners.
    h.key(Key::tab);
    repaint();
    EXPECT_LT(screen->pixel(int(round.maxX() + 4), midY).r, 30);
    const Rect plain = h.byId("plain").frame();
    EXPECT_GT(screen->pixel(int(plain.x + plain.width / 2), int(plain.y - 4)).r, 150);
    h.key(Key::tab);  // a control that shows its focus itself draws no ring
    repaint();
    EXPECT_EQ(differingPixels(*screen, *clean), 0);
    h.key(Key::tab, Modifier::shift);
    repaint();
    EXPECT_NE(differingPixels(*screen, *clean), 0);
    h.pointerDown({5, 5});  // the pointer in use: the ring goes until the keyboard moves the focus again
    h.pointerUp({5, 5});
    repaint();
    EXPECT_EQ(differingPixels(*screen, *clean), 0);
}

// A focused element that takes text, as a field does.
class TextSink final : public detail::Element {
public:
    TextSink() : Element("TextSink") {}
    bool acceptsFocus() const override { return true; }
    bool wantsTextInput() const override { return true; }
    bool textInput(const TextInput& input) override {
        received.push_back(input.commit + "|" + input.preedit + "|" + std::to_string(input.preeditCursor));
        return true;
    }
    bool hitsSelf(Point p) const override { return frame_.contains(p); }
    Size measure(const detail::Proposal&) override { return {50, 20}; }
    static inline std::vector<std::string> received;
};
struct TextSinkNode final : detail::ViewNodeOf<TextSink> {
    void apply(TextSink&, detail::BuildCtx&) const override {}
};

TEST_F(FocusTest, InputMethodTextGoesToTheFocusedView) {
    TextSink::received.clear();
    Harness h(VStack({View(std::make_shared<TextSinkNode>()).id("sink"), box("other").focusable()}), {200, 200});
    EXPECT_FALSE(h.textInput({"a", "", 0}));  // nothing focused
    h.click(h.byId("sink"));
    EXPECT_TRUE(h.textInput({"", "ni", 2}));
    EXPECT_TRUE(h.textInput({"你", "", 0}));
    EXPECT_EQ(TextSink::received, (std::vector<std::string>{"|ni|2", "你||0"}));
    h.key(Key::tab);
    EXPECT_FALSE(h.textInput({"b", "", 0}));  // the other view takes no text
}

}  // namespace
}  // namespace morvane::ui
