// Text fields, secure fields and the multi-line editor as a page uses them: through the harness's
// clicks, keys and input method, on the virtual clock.

#include "platform/shared_instances.h"
#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/number_field.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/text_editing.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace morvane::ui {
namespace {

using test::WorldTest;

// What a page keeps the field's text in: a published value the page's body reads.
struct Form : ObservableObject {
    Published<std::string> text{this};
    Published<std::string> note{this};
    Published<std::string> password{this};
    Published<int> minutes{this, 7};
    std::vector<std::string> events;
    Binding<std::string> bind(Published<std::string>& p) {
        return {[&p] { return p.get(); }, [&p](std::string s) { p = std::move(s); }};
    }
};

struct FormPage {
    Form* form;
    bool disabled = false;
    View body(Environment& env) const {
        Form& f = env.get<Form>();
        return VStack(12, HAlign::leading,
                      {
                          TextField("Search apps", f.bind(f.text), [&f](bool on) { f.events.push_back(on ? "begin" : "end"); })
                              .onSubmit([&f] { f.events.push_back("submit:" + f.text.get()); })
                              .disabled(disabled)
                              .frame(240, {})
                              .id("field"),
                          SecureField("Password", f.bind(f.password)).frame(240, {}).id("secure"),
                          TextEditor(f.bind(f.note), "Conclusion").frame(240, 80).id("editor"),
                          TextField("", std::make_shared<NumberFieldFormatter>(
                                            Binding<int>{[&f] { return f.minutes.get(); }, [&f](int v) { f.minutes = v; }}, 59))
                              .frame(60, {})
                              .id("minutes"),
                      })
            .padding(10);
    }
};

class TextFieldTest : public WorldTest {
protected:
    Form form;
    Pasteboard& board = SharedInstances::install<Pasteboard>(std::make_unique<MemoryPasteboard>());
    std::unique_ptr<Harness> h;

