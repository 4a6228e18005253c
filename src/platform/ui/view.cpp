// View values and their modifiers, and how each updates its element of the retained tree.

#include "platform/ui/private/elements.h"

#include <cmath>

namespace morvane::ui {

using namespace detail;

namespace detail {

// Gives the outline of a shape inside `rect`. `data` holds the animatable values to draw with when
// they differ from the shape's own; null asks for the shape at rest, as Shape::path() does. The
// inset is applied first, so the path functions see the reduced rectangle and need not know about
// it.
Path shapePath(const ShapeData& shape, const Rect& rect, const std::vector<double>* data) {
    Rect r = shape.inset != 0 ? rect.insetBy(shape.inset, shape.inset) : rect;
    // An inset larger than the rectangle can take leaves a negative size, which gives an empty
    // path. A size of exactly zero still reaches the path function.
    if (r.width < 0 || r.height < 0) return {};
    // The animated form is used only when its values differ from the resting ones and are equally
    // many. pathWith receives a bare vector, so a vector of another length, say from a shape with
    // a different number of values, falls back to the resting path instead of being indexed
    // wrongly.
    if (data && shape.pathWith && *data != shape.animatableData && data->size() == shape.animatableData.size())
        return shape.pathWith(r, *data);
    return shape.path(r);
}

namespace {

// Built on first use and then shared, so a plain color does not make new shape data each time its
// node makes an element. Being a local static, it also does not depend on the order in which
// globals are initialized.
const std::shared_ptr<const ShapeData>& rectangleData() {
    static const std::shared_ptr<const ShapeData> data = Rectangle().data();
    return data;
}

// ---- views ----

struct ColorNode final : ViewNodeOf<ShapeEl> {
    // A color is drawn as a filled rectangle, so it uses the element of the shapes. Changing the
    // color cannot change its size, hence the paint mark alone.
    Color color;
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<ShapeEl>("Color", rectangleData()); }
    void apply(ShapeEl& e, BuildCtx&) const override { e.set(e.shapeStyle, ShapeStyle(color), Dirty::paint); }
};

// Carries just the string. Font, tracking, line limit and alignment are not stored here:
// View::font() and its neighbours put them into the inherited style.
struct TextNode final : ViewNodeOf<TextEl> {
    std::string text;
    void apply(TextEl& e, BuildCtx&) const override { e.setText(text); }
};

struct SymbolNode final : ViewNodeOf<SymbolEl> {
    std::string name;
    void apply(SymbolEl& e, BuildCtx&) const override { e.set(e.name, name, Dirty::paint); }
};

struct BitmapNode final : ViewNodeOf<BitmapEl> {
    std::shared_ptr<const Bitmap> bitmap;
    // The bitmap is held by pointer, and another one may have other dimensions, so the size is
    // marked for measuring as well as the picture for painting.
    void apply(BitmapEl& e, BuildCtx&) const override { e.set(e.bitmap, bitmap, Dirty::measure | Dirty::paint); }
};

// The spacer does not know which way it stretches until it is updated: the axis comes from the
// build context, so one Spacer() serves in a row and in a column.
struct SpacerNode final : ViewNodeOf<SpacerEl> {
    std::optional<double> minLength;
    void apply(SpacerEl& e, BuildCtx& ctx) const override {
        // A missing length becomes 8 here, while an explicit 0 stays 0 and lets the spacer vanish.
        e.set(e.minLength, minLength.value_or(8), Dirty::measure);
        e.set(e.axis, ctx.axis, Dirty::measure);
    }
};

// One node stands for the three stacks. `axis` chooses the element class in make() and the cast in
// update(), so both must branch on it in the same way.
struct StackNode final : ViewNode {
    Axis axis = Axis::none;  // none: ZStack
    std::optional<double> spacing;
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    Alignment z;
    std::vector<View> children;

    // The axis is added to the type's number so that a row, a column and a ZStack have different
    // kinds. update() casts without checking, and an element made for one axis would be the wrong
    // class or direction for another.
    std::uint64_t kind() const override { return typeKind(typeid(StackNode)) + unsigned(axis); }
    std::unique_ptr<Element> make(const BuildCtx&) const override {
        if (axis == Axis::none) return std::make_unique<ZStackEl>();
        return std::make_unique<StackEl>(axis);
    }
    void update(Element& el, BuildCtx& ctx) const override {
        if (axis == Axis::none) {
            auto& e = static_cast<ZStackEl&>(el);
            e.set(e.alignment, z, Dirty::place);
        } else {
            auto& e = static_cast<StackEl&>(el);
            // No spacing given means 8; an explicit 0 is kept, so HStack(0, ...) packs its
            // children together.
            e.set(e.spacing, spacing.value_or(8), Dirty::measure);
            e.set(e.hAlign, h, Dirty::place);
            e.set(e.vAlign, v, Dirty::measure);
        }
        reconcileChildren(el, children, ctx, axis);
    }
};

// Alone, a group is a container of its items; in a stack, its items are the stack's children.
struct ForEachNode final : ViewNode {
    // Pairs of an item's identity and its view, in display order.
    std::vector<std::pair<std::string, View>> items;
    Role role() const override { return Role::group; }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<ZStackEl>("ForEach"); }
    void update(Element& e, BuildCtx& ctx) const override { reconcileGroup(e, *this, ctx); }
    void spread(std::uint64_t key, std::vector<Keyed>& out) const override {
        // The key is made from the group's key and the item's id, not from its position: with
        // items a, b, c, removing a leaves the keys of b and c as they were. Two items with the
        // same id get the same key, so ids should differ within a group. The output points into
        // this node's items, so the node must stay alive while the list is in use.
        for (const auto& [id, v] : items) out.push_back({mix(key, hashOf(id)), &v});
    }
};

// Holds both branches, already built by the caller, and passes on the one the condition selects.
// Like ForEachNode it is a group, so in a stack the chosen view takes part as a child of that
// stack.
struct IfNode final : ViewNode {
    bool condition = false;
    View then, otherwise;
    Role role() const override { return Role::group; }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<ZStackEl>("If"); }
    void update(Element& e, BuildCtx& ctx) const override { reconcileGroup(e, *this, ctx); }
    void spread(std::uint64_t key, std::vector<Keyed>& out) const override {
        // The branches get different keys, 1 and 2 mixed into the group's key, so that they count
        // as different views even when both are, say, a Text. Without this, state kept by the
        // element of one branch could pass to the other.
        out.push_back(condition ? Keyed{mix(key, 1), &then} : Keyed{mix(key, 2), &otherwise});
    }
};

