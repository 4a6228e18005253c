/*
 * Holds the text, caret and selection of an editable field and turns commands and typed text into
 * changes to them. Offsets count bytes of UTF-8, and moves snap the caret to character starts
 * found by ICU, or to code points in a secure field. User changes pass through replace or
 * undoOrRedo, which alter the bytes in applyRaw and then report through userChanged; setText
 * reports nothing and drops the history. Any change to the text must raise version_, because the
 * cached break iterators read its buffer in place. A composition stays outside the text, shown at
 * the caret, until it is committed.
 */
#include "platform/ui/text_editing.h"

#include "platform/ui/key_event.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/private/utf8.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <string.h>

#include <cmath>
#include <vector>

namespace morvane::ui {

namespace {

constexpr std::string_view kBullet = "\u2022";

void wipe(std::string& s) { secureWipe(s); }

// The text's own lines, one character per column: what line moves use without a layout.
class HardLines : public TextLines {
public:
    explicit HardLines(const TextEditingModel& model) : model_(model) {
        // The starts are collected once and the model is held by reference, so an object fits only
        // the text it was built from. Even an empty text has one line, starting at 0.
        const std::string& t = model.text();
        starts_.push_back(0);
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] == '\n') starts_.push_back(i + 1);
    }
    int lineCount() const override { return int(starts_.size()); }
    int lineIndexAt(std::size_t index) const override {
        auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
        return int(it - starts_.begin()) - 1;
    }
    TextRange lineRange(int line) const override {
        std::size_t start = starts_[std::size_t(line)];
        // The newline belongs to no range: "ab\ncd" has the starts 0 and 3, so its lines are 0 to
        // 2 and 3 to 5. The last line has no next start and runs to the end of the text.
        std::size_t end = std::size_t(line) + 1 < starts_.size() ? starts_[std::size_t(line) + 1] - 1 : model_.text().size();
        return {start, end};
    }
    double caretX(std::size_t index) const override {
        TextRange r = lineRange(lineIndexAt(index));
        double column = 0;
        for (std::size_t i = r.start; i < index && i < r.end; i = model_.nextBoundary(i)) ++column;
        return column;
    }
    std::size_t indexOnLine(int line, double x) const override {
        TextRange r = lineRange(line);
        std::size_t i = r.start;
        for (long column = std::lround(x); column > 0 && i < r.end; --column) i = model_.nextBoundary(i);
        // A character can reach past the line's end: in "ab\r\ncd" ICU takes \r\n as one
        // character, so a step from 2 lands on 4 while the line ends at 3.
        return std::min(i, r.end);
    }

private:
    const TextEditingModel& model_;
    std::vector<std::size_t> starts_;
};

}  // namespace

// ICU break iterators over the UTF-8 text itself, so that their positions are our byte offsets. They are
// pointed at the text again after every change (cheap: nothing is copied).
struct TextEditingModel::Breaks {
    std::unique_ptr<icu::BreakIterator> chars, words;
    UText* text = nullptr;
    std::uint64_t version = ~std::uint64_t(0);
    ~Breaks() {
        if (text) utext_close(text);
    }
};

TextEditingModel::TextEditingModel() : TextEditingModel(Options{}) {}
TextEditingModel::TextEditingModel(Options options) : options_(options) {}
TextEditingModel::~TextEditingModel() {
    if (options_.secure) wipe(text_);
}

// Creates the iterators on first use and points them at the text again once version_ has moved on.
// Ask here for each lookup instead of keeping an iterator across a change, which may free the
// buffer it reads. Either one is null if ICU could not create it, so callers test for that.
TextEditingModel::Breaks& TextEditingModel::breaks() const {
    if (!breaks_) {
        breaks_ = std::make_unique<Breaks>();
        UErrorCode err = U_ZERO_ERROR;
        breaks_->chars.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
        // ICU calls return at once when handed a failed status; the reset lets the word iterator
        // be created even if the character one was not.
        err = U_ZERO_ERROR;
        breaks_->words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), err));
    }
    Breaks& b = *breaks_;
    if (b.version != version_) {
        UErrorCode err = U_ZERO_ERROR;
        b.text = utext_openUTF8(b.text, text_.data(), static_cast<int64_t>(text_.size()), &err);
        if (b.chars) b.chars->setText(b.text, err);
        if (b.words) b.words->setText(b.text, err);
        b.version = version_;
    }
    return b;
}

