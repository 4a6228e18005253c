#pragma once
// The element kinds of the rendered tree. Layout lives in elements.cpp, drawing in paint.cpp, how views
// update them in view.cpp. A kind used nowhere else can live in a file of its own (canvas.cpp).

#include "platform/ui/private/core.h"

class QImage;

namespace morvane::ui::detail {

// A view made of one node.
template <class N>
View make(std::shared_ptr<N> n) {
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

// A proposed length of -1 leaves the choice to the view.
inline bool unspecified(double v) { return v < 0; }

struct TextLayout;

class EmptyEl : public Element {
public:
    EmptyEl() : Element("EmptyView") {}
    Size measure(const Proposal&) override { return {}; }
};

// Whether two styles differ at most in their foreground.
inline bool sameButInk(const Inherited& a, const Inherited& b) {
    Inherited x = a;
    x.foreground = b.foreground;
    return x == b;
}

class TextEl : public Element {
public:
    TextEl() : Element("Text") {}
    std::string text() const override { return text_; }
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    std::optional<double> baseline(Size size, bool first) override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override;
    // Its frame, and the lines where they reach beyond it: a frame on its way to a new size keeps the lines
    // of where it goes (see placeContent), and what they draw outside it must be repainted as they move.
    Rect ownVisual() const override;
    bool hitsSelf(Point p) const override { return frame_.contains(p); }
    void styleChanged(const Inherited* old) override;
    void setText(const std::string& t);

    std::string text_;
    ShapeStyle ink = Color::white();  // the foreground as drawn: it animates
    std::shared_ptr<const TextLayout> layout;  // for the placed frame

private:
    void forgetLayouts();
    std::shared_ptr<const TextLayout> layoutFor(double width);
    std::shared_ptr<const TextLayout> natural_;           // on one line per paragraph
    std::shared_ptr<const TextLayout> narrow_;            // for the last width below the natural one
    double narrowWidth_ = -1;
};

class SymbolEl : public Element {
public:
    SymbolEl() : Element("Image") {}
    std::string text() const override { return name; }
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    std::optional<double> baseline(Size size, bool first) override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override;
    bool hitsSelf(Point p) const override { return frame_.contains(p); }
    void styleChanged(const Inherited* old) override;
    std::string name;
    ShapeStyle ink = Color::white();  // the foreground as drawn: it animates
};

class BitmapEl : public Element {
public:
    BitmapEl() : Element("Image") {}
    Size measure(const Proposal& p) override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override;
    bool hitsSelf(Point p) const override { return frame_.contains(p); }
    std::shared_ptr<const Bitmap> bitmap;
};

class SpacerEl : public Element {
public:
    SpacerEl() : Element("Spacer") {}
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    bool isSpacer() const override { return true; }
    double minLength = 8;
    Axis axis = Axis::none;
};

class StackEl : public Element {
public:
    explicit StackEl(Axis a) : Element(a == Axis::horizontal ? "HStack" : "VStack"), axis(a) {}
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    std::optional<double> baseline(Size size, bool first) override;
    Axis axis;
    double spacing = 8;
    HAlign hAlign = HAlign::center;
    VAlign vAlign = VAlign::center;

private:
    struct Item {
        std::size_t index;
        double priority, min, flex, ideal;
    };
    const std::vector<Size>& allocate(const Proposal& p);
    std::vector<Size> sizes_;
    std::vector<Item> items_;
};

class ZStackEl : public Element {
public:
    explicit ZStackEl(std::string_view type = "ZStack") : Element(type) {}
    // Measures as any element with children does: as large as its largest child.
    void placeContent(const Rect& r) override;
    Alignment alignment;
};

class ShapeEl : public Element {
public:
    enum class Mode { fill, stroke, strokeBorder };
    ShapeEl(std::string_view type, std::shared_ptr<const ShapeData> s)
        : Element(type), shape(std::move(s)), shapeData(shape->animatableData) {}
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override;
    Rect ownVisual() const override;
    void makeCover(std::vector<Rect>& out) const override;
    bool hitsSelf(Point p) const override;
    bool sizeFollowsChildren() const override { return false; }
    // A new outline: repaints when it draws another path in the frame it has. A shape of the same type
    // with animatable data animates its data.
    void setShape(std::shared_ptr<const ShapeData> s);
    void presentedChanged() override;
    std::shared_ptr<const ShapeData> shape;
    std::vector<double> shapeData;  // the animatable data drawn
    Mode mode = Mode::fill;
    ShapeStyle shapeStyle = Color::white();
    StrokeStyle stroke;
    Path path;  // for the placed frame

private:
    bool isCircle() const;  // a circle, or an ellipse as wide as it is tall
};

class ButtonEl : public Element {
public:
    ButtonEl() : Element("Button") {}
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    std::optional<double> baseline(Size size, bool first) override;
    // A Tab stop pressed by Space and Return (focus.cpp); a click presses it without taking the focus.
    bool acceptsFocus() const override { return true; }
    bool focusOnClick() const override { return false; }
    bool keyDown(const KeyEvent& e) override;
};

// Space, Return or Enter without command modifiers: the keys that press the focused control.
bool isPressKey(const KeyEvent& e);
// Presses the tap action of `e` or of what it modifies, down its chain; answers whether one ran.
bool pressTapAction(Element& e);
// Steps `e` when it is an adjustable view (.accessibilityAdjustableAction); answers whether it is one.
bool adjustElement(Element& e, AccessibilityAdjustment adjustment);

// Builds its content when placed, for its size: again when the size changes or a new reader comes.
class GeometryEl : public Element {
public:
    GeometryEl() : Element("GeometryReader") {}
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    bool sizeFollowsChildren() const override { return false; }
    std::function<View(Size)> content;
    BuildCtx ctx;
    std::optional<Size> builtFor;
    // Of the render that gave the reader new content: the content is built, later in that render's layout,
    // under it (with its animation, or with animations disabled).
    std::optional<Transaction> transaction;
};

class LayerHostEl : public Element {
public:
    LayerHostEl() : Element("LayerView") {}
    ~LayerHostEl() override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    void paint(PaintCtx& ctx) const override;
    bool cacheableOwn() const override { return false; }
    Rect ownVisual() const override;
    bool sizeFollowsChildren() const override { return false; }
    LayerView* layerView() const override { return view.get(); }
    std::shared_ptr<LayerView> view;
};

class FrameEl : public PassEl {
public:
    FrameEl() : PassEl(".frame") {}
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    std::optional<double> baseline(Size size, bool first) override;
    bool sizeFollowsChildren() const override { return flex.has_value() || !width || !height; }
    void makeCover(std::vector<Rect>& out) const override { coverOfOnlyChild(out); }
    std::optional<double> width, height;
    Alignment alignment;
    std::optional<FlexFrame> flex;

private:
    Proposal childProposal(const Proposal& p) const;
    Point childOrigin(const Rect& r, Size cs) const;
};

class PaddingEl : public PassEl {
public:
    PaddingEl() : PassEl(".padding") {}
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    std::optional<double> baseline(Size size, bool first) override;
    EdgeInsets insets;
};

class FixedSizeEl : public PassEl {
public:
    FixedSizeEl() : PassEl(".fixedSize") {}
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    bool horizontal = true, vertical = true;
};

// .background and .overlay: children[0] is the primary view, children[1] the secondary one.
class LayeredEl : public PassEl {
public:
    explicit LayeredEl(bool overlay) : PassEl(overlay ? ".overlay" : ".background"), isOverlay(overlay) {}
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    bool sortPaintOrder() override;
    bool isOverlay;
    Alignment alignment;
};

enum class EffectKind { opacity, offset, rotation, scale, clip, shadow, blur, compositing, drawingGroup, hidden };

class EffectEl : public PassEl {
public:
    EffectEl(EffectKind k, std::string_view type) : PassEl(type), effect(k) {}
    Property property(std::string_view name) const override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override;
    Rect ownVisual() const override;
    Rect childVisualTransform(const Rect& r) const override;
    void makeCover(std::vector<Rect>& out) const override;
    Point toChildSpace(Point p) const override;
    Point fromChildSpace(Point p) const override;
    bool admits(Point p) const override;
    Transform transform() const;  // offset, rotation, scale about the anchor
    // A new clip outline: repaints when it clips another path in the frame it has.
    void setClip(std::shared_ptr<const ShapeData> s);
    EffectKind effect;
    double value = 1;  // opacity, degrees, blur radius
    double x = 0, y = 0;  // offset, scale factors, shadow offset
    UnitPoint anchor;
    Color color;
    std::shared_ptr<const ShapeData> clipShape;

    // A shadow or a blur whose content changed keeps what it drew; each later change is blurred again only
    // about the pixels that differ.
    struct Kept;
    mutable std::shared_ptr<Kept> kept;
    mutable std::uint64_t lastKey = 0;  // of the content drawn last

private:
    const QImage& keptImage(const Rect& area, double dpr, std::uint64_t salt, std::uint64_t key) const;
};

enum class BehaviorKind {
    tap, hover, hitTesting, contentShape, help, accessibilityLabel, accessibilityValue, accessibilityHidden,
    accessibilityElement, zIndex, layoutPriority, focusRingShape, accessibilityRole, accessibilityHint,
    accessibilitySelected, accessibilityControlLabel, accessibilityRange, accessibilityExpanded, accessibilityFocused
};

class BehaviorEl : public PassEl {
public:
    BehaviorEl(BehaviorKind k, std::string_view type) : PassEl(type), behavior(k) {}
    Property property(std::string_view name) const override;
    double zIndex() const override;
    double layoutPriority() const override;
    bool hitsSelf(Point p) const override;
    bool admits(Point p) const override;  // a content shape is the hit and hover area of what is inside
    // The z-index or the layout priority changed: the stack holding this view orders or measures again.
    void containerChanged(unsigned dirty);
    BehaviorKind behavior;
    double number = 0;
    bool flag = false;
    std::string textValue;
    std::string hintValue;  // of a control label
    double minimum = 0, maximum = 0;  // of a range (its value is `number`)
    std::shared_ptr<const ShapeData> shape;
};

// .onAppear and .onDisappear: called after the render in which the view came, and in which it went.
class AppearEl : public PassEl {
public:
    explicit AppearEl(bool appear) : PassEl(appear ? ".onAppear" : ".onDisappear"), isAppear(appear) {}
    ~AppearEl() override;
    const bool isAppear;
    bool started = false;
    std::function<void()> action;
};

}  // namespace morvane::ui::detail
