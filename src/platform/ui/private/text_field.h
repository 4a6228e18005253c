#pragma once
// The element of TextField, SecureField and TextEditor (text_field.cpp), for the focus and key routing and
// the harness.

#include "platform/run_loop.h"
#include "platform/ui/private/core.h"
#include "platform/ui/text_editing.h"
#include "platform/ui/text_geometry.h"

namespace morvane::ui::detail {

enum class TextFieldKind { plain, secure, editor };

class TextFieldEl final : public Element {
public:
    explicit TextFieldEl(TextFieldKind kind);
    ~TextFieldEl() override;

    Property property(std::string_view name) const override;
    std::string text() const override { return kind == TextFieldKind::secure ? std::string() : model.text(); }
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    std::optional<double> baseline(Size size, bool first) override;
    bool sizeFollowsChildren() const override { return false; }
    void styleChanged(const Inherited* old) override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override;
    bool hitsSelf(Point p) const override;

    // Input, from the window's focus and key routing.
    bool acceptsFocus() const override { return enabled(); }
    void focusChanged(bool focused) override;
    // True when the field took the key; Return in a single-line field ends editing and is not taken, so
    // that it reaches the views around the field (.onSubmit). Tab and Escape go on too.
    bool keyDown(const KeyEvent& key) override;
    // No input method composes into a secure field.
    bool wantsTextInput() const override { return kind != TextFieldKind::secure; }
    bool textInput(const TextInput& input) override;
    std::optional<Rect> textInputRect() const override;
    // A press: one click places the caret, two select the word, three the whole text; a drag that follows
    // selects from where the press put the caret.
    bool pointerDown(Point at, int clickCount) override;
    void pointerDragged(Point at) override;
    // The wheel moves an editor's text while it has more to show that way.
    bool scrollWheel(const ScrollEvent& event, Point window) override;
    bool enabled() const;

    // Something the field draws changed: the caret is shown again, kept in view, and the field repainted.
    void changed();
    // The value of the binding, given with each new view value.
    bool takeValue(std::string value);

    const TextFieldKind kind;
    TextEditingModel model;
    TextFieldStyle fieldStyle = TextFieldStyle::automatic;
    std::string placeholder;
    Binding<std::string> binding;
    std::shared_ptr<TextFieldFormatter> formatter;
    std::function<void(bool)> editingChanged;

    bool placeholderShown() const;
    bool caretShown() const;
    double scrollOffset() const { return scroll_; }

private:
    TextGeometryStyle geometryStyle() const;
    EdgeInsets chrome() const;
    Rect contentRect() const;
    double lineHeight() const;
    const TextGeometry& geometry() const;
    Point textOrigin() const;
    Point textOriginFor(double width) const;
    void drawText(QPainter& p, Point origin, const Rect& clip) const;
    void reveal();
    void startBlinking();
    std::size_t indexAt(Point at) const;  // a point in the field's own space

    double scroll_ = 0;  // how far the text is scrolled: left in a field, up in an editor
    bool blinkOn_ = true;
    ScopedTimer blink_;
    Subscription exposure_;
    std::size_t dragAnchor_ = 0;
    mutable std::shared_ptr<const TextGeometry> geometry_;
    mutable std::string geometryText_;
    mutable double geometryWidth_ = 0;
    mutable TextGeometryStyle geometryStyle_;
};

}  // namespace morvane::ui::detail