// The view behind every Shape. It starts as a fill in the inherited foreground; Shape::fill() and
// the stroke functions build a new node with its own style instead of altering the existing one.
struct ShapeNode final : ViewNode {
    std::shared_ptr<const ShapeData> shape;
    // True for a bare shape. When it is set, `style` is ignored.
    bool usesForeground = true;
    ShapeEl::Mode mode = ShapeEl::Mode::fill;
    ShapeStyle style;
    StrokeStyle stroke;
    explicit ShapeNode(std::shared_ptr<const ShapeData> s) : shape(std::move(s)) {}
    // The kind comes from the shape's type name, since the C++ type is the same for rectangles,
    // circles and the rest. Shapes made by PathShape() share the name "Path" and so share a kind,
    // whatever they draw.
    std::uint64_t kind() const override { return hashOf(shape->typeName); }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<ShapeEl>(shape->typeName, shape); }
    void update(Element& el, BuildCtx& ctx) const override {
        auto& e = static_cast<ShapeEl&>(el);
        e.setShape(shape);
        e.set(e.mode, mode, Dirty::paint);
        // The foreground is read from the context at each update, so a foreground() applied
        // further out reaches a bare shape, while one with its own fill or stroke style is
        // unaffected by it.
        e.set(e.shapeStyle, usesForeground ? ctx.style().foreground : style, Dirty::paint);
        e.set(e.stroke, stroke, Dirty::paint);
    }
};

struct ButtonNode final : ViewNodeOf<ButtonEl> {
    std::function<void()> action;
    View label;
    void apply(ButtonEl& e, BuildCtx& ctx) const override {
        // Assigned directly, without a dirty mark: std::function values cannot be compared, and a
        // new action changes nothing on screen. Replacing it on each update keeps a tap from
        // running a closure with outdated captures.
        e.tapAction = action;
        reconcileChild(e, 0, label, ctx, 1);
    }
};

// The content depends on a size that is known only at placing, so apply() does not build it. It
// stores what the later build needs: the function, the context and the transaction.
struct GeometryNode final : ViewNodeOf<GeometryEl> {
    std::function<View(Size)> content;
    void apply(GeometryEl& e, BuildCtx& ctx) const override {
        // A new reader may build something else for the same size: build again at the next placing.
        e.content = content;
        // The build happens after this pass has moved on, so the context in force here, with its
        // environment, is kept beside the content.
        e.ctx = ctx;
        const RenderTransaction& t = renderTransaction();
        // The animation is copied by value, since the current render transaction may be over by
        // the time the content is built. The later build can then animate as this update would
        // have.
        e.transaction = Transaction{t.animation ? std::optional(*t.animation) : std::nullopt, t.disabled};
        e.builtFor.reset();
        e.invalidate(Dirty::place);
    }
};

// A component's place in the tree. Its kind is that of the concrete component type, so two
// different components in the same place are told apart although both use ComponentEl.
struct ComponentNode final : ViewNode {
    std::shared_ptr<const ComponentModel> component;
    std::uint64_t kind() const override { return typeKind(component->type()); }
    std::unique_ptr<Element> make(const BuildCtx&) const override {
        auto e = std::make_unique<ComponentEl>(false);
        // The address of the name is stored, not a copy, so the string has to outlive the element.
        e->typeName = &typeName(component->type());
        return e;
    }
    void update(Element& el, BuildCtx& ctx) const override {
        auto& e = static_cast<ComponentEl&>(el);
        // The comparison must come before the assignment below; afterwards the component would be
        // compared with itself and each change would look like none. On the first update there is
        // no earlier component, so `same` is false.
        const bool same = e.component && e.component->equals(*component);
        e.component = component;
        updateBody(e, ctx, same);
    }
};