// Bytes of the form 10xxxxxx continue a code point, so the index walks back over them to the lead
// byte: in "é", bytes C3 A9, index 1 becomes 0. The end of the text counts as a start.
std::size_t TextEditingModel::codePointStart(std::size_t index) const {
    index = std::min(index, text_.size());
    while (index > 0 && index < text_.size() && (static_cast<unsigned char>(text_[index]) & 0xC0) == 0x80) --index;
    return index;
}

// A secure field steps by code points and never hands its text to ICU, whose text readers keep UTF-16
// copies of it in buffers of their own that are freed without being wiped.
std::size_t TextEditingModel::previousBoundary(std::size_t index) const {
    index = std::min(index, text_.size());
    // ICU moves a position inside a code point to its start and then looks before that.
    if (codePointStart(index) != index) return snap(index);
    if (index == 0) return 0;
    if (options_.secure) return codePointStart(index - 1);
    auto& it = breaks().chars;
    if (!it) return index - 1;
    int32_t b = it->preceding(static_cast<int32_t>(index));
    return b == icu::BreakIterator::DONE ? 0 : std::size_t(b);
}

std::size_t TextEditingModel::nextBoundary(std::size_t index) const {
    if (index >= text_.size()) return text_.size();
    if (options_.secure) {
        ++index;
        while (index < text_.size() && (static_cast<unsigned char>(text_[index]) & 0xC0) == 0x80) ++index;
        return index;
    }
    auto& it = breaks().chars;
    if (!it) return index + 1;
    int32_t b = it->following(static_cast<int32_t>(index));
    return b == icu::BreakIterator::DONE ? text_.size() : std::size_t(b);
}

// A code point start can still lie inside a character, as between e and a combining accent, and
// then the character's start is taken. The code point step must come first: previousBoundary
// answers an index inside a code point by calling back here, and the two would otherwise call each
// other without end.
std::size_t TextEditingModel::snap(std::size_t index) const {
    index = codePointStart(index);
    if (index == 0 || index == text_.size() || options_.secure) return index;
    auto& it = breaks().chars;
    if (!it || it->isBoundary(static_cast<int32_t>(index))) return index;
    return previousBoundary(index);
}

std::size_t TextEditingModel::graphemeCount() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text_.size(); i = nextBoundary(i)) ++n;
    return n;
}

// Finds the end of the next word. The rule status describes the segment that ends at the
// iterator's position, and values below UBRK_WORD_NONE_LIMIT mean spaces or punctuation. From 3 in
// "one, two" the boundaries 4 and 5 end the comma and the space and are passed over; 8 ends "two"
// and is returned.
std::size_t TextEditingModel::wordRight(std::size_t index) const {
    if (options_.secure) return text_.size();
    auto& it = breaks().words;
    if (!it) return text_.size();
    for (int32_t b = it->following(static_cast<int32_t>(index)); b != icu::BreakIterator::DONE; b = it->next())
        if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) return std::size_t(b);
    return text_.size();
}

// Finds the start of the word before the index by stepping back one segment at a time and forward
// over it to read its status. From 5 in "one, two" it rejects 4 (the space) and 3 (the comma),
// then returns 0, where "one" starts.
std::size_t TextEditingModel::wordLeft(std::size_t index) const {
    if (options_.secure) return 0;
    auto& it = breaks().words;
    if (!it) return 0;
    int32_t b = it->preceding(static_cast<int32_t>(index));
    while (b != icu::BreakIterator::DONE) {
        const int32_t start = b;
        it->following(start);  // the status now tells what the segment from `start` is
        if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) return std::size_t(start);
        b = it->preceding(start);
    }
    return 0;
}

