// View values and their modifiers, and how each becomes an element of the rendered tree.

#include "platform/logger.h"
#include "platform/ui/private/elements.h"

#include <cxxabi.h>

#include <cmath>
#include <set>

namespace morvane::ui {

using namespace detail;

namespace detail {

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    return x;
}

std::uint64_t ViewNode::kindHash() const { return std::hash<std::string_view>{}(typeid(*this).name()); }

BuildCtx childCtx(const BuildCtx& parent, std::uint64_t key) {
    BuildCtx c;
    c.host = parent.host;
    c.env = parent.env;
    c.identity = mix(parent.identity, key);
    return c;
}

Path shapePath(const ShapeData& shape, const Rect& rect) {
    Rect r = shape.inset != 0 ? rect.insetBy(shape.inset, shape.inset) : rect;
    if (r.width < 0 || r.height < 0) return {};
    return shape.path(r);
}

std::unique_ptr<Element> buildView(const View& view, BuildCtx ctx) {
    std::unique_ptr<Element> e;
    if (!view.node()) {
        e = std::make_unique<EmptyEl>();
    } else {
        ctx.identity = mix(ctx.identity, view.node()->kindHash());
        e = view.node()->build(ctx);
    }
    if (!e->identity) e->identity = ctx.identity;
    if (!e->style) e->style = ctx.env->style;
    e->host = ctx.host;
    if (!ctx.explicitId.empty() && e->id().empty()) e->setId(ctx.explicitId);
    return e;
}

namespace {

std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string s = status == 0 && out ? out : name;
    std::free(out);
    if (auto pos = s.rfind("::"); pos != std::string::npos) s = s.substr(pos + 2);
    return s;
}

std::shared_ptr<const EnvData> withStyle(const BuildCtx& ctx, const std::function<void(Inherited&)>& apply) {
    auto style = std::make_shared<Inherited>(*ctx.env->style);
    apply(*style);
    auto d = std::make_shared<EnvData>(*ctx.env);
    d->parent = ctx.env;
    d->kind = EnvData::Kind::value;
    d->key = std::type_index(typeid(Inherited));
    d->value.reset();
    d->object = nullptr;
    d->style = std::move(style);
    return d;
}

// ---- leaves ----

struct ColorNode : ViewNode {
    Color color;
    std::unique_ptr<Element> build(BuildCtx&) const override {
        auto e = std::make_unique<ShapeEl>("Color", Rectangle().data());
        e->shapeStyle = color;
        return e;
    }
};

struct TextNode : ViewNode {
    std::string text;
    std::unique_ptr<Element> build(BuildCtx&) const override {
        auto e = std::make_unique<TextEl>();
        e->text_ = text;
        return e;
    }
};

struct SymbolNode : ViewNode {
    std::string name;
    std::unique_ptr<Element> build(BuildCtx&) const override {
        auto e = std::make_unique<SymbolEl>();
        e->name = name;
        return e;
    }
};

struct BitmapNode : ViewNode {
    std::shared_ptr<const Bitmap> bitmap;
    std::unique_ptr<Element> build(BuildCtx&) const override {
        auto e = std::make_unique<BitmapEl>();
        e->bitmap = bitmap;
        return e;
    }
};

struct SpacerNode : ViewNode {
    std::optional<double> minLength;
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<SpacerEl>();
        e->minLength = minLength.value_or(8);
        e->axis = ctx.axis;
        return e;
    }
};

struct StackNode : ViewNode {
    Axis axis = Axis::none;  // none: ZStack
    std::optional<double> spacing;
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    Alignment z;
    std::vector<View> children;

    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        std::unique_ptr<Element> e;
        if (axis == Axis::none) {
            auto z0 = std::make_unique<ZStackEl>();
            z0->alignment = z;
            e = std::move(z0);
        } else {
            auto s = std::make_unique<StackEl>(axis);
            s->spacing = spacing.value_or(8);
            s->hAlign = h;
            s->vAlign = v;
            e = std::move(s);
        }
        e->identity = ctx.identity;
        e->style = ctx.env->style;
        std::uint64_t index = 0;
        auto add = [&](const View& child, std::uint64_t key) {
            if (!child.node()) return;
            BuildCtx c = childCtx(ctx, key);
            c.axis = axis;
            e->adopt(buildView(child, c));
        };
        for (const auto& child : children) {
            if (child.node()) {
                if (auto* items = child.node()->spread()) {
                    for (const auto& [id, v] : *items) add(v, mix(0x5EED, std::hash<std::string>{}(id)));
                    ++index;
                    continue;
                }
            }
            add(child, index++);
        }
        return e;
    }
};

