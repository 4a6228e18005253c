// The text editing model: moves by character, word and line; editing, clipboard, undo, composition,
// secure fields and the editing events.

#include "platform/shared_instances.h"
#include "platform/ui/key_event.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/text_editing.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane::ui {
namespace {

using Cmd = TextCommand;

// A flag, a skin-toned thumb, a joined family and an e with a combining acute: one character each.
const std::string kFlag = "\U0001F1E9\U0001F1EA";
const std::string kThumb = "\U0001F44D\U0001F3FD";
const std::string kFamily = "\U0001F469\u200D\U0001F469\u200D\U0001F467";
const std::string kAccent = "e\u0301";

// A field with an in-memory clipboard and a record of its events.
struct Field {
    explicit Field(TextEditingModel::Options options = {}, std::string text = {}) : model(options) {
        model.setText(std::move(text));
        model.setClipboard({[this] { return clipboard; }, [this](std::string s) { clipboard = std::move(s); }});
        auto& e = model.events();
        e.onChange = [this](const std::string& t) { changes.push_back(t); };
        e.onSubmit = [this] { events.push_back("submit"); };
        e.onBeginEditing = [this] { events.push_back("begin"); };
        e.onEndEditing = [this] { events.push_back("end"); };
    }
    void type(std::string_view s) {
        for (char c : s) model.insertText(std::string(1, c));
    }
    TextEditingModel model;
    std::optional<std::string> clipboard;
    std::vector<std::string> changes, events;
};

std::vector<std::size_t> walk(TextEditingModel& m, Cmd cmd, int steps) {
    std::vector<std::size_t> stops;
    for (int i = 0; i < steps; ++i) {
        m.perform(cmd);
        stops.push_back(m.caret());
    }
    return stops;
}

// Performs commands in turn and checks where the caret lands after each.
void expectStops(TextEditingModel& m, std::initializer_list<std::pair<Cmd, std::size_t>> steps) {
    for (auto [cmd, caret] : steps) {
        m.perform(cmd);
        EXPECT_EQ(m.caret(), caret) << "after command " << int(cmd);
    }
}

TEST(TextEditingTest, CharacterMovesAndDeletesTakeWholeGraphemes) {
    const std::string text = "a" + kFlag + kThumb + kFamily + kAccent + "b";
    Field f({}, text);
    EXPECT_EQ(f.model.graphemeCount(), 6u);
    const std::size_t flag = 1, thumb = flag + kFlag.size(), family = thumb + kThumb.size(),
                      accent = family + kFamily.size(), b = accent + kAccent.size();
    f.model.moveCaretTo(0);
    EXPECT_EQ(walk(f.model, Cmd::moveRight, 7), (std::vector<std::size_t>{flag, thumb, family, accent, b, text.size(), text.size()}));
    EXPECT_EQ(walk(f.model, Cmd::moveLeft, 7), (std::vector<std::size_t>{b, accent, family, thumb, flag, 0, 0}));

    // A position inside a character is moved back to its start.
    f.model.setSelection(thumb + 2, family + 1);
    EXPECT_EQ(f.model.selection(), (TextRange{thumb, family}));

    f.model.moveCaretTo(b);
    f.model.perform(Cmd::deleteBackward);
    EXPECT_EQ(f.model.text(), "a" + kFlag + kThumb + kFamily + "b");
    f.model.perform(Cmd::deleteBackward);
    f.model.perform(Cmd::moveLeft);
    f.model.perform(Cmd::deleteForward);
    EXPECT_EQ(f.model.text(), "a" + kFlag + "b");

    // Typing a combining mark after a letter joins it; typing a letter before a mark puts the caret after
    // the whole character.
    Field g({}, "x\u0301");
    g.model.moveCaretTo(0);
    g.model.insertText("e");
    EXPECT_EQ(g.model.caret(), 1u);
    g.model.moveCaretTo(0);
    g.model.perform(Cmd::moveRight);
    EXPECT_EQ(g.model.caret(), 1u);
}

TEST(TextEditingTest, SelectionExtendsAndCollapses) {
    struct Case {
        const char* name;
        std::size_t anchor, caret;
        Cmd cmd;
        bool extend;
        std::size_t wantAnchor, wantCaret;
    };
    // "hello world"
    for (auto c : {Case{"extend right", 2, 2, Cmd::moveRight, true, 2, 3},
                   Case{"extend back over the anchor", 2, 3, Cmd::moveLeft, true, 2, 2},
                   Case{"left collapses to the start", 2, 6, Cmd::moveLeft, false, 2, 2},
                   Case{"right collapses to the end", 6, 2, Cmd::moveRight, false, 6, 6},
                   Case{"word right from the selection's end", 0, 3, Cmd::moveWordRight, false, 5, 5},
                   Case{"extend to the line end", 3, 3, Cmd::moveToLineEnd, true, 3, 11},
                   Case{"extend to the document start", 8, 6, Cmd::moveToDocumentStart, true, 8, 0},
                   Case{"up in a single line goes to the start", 4, 4, Cmd::moveUp, false, 0, 0},
                   Case{"down in a single line goes to the end", 4, 4, Cmd::moveDown, true, 4, 11}}) {
        SCOPED_TRACE(c.name);
        Field f({}, "hello world");
        f.model.setSelection(c.anchor, c.caret);
        EXPECT_TRUE(f.model.perform(c.cmd, c.extend));
        EXPECT_EQ(f.model.anchor(), c.wantAnchor);
        EXPECT_EQ(f.model.caret(), c.wantCaret);
    }
    Field f({}, "hello world");
    f.model.perform(Cmd::selectAll);
    EXPECT_EQ(f.model.selectedText(), "hello world");
    f.model.selectWordAt(8);
    EXPECT_EQ(f.model.selectedText(), "world");
    f.model.selectWordAt(5);
    EXPECT_EQ(f.model.selectedText(), " ");
}

TEST(TextEditingTest, WordMovesAndDeletes) {
    const std::string text = "Hello, world  foo-bar 42.";
    Field f({}, text);
    f.model.moveCaretTo(0);
    EXPECT_EQ(walk(f.model, Cmd::moveWordRight, 6), (std::vector<std::size_t>{5, 12, 17, 21, 24, 25}));
    EXPECT_EQ(walk(f.model, Cmd::moveWordLeft, 6), (std::vector<std::size_t>{22, 18, 14, 7, 0, 0}));

    f.model.moveCaretTo(12);
    f.model.perform(Cmd::deleteWordBackward);
    EXPECT_EQ(f.model.text(), "Hello,   foo-bar 42.");
    f.model.setText(text);
    f.model.moveCaretTo(5);
    f.model.perform(Cmd::deleteWordForward);
    EXPECT_EQ(f.model.text(), "Hello  foo-bar 42.");

    // Words of another script and emoji between them.
    Field g({}, "caf\u00e9 " + kThumb + " na\u00efve");
    g.model.moveCaretTo(0);
    g.model.perform(Cmd::moveWordRight);
    EXPECT_EQ(g.model.caret(), 5u);
    g.model.perform(Cmd::moveToDocumentEnd);
    g.model.perform(Cmd::moveWordLeft);
    EXPECT_EQ(g.model.selectedText(), "");
    EXPECT_EQ(g.model.text().substr(g.model.caret()), "na\u00efve");

    // A secure field does not tell where its words are: word moves and deletes go to the ends.
    Field s({.secure = true}, "open sesame");
    s.model.moveCaretTo(6);
    expectStops(s.model, {{Cmd::moveWordRight, 11}, {Cmd::moveWordLeft, 0}});
    s.model.moveCaretTo(6);
    s.model.perform(Cmd::deleteWordBackward);
    EXPECT_EQ(s.model.text(), "esame");
}

TEST(TextEditingTest, LineMovesInAMultiLineText) {
    // a0 b1 \n2 c3 d4 e5 f6 \n7 g8
    Field f({.multiline = true}, "ab\ncdef\ng");
    f.model.moveCaretTo(5);
    // Up to the end of the shorter line, down again to the column the moves started from, on to the end.
    expectStops(f.model, {{Cmd::moveUp, 2}, {Cmd::moveDown, 5}, {Cmd::moveDown, 9}, {Cmd::moveDown, 9},
                          {Cmd::moveUp, 5}, {Cmd::moveUp, 2}, {Cmd::moveUp, 0}});

    f.model.moveCaretTo(5);
    f.model.perform(Cmd::moveToLineStart, true);
    EXPECT_EQ(f.model.selectedText(), "cd");
    f.model.moveCaretTo(5);
    f.model.perform(Cmd::moveToLineEnd);
    EXPECT_EQ(f.model.caret(), 7u);
    f.model.perform(Cmd::insertNewline);
    EXPECT_EQ(f.model.text(), "ab\ncdef\n\ng");
}

TEST(TextEditingTest, TypedAndPastedTextIsCleanedForTheKindOfField) {
    struct Case {
        const char* name;
        bool multiline;
        std::string in, out;
    };
    for (const auto& c : {Case{"line breaks become spaces in one line", false, "a\r\nb\rc\nd\u2028e", "a b c d e"},
                          Case{"line breaks are kept as newlines", true, "a\r\nb\rc\u2029d", "a\nb\nc\nd"},
                          Case{"control characters are dropped, tabs kept", false, "a\x01\tb\x7f\u0085c", "a\tbc"},
                          Case{"broken UTF-8 becomes replacement characters", false, "a\xff\xc3(", "a\uFFFD\uFFFD("}}) {
        SCOPED_TRACE(c.name);
        Field f({.multiline = c.multiline});
        f.clipboard = c.in;
        f.model.perform(Cmd::paste);
        EXPECT_EQ(f.model.text(), c.out);
    }
}

TEST(TextEditingTest, TypingIsOneUndoStepUntilTheCaretMoves) {
    Field f;
    f.type("hello");
    EXPECT_EQ(f.model.undoName(), "Typing");
    f.model.perform(Cmd::moveLeft);
    f.type("XY");
    f.model.perform(Cmd::deleteBackward);
    f.model.perform(Cmd::deleteBackward);
    EXPECT_EQ(f.model.text(), "hell" "o");
    EXPECT_EQ(f.model.undoName(), "Delete");

    EXPECT_TRUE(f.model.perform(Cmd::undo));  // both deletions
    EXPECT_EQ(f.model.text(), "hellXYo");
    EXPECT_EQ(f.model.caret(), 6u);
    EXPECT_TRUE(f.model.perform(Cmd::undo));  // "XY"
    EXPECT_EQ(f.model.text(), "hello");
    EXPECT_EQ(f.model.caret(), 4u);
    EXPECT_EQ(f.model.redoName(), "Typing");
    EXPECT_TRUE(f.model.perform(Cmd::undo));  // "hello"
    EXPECT_EQ(f.model.text(), "");
    EXPECT_FALSE(f.model.perform(Cmd::undo));  // nothing left: the window's own undo may take the key
    EXPECT_TRUE(f.model.perform(Cmd::redo));
    EXPECT_TRUE(f.model.perform(Cmd::redo));
    EXPECT_EQ(f.model.text(), "hellXYo");

    // New typing drops what could be redone; the owner replacing the text drops the whole history.
    f.model.moveCaretTo(0);
    f.type("!");
    EXPECT_FALSE(f.model.canRedo());
    f.model.setText("fresh");
    EXPECT_FALSE(f.model.canUndo());
    EXPECT_FALSE(f.model.perform(Cmd::undo));
}

TEST(TextEditingTest, UndoRestoresTheSelectionAndNamesItsSteps) {
    Field f({}, "hello world");
    f.model.setSelection(6, 11);
    f.type("you");
    EXPECT_EQ(f.model.text(), "hello you");
    f.model.perform(Cmd::undo);
    EXPECT_EQ(f.model.text(), "hello world");
    EXPECT_EQ(f.model.selectedText(), "world");

    f.model.perform(Cmd::cut);
    EXPECT_EQ(f.clipboard, "world");
    EXPECT_EQ(f.model.undoName(), "Cut");
    f.model.perform(Cmd::moveToDocumentStart);
    f.model.perform(Cmd::paste);
    f.model.perform(Cmd::paste);
    EXPECT_EQ(f.model.text(), "worldworldhello ");
    EXPECT_EQ(f.model.undoName(), "Paste");
    f.model.perform(Cmd::undo);
    EXPECT_EQ(f.model.text(), "worldhello ");

    // Each change reached the owner, undo included.
    EXPECT_EQ(f.changes.back(), "worldhello ");
}

TEST(TextEditingTest, CompositionShowsPreEditTextWithoutCommittingIt) {
    Field f({}, "hello world");
    f.model.setSelection(6, 11);
    f.model.setComposition("ni", 2);
    // The selection gave way; the pre-edit text is shown at the caret but the owner does not see it.
    EXPECT_EQ(f.model.text(), "hello ");
    EXPECT_EQ(f.changes, (std::vector<std::string>{"hello "}));
    EXPECT_EQ(f.model.displayText(), "hello ni");
    EXPECT_EQ(f.model.displayComposition(), (TextRange{6, 8}));
    EXPECT_EQ(f.model.displayCaret(), 8u);
    f.model.setComposition("\u4f60", 3);
    EXPECT_EQ(f.model.displayText(), "hello \u4f60");
    EXPECT_EQ(f.model.textIndexForDisplay(7), 6u);  // inside the pre-edit text

    f.model.commitComposition("\u4f60\u597d");
    EXPECT_FALSE(f.model.isComposing());
    EXPECT_EQ(f.model.text(), "hello \u4f60\u597d");
    EXPECT_EQ(f.changes.size(), 2u);
    // Replacing the selection and the committed text are one step.
    f.model.perform(Cmd::undo);
    EXPECT_EQ(f.model.text(), "hello world");
    EXPECT_EQ(f.model.selectedText(), "world");

    // Cancelling leaves the committed text as it was; losing focus commits what was being composed.
    f.model.moveCaretTo(5);
    f.model.setComposition("ka", 2);
    f.model.cancelComposition();
    EXPECT_EQ(f.model.displayText(), "hello world");
    f.model.setComposition("ka", 1);
    f.model.blur();
    EXPECT_EQ(f.model.text(), "helloka world");

    // A command during a composition commits it first.
    f.model.setComposition("x", 1);
    f.model.perform(Cmd::moveToDocumentEnd);
    EXPECT_EQ(f.model.text(), "hellokax world");
}

TEST(TextEditingTest, SecureFieldsMaskAndKeepTheirText) {
    // A secure field steps by code points (its text never goes to the text readers that find graphemes,
    // which keep copies of it): the thumb and its skin tone are two bullets.
    Field f({.secure = true}, "pa" + kThumb + "ss");
    EXPECT_EQ(f.model.displayText(), "\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_EQ(f.model.displayCaret(), 18u);
    EXPECT_EQ(f.model.textIndexForDisplay(9), 2 + 4u);
    f.model.perform(Cmd::moveLeft);
    f.model.perform(Cmd::moveLeft);
    f.model.perform(Cmd::moveLeft);
    EXPECT_EQ(f.model.displayCaret(), 9u);

    f.model.perform(Cmd::selectAll);
    EXPECT_EQ(f.model.displaySelection(), (TextRange{0, 18}));
    f.clipboard = "clip";
    EXPECT_TRUE(f.model.perform(Cmd::copy));
    EXPECT_TRUE(f.model.perform(Cmd::cut));
    EXPECT_EQ(f.clipboard, "clip");
    EXPECT_EQ(f.model.text(), "pa" + kThumb + "ss");

    // Pasting in works; no input method composes; there is no history to undo, and the key stays here.
    f.model.perform(Cmd::paste);
    EXPECT_EQ(f.model.text(), "clip");
    f.model.setComposition("x", 1);
    EXPECT_FALSE(f.model.isComposing());
    EXPECT_FALSE(f.model.canUndo());
    EXPECT_TRUE(f.model.perform(Cmd::undo));
    EXPECT_EQ(f.model.text(), "clip");
}

TEST(TextEditingTest, EditingBeginsWithTheFirstChangeAndEndsWithReturnOrFocusLoss) {
    Field f({}, "x");
    f.model.focus();
    f.model.perform(Cmd::moveLeft);
    EXPECT_FALSE(f.model.isEditing());
    f.type("ab");
    EXPECT_TRUE(f.model.isEditing());
    EXPECT_TRUE(f.model.perform(Cmd::insertNewline));
    EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "end", "submit"}));
    EXPECT_EQ(f.model.text(), "abx");
    EXPECT_TRUE(f.model.hasFocus());
    // The typing was handed over with Return: undo cannot bring back a text its owner never took.
    EXPECT_FALSE(f.model.canUndo());
    EXPECT_FALSE(f.model.perform(Cmd::undo));
    EXPECT_EQ(f.model.text(), "abx");

    // Return with nobody to submit to goes on to the window (its default button).
    f.model.events().onSubmit = nullptr;
    EXPECT_FALSE(f.model.perform(Cmd::insertNewline));

    f.events.clear();
    f.type("c");
    EXPECT_TRUE(f.model.canUndo());
    f.model.blur();
    f.model.blur();
    EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "end"}));
    EXPECT_FALSE(f.model.canUndo()) << "nor after the focus left";

    // In a multi-line editor Return is a line break and editing goes on.
    Field m({.multiline = true});
    m.type("a");
    m.model.perform(Cmd::insertNewline);
    EXPECT_EQ(m.model.text(), "a\n");
    EXPECT_EQ(m.events, (std::vector<std::string>{"begin"}));
}