    Harness& page(bool disabled = false) {
        // The harness before goes first: each one puts back, when it goes, the menu presenter it found.
        h.reset();
        h = std::make_unique<Harness>(FormPage{&form, disabled}, Size{400, 320});
        h->environment().provide(form);
        h->settle();
        return *h;
    }
    // The field inside the view of that id.
    const Node& field(std::string_view id) {
        const Node& outer = h->byId(id);
        for (const char* type : {"TextField", "SecureField", "TextEditor"})
            if (const Node* n = outer.find(type)) return *n;
        throw std::runtime_error("no field in " + std::string(id));
    }
    std::string shown(std::string_view id) {
        h->settle();
        return std::get<std::string>(field(id).property("displayText"));
    }
    double number(std::string_view id, std::string_view name) { return *field(id).number(name); }
    bool flag(std::string_view id, std::string_view name) { return std::get<bool>(field(id).property(name)); }
    void focus(std::string_view id) {
        h->click(h->byId(id));
        h->settle();
    }
};

// ---- drawing and layout ----

TEST_F(TextFieldTest, FieldsShowTheirValueOrPlaceholderAndLineUpWithText) {
    form.text = std::string("example.com");
    page();
    EXPECT_EQ(shown("field"), "example.com");
    EXPECT_FALSE(flag("field", "placeholderShown"));
    EXPECT_TRUE(flag("secure", "placeholderShown"));
    EXPECT_EQ(std::get<std::string>(field("secure").property("placeholder")), "Password");
    EXPECT_FALSE(flag("field", "focused"));
    EXPECT_FALSE(flag("field", "caretVisible"));
    // A field takes the width it is offered and a line's height; a plain one no more than the line.
    const Node& field = h->get("TextField");
    EXPECT_EQ(field.frame().width, 240);
    // A plain field of a Text's font is as high as the Text and, on a shared baseline, level with it.
    Harness row(HStack(8, VAlign::firstTextBaseline,
                       {Text("Site").id("label"),
                        TextField("e.g. news.example", Binding<std::string>::constant("")).textFieldStyle(TextFieldStyle::plain).id("plain"),
                        TextField("Search", Binding<std::string>::constant("")).font(Font::system(20)).id("big")}),
                {500, 100});
    const Rect label = row.byId("label").frame(), plain = row.byId("plain").frame(), big = row.byId("big").frame();
    EXPECT_EQ(plain.height, label.height);
    EXPECT_EQ(plain.y, label.y);
    EXPECT_GT(plain.width, 80);  // the placeholder's width when no width is offered
    EXPECT_GT(big.height, label.height + 8);
    EXPECT_LT(big.y, label.y - 4);
}

// ---- typing and keys ----

TEST_F(TextFieldTest, TypingEditsTheTextAndSendsItThroughTheBinding) {
    page();
    focus("field");
    EXPECT_EQ(h->focused(), &field("field"));
    struct Step {
        const char* what;
        std::function<void(Harness&)> act;
        const char* text;
        std::size_t caret;
    };
    const Step steps[] = {
        {"type", [](Harness& x) { x.type("focus"); }, "focus", 5},
        {"left twice", [](Harness& x) { x.key(Key::left), x.key(Key::left); }, "focus", 3},
        {"type in the middle", [](Harness& x) { x.type("X"); }, "focXus", 4},
        {"backspace", [](Harness& x) { x.key(Key::backspace); }, "focus", 3},
        {"delete forward", [](Harness& x) { x.key(Key::deleteForward); }, "focs", 3},
        {"home", [](Harness& x) { x.key(Key::home); }, "focs", 0},
        {"end", [](Harness& x) { x.key(Key::end); }, "focs", 4},
        {"ctrl+backspace takes the word", [](Harness& x) { x.type(" time"), x.key(Key::backspace, Modifier::control); }, "focs ", 5},
        {"a line break becomes a space", [](Harness& x) { x.textInput({"a\nb", "", 0}); }, "focs a b", 8},
    };
    for (const auto& s : steps) {
        s.act(*h);
        EXPECT_EQ(shown("field"), s.text) << s.what;
        EXPECT_EQ(form.text.get(), s.text) << s.what;
        EXPECT_EQ(number("field", "caret"), double(s.caret)) << s.what;
    }
    // The placeholder shows only while the text is empty.
    EXPECT_FALSE(flag("field", "placeholderShown"));
    h->key("a", Modifier::control);
    h->key(Key::backspace);
    EXPECT_TRUE(flag("field", "placeholderShown"));
}

TEST_F(TextFieldTest, ANewValueThroughTheBindingReplacesTheText) {
    page();
    focus("field");
    h->type("abc");
    form.text = std::string("example.com");
    EXPECT_EQ(shown("field"), "example.com");
    EXPECT_EQ(number("field", "caret"), 11.0);
    // The user's own change coming back through the binding leaves the caret where it is.
    h->key(Key::left);
    h->type("X");
    EXPECT_EQ(shown("field"), "example.coXm");
    EXPECT_EQ(number("field", "caret"), 11.0);
}

TEST_F(TextFieldTest, SelectionWithShiftArrowsAndThePointer) {
    page();
    form.text = std::string("focus time block");
    focus("field");
    h->key(Key::home);
    h->key(Key::right, Modifier::shift);
    h->key(Key::right, Modifier::shift);
    EXPECT_EQ(number("field", "selectionStart"), 0.0);
    EXPECT_EQ(number("field", "selectionEnd"), 2.0);
    h->key(Key::right, Modifier::shift | Modifier::control);
    EXPECT_EQ(number("field", "selectionEnd"), 5.0);
    // Typing replaces the selection.
    h->type("F");
    EXPECT_EQ(form.text.get(), "F time block");

    // A click puts the caret where it lands; a double click selects the word; a drag selects what it crosses.
    const Rect f = h->byId("field").frame();
    h->click({f.x + 2, f.midY()});
    EXPECT_EQ(number("field", "caret"), 0.0);
    h->click({f.maxX() - 2, f.midY()});
    EXPECT_EQ(number("field", "caret"), 12.0);
    const Point mid = h->center(h->byId("field"));
    h->doubleClick({f.x + 1, mid.y});
    EXPECT_EQ(number("field", "selectionStart"), 0.0);
    EXPECT_EQ(number("field", "selectionEnd"), 1.0);
    h->drag({f.x + 1, mid.y}, {f.maxX() - 2, mid.y});
    EXPECT_EQ(number("field", "selectionStart"), 0.0);
    EXPECT_EQ(number("field", "selectionEnd"), 12.0);
}

TEST_F(TextFieldTest, CopyCutPasteAndUndoThroughTheKeys) {
    page();
    focus("field");
    h->type("focus block");
    struct Step {
        const char* what;
        std::function<void(Harness&)> act;
        const char* text;
        const char* clipboard;
    };
    const Step steps[] = {
        {"select all and copy", [](Harness& x) { x.key("a", Modifier::control), x.key("c", Modifier::control); }, "focus block", "focus block"},
        {"cut the last word",
         [](Harness& x) {
             x.key(Key::end), x.key(Key::left, Modifier::shift | Modifier::control), x.key("x", Modifier::control);
         },
         "focus ", "block"},
        {"paste twice", [](Harness& x) { x.key("v", Modifier::control), x.key("v", Modifier::control); }, "focus blockblock", "block"},
        {"undo the second paste", [](Harness& x) { x.key("z", Modifier::control); }, "focus block", "block"},
        {"undo the first paste", [](Harness& x) { x.key("z", Modifier::control); }, "focus ", "block"},
        {"redo", [](Harness& x) { x.key("z", Modifier::control | Modifier::shift); }, "focus block", "block"},
        {"undo the paste, the cut and the typing",
         [](Harness& x) { x.key("z", Modifier::control), x.key("z", Modifier::control), x.key("z", Modifier::control); }, "", "block"},
    };
    for (const auto& s : steps) {
        s.act(*h);
        EXPECT_EQ(form.text.get(), s.text) << s.what;
        EXPECT_EQ(board.string().value_or(""), s.clipboard) << s.what;
    }
    // A pasted line break becomes a space in a single line and stays one in the editor.
    board.clearContents();
    board.setString("two\nlines");
    h->key("v", Modifier::control);
    EXPECT_EQ(form.text.get(), "two lines");
    focus("editor");
    h->key("v", Modifier::control);
    EXPECT_EQ(form.note.get(), "two\nlines");
}

TEST_F(TextFieldTest, CompositionIsShownUntilCommittedAndOnlyTheCommitReachesTheBinding) {
    page();
    focus("field");
    h->type("a");
    h->textInput({"", "ni", 2});
    EXPECT_EQ(shown("field"), "ani");
    EXPECT_EQ(std::get<std::string>(field("field").property("composition")), "ni");
    EXPECT_EQ(form.text.get(), "a");
    h->textInput({"", "nihon", 5});
    EXPECT_EQ(shown("field"), "anihon");
    h->textInput({"日本", "", 0});
    EXPECT_EQ(shown("field"), "a日本");
    EXPECT_EQ(form.text.get(), "a日本");
    EXPECT_EQ(std::get<std::string>(field("field").property("composition")), "");
    // An input method that gives up leaves the text as it was; a click commits what is being composed.
    h->textInput({"", "x", 1});
    h->textInput({"", "", 0});
    EXPECT_EQ(form.text.get(), "a日本");
    h->textInput({"", "ka", 2});
    h->click(h->byId("field"));
    EXPECT_EQ(form.text.get(), "a日本ka");
}

// ---- secure field ----

TEST_F(TextFieldTest, ASecureFieldShowsBulletsAndNeverGivesItsTextAway) {
    page();
    board.setString("clipboard");
    focus("secure");
    h->type("pa55 w0rd");
    EXPECT_EQ(form.password.get(), "pa55 w0rd");
    EXPECT_EQ(shown("secure"), "•••••••••");
    EXPECT_EQ(field("secure").text(), "");
    EXPECT_EQ(std::get<std::string>(field("secure").property("text")), "•••••••••");
    for (const char* key : {"c", "x"}) {
        h->key("a", Modifier::control);
        h->key(key, Modifier::control);
        EXPECT_EQ(board.string(), "clipboard") << key;
    }
    EXPECT_EQ(form.password.get(), "pa55 w0rd");
    // No input method composes into it, and nothing is kept to undo.
    h->key(Key::end);
    h->textInput({"", "ni", 2});
    EXPECT_EQ(shown("secure"), "•••••••••");
    h->key("z", Modifier::control);
    EXPECT_EQ(form.password.get(), "pa55 w0rd");
    // Word moves would tell where the spaces are: they go to the ends.
    h->key(Key::left, Modifier::control);
    EXPECT_EQ(number("secure", "caret"), 0.0);
}

TEST_F(TextFieldTest, SecureWipeOverwritesTheWholeBuffer) {
    std::string secret(100, 'x');
    secret.resize(10);  // what a longer text left behind lies past the end
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    secureWipe(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), buffer);
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

// ---- submit, editing, disabled ----

TEST_F(TextFieldTest, ReturnEndsEditingAndSubmitsInAFieldAndBreaksTheLineInTheEditor) {
    page();
    focus("field");
    h->type("news.example");
    h->key(Key::returnKey);
    EXPECT_EQ(form.events, (std::vector<std::string>{"begin", "end", "submit:news.example"}));
    // Typing again begins a new editing.
    h->type("x");
    EXPECT_EQ(form.events.back(), "begin");
    // Leaving the field ends it.
    focus("editor");
    EXPECT_EQ(form.events.back(), "end");
    h->type("one");
    h->key(Key::returnKey);
    h->type("two");
    EXPECT_EQ(form.note.get(), "one\ntwo");
    EXPECT_EQ(form.events.size(), 5u);
}

TEST_F(TextFieldTest, ADisabledFieldTakesNoFocusAndNoTyping) {
    page(true);
    focus("field");
    EXPECT_EQ(h->focused(), nullptr);
    h->type("abc");
    EXPECT_EQ(form.text.get(), "");
    EXPECT_FALSE(flag("field", "caretVisible"));
    EXPECT_FALSE(field("field").isEnabled());
}

TEST_F(TextFieldTest, TheKeyMonitorKnowsWhileAFieldHasTheFocus) {
    page();
    EXPECT_FALSE(KeyMonitor::isTextEditing());
    focus("field");
    EXPECT_TRUE(KeyMonitor::isTextEditing());
    // From one field to another the flag stays on, whichever hears of the change first.
    focus("editor");
    EXPECT_TRUE(KeyMonitor::isTextEditing());
    focus("secure");
    h.reset();
    EXPECT_FALSE(KeyMonitor::isTextEditing());
}

// ---- number field ----

TEST_F(TextFieldTest, ANumberFieldStepsWithTheArrowsAndShowsTwoDigits) {
    page();
    EXPECT_EQ(shown("minutes"), "07");
    focus("minutes");
    struct Step {
        const char* what;
        std::function<void(Harness&)> act;
        int value;
        const char* text;
    };
    const Step steps[] = {
        {"up", [](Harness& x) { x.key(Key::up); }, 8, "08"},
        {"down twice", [](Harness& x) { x.key(Key::down), x.key(Key::down); }, 6, "06"},
        {"typed digits set the value at once, clamped", [](Harness& x) { x.key("a", Modifier::control), x.type("75"); }, 59, "75"},
        {"up stops at the maximum", [](Harness& x) { x.key(Key::up); }, 59, "59"},
        {"other characters are no digits: empty, 0", [](Harness& x) { x.key("a", Modifier::control), x.type("x"); }, 0, "x"},
        {"digits after them count", [](Harness& x) { x.type("12"); }, 12, "x12"},
        {"empty text is 0", [](Harness& x) { x.key("a", Modifier::control), x.key(Key::backspace); }, 0, ""},
        {"down stops at 0", [](Harness& x) { x.key(Key::down); }, 0, "00"},
    };
    for (const auto& s : steps) {
        s.act(*h);
        EXPECT_EQ(form.minutes.get(), s.value) << s.what;
        EXPECT_EQ(shown("minutes"), s.text) << s.what;
    }
    // Ending the edit shows the number again; the page's own changes show while not editing.
    h->type("5");
    focus("field");
    EXPECT_EQ(shown("minutes"), "05");
    form.minutes = 42;
    EXPECT_EQ(shown("minutes"), "42");
}

// ---- caret ----

TEST_F(TextFieldTest, TheCaretBlinksOnTheRunLoopClockAndNotWhileHidden) {
    page();
    EXPECT_FALSE(flag("field", "caretVisible"));
    const std::size_t idle = world.loop().timerCount();
    focus("field");
    EXPECT_TRUE(flag("field", "caretVisible"));
    EXPECT_GT(world.loop().timerCount(), idle);
    world.advance(0.5);
    EXPECT_FALSE(flag("field", "caretVisible"));
    world.advance(0.5);
    EXPECT_TRUE(flag("field", "caretVisible"));
    world.advance(0.5);
    h->type("a");  // typing shows it at once
    EXPECT_TRUE(flag("field", "caretVisible"));
    world.advance(0.4);
    EXPECT_TRUE(flag("field", "caretVisible"));
    // Off screen, no timer runs; back on screen, it blinks again.
    h->setExposed(false);
    EXPECT_EQ(world.loop().timerCount(), idle);
    h->setExposed(true);
    world.advance(0.5);
    EXPECT_FALSE(flag("field", "caretVisible"));
    // A selection hides it.
    h->key("a", Modifier::control);
    EXPECT_FALSE(flag("field", "caretVisible"));
}

TEST_F(TextFieldTest, TypingRepaintsOnlyTheField) {
    page();
    focus("field");
    h->type("a");
    h->settle();
    const Rect box = field("field").frame();
    for (const Rect& r : h->damage()) {
        EXPECT_GE(r.x, box.x - 1);
        EXPECT_LE(r.maxX(), box.maxX() + 1);
        EXPECT_GE(r.y, box.y - 1);
        EXPECT_LE(r.maxY(), box.maxY() + 1);
    }
    EXPECT_FALSE(h->damage().empty());
}

// A click places the caret at the glyph under the pointer however the field is drawn: moved, scaled, turned
// or scrolled, the point reaches the field in its own space. The same point of the field is clicked in each.
TEST_F(TextFieldTest, AClickPlacesTheCaretUnderThePointerThroughTransformsAndScrolling) {
    using Wrap = std::function<View(View)>;
    struct Case {
        const char* name;
        Wrap wrap;
        double scrolled;  // by a scroll view around the field
        std::function<Point(Point, Rect)> drawnAt;  // where a point of the field's frame is drawn
    };
    const Case cases[] = {
        {"as it is", [](View v) { return v; }, 0, [](Point p, Rect) { return p; }},
        {"offset", [](View v) { return v.offset(120, 0); }, 0, [](Point p, Rect) { return p + Point{120, 0}; }},
        {"scaled", [](View v) { return v.scale(2); }, 0, [](Point p, Rect f) { return f.center() + (p - f.center()) * 2; }},
        {"scaled from its corner", [](View v) { return v.scale(1.5, UnitPoint::topLeading()); }, 0,
         [](Point p, Rect f) { return f.origin() + (p - f.origin()) * 1.5; }},
        {"turned over", [](View v) { return v.rotation(180); }, 0, [](Point p, Rect f) { return f.center() * 2 - p; }},
        {"scrolled", [](View v) { return v; }, 150, [](Point p, Rect) { return p - Point{0, 150}; }},
        {"offset and scrolled", [](View v) { return v.offset(30, 10); }, 150, [](Point p, Rect) { return p + Point{30, -140}; }},
    };
    const std::string text = "one two three four five six seven eight nine ten";
    for (const char* kind : {"TextField", "TextEditor"}) {
        const bool editor = std::string(kind) == "TextEditor";
        std::optional<double> expected;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + c.name);
            View field = editor ? TextEditor(Binding<std::string>::constant(text)).frame(160, 80)
                                : TextField("", Binding<std::string>::constant(text)).frame(160, {});
            View placed = c.wrap(field);
            View root = c.scrolled > 0 ? ScrollView(VStack(0, {View(Color::white(0.1)).frame(400, 150), placed,
                                                                View(Color::white(0.1)).frame(400, 400)}))
                                             .frame(400, 300)
                                       : placed;
            Harness h(root, {400, 300});
            if (c.scrolled > 0) h.scroll({200, 150}, 0, c.scrolled);
            h.settle();
            const Node& node = h.get(kind);
            const Rect f = node.frame();
            // 20 points into the text, on the second line of the editor.
            const Point at{f.x + 20, editor ? f.y + 26 : f.midY()};
            h.click(c.drawnAt(at, f));
            h.settle();
            const double caret = *h.get(kind).number("caret");
            if (!expected) {
                ASSERT_GT(caret, editor ? 10.0 : 1.0);  // a glyph inside the text
                expected = caret;
            }
            EXPECT_EQ(caret, *expected);
        }
    }
}