std::size_t TextEditingModel::lineStart(std::size_t index) const {
    if (!options_.multiline) return 0;
    if (lines_) {
        auto lines = lines_(text_);
        return lines->lineRange(lines->lineIndexAt(index)).start;
    }
    // Searching from index - 1 leaves out a newline at the index itself: in "ab\ncd" index 2 gives
    // 0 and index 3 gives 3. For index 0 the subtraction would wrap around and search the whole
    // text.
    auto nl = index == 0 ? std::string::npos : text_.rfind('\n', index - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t TextEditingModel::lineEnd(std::size_t index) const {
    if (!options_.multiline) return text_.size();
    if (lines_) {
        auto lines = lines_(text_);
        // If "hello world" is wrapped after its space, the first line may have the range 0 to 6; a
        // w and not a newline stands at 6, so the result is 5.
        TextRange r = lines->lineRange(lines->lineIndexAt(index));
        // A wrapped line ends where the next begins; its end is kept on this line, before its last character
        // (usually the space the line was broken at).
        if (r.end < text_.size() && text_[r.end] != '\n' && r.end > r.start) return previousBoundary(r.end);
        return r.end;
    }
    auto nl = text_.find('\n', index);
    return nl == std::string::npos ? text_.size() : nl;
}

// A target above the first line goes to the start of the text, one below the last line to its end.
// Without a layout, going down twice from 3 in "abcd\nx\nefgh" gives 6, the end of the short line,
// and then 10, which is column 3 again.
void TextEditingModel::moveVertically(int lines, bool extend) {
    std::shared_ptr<const TextLines> layout = lines_ ? lines_(text_) : std::make_shared<HardLines>(*this);
    // The column to aim for is that of the first of successive moves, so the caret comes back to it after
    // passing shorter lines.
    const double goal = goalX_ ? *goalX_ : layout->caretX(caret_);
    const int target = layout->lineIndexAt(caret_) + lines;
    move(target < 0 ? 0 : target >= layout->lineCount() ? text_.size() : layout->indexOnLine(target, goal), extend);
    // Set after move(), which clears it.
    goalX_ = goal;
}

// The selection is extended by leaving the anchor where it was. Clearing open_ makes the next edit
// start its own undo step, and clearing goalX_ makes the next vertical move take its column from
// the new caret.
void TextEditingModel::move(std::size_t to, bool extend) {
    caret_ = snap(to);
    if (!extend) anchor_ = caret_;
    goalX_.reset();
    open_ = false;
}

void TextEditingModel::setSelection(std::size_t anchor, std::size_t caret) {
    anchor_ = snap(anchor);
    caret_ = snap(caret);
    goalX_.reset();
    open_ = false;
}

void TextEditingModel::moveCaretTo(std::size_t index, bool extend) {
    if (composing_) commitComposition(preedit_);
    move(index, extend);
}

void TextEditingModel::selectWordAt(std::size_t index) {
    if (composing_) commitComposition(preedit_);
    if (options_.secure || text_.empty()) {
        setSelection(0, text_.size());
        return;
    }
    auto& it = breaks().words;
    if (!it) return;
    index = std::min(index, text_.size());
    // At the end of the text there is no boundary after the index, so the last segment is
    // selected. Runs of spaces and punctuation are segments too and can be selected like words.
    int32_t end = it->following(static_cast<int32_t>(index));
    if (end == icu::BreakIterator::DONE) end = static_cast<int32_t>(text_.size());
    int32_t start = it->preceding(end);
    if (start == icu::BreakIterator::DONE) start = 0;
    setSelection(std::size_t(start), std::size_t(end));
}

std::string TextEditingModel::selectedText() const {
    TextRange r = selection();
    return text_.substr(r.start, r.length());
}

std::string TextEditingModel::sanitized(std::string_view in) const {
    const char lineBreak = options_.multiline ? '\n' : ' ';
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        std::size_t length;
        char32_t c = detail::decodeUtf8(in, i, length);
        // The pair counts as one break: "a\r\nb" gets a single newline, or a single space in a
        // single-line field.
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++length;
        i += length;
        if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) out += lineBreak;
        else if (c == '\t' || !(c < 0x20 || (c >= 0x7F && c < 0xA0))) detail::appendUtf8(out, c);
    }
    return out;
}