struct LayerHostNode final : ViewNodeOf<LayerHostEl> {
    // A pointer is enough here: the objects typeid refers to live until the program ends.
    const std::type_info* type;
    std::function<std::shared_ptr<LayerView>()> makeView;
    std::function<void(LayerView&)> updateView;
    // Every layer host uses the same element class, so the kind is taken from the hosted view's
    // type. Otherwise an element holding one type of view could be handed an updateView meant for
    // another.
    std::uint64_t kind() const override { return typeKind(*type); }
    void apply(LayerHostEl& e, BuildCtx&) const override {
        // The hosted view is made once for an element and kept across updates. It is attached,
        // when the element has a host, before its first updateView. makeView must return a view,
        // as the result is dereferenced below.
        if (!e.view) {
            e.view = makeView();
            if (e.host) e.host->attachLayerView(&e);
        }
        // Runs on the first pass too, so makeView may return an unconfigured view and leave the
        // settings to this call.
        updateView(*e.view);
    }
};

// ---- modifiers ----

// An element modifier configured by `setup`, which changes the element's values with set().
template <class E>
struct SetupNode final : ModifierNodeOf<E> {
    // Given by the caller because the element class is not enough to tell modifiers apart: frame()
    // with fixed lengths and frame() with flexible bounds both use FrameEl, under 0xF1 and 0xF2.
    std::uint64_t kindValue = 0;
    std::function<std::unique_ptr<E>()> maker;
    // Runs at each update of the element, long after the modifier function has returned. Its
    // captures must therefore be values, and running it again with the same values must do no
    // harm.
    std::function<void(E&)> setup;
    std::uint64_t kind() const override { return kindValue; }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return maker(); }
    void apply(E& e, BuildCtx&) const override { setup(e); }
};

// Wraps `child` in a modifier node for element class E. `kind` must be distinct for each set of
// fields that `setup` writes: setup leaves other fields alone, so an element shared by two setups
// would keep leftovers from the first. `maker` needs to be given only when E takes constructor
// arguments.
template <class E>
View wrapIn(const View& child, std::uint64_t kind, std::function<void(E&)> setup,
              std::function<std::unique_ptr<E>()> maker = [] { return std::make_unique<E>(); }) {
    auto n = std::make_shared<SetupNode<E>>();
    n->child = child;
    n->kindValue = kind;
    n->maker = std::move(maker);
    n->setup = std::move(setup);
    return make(n);
}

// Effects share EffectEl, so their kind is the hash of `type`, such as ".opacity". `type` is
// captured as a view and read again whenever an element is made, so callers must pass text that
// stays alive, as string literals do.
View effect(const View& child, EffectKind kind, std::string_view type, std::function<void(EffectEl&)> setup) {
    return wrapIn<EffectEl>(child, hashOf(type), std::move(setup), [kind, type] { return std::make_unique<EffectEl>(kind, type); });
}

// The same scheme as effect(), for BehaviorEl. Its general fields (number, flag, textValue) are
// reused by several behaviors, and the BehaviorKind given at construction tells which meaning
// applies. `type` must outlive the node here too.
View behavior(const View& child, BehaviorKind kind, std::string_view type, std::function<void(BehaviorEl&)> setup) {
    return wrapIn<BehaviorEl>(child, hashOf(type), std::move(setup), [kind, type] { return std::make_unique<BehaviorEl>(kind, type); });
}

// Puts a second view behind or in front of the child. The modified child does not depend on
// `other`, which is reconciled separately in apply().
struct LayeredNode final : ModifierNodeOf<LayeredEl> {
    View other;
    Alignment alignment;
    bool overlay = false;
    // Whether the view lies in front is told to the element only when it is made, so a background
    // and an overlay need different kinds.
    std::uint64_t kind() const override { return overlay ? 0x0E : 0xBA; }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<LayeredEl>(overlay); }
    void apply(LayeredEl& e, BuildCtx& ctx) const override {
        e.set(e.alignment, alignment, Dirty::place);
        reconcileChild(e, 1, other, ctx, kind());
    }
};

// Style and environment modifiers make no element: they change what the views inside see.
struct StyleNode final : ViewNode {
    View child;
    // Edits a private copy of the inherited style. It should change only the fields its modifier
    // is about, so that the rest keeps coming from outside.
    std::function<void(Inherited&)> apply;
    Role role() const override { return Role::context; }
    const View* modified() const override { return &child; }
    // Gives the views inside a new environment link and leaves the old one untouched, since
    // siblings and the views outside still use it. The link points to its parent, so lookups of
    // other keys can go on outwards.
    void adjust(BuildCtx& ctx) const override {
        // A copy, because the current style is shared. Changing it in place would restyle views
        // outside this modifier.
        auto style = std::make_shared<Inherited>(*ctx.env->style);
        apply(*style);
        auto d = std::make_shared<EnvData>();
        d->parent = ctx.env;
        d->kind = EnvData::Kind::value;
        d->key = std::type_index(typeid(Inherited));
        d->style = std::move(style);
        // Replaced last: the lines above still read the outer environment through ctx.env.
        ctx.env = std::move(d);
    }
};

struct EnvNode final : ViewNode {
    View child;
    std::type_index key = std::type_index(typeid(void));
    std::any value;
    // std::any has no comparison of its own, so the function that can compare two values of this
    // type travels with the value.
    AnyEqual equal = nullptr;
    // A plain pointer without ownership: whoever supplies the object must keep it alive while
    // views can reach it.
    void* object = nullptr;
    Role role() const override { return Role::context; }
    const View* modified() const override { return &child; }
    void adjust(BuildCtx& ctx) const override {
        auto d = std::make_shared<EnvData>();
        d->parent = ctx.env;
        d->kind = object ? EnvData::Kind::object : EnvData::Kind::value;
        d->key = key;
        d->value = value;
        d->equal = equal;
        d->object = object;
        // The style is handed on unchanged. StyleNode reads it straight from the innermost link,
        // so a link without one would break any style modifier further in.
        d->style = ctx.env->style;
        ctx.env = std::move(d);
    }
};