struct ForEachNode : ViewNode {
    std::vector<std::pair<std::string, View>> items;
    const std::vector<std::pair<std::string, View>>* spread() const override { return &items; }
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<ZStackEl>("ForEach");
        e->identity = ctx.identity;
        e->style = ctx.env->style;
        for (const auto& [id, v] : items) {
            if (!v.node()) continue;
            e->adopt(buildView(v, childCtx(ctx, mix(0x5EED, std::hash<std::string>{}(id)))));
        }
        return e;
    }
};

struct ShapeNode : ViewNode {
    std::shared_ptr<const ShapeData> shape;
    bool usesForeground = true;
    ShapeEl::Mode mode = ShapeEl::Mode::fill;
    ShapeStyle style;
    StrokeStyle stroke;
    explicit ShapeNode(std::shared_ptr<const ShapeData> s) : shape(std::move(s)) {}
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<ShapeEl>(shape->typeName, shape);
        e->mode = mode;
        e->shapeStyle = usesForeground ? ctx.style().foreground : style;
        e->stroke = stroke;
        return e;
    }
    std::uint64_t kindHash() const override { return std::hash<std::string>{}(shape->typeName); }
};

struct ButtonNode : ViewNode {
    std::function<void()> action;
    View label;
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<ButtonEl>();
        e->identity = ctx.identity;
        e->style = ctx.env->style;
        e->tapAction = action;
        e->adopt(buildView(label, childCtx(ctx, 1)));
        return e;
    }
};

struct GeometryNode : ViewNode {
    std::function<View(Size)> content;
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<GeometryEl>();
        e->content = content;
        e->ctx = ctx;
        e->ctx.explicitId.clear();
        return e;
    }
};

struct CanvasNode : ViewNode {
    std::function<void(Painter&, Size)> draw;
    std::unique_ptr<Element> build(BuildCtx&) const override {
        auto e = std::make_unique<CanvasEl>();
        e->draw = draw;
        return e;
    }
};

// Logs a component's missing object once per component and type.
void reportMissingObject(const std::string& component, const MissingEnvironmentObject& missing) {
    static std::set<std::string> reported;
    if (reported.insert(component + "/" + missing.typeName()).second)
        Logger("com.morvane.app", "UI").error(component + " is not drawn: " + missing.what());
}

struct ComponentNode : ViewNode {
    const std::type_info* type;
    std::function<View(Environment&)> body;
    std::uint64_t kindHash() const override { return std::hash<std::string_view>{}(type->name()); }
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<ComponentEl>();
        e->typeName = demangle(type->name());
        e->identity = ctx.identity;
        e->style = ctx.env->style;
        auto scope = std::make_shared<BuildScope>();
        if (ctx.host) scope->host = ctx.host->token();
        scope->identity = ctx.identity;
        Environment env(ctx.env, scope);
        View content;
        try {
            content = body(env);
        } catch (const MissingEnvironmentObject& missing) {
            // A page test that requires every object fails on it; a window draws nothing in its place.
            if (env.requiresProvidedObjects()) throw;
            reportMissingObject(e->typeName, missing);
        }
        e->adopt(buildView(content, childCtx(ctx, 1)));
        return e;
    }
};

struct LayerHostNode : ViewNode {
    const std::type_info* type;
    std::function<std::shared_ptr<LayerView>()> make;
    std::function<void(LayerView&)> update;
    std::uint64_t kindHash() const override { return std::hash<std::string_view>{}(type->name()); }
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<LayerHostEl>();
        std::shared_ptr<LayerView> view = ctx.host ? ctx.host->layerViewFor(ctx.identity) : nullptr;
        if (!view) view = make();
        if (ctx.host) ctx.host->keepLayerView(ctx.identity, view);
        update(*view);
        e->view = std::move(view);
        return e;
    }
};