void TextEditingModel::applyRaw(std::size_t at, std::size_t removeLength, std::string_view insert) {
    if (options_.secure) {
        // A secret is never moved within or out of its buffer, where the old bytes would stay behind: the
        // new text goes into a buffer of its own and the old one is overwritten.
        std::string next;
        // The full size is reserved before anything is appended, so the string does not grow on
        // the way and leave pieces of the secret in freed buffers.
        next.reserve(std::max<std::size_t>(64, text_.size() - removeLength + insert.size()));
        next.append(text_, 0, at).append(insert).append(text_, at + removeLength);
        wipe(text_);
        text_.swap(next);
    } else {
        text_.replace(at, removeLength, insert);
    }
    // Either branch may have moved the buffer; without a new version the break iterators would go
    // on reading the old one.
    ++version_;
}

// Makes one change, records it for undo and reports it. The edit joins the last undo step if that
// step is still open and of the same kind, so a run of typing is undone in one go, while a caret
// move in between splits it in two. An edit of kind other gets a step of its own, and nothing
// joins it later.
void TextEditingModel::replace(TextRange range, std::string_view with, StepKind kind, const char* name) {
    if (range.empty() && with.empty()) return;
    const std::size_t anchorBefore = anchor_, caretBefore = caret_;
    // No copy of a secret is kept for undo.
    Edit edit = options_.secure ? Edit{range.start, {}, {}} : Edit{range.start, text_.substr(range.start, range.length()), std::string(with)};
    applyRaw(range.start, range.length(), with);
    // Typing e in front of U+0301 gives the bytes 65 CC 81: after is 1, snap returns 0, and the
    // caret goes on to 3.
    std::size_t after = range.start + with.size();
    // Text typed before a combining mark joins it: the caret goes past the whole character.
    if (snap(after) != after) after = nextBoundary(after);
    anchor_ = caret_ = after;
    goalX_.reset();
    if (!options_.secure) {
        // The undone steps hold offsets into a text that this edit has just changed, so they can
        // no longer be replayed.
        redo_.clear();
        if (open_ && kind != StepKind::other && !undo_.empty() && undo_.back().kind == kind) {
            Step& step = undo_.back();
            step.edits.push_back(std::move(edit));
            step.anchorAfter = anchor_;
            step.caretAfter = caret_;
        } else {
            undo_.push_back({name, kind, {std::move(edit)}, anchorBefore, caretBefore, anchor_, caret_});
        }
    }
    open_ = kind != StepKind::other;
    userChanged();
}

// editing_ is set before the callback, so a change made from inside it does not report the
// beginning a second time. The formatter hears of each change before onChange does.
void TextEditingModel::userChanged() {
    if (!editing_) {
        editing_ = true;
        if (events_.onBeginEditing) events_.onBeginEditing();
    }
    if (formatter_) formatter_->textDidChange(text_);
    if (events_.onChange) events_.onChange(text_);
}

void TextEditingModel::insertText(std::string_view typed) {
    if (composing_) {
        composing_ = false;
        preedit_.clear();
    }
    std::string clean = sanitized(typed);
    replace(selection(), clean, StepKind::typing, "Typing");
    if (options_.secure) wipe(clean);
}

bool TextEditingModel::copySelection() {
    if (options_.secure || selection().empty() || !clipboard_.write) return false;
    clipboard_.write(selectedText());
    return true;
}