// Adds no element and does not touch the context; it just supplies the explicit identity of the
// view it wraps.
struct IdNode final : ViewNode {
    View child;
    std::string id;
    Role role() const override { return Role::context; }
    const View* modified() const override { return &child; }
    std::string_view explicitId() const override { return id; }
};

struct AppearNode final : ModifierNodeOf<AppearEl> {
    std::function<void()> action;
    bool appear = true;
    // Appearing and disappearing have separate kinds because the element is told which it is only
    // at construction.
    std::uint64_t kind() const override { return appear ? 0xA9 : 0xD9; }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<AppearEl>(appear); }
    void apply(AppearEl& e, BuildCtx&) const override {
        // Read before `started` is set, so the appear action is queued by the first update of an
        // element and not by later ones.
        const bool first = !e.started;
        e.started = true;
        // Refreshed at each update, so an element that acts later, as for onDisappear(), holds the
        // newest closure.
        e.action = action;
        // Queued for after the render instead of called here, because an action that changes state
        // would otherwise do so in the middle of updating the tree.
        if (appear && first && action && e.host) e.host->afterRender(action);
    }
};

// The counterpart of ComponentNode for user-written modifiers: the body comes from the model, and
// the modified view is kept beside it in `child`.
struct CustomModifierNode final : ViewNode {
    View child;
    std::shared_ptr<const ModifierModel> model;
    Role role() const override { return Role::custom; }
    const View* modified() const override { return &child; }
    std::uint64_t kind() const override { return typeKind(model->type()); }
    std::unique_ptr<Element> make(const BuildCtx&) const override {
        auto e = std::make_unique<ComponentEl>(true);
        e->typeName = &typeName(model->type());
        return e;
    }
    void update(Element& el, BuildCtx& ctx) const override {
        auto& e = static_cast<ComponentEl&>(el);
        // As in ComponentNode, compared before the new model replaces the old one. This covers the
        // modifier's own values, not the content it wraps.
        const bool same = e.modifier && e.modifier->equals(*model);
        e.modifier = model;
        updateBody(e, ctx, same);
    }
};

// Common path of the style modifiers. The context is adjusted from the outside in, so the
// innermost setting wins: text.font(a).font(b) shows a, because b's node is the outer one and a's
// is applied after it.
View styled(const View& child, std::function<void(Inherited&)> apply) {
    auto n = std::make_shared<StyleNode>();
    n->child = child;
    n->apply = std::move(apply);
    return make(n);
}

// Takes the arguments of all three stacks. A ZStack uses `z` and ignores spacing, `h` and `v`; the
// other two ignore `z`.
View stack(Axis axis, std::optional<double> spacing, HAlign h, VAlign v, Alignment z, std::vector<View> children) {
    auto n = std::make_shared<StackNode>();
    n->axis = axis;
    n->spacing = spacing;
    n->h = h;
    n->v = v;
    n->z = z;
    n->children = std::move(children);
    return make(n);
}

View layered(const View& child, View other, Alignment a, bool overlay) {
    auto n = std::make_shared<LayeredNode>();
    n->child = child;
    n->other = std::move(other);
    n->alignment = a;
    n->overlay = overlay;
    return make(n);
}

View appearance(const View& child, std::function<void()> action, bool appear) {
    auto n = std::make_shared<AppearNode>();
    n->child = child;
    n->action = std::move(action);
    n->appear = appear;
    return make(n);
}

}  // namespace

View makeComponent(std::shared_ptr<const ComponentModel> component) {
    auto n = std::make_shared<ComponentNode>();
    n->component = std::move(component);
    return make(n);
}

View makeCustomModifier(const View& content, std::shared_ptr<const ModifierModel> modifier) {
    auto n = std::make_shared<CustomModifierNode>();
    n->child = content;
    n->model = std::move(modifier);
    return make(n);
}

// Keeps the address of `type`, so it must be the result of a typeid expression and not a temporary
// of another kind.
View makeLayerHost(const std::type_info& type, std::function<std::shared_ptr<LayerView>()> makeFn,
                   std::function<void(LayerView&)> update) {
    auto n = std::make_shared<LayerHostNode>();
    n->type = &type;
    n->makeView = std::move(makeFn);
    n->updateView = std::move(update);
    return make(n);
}

View makeForEach(std::vector<std::pair<std::string, View>> items) {
    auto n = std::make_shared<ForEachNode>();
    n->items = std::move(items);
    return make(n);
}

// Both views are ordinary arguments, so both have been built by the time this runs; the condition
// decides which is shown, not which is constructed.
View makeIf(bool condition, View then, View otherwise) {
    auto n = std::make_shared<IfNode>();
    n->condition = condition;
    n->then = std::move(then);
    n->otherwise = std::move(otherwise);
    return make(n);
}

}  // namespace detail

// ---- Gradient ----

Gradient::Gradient(std::initializer_list<Color> colors) : Gradient(std::vector<Color>(colors)) {}
// Spreads the colors evenly from 0 to 1: three colors stop at 0, 0.5 and 1. A single color is
// placed at 0, as the division would be 0 by 0, and an empty list gives no stops.
Gradient::Gradient(const std::vector<Color>& colors) {
    for (std::size_t i = 0; i < colors.size(); ++i)
        stops.push_back({colors[i], colors.size() == 1 ? 0.0 : double(i) / double(colors.size() - 1)});
}