// ---- modifiers ----

struct ModNode : ViewNode {
    View child;
    // Builds the wrapper element `e` around the child.
    std::unique_ptr<Element> wrap(std::unique_ptr<Element> e, BuildCtx& ctx) const {
        e->identity = ctx.identity;
        e->style = ctx.env->style;
        e->host = ctx.host;
        if (!ctx.explicitId.empty()) e->setId(ctx.explicitId);
        BuildCtx c = childCtx(ctx, 1);
        c.axis = ctx.axis;
        e->adopt(buildView(child, c));
        return e;
    }
};

struct StyleNode : ModNode {
    std::function<void(Inherited&)> apply;
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        BuildCtx c = ctx;
        c.env = withStyle(ctx, apply);
        c.identity = ctx.identity;
        return buildView(child, c);
    }
    std::uint64_t kindHash() const override { return 0x57; }  // style changes keep identity
};

struct EnvNode : ModNode {
    std::type_index key = std::type_index(typeid(void));
    std::any value;
    void* object = nullptr;
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto d = std::make_shared<EnvData>();
        d->parent = ctx.env;
        d->kind = object ? EnvData::Kind::object : EnvData::Kind::value;
        d->key = key;
        d->value = value;
        d->object = object;
        d->style = ctx.env->style;
        BuildCtx c = ctx;
        c.env = d;
        return buildView(child, c);
    }
    std::uint64_t kindHash() const override { return 0xE7; }
};

struct IdNode : ModNode {
    std::string id;
    std::uint64_t kindHash() const override { return std::hash<std::string>{}(id) ^ 0x1D; }
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        BuildCtx c = ctx;
        c.explicitId = id;
        auto e = buildView(child, c);
        e->setId(id);
        return e;
    }
};

struct MakeNode : ModNode {
    std::function<std::unique_ptr<Element>()> make;
    std::uint64_t kind = 0;
    std::uint64_t kindHash() const override { return kind; }
    std::unique_ptr<Element> build(BuildCtx& ctx) const override { return wrap(make(), ctx); }
};

struct LayeredNode : ModNode {
    View other;
    Alignment alignment;
    bool overlay = false;
    std::uint64_t kindHash() const override { return overlay ? 0x0E : 0xBA; }
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        auto e = std::make_unique<LayeredEl>(overlay);
        e->alignment = alignment;
        auto w = wrap(std::move(e), ctx);
        w->adopt(buildView(other, childCtx(ctx, 2)));
        return w;
    }
};