bool TextEditingModel::perform(TextCommand command, bool extend) {
    if (composing_) commitComposition(preedit_);
    if (formatter_ && formatter_->perform(command)) {
        showFormatted();
        return true;
    }
    const TextRange sel = selection();
    // Without extending, a selection gives way to one of its ends: with 2 to 5 selected, moveLeft
    // goes to 2 and moveRight to 5, not a character further.
    const bool collapse = !extend && !sel.empty();
    switch (command) {
    case TextCommand::moveLeft: move(collapse ? sel.start : previousBoundary(caret_), extend); return true;
    case TextCommand::moveRight: move(collapse ? sel.end : nextBoundary(caret_), extend); return true;
    case TextCommand::moveWordLeft: move(wordLeft(collapse ? sel.start : caret_), extend); return true;
    case TextCommand::moveWordRight: move(wordRight(collapse ? sel.end : caret_), extend); return true;
    case TextCommand::moveToLineStart: move(lineStart(caret_), extend); return true;
    case TextCommand::moveToLineEnd: move(lineEnd(caret_), extend); return true;
    case TextCommand::moveToDocumentStart: move(0, extend); return true;
    case TextCommand::moveToDocumentEnd: move(text_.size(), extend); return true;
    case TextCommand::moveUp:
    case TextCommand::moveDown: {
        const int direction = command == TextCommand::moveUp ? -1 : 1;
        if (options_.multiline) moveVertically(direction, extend);
        else move(direction < 0 ? 0 : text_.size(), extend);
        return true;
    }
    case TextCommand::deleteBackward:
        if (!sel.empty()) replace(sel, {}, StepKind::other, "Delete");
        else if (caret_ > 0) replace({previousBoundary(caret_), caret_}, {}, StepKind::deleteBackward, "Delete");
        return true;
    case TextCommand::deleteForward:
        if (!sel.empty()) replace(sel, {}, StepKind::other, "Delete");
        else if (caret_ < text_.size()) replace({caret_, nextBoundary(caret_)}, {}, StepKind::deleteForward, "Delete");
        return true;
    case TextCommand::deleteWordBackward:
        replace(sel.empty() ? TextRange{wordLeft(caret_), caret_} : sel, {}, StepKind::other, "Delete");
        return true;
    case TextCommand::deleteWordForward:
        replace(sel.empty() ? TextRange{caret_, wordRight(caret_)} : sel, {}, StepKind::other, "Delete");
        return true;
    case TextCommand::insertNewline:
        if (options_.multiline) {
            insertText("\n");
            return true;
        }
        // Editing ends first, so the formatter has been handed the text by the time onSubmit runs.
        // Without a submit handler the command is reported as not handled, though editing has
        // ended all the same.
        endEditing();
        if (!events_.onSubmit) return false;
        events_.onSubmit();
        return true;
    case TextCommand::selectAll: setSelection(0, text_.size()); return true;
    case TextCommand::copy: copySelection(); return true;
    case TextCommand::cut:
        // The text is removed only after it was handed to the clipboard, so a cut in a secure
        // field, or with no clipboard to write to, changes nothing.
        if (copySelection()) replace(sel, {}, StepKind::other, "Cut");
        return true;
    case TextCommand::paste: {
        auto pasted = clipboard_.read ? clipboard_.read() : std::nullopt;
        if (!pasted) return true;
        std::string clean = sanitized(*pasted);
        replace(sel, clean, StepKind::other, "Paste");
        if (options_.secure) wipe(clean), wipe(*pasted);
        return true;
    }
    case TextCommand::undo: return options_.secure || undoOrRedo(true);
    case TextCommand::redo: return options_.secure || undoOrRedo(false);
    }
    return false;
}

// Takes one step from its stack, applies it and puts it on the other. Each edit's offset fits the
// text as the edits before it left it, so undo runs them backwards and redo forwards: "ab" typed
// is an insert at 0 and one at 1, and undo must remove the one at 1 first. applyRaw is used
// because replace would record a new step and clear redo_.
bool TextEditingModel::undoOrRedo(bool undo) {
    auto& from = undo ? undo_ : redo_;
    auto& to = undo ? redo_ : undo_;
    if (from.empty()) return false;
    Step step = std::move(from.back());
    from.pop_back();
    if (undo) {
        for (auto it = step.edits.rbegin(); it != step.edits.rend(); ++it) applyRaw(it->at, it->inserted.size(), it->removed);
        anchor_ = step.anchorBefore;
        caret_ = step.caretBefore;
    } else {
        for (auto& e : step.edits) applyRaw(e.at, e.removed.size(), e.inserted);
        anchor_ = step.anchorAfter;
        caret_ = step.caretAfter;
    }
    to.push_back(std::move(step));
    open_ = false;
    goalX_.reset();
    userChanged();
    return true;
}

bool TextEditingModel::canUndo() const { return !undo_.empty(); }
bool TextEditingModel::canRedo() const { return !redo_.empty(); }
std::string TextEditingModel::undoName() const { return undo_.empty() ? std::string() : undo_.back().name; }
std::string TextEditingModel::redoName() const { return redo_.empty() ? std::string() : redo_.back().name; }