// ---- View ----

View::View() = default;
View::View(Color color) {
    auto n = std::make_shared<ColorNode>();
    n->color = color;
    node_ = std::move(n);
}

// Tells whether there is a node at all, as for View() and EmptyView(). A stack without children
// has a node and is not empty.
bool View::isEmpty() const { return !node_; }

// A missing length leaves that dimension unset, and a negative one becomes 0: frame(-5, nullopt)
// fixes the width at 0 and says nothing about the height. The alignment moves the child without
// altering the frame's size, so it needs placing only.
View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
    auto w = width ? std::optional(std::max(0.0, *width)) : std::nullopt;
    auto h = height ? std::optional(std::max(0.0, *height)) : std::nullopt;
    return wrapIn<FrameEl>(*this, 0xF1, [=](FrameEl& e) {
        e.set(e.width, w, Dirty::measure);
        e.set(e.height, h, Dirty::measure);
        e.set(e.alignment, alignment, Dirty::place);
    });
}
// Has its own kind because it writes `flex` where the other overload writes width and height. An
// element that passed between them would keep both sets of limits.
View View::frame(const FlexFrame& bounds) const {
    return wrapIn<FrameEl>(*this, 0xF2, [=](FrameEl& e) {
        e.set(e.flex, std::optional<FlexFrame>(bounds), Dirty::measure);
        e.set(e.alignment, bounds.alignment, Dirty::place);
    });
}
View View::padding(double length) const { return padding(Edges::all, length); }
// The edges are flags tested one by one, so they can be combined. Those not named keep the default
// of EdgeInsets.
View View::padding(Edges edges, double length) const {
    EdgeInsets in;
    if (has(edges, Edges::top)) in.top = length;
    if (has(edges, Edges::leading)) in.leading = length;
    if (has(edges, Edges::bottom)) in.bottom = length;
    if (has(edges, Edges::trailing)) in.trailing = length;
    return padding(in);
}
View View::padding(const EdgeInsets& insets) const {
    return wrapIn<PaddingEl>(*this, 0xAD, [=](PaddingEl& e) { e.set(e.insets, insets, Dirty::measure); });
}
View View::fixedSize(bool horizontal, bool vertical) const {
    return wrapIn<FixedSizeEl>(*this, 0xF5, [=](FixedSizeEl& e) {
        e.set(e.horizontal, horizontal, Dirty::measure);
        e.set(e.vertical, vertical, Dirty::measure);
    });
}
View View::layoutPriority(double priority) const {
    return behavior(*this, BehaviorKind::layoutPriority, ".layoutPriority", [=](BehaviorEl& e) {
        // The priority matters to the container dividing its space, not to this element, so set()
        // is given no dirty mark and the container is told to measure again when the value has
        // changed.
        if (e.set(e.number, priority, 0)) e.containerChanged(Dirty::measure);
    });
}
// Marks painting and neither measuring nor placing: the view is drawn elsewhere while its
// neighbours stay where they were.
View View::offset(double x, double y) const {
    return effect(*this, EffectKind::offset, ".offset", [=](EffectEl& e) {
        e.set(e.x, x, Dirty::paint);
        e.set(e.y, y, Dirty::paint);
    });
}

View View::background(const View& view, Alignment alignment) const { return layered(*this, view, alignment, false); }
View View::background(Color color) const { return background(View(color)); }
// Styles and shapes are turned into views first, so that every background ends in the overload
// taking a View.
View View::background(const ShapeStyle& style) const { return background(Rectangle().fill(style)); }
View View::background(const Shape& shape, const ShapeStyle& style) const { return background(shape.fill(style)); }
View View::overlay(const View& view, Alignment alignment) const { return layered(*this, view, alignment, true); }
View View::overlay(Color color) const { return overlay(View(color)); }
View View::overlay(const ShapeStyle& style) const { return overlay(Rectangle().fill(style)); }

View View::foreground(const ShapeStyle& style) const {
    return styled(*this, [style](Inherited& s) { s.foreground = style; });
}
View View::font(const Font& f) const {
    return styled(*this, [f](Inherited& s) { s.font = f; });
}
View View::tracking(double points) const {
    return styled(*this, [points](Inherited& s) { s.tracking = points; });
}
// No value is a setting too: it lifts a limit set further out instead of leaving it in force.
View View::lineLimit(std::optional<int> lines) const {
    return styled(*this, [lines](Inherited& s) { s.lineLimit = lines; });
}
View View::multilineTextAlignment(TextAlignment alignment) const {
    return styled(*this, [alignment](Inherited& s) { s.alignment = alignment; });
}
// Kept between 0.01 and 1, so 0 becomes 0.01 and the text can neither shrink to nothing nor be
// enlarged by a factor above 1.
View View::minimumScaleFactor(double factor) const {
    return styled(*this, [factor](Inherited& s) { s.minScale = std::clamp(factor, 0.01, 1.0); });
}
// Both fields are written together, so leaving out the color also drops one set further out.
View View::strikethrough(bool active, std::optional<Color> color) const {
    return styled(*this, [active, color](Inherited& s) {
        s.strikethrough = active;
        s.strikethroughColor = color;
    });
}
View View::disabled(bool isDisabled) const {
    // Combined with the outer value instead of replacing it: disabled(false) inside disabled(true)
    // stays disabled, so a whole section can be switched off from outside.
    return styled(*this, [isDisabled](Inherited& s) { s.enabled = s.enabled && !isDisabled; });
}