View mod(const View& child, std::uint64_t kind, std::function<std::unique_ptr<Element>()> make) {
    auto n = std::make_shared<MakeNode>();
    n->child = child;
    n->kind = kind;
    n->make = std::move(make);
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

View styled(const View& child, std::function<void(Inherited&)> apply) {
    auto n = std::make_shared<StyleNode>();
    n->child = child;
    n->apply = std::move(apply);
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

View effect(const View& child, EffectKind kind, std::string_view type,
            const std::function<void(EffectEl&)>& setup) {
    return mod(child, std::hash<std::string_view>{}(type), [kind, type, setup] {
        auto e = std::make_unique<EffectEl>(kind, type);
        setup(*e);
        return e;
    });
}

View behavior(const View& child, BehaviorKind kind, std::string_view type,
              const std::function<void(BehaviorEl&)>& setup) {
    return mod(child, std::hash<std::string_view>{}(type), [kind, type, setup] {
        auto e = std::make_unique<BehaviorEl>(kind, type);
        setup(*e);
        return e;
    });
}

template <class N>
View make(std::shared_ptr<N> n) {
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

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

View layerNode(const View& child, View other, Alignment a, bool overlay) {
    auto n = std::make_shared<LayeredNode>();
    n->child = child;
    n->other = std::move(other);
    n->alignment = a;
    n->overlay = overlay;
    return make(n);
}

}  // namespace

View makeComponent(const std::type_info& type, std::function<View(Environment&)> body) {
    auto n = std::make_shared<ComponentNode>();
    n->type = &type;
    n->body = std::move(body);
    return make(n);
}

View makeLayerHost(const std::type_info& type, std::function<std::shared_ptr<LayerView>()> makeFn,
                   std::function<void(LayerView&)> update) {
    auto n = std::make_shared<LayerHostNode>();
    n->type = &type;
    n->make = std::move(makeFn);
    n->update = std::move(update);
    return make(n);
}

View makeForEach(std::vector<std::pair<std::string, View>> items) {
    auto n = std::make_shared<ForEachNode>();
    n->items = std::move(items);
    return make(n);
}

}  // namespace detail

// ---- Gradient ----

Gradient::Gradient(std::initializer_list<Color> colors) : Gradient(std::vector<Color>(colors)) {}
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

bool View::isEmpty() const { return !node_; }

View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
    return mod(*this, 0xF1, [=] {
        auto e = std::make_unique<FrameEl>();
        e->width = width ? std::optional(std::max(0.0, *width)) : std::nullopt;
        e->height = height ? std::optional(std::max(0.0, *height)) : std::nullopt;
        e->alignment = alignment;
        return e;
    });
}
View View::frame(const FlexFrame& bounds) const {
    return mod(*this, 0xF2, [=] {
        auto e = std::make_unique<FrameEl>();
        e->flex = bounds;
        e->alignment = bounds.alignment;
        return e;
    });
}
View View::padding(double length) const { return padding(Edges::all, length); }
View View::padding(Edges edges, double length) const {
    EdgeInsets in;
    if (has(edges, Edges::top)) in.top = length;
    if (has(edges, Edges::leading)) in.leading = length;
    if (has(edges, Edges::bottom)) in.bottom = length;
    if (has(edges, Edges::trailing)) in.trailing = length;
    return padding(in);
}
View View::padding(const EdgeInsets& insets) const {
    return mod(*this, 0xAD, [=] {
        auto e = std::make_unique<PaddingEl>();
        e->insets = insets;
        return e;
    });
}
View View::fixedSize(bool horizontal, bool vertical) const {
    return mod(*this, 0xF5, [=] {
        auto e = std::make_unique<FixedSizeEl>();
        e->horizontal = horizontal;
        e->vertical = vertical;
        return e;
    });
}
View View::layoutPriority(double priority) const {
    return behavior(*this, BehaviorKind::layoutPriority, ".layoutPriority", [=](BehaviorEl& e) { e.number = priority; });
}
View View::offset(double x, double y) const {
    return effect(*this, EffectKind::offset, ".offset", [=](EffectEl& e) {
        e.x = x;
        e.y = y;
    });
}

View View::background(const View& view, Alignment alignment) const { return layerNode(*this, view, alignment, false); }
View View::background(Color color) const { return background(View(color)); }
View View::background(const ShapeStyle& style) const { return background(Rectangle().fill(style)); }
View View::background(const Shape& shape, const ShapeStyle& style) const { return background(shape.fill(style)); }
View View::overlay(const View& view, Alignment alignment) const { return layerNode(*this, view, alignment, true); }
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
View View::lineLimit(std::optional<int> lines) const {
    return styled(*this, [lines](Inherited& s) { s.lineLimit = lines; });
}
View View::multilineTextAlignment(TextAlignment alignment) const {
    return styled(*this, [alignment](Inherited& s) { s.alignment = alignment; });
}
View View::minimumScaleFactor(double factor) const {
    return styled(*this, [factor](Inherited& s) { s.minScale = std::clamp(factor, 0.01, 1.0); });
}
View View::disabled(bool isDisabled) const {
    return styled(*this, [isDisabled](Inherited& s) { s.enabled = s.enabled && !isDisabled; });
}

