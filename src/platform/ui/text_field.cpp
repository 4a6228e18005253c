// Text entry: the single-line field, the secure field and the multi-line editor. One element kind draws all
// three around a TextEditingModel (the editing rules), measured with TextGeometry (caret, selection and
// clicks) and drawn with the same text layouts as Text, so a field and a Text of one string line up.
//
// The element keeps its model for as long as the view keeps its identity; a new view value only passes on
// the binding, the placeholder and the formatter. The text the user edits goes out through the binding
// after every change; a different value coming in through the binding replaces the text.

#include "platform/run_loop.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/private/text_field.h"
#include "platform/ui/text_geometry.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace morvane::ui {

namespace detail {

namespace {

// The field that set the key monitor's "editing text" flag, so that a field losing the focus after another
// gained it leaves the flag alone.
TextFieldEl* gEditingField = nullptr;

// Time between two toggles of the caret, so a full cycle of shown and hidden takes twice this,
// 1.0.
constexpr double kBlinkInterval = 0.5;

// The chrome of a field that is not plain: a rounded plate with an outline, the text inset in it.
constexpr double kChromeH = 7, kChromeV = 4, kChromeRadius = 6;
constexpr double kEditorInset = 5;

// Scales the alpha of a plain colour, so 0.8 with a factor of 0.4 becomes 0.32. A style that is
// not a single colour becomes white at 0.3, whatever the factor.
ShapeStyle faded(const ShapeStyle& style, double factor) {
    if (auto* c = std::get_if<Color>(&style)) return c->opacity(c->alpha * factor);
    return Color::white(0.3);
}

// For the caret and the outline, which are drawn in one colour; a style that is not a plain colour
// counts as white.
Color colorOf(const ShapeStyle& style) {
    if (auto* c = std::get_if<Color>(&style)) return *c;
    return Color::white();
}

}  // namespace

// The kind fixes the model's options for the element's whole life. The callbacks below capture
// this, which holds because the model storing them is a member and goes with the element.
TextFieldEl::TextFieldEl(TextFieldKind k)
    : Element(k == TextFieldKind::secure ? "SecureField" : k == TextFieldKind::editor ? "TextEditor" : "TextField"),
      kind(k),
      model(TextEditingModel::Options{.multiline = k == TextFieldKind::editor, .secure = k == TextFieldKind::secure}) {
    model.setClipboard(desktopClipboard());
    // Only the editor hands the model visual lines. They wrap at the content width in the style
    // geometry() also uses, so moving up and down follows the lines as drawn.
    if (kind == TextFieldKind::editor)
        model.setLines([this](std::string_view text) -> std::shared_ptr<const TextLines> {
            return TextGeometry::make(text, geometryStyle(), contentRect().width);
        });
    auto& events = model.events();
    // The binding is looked up when the change happens, so one stored later by update() takes
    // effect without connecting again. A field with a formatter has an empty binding, hence the
    // test.
    events.onChange = [this](const std::string& text) {
        if (binding.set) binding.set(text);
    };
    events.onBeginEditing = [this] {
        if (editingChanged) editingChanged(true);
    };
    events.onEndEditing = [this] {
        if (editingChanged) editingChanged(false);
    };
}

// Covers a field that goes while it still holds the flag, without focusChanged(false) having run.
TextFieldEl::~TextFieldEl() {
    if (gEditingField == this) {
        gEditingField = nullptr;
        KeyMonitor::setTextEditing(false);
    }
}

Property TextFieldEl::property(std::string_view name) const {
    if (name == "placeholder") return placeholder;
    // A secure field reports its bullets here, so the secret does not leave through this property.
    if (name == "text") return kind == TextFieldKind::secure ? model.displayText() : model.text();
    if (name == "displayText") return model.displayText();
    if (name == "focused") return model.hasFocus();
    if (name == "editing") return model.isEditing();
    // The caret and selection properties are byte offsets into the committed text, not into
    // displayText, and the two differ in a secure field or during composition.
    if (name == "caret") return double(model.caret());
    if (name == "selectionStart") return double(model.selection().start);
    if (name == "selectionEnd") return double(model.selection().end);
    if (name == "composition") return model.composition();
    if (name == "caretVisible") return caretShown();
    if (name == "placeholderShown") return placeholderShown();
    if (name == "font") return style->font;
    if (name == "foreground") return style->foreground;
    if (name == "plain") return fieldStyle == TextFieldStyle::plain;
    if (name == "scroll") return scroll_;
    return Element::property(name);
}

// ---- geometry ----

TextGeometryStyle TextFieldEl::geometryStyle() const {
    // Shared by the model's line provider and geometry(); if the two used different styles, the
    // caret would move by other lines than those on screen.
    return {style->font, style->tracking, style->alignment, kind == TextFieldKind::editor};
}

// The space between the frame and the text. measure() adds it, contentRect() takes it off and
// baseline() counts from it, so all three must keep using this one source.
EdgeInsets TextFieldEl::chrome() const {
    if (kind == TextFieldKind::editor) return fieldStyle == TextFieldStyle::plain ? EdgeInsets{} : EdgeInsets{kEditorInset, kEditorInset, kEditorInset, kEditorInset};
    if (fieldStyle == TextFieldStyle::plain) return {};
    return {kChromeV, kChromeH, kChromeV, kChromeH};
}

// Sizes stop at zero: a frame 10 wide with 7 of chrome on each side gives a width of 0, not -4,
// and reveal() leaves the scroll alone at that width.
Rect TextFieldEl::contentRect() const {
    const EdgeInsets in = chrome();
    return {frame_.x + in.leading, frame_.y + in.top, std::max(0.0, frame_.width - in.leading - in.trailing),
            std::max(0.0, frame_.height - in.top - in.bottom)};
}

// Comes from the font's metrics alone, so measure() can use it before there is a frame or a
// laid-out text.
double TextFieldEl::lineHeight() const {
    QFont f = textFont(style->font, style->tracking);
    return textLineHeight(QFontMetricsF(f, &textMeasuringDevice(f)));
}

const TextGeometry& TextFieldEl::geometry() const {
    const std::string shown = model.displayText();
    // A single line is laid out at infinite width, so it never wraps and scrolls sideways instead.
    const double width = kind == TextFieldKind::editor ? contentRect().width : INFINITY;
    const TextGeometryStyle gs = geometryStyle();
    // The cached layout serves until the shown text, the width or the style differs. Pre-edit text
    // is part of the key because displayText() contains it. Do not hold the returned reference
    // across a change of the model, since changed() drops the cache.
    if (!geometry_ || geometryText_ != shown || geometryWidth_ != width || !(geometryStyle_ == gs)) {
        geometry_ = TextGeometry::make(shown, gs, width);
        geometryText_ = shown;
        geometryWidth_ = width;
        geometryStyle_ = gs;
    }
    return *geometry_;
}

// Where the geometry's point (0, 0) lies in the element's coordinates. Painting, clicks and the
// input rectangle all go through it, so they agree on the scroll: vertical in an editor,
// horizontal in the other kinds.
Point TextFieldEl::textOrigin() const {
    const Rect c = contentRect();
    if (kind == TextFieldKind::editor) return {c.x, c.y - scroll_};
    const TextGeometry& g = geometry();
    double x = c.x - scroll_;
    // Text narrower than the field follows the alignment; wider text scrolls with the caret.
    if (g.size().width < c.width) {
        // With content 100 wide and text 60 wide, 40 is free: centred text starts 20 in, trailing
        // text 40 in. The scroll offset plays no part here.
        const double free = c.width - g.size().width;
        x = c.x + (style->alignment == TextAlignment::center ? free / 2 : style->alignment == TextAlignment::trailing ? free : 0);
    }
    // Centred and rounded to a whole unit, as baseline() does: content 21 high with a line of 16
    // leaves 5, half is 2.5, and the text starts 3 down.
    return {x, c.y + std::round((c.height - g.lineHeight()) / 2)};
}

// Moves the scroll just far enough to show the caret. In an editor 100 high at scroll 0, a caret
// from 110 to 126 gives a scroll of 26. It reads geometry(), so it has to run after the text or
// the frame has changed.
void TextFieldEl::reveal() {
    const Rect c = contentRect();
    if (c.width <= 0) return;
    const TextGeometry& g = geometry();
    const Rect caret = g.caretRect(model.displayCaret());
    double next = scroll_;
    if (kind == TextFieldKind::editor) {
        if (caret.y < next) next = caret.y;
        else if (caret.maxY() > next + c.height) next = caret.maxY() - c.height;
        // Also pulls the scroll back when the text has shrunk: 150 of text in a height of 100
        // allows at most 50, so a scroll of 80 becomes 50 and no gap opens below the text.
        next = std::clamp(next, 0.0, std::max(0.0, g.size().height - c.height));
    } else if (!model.hasFocus()) {
        next = 0;  // a field without the focus shows the start of its text
    } else {
        next = g.size().width < c.width ? 0 : TextGeometry::scrollToReveal(caret, scroll_, c.width);
        // The extra 1 leaves room for a caret after the last character, matching the clip in
        // paint(), which is wider by the same amount.
        next = std::clamp(next, 0.0, std::max(0.0, g.size().width + 1 - c.width));
    }
    scroll_ = next;
}

// Pre-edit text is not in text(), so composition is tested separately; otherwise the placeholder
// would replace what the input method shows.
bool TextFieldEl::placeholderShown() const { return model.text().empty() && !model.isComposing(); }

bool TextFieldEl::caretShown() const { return model.hasFocus() && enabled() && blinkOn_ && model.displaySelection().empty(); }

// An element that has no style yet counts as disabled, which also keeps the null pointer from
// being followed.
bool TextFieldEl::enabled() const { return style && style->enabled; }

// ---- layout ----

Size TextFieldEl::measure(const Proposal& p) {
    const EdgeInsets in = chrome();
    const double line = lineHeight();
    if (kind == TextFieldKind::editor) {
        // An editor takes the space it is offered (a few lines when offered any); its text scrolls inside.
        const bool anyWidth = p.width < 0 || std::isinf(p.width), anyHeight = p.height < 0 || std::isinf(p.height);
        // A negative or infinite proposal counts as open. With lines of 18 and insets of 5, the
        // open height is 18 * 3 + 10 = 64.
        return {anyWidth ? 120 : p.width, anyHeight ? line * 3 + in.top + in.bottom : p.height};
    }
    double width = p.width;
    if (width < 0 || std::isinf(width)) {
        // The ideal width follows the placeholder, not the text, so that typing never lays the page out again.
        TextRequest r{placeholder, style->font, style->tracking, 1, 1};
        // A placeholder 52.3 wide gives 54.3, rounded up to 55, plus 14 of chrome makes 69. The
        // minimum of 40 keeps a field with a short or empty placeholder usable.
        width = std::ceil(std::max(40.0, layoutText(r, kUnspecified)->size.width + 2)) + in.leading + in.trailing;
    }
    // The proposed height is ignored, since a single-line field is one line high plus its chrome.
    return {width, line + in.top + in.bottom};
}

// The scroll depends on the size of the content, so it is worked out again for each placement.
void TextFieldEl::placeContent(const Rect&) {
    geometry_.reset();
    reveal();
}

// For a height of 30, chrome of 4 above and below, a line of 18 and an ascent of 14, the result is
// 4 + 2 + 14 = 20. A single line answers the same for first and last; an editor has no last
// baseline to offer.
std::optional<double> TextFieldEl::baseline(Size size, bool first) {
    QFont f = textFont(style->font, style->tracking);
    const double ascent = QFontMetricsF(f, &textMeasuringDevice(f)).ascent();
    const EdgeInsets in = chrome();
    if (kind == TextFieldKind::editor) {
        if (first) return in.top + ascent;
        return std::nullopt;
    }
    const double line = lineHeight();
    const double content = size.height - in.top - in.bottom;
    return in.top + std::round((content - line) / 2) + ascent;
}

void TextFieldEl::styleChanged(const Inherited*) {
    geometry_.reset();
    // A field disabled while it has the focus gives it up.
    if (!enabled() && host && host->focusedElement() == this) host->setFocus(nullptr);
    invalidate(Dirty::measure | Dirty::paint);
}

// ---- drawing ----

void TextFieldEl::paint(PaintCtx& ctx) const {
    QPainter& p = *ctx.painter;
    p.save();
    // Multiplies the opacity already set, so a disabled field inside a view at 0.8 is drawn at
    // 0.4.
    if (!enabled()) p.setOpacity(p.opacity() * 0.5);
    if (fieldStyle != TextFieldStyle::plain) {
        // A pen of width 1 is centred on its path, so the inset of half a unit keeps the whole
        // outline inside the frame.
        const QRectF plate = toQRect(frame_.insetBy(0.5, 0.5));
        p.setPen(QPen(toQColor(model.hasFocus() ? colorOf(style->foreground).opacity(0.45) : Color::white(0.16)), 1));
        p.setBrush(toQColor(Color::white(0.05)));
        p.drawRoundedRect(plate, kChromeRadius, kChromeRadius);
    }
    const Rect c = contentRect();
    // The text scrolls under the content's edges; the caret may stand on the trailing one.
    p.setClipRect(toQRect(Rect{c.x, c.y, c.width + 1, c.height}), Qt::IntersectClip);
    const Point origin = textOrigin();
    const TextGeometry& g = geometry();

    if (placeholderShown()) {
        if (!placeholder.empty()) {
            TextRequest r{placeholder, style->font, style->tracking, kind == TextFieldKind::editor ? std::nullopt : std::optional(1), 1};
            auto layout = layoutText(r, kind == TextFieldKind::editor ? c.width : kUnspecified);
            // The placeholder is aligned by its own width. textOrigin() would align it by the
            // geometry of the text, which is empty here.
            const double x = kind == TextFieldKind::editor ? c.x : textOriginFor(layout->size.width).x;
            drawTextLayout(p, *layout, {x, origin.y, kind == TextFieldKind::editor ? c.width : layout->size.width, layout->size.height},
                           style->alignment, faded(style->foreground, 0.4));
        }
    } else {
        // Selection behind the text.
        const TextRange sel = model.displaySelection();
        if (!sel.empty()) {
            // A selection in a field without the focus stays visible, in a neutral tint.
            const Color tint = model.hasFocus() ? Color(0.38, 0.5, 1.0, 0.42) : Color::white(0.16);
            for (const Rect& r : g.selectionRects(sel)) p.fillRect(toQRect(r.offsetBy(origin.x, origin.y)), toQColor(tint));
        }
        drawText(p, origin, c);
        // The input method's text is underlined where it stands.
        if (auto comp = model.displayComposition()) {
            const QBrush ink = brushFor(style->foreground, c);
            // One line per selection rectangle, so pre-edit text that wraps in an editor is
            // underlined on each visual line.
            for (const Rect& r : g.selectionRects(*comp)) p.fillRect(QRectF(origin.x + r.x, origin.y + r.maxY() - 1.5, r.width, 1), ink);
        }
    }
    // Stands outside the branches above, so an empty field with the focus shows its caret together
    // with the placeholder.
    if (caretShown()) {
        const Rect caret = g.caretRect(model.displayCaret()).offsetBy(origin.x, origin.y);
        // The x position snaps to the nearest half unit: 10.3 becomes 10.5.
        p.fillRect(QRectF(std::round(caret.x * 2) / 2, caret.y, 1.5, caret.height), toQColor(colorOf(style->foreground)));
    }
    p.restore();
}

Point TextFieldEl::textOriginFor(double width) const {
    const Rect c = contentRect();
    // Never negative, so a placeholder wider than the field starts at the leading edge under every
    // alignment.
    const double free = std::max(0.0, c.width - width);
    return {c.x + (style->alignment == TextAlignment::center ? free / 2 : style->alignment == TextAlignment::trailing ? free : 0), c.y};
}

void TextFieldEl::drawText(QPainter& p, Point origin, const Rect& clip) const {
    const std::string shown = model.displayText();
    TextRequest r{{}, style->font, style->tracking, std::nullopt, 1};
    if (kind != TextFieldKind::editor) {
        r.text = shown;
        auto layout = layoutText(r, kUnspecified);
        // textOrigin() has already applied the alignment and the scroll, so the layout is placed
        // leading in a rectangle of its own width.
        drawTextLayout(p, *layout, {origin.x, origin.y, layout->size.width, layout->size.height}, TextAlignment::leading,
                       style->foreground);
        return;
    }
    // The editor draws paragraph by paragraph, as the geometry lays them out, and only those in view.
    const double width = contentRect().width;
    // Taking the line height from the geometry keeps the paragraphs in step with the caret and
    // selection rectangles.
    const double line = geometry().lineHeight();
    double y = origin.y;
    for (std::size_t start = 0;;) {
        const std::size_t nl = shown.find('\n', start);
        const std::size_t end = nl == std::string::npos ? shown.size() : nl;
        r.text = shown.substr(start, end - start);
        auto layout = layoutText(r, width);
        // An empty paragraph still takes one line, so "a", an empty line and "b" fill three lines.
        // Paragraphs above the clip are not drawn, but their height must still be added to y.
        const double height = std::max(1.0, double(layout->lines.size())) * line;
        if (y + height > clip.y && y < clip.maxY())
            drawTextLayout(p, *layout, {origin.x, y, width, height}, style->alignment, style->foreground);
        y += height;
        if (nl == std::string::npos || y > clip.maxY()) break;
        // After a final line break start equals the text's size; substr() accepts that and yields
        // one last empty paragraph.
        start = nl + 1;
    }
}

void TextFieldEl::hashOwn(Hasher& h) const {
    h.u64(unsigned(kind)), h.u64(unsigned(fieldStyle));
    // The display text goes into the hash, so a secure field contributes its bullets and not its
    // secret. The caret and selection are display offsets to match.
    h.str(model.displayText()), h.str(placeholder);
    h.u64(model.displayCaret()), h.u64(model.displaySelection().start), h.u64(model.displaySelection().end);
    // caretShown() includes the blink phase, so the hash differs between the two halves of a
    // blink.
    h.u64(model.hasFocus()), h.u64(caretShown()), h.d(scroll_), h.u64(enabled());
    h.d(style->font.size), h.u64(unsigned(style->font.weight)), h.u64(unsigned(style->font.design)), h.u64(style->font.face);
    h.d(style->tracking), h.u64(unsigned(style->alignment));
    h.style(style->foreground);
}

// The whole frame takes the press, chrome included; indexAt() then maps a point beside the text to
// a position in it.
bool TextFieldEl::hitsSelf(Point p) const { return frame_.contains(p); }

// ---- the value coming in through the binding ----

// ---- editing ----

void TextFieldEl::changed() {
    // The element calls changed() after it has altered the model. The stale layout goes first,
    // because reveal() places the scroll by the new one.
    geometry_.reset();
    reveal();
    // Any change shows the caret at once; the blink starts over.
    blinkOn_ = true;
    // Restarts a running blink only, so a value arriving in a field without the focus does not
    // start the timer.
    if (blink_.isActive()) startBlinking();
    invalidate(Dirty::paint);
    if (host) host->setNeedsRender();
}

void TextFieldEl::focusChanged(bool focused) {
    if (focused == model.hasFocus()) return;
    if (focused) {
        model.focus();
        gEditingField = this;
        KeyMonitor::setTextEditing(true);
        startBlinking();
    } else {
        // blur() may commit pre-edit text and end editing, so the binding and editingChanged can
        // be called from here, while this field is still registered as the editing one.
        model.blur();
        if (gEditingField == this) {
            gEditingField = nullptr;
            KeyMonitor::setTextEditing(false);
        }
        blink_.cancel();
        exposure_.cancel();
    }
    changed();
}

void TextFieldEl::startBlinking() {
    blinkOn_ = true;
    blink_.cancel();
    // Subscribes once per focus. The callback comes back into startBlinking(), which cancels the
    // timer and starts it again only if the window is exposed; the caret stays in its shown phase
    // meanwhile.
    if (host && !exposure_.active()) {
        exposure_ = host->exposureChanged().subscribe([this](bool) {
            if (model.hasFocus()) startBlinking();
        });
    }
    // Nothing runs while the window is off screen.
    if (host && !host->exposed()) return;
    blink_ = RunLoop::main().repeating(kBlinkInterval, 0.1, [this] {
        blinkOn_ = !blinkOn_;
        invalidate(Dirty::paint);
        if (host) host->setNeedsRender();
    });
}

// Tries the key as a command first and as typed text second. False leaves the key to the window.
bool TextFieldEl::keyDown(const KeyEvent& key) {
    if (!model.hasFocus() || !enabled()) return false;
    if (auto binding = textCommandFor(key)) {
        const bool handled = model.perform(binding->command, binding->extend);
        // Runs even when the model declines the command. Restarting the blink on each key keeps
        // the caret visible while an arrow key is held.
        changed();
        return handled;
    }
    if (auto typed = textTypedBy(key)) {
        model.insertText(*typed);
        changed();
        return true;
    }
    return false;
}

bool TextFieldEl::textInput(const TextInput& input) {
    if (!model.hasFocus() || !enabled()) return false;
    if (!input.preedit.empty()) {
        // One event can carry both texts, and the commit must come first: "ab" committed with "c"
        // as pre-edit leaves "c" composing after "ab". The other way round, the commit would
        // replace the new pre-edit text.
        if (!input.commit.empty()) model.commitComposition(input.commit);
        model.setComposition(input.preedit, input.preeditCursor);
    } else if (!input.commit.empty()) {
        model.commitComposition(input.commit);
    } else {
        // With both texts empty the input method has withdrawn its composition, so it ends and
        // nothing is committed.
        model.cancelComposition();
    }
    changed();
    return true;
}

std::optional<Rect> TextFieldEl::textInputRect() const {
    const Point origin = textOrigin();
    return toWindow(geometry().caretRect(model.displayCaret()).offsetBy(origin.x, origin.y));
}

std::size_t TextFieldEl::indexAt(Point at) const {
    const Point origin = textOrigin();
    // Goes from point to display offset to text offset. With text "abcd", the caret at 2 and
    // pre-edit "xy", the display is "abxycd": display offset 5 is text offset 3, and offset 3,
    // inside the pre-edit text, gives the caret, 2.
    const std::size_t display = geometry().indexAt({at.x - origin.x, at.y - origin.y});
    return model.textIndexForDisplay(display);
}

bool TextFieldEl::pointerDown(Point at, int clickCount) {
    // The window gave the field the focus with the press (a disabled field takes neither).
    if (!model.hasFocus()) return false;
    const std::size_t index = indexAt(at);
    // Three clicks or more select the whole text, in an editor too, not just one line.
    if (clickCount >= 3) model.setSelection(0, model.text().size());
    else if (clickCount == 2) model.selectWordAt(index);
    else model.moveCaretTo(index, host && (host->pressModifiers() & Modifier::shift));  // Shift extends
    model.breakUndoCoalescing();
    // Read after the click has set the selection, so a drag that follows a Shift-click or a double
    // click extends from the anchor that click left.
    dragAnchor_ = model.anchor();
    changed();
    return true;
}

void TextFieldEl::pointerDragged(Point at) {
    if (!model.hasFocus()) return;
    // The anchor stays put while the caret follows the pointer: anchor 5 with the pointer at 2
    // selects 2 to 5. changed() then reveals the caret, so dragging past an edge scrolls the text.
    model.setSelection(dragAnchor_, indexAt(at));
    changed();
}

bool TextFieldEl::scrollWheel(const ScrollEvent& event, Point) {
    if (kind != TextFieldKind::editor) return false;
    const double max = std::max(0.0, geometry().size().height - contentRect().height);
    // Text 300 high in a height of 100 scrolls up to 200, so a scroll of 190 with a deltaY of -30
    // stops at 200. When nothing moves, the event is reported as not handled.
    const double next = std::clamp(scroll_ - event.deltaY, 0.0, max);
    if (next == scroll_) return false;
    // changed() is not used here, because its reveal() would scroll straight back to the caret.
    scroll_ = next;
    invalidate(Dirty::paint);
    if (host) host->setNeedsRender();
    return true;
}

// Returns whether the model's text was replaced. With a formatter the incoming value is ignored.
bool TextFieldEl::takeValue(std::string value) {
    // A formatted field shows its formatter's text (unless the user is editing it).
    if (formatter) {
        const std::string before = model.text();
        model.refresh();
        return model.text() != before;
    }
    // After the user types, the binding usually brings the same text back. Stopping here keeps the
    // caret and the undo history, which setText() resets for a new value.
    if (value == model.text()) {
        if (kind == TextFieldKind::secure) secureWipe(value);  // the binding's copy of a secret
        return false;
    }
    model.setText(std::move(value));
    return true;
}

namespace {

// The default, automatic, is not plain, so a field without a textFieldStyle() is drawn with its
// chrome.
struct FieldStyleKey : EnvironmentKey<TextFieldStyle> {
    static TextFieldStyle defaultValue() { return TextFieldStyle::automatic; }
};

struct TextFieldNode final : ViewNode {
    TextFieldKind fieldKind = TextFieldKind::plain;
    std::string placeholder;
    Binding<std::string> binding;
    std::shared_ptr<TextFieldFormatter> formatter;
    std::function<void(bool)> editingChanged;