View View::opacity(double value) const {
    return effect(*this, EffectKind::opacity, ".opacity", [v = std::clamp(value, 0.0, 1.0)](EffectEl& e) {
        e.set(e.value, v, Dirty::paint);
    });
}
View View::rotation(double degrees, UnitPoint anchor) const {
    return effect(*this, EffectKind::rotation, ".rotation", [=](EffectEl& e) {
        e.set(e.value, degrees, Dirty::paint);
        e.set(e.anchor, anchor, Dirty::paint);
    });
}
View View::scale(double factor, UnitPoint anchor) const { return scale(factor, factor, anchor); }
View View::scale(double sx, double sy, UnitPoint anchor) const {
    return effect(*this, EffectKind::scale, ".scale", [=](EffectEl& e) {
        e.set(e.x, sx, Dirty::paint);
        e.set(e.y, sy, Dirty::paint);
        e.set(e.anchor, anchor, Dirty::paint);
    });
}
// Captures the shared shape data, not the Shape, so a fill or stroke on the shape plays no part;
// its outline is what clips.
View View::clip(const Shape& shape) const {
    return effect(*this, EffectKind::clip, ".clip", [d = shape.data()](EffectEl& e) { e.setClip(d); });
}
View View::clipped() const { return clip(Rectangle()); }
View View::shadow(Color color, double radius, double x, double y) const {
    return effect(*this, EffectKind::shadow, ".shadow", [=](EffectEl& e) {
        e.set(e.color, color, Dirty::paint);
        // A negative radius counts as 0. The offsets keep their sign, since a shadow may fall to
        // either side.
        e.set(e.value, std::max(0.0, radius), Dirty::paint);
        e.set(e.x, x, Dirty::paint);
        e.set(e.y, y, Dirty::paint);
    });
}
View View::blur(double radius) const {
    return effect(*this, EffectKind::blur, ".blur", [=](EffectEl& e) { e.set(e.value, std::max(0.0, radius), Dirty::paint); });
}
// Nothing to configure: the kind of effect says it all, so the setup is empty. The same holds for
// drawingGroup() and hidden().
View View::compositingGroup() const {
    return effect(*this, EffectKind::compositing, ".compositingGroup", [](EffectEl&) {});
}
View View::drawingGroup() const {
    return effect(*this, EffectKind::drawingGroup, ".drawingGroup", [](EffectEl&) {});
}
View View::hidden() const {
    return effect(*this, EffectKind::hidden, ".hidden", [](EffectEl&) {});
}
View View::zIndex(double value) const {
    return behavior(*this, BehaviorKind::zIndex, ".zIndex", [=](BehaviorEl& e) {
        // Order among siblings is the container's concern, as in layoutPriority(), but it moves
        // nothing, so the container only has to paint again.
        if (e.set(e.number, value, 0)) e.containerChanged(Dirty::paint);
    });
}

View View::onTap(std::function<void()> action) const {
    // The closure is replaced at each update without a dirty mark, as for a button's action. The
    // same goes for onHover().
    return behavior(*this, BehaviorKind::tap, ".onTap", [action](BehaviorEl& e) { e.tapAction = action; });
}
View View::onHover(std::function<void(bool)> action) const {
    return behavior(*this, BehaviorKind::hover, ".onHover", [action](BehaviorEl& e) { e.hoverAction = action; });
}
View View::allowsHitTesting(bool enabled) const {
    return behavior(*this, BehaviorKind::hitTesting, ".allowsHitTesting", [=](BehaviorEl& e) {
        e.flag = enabled;
        e.hitTestingEnabled = enabled;
    });
}
View View::contentShape(const Shape& shape) const {
    return behavior(*this, BehaviorKind::contentShape, ".contentShape", [d = shape.data()](BehaviorEl& e) { e.shape = d; });
}
View View::help(std::string text) const {
    return behavior(*this, BehaviorKind::help, ".help", [t = std::move(text)](BehaviorEl& e) { e.textValue = t; });
}
View View::accessibilityLabel(std::string text) const {
    return behavior(*this, BehaviorKind::accessibilityLabel, ".accessibilityLabel",
                    [t = std::move(text)](BehaviorEl& e) { e.textValue = t; });
}
View View::accessibilityValue(std::string text) const {
    return behavior(*this, BehaviorKind::accessibilityValue, ".accessibilityValue",
                    [t = std::move(text)](BehaviorEl& e) { e.textValue = t; });
}
View View::accessibilityElement(AccessibilityChildren children) const {
    return behavior(*this, BehaviorKind::accessibilityElement, ".accessibilityElement",
                    [=](BehaviorEl& e) {
                        e.flag = children == AccessibilityChildren::combine;
                        // The choice travels as a number because BehaviorEl has no field of this
                        // enum's type; `flag` repeats the one case of combining. Small integers
                        // are exact in a double, so converting back loses nothing.
                        e.number = double(int(children));
                    });
}
View View::accessibilityHidden(bool hidden) const {
    return behavior(*this, BehaviorKind::accessibilityHidden, ".accessibilityHidden", [=](BehaviorEl& e) { e.flag = hidden; });
}
View View::accessibilityRole(AccessibilityRole role) const {
    return behavior(*this, BehaviorKind::accessibilityRole, ".accessibilityRole",
                    [=](BehaviorEl& e) { e.number = double(int(role)); });
}
View View::accessibilityHint(std::string text) const {
    return behavior(*this, BehaviorKind::accessibilityHint, ".accessibilityHint",
                    [t = std::move(text)](BehaviorEl& e) { e.textValue = t; });
}
// Label and hint are set by one behavior, in two separate text fields, so neither overwrites the
// other.
View View::accessibilityControlLabel(std::string label, std::string hint) const {
    return behavior(*this, BehaviorKind::accessibilityControlLabel, ".accessibilityControlLabel",
                    [l = std::move(label), h = std::move(hint)](BehaviorEl& e) {
                        e.textValue = l;
                        e.hintValue = h;
                    });
}
View View::accessibilitySelected(bool selected) const {
    return behavior(*this, BehaviorKind::accessibilitySelected, ".accessibilitySelected",
                    [=](BehaviorEl& e) { e.flag = selected; });
}
View View::accessibilityRange(double value, double minimum, double maximum) const {
    return behavior(*this, BehaviorKind::accessibilityRange, ".accessibilityRange", [=](BehaviorEl& e) {
        e.number = value;
        e.minimum = minimum;
        e.maximum = maximum;
    });
}
View View::accessibilityFocused(bool focused) const {
    return behavior(*this, BehaviorKind::accessibilityFocused, ".accessibilityFocused", [=](BehaviorEl& e) { e.flag = focused; });
}
View View::accessibilityExpanded(bool expanded) const {
    return behavior(*this, BehaviorKind::accessibilityExpanded, ".accessibilityExpanded",
                    [=](BehaviorEl& e) { e.flag = expanded; });
}

