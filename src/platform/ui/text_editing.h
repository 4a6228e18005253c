#pragma once
// The editing logic behind single-line fields, secure fields and the multi-line editor: a UTF-8 text with a
// caret and a selection that move by user-perceived characters (grapheme clusters: a flag, a skin-toned or
// a joined emoji, a letter with combining accents each count as one), words, lines and the whole text;
// typing, deleting, the clipboard, undo with typing gathered into one step, and the pre-edit text of an
// input method. The view that shows a field owns one model, routes key commands and typed text to it,
// draws displayText() with the caret and selection it reports, and raises the model's events.
//
// Positions are byte offsets into the UTF-8 text and always lie on grapheme boundaries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::ui {

// A range of the text in bytes, start <= end.
struct TextRange {
    std::size_t start = 0, end = 0;
    bool empty() const { return start == end; }
    std::size_t length() const { return end - start; }
    friend bool operator==(TextRange, TextRange) = default;
};

// What a key does in a text, whatever key the desktop binds it to (Left, Ctrl+Left, Home, Ctrl+Z ...).
// Movements extend the selection when asked (Shift held).
enum class TextCommand {
    moveLeft,              // one character; without extending, a selection collapses to its start
    moveRight,             // one character; without extending, a selection collapses to its end
    moveWordLeft,          // to the start of this or the previous word
    moveWordRight,         // to the end of this or the next word
    moveToLineStart,       // of the visual line in a multi-line text
    moveToLineEnd,
    moveUp,                // a line up; on the first line (and in a single line) to the start
    moveDown,              // a line down; on the last line (and in a single line) to the end
    moveToDocumentStart,
    moveToDocumentEnd,
    deleteBackward,        // the selection, else the character before the caret
    deleteForward,         // the selection, else the character after the caret
    deleteWordBackward,    // the selection, else back to the start of the word
    deleteWordForward,     // the selection, else on to the end of the word
    insertNewline,         // Return: a line break in a multi-line text; in a single line, ends editing and submits
    selectAll,
    copy,
    cut,
    paste,
    undo,
    redo,
};

// Plain text in and out of the desktop's clipboard. Either function may be empty.
struct TextClipboard {
    std::function<std::optional<std::string>()> read;
    std::function<void(std::string)> write;
};

// The visual lines of a laid-out text, for moves by line in a multi-line editor (TextGeometry gives them).
// Without them the model moves by the text's own line breaks, one character per column.
class TextLines {
public:
    virtual ~TextLines() = default;
    virtual int lineCount() const = 0;
    virtual int lineIndexAt(std::size_t index) const = 0;
    // A line's text, without its line break; a wrapped line ends where the next begins.
    virtual TextRange lineRange(int line) const = 0;
    virtual double caretX(std::size_t index) const = 0;
    // The boundary on the line nearest to x.
    virtual std::size_t indexOnLine(int line, double x) const = 0;
};
// Lines for the given text (the model's current text).
using TextLinesProvider = std::function<std::shared_ptr<const TextLines>(std::string_view text)>;

// Turns a field's text into a value of another kind and back (numbers). While the user is not editing, the
// field shows text(); while editing, it shows what the user types and tells the formatter of each change.
class TextFieldFormatter {
public:
    virtual ~TextFieldFormatter() = default;
    // The text shown while the field is not being edited, and once editing ends.
    virtual std::string text() const = 0;
    // After every change the user makes while editing.
    virtual void textDidChange(std::string_view text) { (void)text; }
    // When editing ends, before the field shows text() again.
    virtual void didEndEditing(std::string_view text) { (void)text; }
    // A command the field would otherwise handle itself. True when handled; the field then shows text().
    virtual bool perform(TextCommand command) {
        (void)command;
        return false;
    }
};

struct KeyEvent;

// A key command and whether it extends the selection.
struct TextKeyBinding {
    TextCommand command;
    bool extend = false;
    friend bool operator==(const TextKeyBinding&, const TextKeyBinding&) = default;
};
// The desktop's keys for the commands: arrows, Home and End (Control for words and the whole text, Shift
// to extend), Backspace and Delete (Control for words), Return and Enter, Ctrl+A, C, X, V, Z, and
// Ctrl+Shift+Z or Ctrl+Y to redo. Nothing for keys that type text or that the field leaves to its window
// (Tab, Escape, Page Up and Page Down).
std::optional<TextKeyBinding> textCommandFor(const KeyEvent& event);
// The text a key types, if it types (no Control or Super held).
std::optional<std::string> textTypedBy(const KeyEvent& event);
// The desktop's clipboard, as plain text.
TextClipboard desktopClipboard();
// Overwrites every byte of the string's buffer with zeros and empties it (secrets that leave a secure field).
void secureWipe(std::string& text);

class TextEditingModel {
public:
    struct Options {
        bool multiline = false;
        // Shown as one bullet per character; nothing can be copied or cut, no input method composes, word
        // moves go to the ends (they would tell where the words are) and no undo history is kept. The text's
        // buffer is overwritten with zeros whenever the text is replaced and when the model goes.
        bool secure = false;
    };

    // What the model tells the field's owner, through its view. Each may be empty.
    struct Events {
        // The committed text changed through the user (typing, deleting, pasting, undo).
        std::function<void(const std::string&)> onChange;
        // Return in a single-line field, after editing ended.
        std::function<void()> onSubmit;
        // Editing begins with the first change the user makes and ends with Return, or when the field
        // loses the keyboard focus; its typing can be undone until it ends.
        std::function<void()> onBeginEditing;
        std::function<void()> onEndEditing;
    };