void TextEditingModel::setComposition(std::string preedit, std::size_t caretInPreedit) {
    if (options_.secure) return;
    if (preedit.empty()) {
        cancelComposition();
        return;
    }
    // Only the start of a composition removes the selection. Cancelling the composition does not
    // bring the selected text back, but undo does.
    if (!composing_) {
        // The selection gives way to the composition, as part of the typing that commits it.
        if (!selection().empty()) replace(selection(), {}, StepKind::typing, "Typing");
        composing_ = true;
    }
    preedit_ = sanitized(preedit);
    preeditCaret_ = std::min(caretInPreedit, preedit_.size());
    while (preeditCaret_ > 0 && (static_cast<unsigned char>(preedit_[preeditCaret_]) & 0xC0) == 0x80) --preeditCaret_;
}

void TextEditingModel::commitComposition(std::string_view committed) {
    std::string text(committed);  // may be the pre-edit text itself
    composing_ = false;
    preedit_.clear();
    if (!text.empty()) insertText(text);
}

void TextEditingModel::cancelComposition() {
    composing_ = false;
    preedit_.clear();
}

std::string TextEditingModel::displayText() const {
    if (options_.secure) {
        std::string out;
        const std::size_t n = graphemeCount();
        out.reserve(n * kBullet.size());
        for (std::size_t i = 0; i < n; ++i) out += kBullet;
        return out;
    }
    if (!composing_) return text_;
    std::string out = text_;
    out.insert(caret_, preedit_);
    return out;
}

namespace {
std::size_t graphemesBefore(const TextEditingModel& m, std::size_t index) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < index; i = m.nextBoundary(i)) ++n;
    return n;
}
}  // namespace

// A bullet is three bytes in UTF-8, so behind two characters of a secure field the display caret
// is at 6.
std::size_t TextEditingModel::displayCaret() const {
    if (options_.secure) return graphemesBefore(*this, caret_) * kBullet.size();
    return composing_ ? caret_ + preeditCaret_ : caret_;
}

TextRange TextEditingModel::displaySelection() const {
    if (options_.secure) {
        TextRange r = selection();
        return {graphemesBefore(*this, r.start) * kBullet.size(), graphemesBefore(*this, r.end) * kBullet.size()};
    }
    if (composing_) return {displayCaret(), displayCaret()};
    return selection();
}

std::optional<TextRange> TextEditingModel::displayComposition() const {
    if (!composing_) return std::nullopt;
    return TextRange{caret_, caret_ + preedit_.size()};
}

// Inverse of the display offsets, for positions in displayText(). With the caret at 2 in "abcd"
// and three bytes of pre-edit text, display index 4 lies inside the pre-edit text and gives 2,
// while 6 lies behind it and gives 3.
std::size_t TextEditingModel::textIndexForDisplay(std::size_t displayIndex) const {
    if (options_.secure) {
        std::size_t i = 0;
        for (std::size_t n = displayIndex / kBullet.size(); n > 0 && i < text_.size(); --n) i = nextBoundary(i);
        return i;
    }
    if (composing_) {
        if (displayIndex <= caret_) return snap(displayIndex);
        if (displayIndex < caret_ + preedit_.size()) return caret_;
        return snap(displayIndex - preedit_.size());
    }
    return snap(displayIndex);
}

// Replaces the whole text without running a callback. The history goes because its offsets belong
// to the old text. Setting the same text again keeps the caret, the selection and the history,
// though it still cancels a composition.
void TextEditingModel::setText(std::string text) {
    cancelComposition();
    if (text == text_) return;
    if (options_.secure) wipe(text_);
    text_ = std::move(text);
    ++version_;
    anchor_ = caret_ = text_.size();
    goalX_.reset();
    undo_.clear();
    redo_.clear();
    open_ = false;
}

void TextEditingModel::showFormatted() {
    if (!formatter_) return;
    std::string shown = formatter_->text();
    if (shown == text_) return;
    setText(std::move(shown));
}

void TextEditingModel::setFormatter(std::shared_ptr<TextFieldFormatter> formatter) {
    formatter_ = std::move(formatter);
    // During editing this would overwrite what the user is typing; endEditing shows the
    // formatter's text later.
    if (!editing_) showFormatted();
}

void TextEditingModel::refresh() {
    if (!editing_) showFormatted();
}

void TextEditingModel::focus() { focused_ = true; }

void TextEditingModel::blur() {
    focused_ = false;
    endEditing();
}