// Lines of a made-up layout: two lines of the one text line "abcdef", broken after "abc".
class TwoLines : public TextLines {
public:
    int lineCount() const override { return 2; }
    int lineIndexAt(std::size_t i) const override { return i < 3 ? 0 : 1; }
    TextRange lineRange(int line) const override { return line == 0 ? TextRange{0, 3} : TextRange{3, 6}; }
    double caretX(std::size_t i) const override { return double(i < 3 ? i : i - 3) * 10; }
    std::size_t indexOnLine(int line, double x) const override {
        return std::size_t(line * 3) + std::min<std::size_t>(3, std::size_t(std::lround(x / 10)));
    }
};

TEST(TextEditingTest, LineMovesFollowTheLayoutWhenGiven) {
    Field f({.multiline = true}, "abcdef");
    f.model.setLines([](std::string_view) { return std::make_shared<TwoLines>(); });
    f.model.moveCaretTo(1);
    expectStops(f.model, {{Cmd::moveDown, 4}, {Cmd::moveToLineStart, 3}, {Cmd::moveUp, 0}});
    // The end of a wrapped line stays on it, before the character the next line starts after.
    f.model.moveCaretTo(1);
    expectStops(f.model, {{Cmd::moveToLineEnd, 2}});
}

TEST(TextEditingTest, DesktopKeysMapToCommands) {
    using M = unsigned;
    constexpr M shift = Modifier::shift, ctrl = Modifier::control, alt = Modifier::alt;
    struct Case {
        KeyEvent key;
        std::optional<TextKeyBinding> want;
    };
    const std::vector<Case> cases = {
        {KeyEvent::named(Key::left), TextKeyBinding{Cmd::moveLeft}},
        {KeyEvent::named(Key::right, shift), TextKeyBinding{Cmd::moveRight, true}},
        {KeyEvent::named(Key::left, ctrl | shift), TextKeyBinding{Cmd::moveWordLeft, true}},
        {KeyEvent::named(Key::home), TextKeyBinding{Cmd::moveToLineStart}},
        {KeyEvent::named(Key::end, ctrl), TextKeyBinding{Cmd::moveToDocumentEnd}},
        {KeyEvent::named(Key::down, shift), TextKeyBinding{Cmd::moveDown, true}},
        {KeyEvent::named(Key::backspace, ctrl), TextKeyBinding{Cmd::deleteWordBackward}},
        {KeyEvent::named(Key::deleteForward), TextKeyBinding{Cmd::deleteForward}},
        {KeyEvent::named(Key::enter), TextKeyBinding{Cmd::insertNewline}},
        {KeyEvent::character("a", ctrl), TextKeyBinding{Cmd::selectAll}},
        {KeyEvent::character("V", ctrl | shift), TextKeyBinding{Cmd::paste}},
        {KeyEvent::character("z", ctrl), TextKeyBinding{Cmd::undo}},
        {KeyEvent::character("Z", ctrl | shift), TextKeyBinding{Cmd::redo}},
        {KeyEvent::character("y", ctrl), TextKeyBinding{Cmd::redo}},
        // Left to the window or typed: Tab, Escape, Page Down, Alt with an arrow, Ctrl+Q, a plain letter.
        {KeyEvent::named(Key::tab), std::nullopt},
        {KeyEvent::named(Key::escape), std::nullopt},
        {KeyEvent::named(Key::pageDown), std::nullopt},
        {KeyEvent::named(Key::left, alt), std::nullopt},
        {KeyEvent::character("q", ctrl), std::nullopt},
        {KeyEvent::character("a"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key.key));
        SCOPED_TRACE(c.key.charactersIgnoringModifiers);
        EXPECT_EQ(textCommandFor(c.key), c.want);
    }
    EXPECT_EQ(textTypedBy(KeyEvent::character("\u00e9")), "\u00e9");
    EXPECT_EQ(textTypedBy(KeyEvent::named(Key::space)), " ");
    EXPECT_EQ(textTypedBy(KeyEvent::character("c", ctrl)), std::nullopt);
    EXPECT_EQ(textTypedBy(KeyEvent::named(Key::returnKey)), std::nullopt);
}

TEST(TextEditingTest, CopiesAndPastesThroughTheDesktopClipboard) {
    test::TestWorld world;
    auto& board = SharedInstances::install<Pasteboard>(std::make_unique<MemoryPasteboard>());
    board.setData("com.morvane.schedule-entry", "{}");
    TextEditingModel m;
    m.setClipboard(desktopClipboard());
    m.setText("hello");
    m.perform(Cmd::selectAll);
    m.perform(Cmd::copy);
    // Copying replaces everything that was on the clipboard.
    EXPECT_EQ(board.types(), (std::vector<std::string>{Pasteboard::plainText}));
    m.perform(Cmd::moveToDocumentEnd);
    m.perform(Cmd::paste);
    EXPECT_EQ(m.text(), "hellohello");
}

}  // namespace
}  // namespace morvane::ui