View View::opacity(double value) const {
    return effect(*this, EffectKind::opacity, ".opacity", [=](EffectEl& e) { e.value = std::clamp(value, 0.0, 1.0); });
}
View View::rotation(double degrees, UnitPoint anchor) const {
    return effect(*this, EffectKind::rotation, ".rotation", [=](EffectEl& e) {
        e.value = degrees;
        e.anchor = anchor;
    });
}
View View::scale(double factor, UnitPoint anchor) const { return scale(factor, factor, anchor); }
View View::scale(double sx, double sy, UnitPoint anchor) const {
    return effect(*this, EffectKind::scale, ".scale", [=](EffectEl& e) {
        e.x = sx;
        e.y = sy;
        e.anchor = anchor;
    });
}
View View::clip(const Shape& shape) const {
    return effect(*this, EffectKind::clip, ".clip", [d = shape.data()](EffectEl& e) { e.clipShape = d; });
}
View View::clipped() const { return clip(Rectangle()); }
View View::shadow(Color color, double radius, double x, double y) const {
    return effect(*this, EffectKind::shadow, ".shadow", [=](EffectEl& e) {
        e.color = color;
        e.value = std::max(0.0, radius);
        e.x = x;
        e.y = y;
    });
}
View View::blur(double radius) const {
    return effect(*this, EffectKind::blur, ".blur", [=](EffectEl& e) { e.value = std::max(0.0, radius); });
}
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
    return behavior(*this, BehaviorKind::zIndex, ".zIndex", [=](BehaviorEl& e) { e.number = value; });
}

View View::onTap(std::function<void()> action) const {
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
View View::accessibilityHidden(bool hidden) const {
    return behavior(*this, BehaviorKind::accessibilityHidden, ".accessibilityHidden",
                    [=](BehaviorEl& e) { e.flag = hidden; });
}

View View::id(std::string identity) const {
    auto n = std::make_shared<IdNode>();
    n->child = *this;
    n->id = std::move(identity);
    return make(n);
}

namespace {
struct AppearNode : ModNode {
    std::function<void()> appear, disappear;
    std::uint64_t kindHash() const override { return 0xA9; }
    std::unique_ptr<Element> build(BuildCtx& ctx) const override {
        if (ctx.host) ctx.host->registerAppear(ctx.identity, appear, disappear);
        BuildCtx c = ctx;
        return buildView(child, c);
    }
};
}  // namespace

View View::onAppear(std::function<void()> action) const {
    auto n = std::make_shared<AppearNode>();
    n->child = *this;
    n->appear = std::move(action);
    return make(n);
}
View View::onDisappear(std::function<void()> action) const {
    auto n = std::make_shared<AppearNode>();
    n->child = *this;
    n->disappear = std::move(action);
    return make(n);
}

View View::environmentValue(std::type_index key, std::any value) const {
    auto n = std::make_shared<EnvNode>();
    n->child = *this;
    n->key = key;
    n->value = std::move(value);
    return make(n);
}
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

Shape::Shape(std::shared_ptr<const ShapeData> data) : View(shapeNode(data)), data_(std::move(data)) {}

Shape::Shape(std::string_view typeName, std::function<Path(const Rect&)> path, double cornerRadius)
    : Shape(std::make_shared<const ShapeData>(ShapeData{std::string(typeName), std::move(path), cornerRadius, 0})) {}

Path Shape::path(const Rect& rect) const { return shapePath(*data_, rect); }

Shape Shape::inset(double amount) const {
    auto d = std::make_shared<ShapeData>(*data_);
    d->inset += amount;
    return Shape(std::shared_ptr<const ShapeData>(std::move(d)));
}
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
Shape Capsule() {
    return Shape("Capsule", [](const Rect& r) {
        Path p;
        p.addRoundedRect(r, std::min(r.width, r.height) / 2, false);
        return p;
    });
}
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

View GeometryReader(std::function<View(Size)> content) {
    auto n = std::make_shared<GeometryNode>();
    n->content = std::move(content);
    return make(n);
}
View Canvas(std::function<void(Painter&, Size)> draw) {
    auto n = std::make_shared<CanvasNode>();
    n->draw = std::move(draw);
    return make(n);
}

}  // namespace morvane::ui