View View::focusRingShape(const Shape& shape) const {
    return behavior(*this, BehaviorKind::focusRingShape, ".focusRingShape", [d = shape.data()](BehaviorEl& e) { e.shape = d; });
}
View View::focusRingStyle(FocusRingStyle style) const {
    return styled(*this, [style](Inherited& s) { s.focusRing = style; });
}
View View::focusEffectDisabled(bool disabled) const {
    // Stored as "shown", hence the negation. Unlike disabled(), this replaces the outer value, so
    // focusEffectDisabled(false) further in brings the ring back.
    return styled(*this, [disabled](Inherited& s) { s.focusRingShown = !disabled; });
}

View View::id(std::string identity) const {
    auto n = std::make_shared<IdNode>();
    n->child = *this;
    n->id = std::move(identity);
    return make(n);
}

View View::onAppear(std::function<void()> action) const { return appearance(*this, std::move(action), true); }
View View::onDisappear(std::function<void()> action) const { return appearance(*this, std::move(action), false); }

View View::environmentValue(std::type_index key, std::any value, AnyEqual equal) const {
    auto n = std::make_shared<EnvNode>();
    n->child = *this;
    n->key = key;
    n->value = std::move(value);
    n->equal = equal;
    return make(n);
}
// Passes the pointer as it is and takes no ownership; `value` and `equal` stay unset.
View View::environmentObjectRef(std::type_index key, void* object) const {
    auto n = std::make_shared<EnvNode>();
    n->child = *this;
    n->key = key;
    n->object = object;
    return make(n);
}

// ---- Shape ----

namespace {
std::shared_ptr<const ViewNode> shapeNode(std::shared_ptr<const ShapeData> data) {
    return std::make_shared<ShapeNode>(std::move(data));
}
}  // namespace

// The base is initialized before the member, so the node gets a copy of the pointer first and only
// then is `data` moved from. The shape now has its data twice: in the node, to be shown as a view,
// and in data_, for deriving other shapes.
Shape::Shape(std::shared_ptr<const ShapeData> data) : View(shapeNode(data)), data_(std::move(data)) {}

// Shape data is shared and const, so a copy is changed. The whole Shape is then assigned anew,
// because setting data_ alone would leave the node of the View base drawing the old data. pathWith
// gets vectors of the same length as `data`.
void Shape::setAnimatable(std::vector<double> data, std::function<Path(const Rect&, const std::vector<double>&)> pathWith) {
    auto d = std::make_shared<ShapeData>(*data_);
    d->animatableData = std::move(data);
    d->pathWith = std::move(pathWith);
    *this = Shape(std::shared_ptr<const ShapeData>(std::move(d)));
}

Shape::Shape(std::string_view typeName, std::function<Path(const Rect&)> path, double cornerRadius)
    : Shape(std::make_shared<const ShapeData>(ShapeData{std::string(typeName), std::move(path), cornerRadius, 0})) {}

Path Shape::path(const Rect& rect) const { return shapePath(*data_, rect); }