// ---- the editor ----

TEST_F(TextFieldTest, AShiftClickExtendsTheSelectionFromItsAnchor) {
    for (const char* id : {"field", "editor"}) {
        SCOPED_TRACE(id);
        const bool editor = std::string(id) == "editor";
        form.text = std::string("focus time");
        form.note = std::string("focus time");
        page();
        focus(id);
        const Rect f = h->byId(id).frame();
        const double y = editor ? f.y + 12 : f.midY();  // on the first line
        const Point start{f.x + 14, y}, far{f.x + 200, y};
        h->click(start);
        const double anchor = number(id, "caret");
        ASSERT_GT(anchor, 0.0);
        h->click(far, Modifier::shift);
        EXPECT_EQ(number(id, "selectionStart"), anchor);
        EXPECT_EQ(number(id, "selectionEnd"), 10.0);
        // Another one moves the free end, on either side of the anchor; a plain click collapses it.
        h->click({f.x + 1, y}, Modifier::shift);
        EXPECT_EQ(number(id, "selectionStart"), 0.0);
        EXPECT_EQ(number(id, "selectionEnd"), anchor);
        h->click(far);
        EXPECT_EQ(number(id, "selectionStart"), number(id, "selectionEnd"));
    }
}

TEST_F(TextFieldTest, TheEditorWrapsMovesByLineAndScrollsToTheCaret) {
    page();
    focus("editor");
    h->type("one two three four five six seven eight nine ten eleven twelve");
    h->settle();
    EXPECT_GT(number("editor", "caret"), 0.0);
    h->key(Key::up);
    const double up = number("editor", "caret");
    EXPECT_LT(up, 60.0);
    for (int i = 0; i < 8; ++i) h->key(Key::returnKey);
    h->settle();
    EXPECT_GT(std::get<double>(field("editor").property("scroll")), 0.0);
}