    // The field kind is part of the node's kind because an element cannot change it later: the
    // model's options are set in the constructor.
    std::uint64_t kind() const override { return typeKind(typeid(TextFieldNode)) + unsigned(fieldKind); }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<TextFieldEl>(fieldKind); }
    void update(Element& el, BuildCtx& ctx) const override {
        auto& e = static_cast<TextFieldEl&>(el);
        Environment env(ctx.env, nullptr);
        e.set(e.fieldStyle, env.value<FieldStyleKey>(), Dirty::measure | Dirty::paint);
        // The ideal width of a single-line field follows its placeholder, so a new one needs
        // measuring again. An editor's size does not depend on it.
        if (e.set(e.placeholder, placeholder, Dirty::paint) && e.kind != TextFieldKind::editor) e.invalidate(Dirty::measure);
        e.binding = binding;
        e.editingChanged = editingChanged;
        // Taken before the formatter is set, since setFormatter() shows its text at once.
        // Comparing at the end catches a change from either the formatter or the value.
        const std::string before = e.model.displayText();
        if (formatter != e.formatter) {
            e.formatter = formatter;
            e.model.setFormatter(formatter);
        }
        // A field without a binding passes an empty string, which takeValue() disregards when
        // there is a formatter.
        e.takeValue(binding.get ? binding.get() : std::string());
        if (e.model.displayText() != before) e.changed();
    }
};

View makeField(TextFieldKind kind, std::string placeholder, Binding<std::string> text, std::shared_ptr<TextFieldFormatter> formatter,
               std::function<void(bool)> editingChanged) {
    auto n = std::make_shared<TextFieldNode>();
    n->fieldKind = kind;
    n->placeholder = std::move(placeholder);
    n->binding = std::move(text);
    n->formatter = std::move(formatter);
    n->editingChanged = std::move(editingChanged);
    // From here on the node is shared as const; update() only reads it.
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

}  // namespace
}  // namespace detail

View TextField(std::string placeholder, Binding<std::string> text, std::function<void(bool)> onEditingChanged) {
    return detail::makeField(detail::TextFieldKind::plain, std::move(placeholder), std::move(text), nullptr, std::move(onEditingChanged));
}

// There is no binding here: the text shown comes from the formatter, which is told of the user's
// changes.
View TextField(std::string placeholder, std::shared_ptr<TextFieldFormatter> formatter, std::function<void(bool)> onEditingChanged) {
    return detail::makeField(detail::TextFieldKind::plain, std::move(placeholder), {}, std::move(formatter), std::move(onEditingChanged));
}

View SecureField(std::string placeholder, Binding<std::string> text) {
    return detail::makeField(detail::TextFieldKind::secure, std::move(placeholder), std::move(text), nullptr, {});
}

View TextEditor(Binding<std::string> text, std::string placeholder) {
    return detail::makeField(detail::TextFieldKind::editor, std::move(placeholder), std::move(text), nullptr, {});
}

// The style travels through the environment and is read in TextFieldNode::update(), so it can be
// set on a view that contains fields.
View View::textFieldStyle(TextFieldStyle style) const { return environment<detail::FieldStyleKey>(style); }

}  // namespace morvane::ui