// Insets add up: inset(2).inset(3) is an inset of 5. The result is a new shape, and the original,
// with any view made from it, is unchanged.
Shape Shape::inset(double amount) const {
    auto d = std::make_shared<ShapeData>(*data_);
    d->inset += amount;
    return Shape(std::shared_ptr<const ShapeData>(std::move(d)));
}
// Returns a View, no longer a Shape, so shape changes such as inset() have to come before it in a
// chain.
View Shape::fill(const ShapeStyle& style) const {
    auto n = std::make_shared<ShapeNode>(data_);
    n->usesForeground = false;
    n->style = style;
    return make(n);
}
View Shape::stroke(const ShapeStyle& style, const StrokeStyle& stroke) const {
    auto n = std::make_shared<ShapeNode>(data_);
    n->usesForeground = false;
    n->style = style;
    n->mode = ShapeEl::Mode::stroke;
    n->stroke = stroke;
    return make(n);
}
View Shape::stroke(const ShapeStyle& style, double lineWidth) const {
    StrokeStyle s;
    s.lineWidth = lineWidth;
    return stroke(style, s);
}
View Shape::strokeBorder(const ShapeStyle& style, double lineWidth) const {
    auto n = std::make_shared<ShapeNode>(inset(lineWidth / 2).data());
    n->usesForeground = false;
    n->style = style;
    n->mode = ShapeEl::Mode::strokeBorder;
    n->stroke.lineWidth = lineWidth;
    return make(n);
}

Shape Rectangle() {
    return Shape("Rectangle", [](const Rect& r) {
        Path p;
        p.addRect(r);
        return p;
    });
}
// The radius goes two ways: into the closure that draws the path, and into the shape data, where
// it can be read without building a path.
Shape RoundedRectangle(double cornerRadius, bool continuous) {
    return Shape(
        "RoundedRectangle",
        [cornerRadius, continuous](const Rect& r) {
            Path p;
            p.addRoundedRect(r, cornerRadius, continuous);
            return p;
        },
        cornerRadius);
}
// The radius follows from the rectangle at drawing time, half of its shorter side: 20 in a frame
// of 100 by 40, which makes the short ends semicircles.
Shape Capsule() {
    return Shape("Capsule", [](const Rect& r) {
        Path p;
        p.addRoundedRect(r, std::min(r.width, r.height) / 2, false);
        return p;
    });
}
// The largest circle that fits, centred: in a frame of 100 by 40 at the origin the diameter is 40
// and the left edge lies at 50 - 20 = 30.
Shape Circle() {
    return Shape("Circle", [](const Rect& r) {
        double d = std::min(r.width, r.height);
        Path p;
        p.addEllipse({r.midX() - d / 2, r.midY() - d / 2, d, d});
        return p;
    });
}
Shape Ellipse() {
    return Shape("Ellipse", [](const Rect& r) {
        Path p;
        p.addEllipse(r);
        return p;
    });
}
Shape PathShape(std::function<Path(const Rect&)> path) { return Shape("Path", std::move(path)); }

// ---- builders ----

View EmptyView() { return View(); }
View Text(std::string text) {
    auto n = std::make_shared<TextNode>();
    n->text = std::move(text);
    return make(n);
}
View Image::system(std::string name) {
    auto n = std::make_shared<SymbolNode>();
    n->name = std::move(name);
    return make(n);
}
View Image::bitmap(std::shared_ptr<const Bitmap> image) {
    auto n = std::make_shared<BitmapNode>();
    n->bitmap = std::move(image);
    return make(n);
}
View Spacer(std::optional<double> minLength) {
    auto n = std::make_shared<SpacerNode>();
    n->minLength = minLength;
    return make(n);
}

// The overloads differ in what they leave out. An empty spacing is resolved to 8 when StackNode
// updates its element, and alignment defaults to the centre. The horizontal alignment is a filler
// for rows, as the vertical one is for columns.
View HStack(std::vector<View> c) { return stack(Axis::horizontal, {}, HAlign::center, VAlign::center, {}, std::move(c)); }
View HStack(double s, std::vector<View> c) { return stack(Axis::horizontal, s, HAlign::center, VAlign::center, {}, std::move(c)); }
View HStack(VAlign a, std::vector<View> c) { return stack(Axis::horizontal, {}, HAlign::center, a, {}, std::move(c)); }
View HStack(double s, VAlign a, std::vector<View> c) { return stack(Axis::horizontal, s, HAlign::center, a, {}, std::move(c)); }
View VStack(std::vector<View> c) { return stack(Axis::vertical, {}, HAlign::center, VAlign::center, {}, std::move(c)); }
View VStack(double s, std::vector<View> c) { return stack(Axis::vertical, s, HAlign::center, VAlign::center, {}, std::move(c)); }
View VStack(HAlign a, std::vector<View> c) { return stack(Axis::vertical, {}, a, VAlign::center, {}, std::move(c)); }
View VStack(double s, HAlign a, std::vector<View> c) { return stack(Axis::vertical, s, a, VAlign::center, {}, std::move(c)); }
View ZStack(std::vector<View> c) { return stack(Axis::none, {}, HAlign::center, VAlign::center, Alignment::center, std::move(c)); }
View ZStack(Alignment a, std::vector<View> c) { return stack(Axis::none, {}, HAlign::center, VAlign::center, a, std::move(c)); }

View Button(std::function<void()> action, View label) {
    auto n = std::make_shared<ButtonNode>();
    n->action = std::move(action);
    n->label = std::move(label);
    return make(n);
}
View Button(std::string title, std::function<void()> action) { return Button(std::move(action), Text(std::move(title))); }

// The function is stored, not called: it runs once a size is known, possibly several times, so it
// should depend on the size and its captures alone.
View GeometryReader(std::function<View(Size)> content) {
    auto n = std::make_shared<GeometryNode>();
    n->content = std::move(content);
    return make(n);
}

}  // namespace morvane::ui