// ---- text styles and fonts ----

TEST_F(TextFieldTest, StrikethroughDrawsALineThroughText) {
    auto row = [](bool struck) {
        return Text("Done").font(Font::system(20)).foreground(Color::white()).strikethrough(struck, Color::hex(0xFF0000)).padding(10);
    };
    Harness plain(row(false), {120, 60}), struck(row(true), {120, 60});
    EXPECT_EQ(struck.get("Text").property("strikethrough"), Property(true));
    auto a = plain.image(), b = struck.image();
    const Rect t = struck.get("Text").frame();
    int red = 0;
    for (int y = int(t.y); y < int(t.maxY()); ++y)
        for (int x = int(t.x); x < int(t.maxX()); ++x) {
            const auto* p = b->pixels() + (std::size_t(y) * std::size_t(b->width()) + std::size_t(x)) * 4;
            if (p[0] > p[1] + 80) ++red;
        }
    EXPECT_GT(red, int(t.width) / 2);
    EXPECT_EQ(plain.get("Text").property("strikethrough"), Property(false));
}

TEST_F(TextFieldTest, FontsRegisteredFromAFileDrawByTheirName) {
    const std::filesystem::path file = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no font file to register";
    EXPECT_FALSE(Font::hasCustom("JetBrainsMono-Bold"));
    EXPECT_TRUE(registerFontFile(file));
    EXPECT_TRUE(registerFontFile(file));  // already registered counts as success
    EXPECT_TRUE(Font::hasCustom("JetBrainsMono-Bold"));
    EXPECT_FALSE(registerFontFile(world.home() / "missing.ttf"));
    const Font custom = Font::custom("JetBrainsMono-Bold", 20);
    EXPECT_NE(custom.face, 0);
    EXPECT_EQ(Font::custom("NoSuchFace-Medium", 20), Font::system(20));
    // A monospaced face gives narrow and wide letters one width; the system face does not.
    Harness h(VStack({Text("iiii").font(custom).id("i"), Text("mmmm").font(custom).id("m"),
                      Text("iiii").font(Font::system(20)).id("si"), Text("mmmm").font(Font::system(20)).id("sm")}));
    EXPECT_NEAR(h.byId("i").frame().width, h.byId("m").frame().width, 0.5);
    EXPECT_LT(h.byId("si").frame().width, h.byId("sm").frame().width - 10);
}

}  // namespace
}  // namespace morvane::ui