    TextEditingModel();
    explicit TextEditingModel(Options options);
    ~TextEditingModel();
    TextEditingModel(const TextEditingModel&) = delete;
    TextEditingModel& operator=(const TextEditingModel&) = delete;

    const Options& options() const { return options_; }
    Events& events() { return events_; }
    void setClipboard(TextClipboard clipboard) { clipboard_ = std::move(clipboard); }
    void setLines(TextLinesProvider lines) { lines_ = std::move(lines); }
    // The formatter's text is shown at once.
    void setFormatter(std::shared_ptr<TextFieldFormatter> formatter);

    // ---- text and selection ----

    // The committed text: what the field's binding holds (pre-edit text is not part of it).
    const std::string& text() const { return text_; }
    // The owner's value changed: the text is replaced (unless it is equal), any composition is dropped,
    // the caret goes to the end and the undo history is cleared.
    void setText(std::string text);
    // A formatted field shows its formatter's text again, unless the user is editing it.
    void refresh();

    std::size_t caret() const { return caret_; }
    std::size_t anchor() const { return anchor_; }
    TextRange selection() const { return {std::min(anchor_, caret_), std::max(anchor_, caret_)}; }
    std::string selectedText() const;
    // Both ends are clamped to the text and moved back to a grapheme boundary.
    void setSelection(std::size_t anchor, std::size_t caret);
    // A click (or a Shift-click, extending) at a position of the text.
    void moveCaretTo(std::size_t index, bool extend = false);
    // A double click: the word (or the run of spaces or the punctuation) around the position.
    void selectWordAt(std::size_t index);

    // ---- editing ----

    // A key command; true when the field handled it (false lets it go on to the window).
    bool perform(TextCommand command, bool extendSelection = false);
    // Typed or dropped text replaces the selection. Control characters are dropped; a single-line field
    // turns line breaks into spaces.
    void insertText(std::string_view typed);

    // ---- input-method composition ----

    // The pre-edit text (shown, not committed) with the caret at a byte offset within it. The first call
    // of a composition deletes the selection. An empty text ends the composition without committing.
    void setComposition(std::string preedit, std::size_t caretInPreedit);
    // The input method's result replaces the pre-edit text, as typing.
    void commitComposition(std::string_view text);
    void cancelComposition();
    bool isComposing() const { return composing_; }
    const std::string& composition() const { return preedit_; }

    // ---- what the view draws ----

    // The text with the pre-edit text at the caret; in a secure field one bullet per character.
    std::string displayText() const;
    std::size_t displayCaret() const;
    TextRange displaySelection() const;
    // Where the pre-edit text lies in displayText(), to underline it.
    std::optional<TextRange> displayComposition() const;
    // The text position of a position of displayText() (a click); inside the pre-edit text, the caret.
    std::size_t textIndexForDisplay(std::size_t displayIndex) const;

    // ---- focus and editing ----

    void focus();
    // Commits any pre-edit text and ends editing.
    void blur();
    bool hasFocus() const { return focused_; }
    bool isEditing() const { return editing_; }

    // ---- undo ----

    bool canUndo() const;
    bool canRedo() const;
    // "Typing", "Delete", "Cut", "Paste", for the menu's "Undo Typing"; empty when there is nothing.
    std::string undoName() const;
    std::string redoName() const;
    // The next typing starts a new undo step (the view calls it when the caret is moved by a click).
    void breakUndoCoalescing() { open_ = false; }

    // The grapheme boundaries around a position, for views and tests.
    std::size_t previousBoundary(std::size_t index) const;
    std::size_t nextBoundary(std::size_t index) const;
    std::size_t graphemeCount() const;

private:
    struct Breaks;
    struct Edit {
        std::size_t at;
        std::string removed, inserted;
    };
    enum class StepKind { typing, deleteBackward, deleteForward, other };
    struct Step {
        std::string name;
        StepKind kind;
        std::vector<Edit> edits;
        std::size_t anchorBefore, caretBefore, anchorAfter, caretAfter;
    };

    Breaks& breaks() const;
    std::size_t codePointStart(std::size_t index) const;
    std::size_t snap(std::size_t index) const;
    std::size_t wordLeft(std::size_t index) const;
    std::size_t wordRight(std::size_t index) const;
    std::size_t lineStart(std::size_t index) const;
    std::size_t lineEnd(std::size_t index) const;
    void moveVertically(int lines, bool extend);
    void move(std::size_t to, bool extend);
    std::string sanitized(std::string_view in) const;
    // Replaces a range with text as the user's change, recorded for undo.
    void replace(TextRange range, std::string_view with, StepKind kind, const char* name);
    void applyRaw(std::size_t at, std::size_t removeLength, std::string_view insert);
    void userChanged();
    void endEditing();
    void showFormatted();
    bool copySelection();
    bool undoOrRedo(bool undo);

    Options options_;
    Events events_;
    TextClipboard clipboard_;
    TextLinesProvider lines_;
    std::shared_ptr<TextFieldFormatter> formatter_;

    std::string text_;
    std::size_t anchor_ = 0, caret_ = 0;
    std::optional<double> goalX_;  // kept over successive moves up and down

    bool composing_ = false;
    std::string preedit_;
    std::size_t preeditCaret_ = 0;

    bool focused_ = false, editing_ = false;

    std::vector<Step> undo_, redo_;
    bool open_ = false;  // the last undo step may take more of the same kind

    std::uint64_t version_ = 0;
    mutable std::unique_ptr<Breaks> breaks_;
};

}  // namespace morvane::ui
