// Keyboard focus and key routing: focus bindings both ways, Tab order, clicks, keys up the focused chain,
// keyboard shortcuts, and the text input of the input method.

#include "platform/ui/harness.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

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
    // Tab wraps from the last to the first; Shift+Tab goes back.
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_EQ(log.back(), "first/1");
    EXPECT_TRUE(h.key(Key::tab, Modifier::shift));
    EXPECT_EQ(log.back(), "-/2");
    EXPECT_TRUE(h.key(Key::tab));
    // Setting the flag to false takes the focus away.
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