void TextEditingModel::endEditing() {
    // The commit can itself begin editing through userChanged, so it has to come before the test
    // of editing_.
    if (composing_) commitComposition(preedit_);
    open_ = false;
    if (!editing_) return;
    // Cleared before the formatter is told, so that a refresh() made in response is not held back.
    editing_ = false;
    // What was typed is handed over as editing ends (Return, or the focus leaving): the owner applies it,
    // refuses it or writes it its own way, and the field shows that. Undoing the typing afterwards would
    // show a text the owner never took, so the field's history ends here; the owner's own undo is its to keep.
    undo_.clear();
    redo_.clear();
    if (formatter_) {
        formatter_->didEndEditing(text_);
        showFormatted();
    }
    if (events_.onEndEditing) events_.onEndEditing();
}

// ---- keys and clipboard ----

std::optional<TextKeyBinding> textCommandFor(const KeyEvent& event) {
    const bool shift = event.has(Modifier::shift);
    const bool control = event.commandModifiersAre(Modifier::control);
    if (!control && !event.commandModifiersAre(0)) return std::nullopt;
    auto move = [&](TextCommand plain, TextCommand withControl) {
        return TextKeyBinding{control ? withControl : plain, shift};
    };
    switch (event.key) {
    case Key::left: return move(TextCommand::moveLeft, TextCommand::moveWordLeft);
    case Key::right: return move(TextCommand::moveRight, TextCommand::moveWordRight);
    case Key::home: return move(TextCommand::moveToLineStart, TextCommand::moveToDocumentStart);
    case Key::end: return move(TextCommand::moveToLineEnd, TextCommand::moveToDocumentEnd);
    case Key::up: return control ? std::nullopt : std::optional(TextKeyBinding{TextCommand::moveUp, shift});
    case Key::down: return control ? std::nullopt : std::optional(TextKeyBinding{TextCommand::moveDown, shift});
    case Key::backspace: return TextKeyBinding{control ? TextCommand::deleteWordBackward : TextCommand::deleteBackward};
    case Key::deleteForward: return TextKeyBinding{control ? TextCommand::deleteWordForward : TextCommand::deleteForward};
    case Key::returnKey:
    case Key::enter: return control ? std::nullopt : std::optional(TextKeyBinding{TextCommand::insertNewline});
    case Key::character: {
        if (!control || event.charactersIgnoringModifiers.size() != 1) return std::nullopt;
        switch (event.charactersIgnoringModifiers[0] | 0x20) {  // the letter whatever Shift did to it
        case 'a': return TextKeyBinding{TextCommand::selectAll};
        case 'c': return TextKeyBinding{TextCommand::copy};
        case 'x': return TextKeyBinding{TextCommand::cut};
        case 'v': return TextKeyBinding{TextCommand::paste};
        case 'z': return TextKeyBinding{shift ? TextCommand::redo : TextCommand::undo};
        case 'y': return TextKeyBinding{TextCommand::redo};
        default: return std::nullopt;
        }
    }
    default: return std::nullopt;
    }
}

// Events with Control or Meta give no text, so a shortcut does not also type its letter. Keys such
// as Return give none either, even if the event carries characters; textCommandFor handles those.
std::optional<std::string> textTypedBy(const KeyEvent& event) {
    if (event.has(Modifier::control) || event.has(Modifier::meta) || event.characters.empty()) return std::nullopt;
    if (event.key != Key::character && event.key != Key::space) return std::nullopt;
    return event.characters;
}

// Growing to the capacity does not reallocate, so it is the same buffer that gets overwritten, to
// its full length. explicit_bzero is used because the compiler may drop a plain memset of memory
// that is not read again.
void secureWipe(std::string& s) {
    // The bytes past the end too: the buffer may hold what a longer text left there.
    s.resize(s.capacity());
    ::explicit_bzero(s.data(), s.size());
    s.clear();
}

// The pasteboard is looked up at each read or write, not when the clipboard is made. Writing
// empties it before the new string is set.
TextClipboard desktopClipboard() {
    return {[] { return Pasteboard::general().string(); },
            [](std::string text) {
                Pasteboard& board = Pasteboard::general();
                board.clearContents();
                board.setString(std::move(text));
            }};
}

}  // namespace morvane::ui
