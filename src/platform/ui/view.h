#pragma once

#include "platform/ui/color.h"
#include "platform/ui/environment.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/painter.h"
#include "platform/ui/path.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace morvane::ui {

// The declarative vocabulary. A View is an immutable value describing what to draw; modifiers return a new
// View wrapping the old one. Copies are cheap (shared, never mutated). Layout follows propose-and-answer:
// a parent proposes a size, the child answers the size it takes, the parent places it.
//
// Pages and widgets are either functions returning a View or components: types with
//   View body(Environment& env) const;   (or View body() const)
// A component converts to a View implicitly; its body runs when the window renders, with the environment
// of its place in the tree, and may keep state with env.state<T>(key, initial).

class View;
class Shape;

namespace detail {
struct ViewNode;
View makeComponent(const std::type_info& type, std::function<View(Environment&)> body);
View makeLayerHost(const std::type_info& type, std::function<std::shared_ptr<LayerView>()> make,
                   std::function<void(LayerView&)> update);
}  // namespace detail

template <class C>
concept ComponentType = requires(const C& c, Environment& env) {
    { c.body(env) };
} || requires(const C& c) {
    { c.body() };
};

// A type with `std::shared_ptr<L> makeLayers() const` and `void updateLayers(L&) const`, L a LayerView: the
// layer view is made once per identity and updated on every render.
template <class C>
concept LayerRepresentableType = requires(const C& c) {
    { c.makeLayers() };
};

enum class TextAlignment { leading, center, trailing };

// Flexible frame bounds; unset bounds follow the child. Use infinity to take all offered space.
struct FlexFrame {
    std::optional<double> minWidth, idealWidth, maxWidth;
    std::optional<double> minHeight, idealHeight, maxHeight;
    Alignment alignment = Alignment::center;
};

class View {
public:
    View();  // the empty view: takes no space and draws nothing
    View(Color color);  // fills the space it is offered

    template <class C>
        requires(ComponentType<C> && !std::is_same_v<std::decay_t<C>, View>)
    View(C component)  // NOLINT: implicit on purpose
        : View(detail::makeComponent(typeid(C), [c = std::move(component)](Environment& env) -> View {
              if constexpr (requires { c.body(env); }) {
                  return View(c.body(env));
              } else {
                  return View(c.body());
              }
          })) {}

    template <class C>
        requires(LayerRepresentableType<C> && !ComponentType<C>)
    View(C representable)  // NOLINT: implicit on purpose
        : View(makeLayers(std::move(representable))) {}

    bool isEmpty() const;

    // Layout
    View frame(std::optional<double> width, std::optional<double> height,
               Alignment alignment = Alignment::center) const;
    View frame(const FlexFrame& bounds) const;
    View padding(double length = 16) const;
    View padding(Edges edges, double length = 16) const;
    View padding(const EdgeInsets& insets) const;
    View fixedSize(bool horizontal = true, bool vertical = true) const;
    View layoutPriority(double priority) const;
    View offset(double x, double y) const;

    // Layers behind and in front, sized to this view
    View background(const View& view, Alignment alignment = Alignment::center) const;
    View background(Color color) const;
    View background(const ShapeStyle& style) const;
    View background(const Shape& shape, const ShapeStyle& style) const;
    View overlay(const View& view, Alignment alignment = Alignment::center) const;
    View overlay(Color color) const;
    View overlay(const ShapeStyle& style) const;

    // Text and symbol style, inherited by everything inside
    View foreground(const ShapeStyle& style) const;
    View font(const Font& font) const;
    View tracking(double points) const;
    View lineLimit(std::optional<int> lines) const;
    View multilineTextAlignment(TextAlignment alignment) const;
    View minimumScaleFactor(double factor) const;

    // Drawing
    View opacity(double value) const;
    View rotation(double degrees, UnitPoint anchor = UnitPoint::center()) const;
    View scale(double factor, UnitPoint anchor = UnitPoint::center()) const;
    View scale(double sx, double sy, UnitPoint anchor = UnitPoint::center()) const;
    View clip(const Shape& shape) const;
    View clipped() const;
    // Cast by everything drawn beneath this modifier, shadows of earlier modifiers included.
    View shadow(Color color, double radius, double x = 0, double y = 0) const;
    View blur(double radius) const;
    View compositingGroup() const;  // drawn as one image before opacity and shadows apply
    View drawingGroup() const;      // flattened into a cached image
    View hidden() const;            // keeps its place, draws nothing
    View zIndex(double value) const;

    // Interaction
    View onTap(std::function<void()> action) const;
    View onHover(std::function<void(bool)> action) const;
    View allowsHitTesting(bool enabled) const;
    View contentShape(const Shape& shape) const;
    View disabled(bool isDisabled = true) const;
    View help(std::string text) const;
    View accessibilityLabel(std::string text) const;
    View accessibilityValue(std::string text) const;
    View accessibilityHidden(bool hidden = true) const;

    // Identity and life
    View id(std::string identity) const;
    View id(std::int64_t identity) const { return id(std::to_string(identity)); }
    View onAppear(std::function<void()> action) const;
    View onDisappear(std::function<void()> action) const;

    // Environment
    template <class K>
    View environment(typename K::Value value) const {
        return environmentValue(std::type_index(typeid(K)), std::any(std::move(value)));
    }
    template <class T>
    View environmentObject(T& object) const {
        return environmentObjectRef(std::type_index(typeid(T)), &object);
    }

    const std::shared_ptr<const detail::ViewNode>& node() const { return node_; }
    explicit View(std::shared_ptr<const detail::ViewNode> node) : node_(std::move(node)) {}

private:
    template <class C>
    static View makeLayers(C rep) {
        using L = typename decltype(rep.makeLayers())::element_type;
        auto shared = std::make_shared<C>(std::move(rep));
        return detail::makeLayerHost(
            typeid(C), [shared]() -> std::shared_ptr<LayerView> { return shared->makeLayers(); },
            [shared](LayerView& v) { shared->updateLayers(static_cast<L&>(v)); });
    }
    View environmentValue(std::type_index key, std::any value) const;
    View environmentObjectRef(std::type_index key, void* object) const;

    std::shared_ptr<const detail::ViewNode> node_;
};

// A shape: an outline computed for the rectangle it is given. As a view it fills the space it is offered
// with the foreground style; fill() and stroke() choose the style. Custom shapes are types with
//   Path path(const Rect& rect) const;
struct ShapeData {
    std::string typeName;
    std::function<Path(const Rect&)> path;
    double cornerRadius = 0;
    double inset = 0;
};

class Shape : public View {
public:
    template <class S>
        requires requires(const S& s, const Rect& r) {
            { s.path(r) } -> std::convertible_to<Path>;
        }
    Shape(S custom)  // NOLINT: implicit on purpose
        : Shape("Shape", [custom = std::move(custom)](const Rect& r) { return Path(custom.path(r)); }) {}
    Shape(std::string_view typeName, std::function<Path(const Rect&)> path, double cornerRadius = 0);

    Path path(const Rect& rect) const;
    Shape inset(double amount) const;
    std::string_view typeName() const { return data_->typeName; }
    double cornerRadius() const { return data_->cornerRadius; }
    double insetAmount() const { return data_->inset; }
    const std::shared_ptr<const ShapeData>& data() const { return data_; }

    View fill(const ShapeStyle& style) const;
    View stroke(const ShapeStyle& style, const StrokeStyle& stroke) const;
    View stroke(const ShapeStyle& style, double lineWidth = 1) const;
    // A stroke inside the shape's bounds (the shape inset by half the width).
    View strokeBorder(const ShapeStyle& style, double lineWidth = 1) const;

private:
    explicit Shape(std::shared_ptr<const ShapeData> data);
    std::shared_ptr<const ShapeData> data_;
};

Shape Rectangle();
Shape RoundedRectangle(double cornerRadius, bool continuous = true);
Shape Capsule();
Shape Circle();  // the circle inscribed in the rectangle, centred
Shape Ellipse();
Shape PathShape(std::function<Path(const Rect&)> path);

View EmptyView();
View Text(std::string text);

struct Image {
    // A system symbol by name, drawn from the icon font at the inherited font's size and weight.
    static View system(std::string name);
    // A bitmap, stretched to fill the space it is offered (its ideal size is its own).
    static View bitmap(std::shared_ptr<const Bitmap> image);
};

// Flexible space along its stack's axis; at least minLength (8 points when not given).
View Spacer(std::optional<double> minLength = std::nullopt);

// Stacks. Spacing defaults to 8 points between children; empty children take no space and no spacing.
View HStack(std::vector<View> children);
View HStack(double spacing, std::vector<View> children);
View HStack(VAlign alignment, std::vector<View> children);
View HStack(double spacing, VAlign alignment, std::vector<View> children);
View VStack(std::vector<View> children);
View VStack(double spacing, std::vector<View> children);
View VStack(HAlign alignment, std::vector<View> children);
View VStack(double spacing, HAlign alignment, std::vector<View> children);
View ZStack(std::vector<View> children);
View ZStack(Alignment alignment, std::vector<View> children);

View Button(std::function<void()> action, View label);
View Button(std::string title, std::function<void()> action);

// Builds its content for the size it is offered, and takes all of it.
View GeometryReader(std::function<View(Size)> content);
// Draws with a painter of our own; takes the size it is offered.
View Canvas(std::function<void(Painter&, Size)> draw);

namespace detail {
View makeForEach(std::vector<std::pair<std::string, View>> items);
template <class T>
std::string idString(const T& v) {
    if constexpr (std::is_convertible_v<T, std::string>) {
        return std::string(v);
    } else {
        return std::to_string(v);
    }
}
}  // namespace detail

// One view per element, each identified by id(element) (a string or a number), so that state follows the
// element when the list changes. Inside a stack its views become the stack's children.
template <class Seq, class IdFn, class MakeFn>
View ForEach(const Seq& items, IdFn id, MakeFn make) {
    std::vector<std::pair<std::string, View>> out;
    for (const auto& item : items) out.emplace_back(detail::idString(id(item)), View(make(item)));
    return detail::makeForEach(std::move(out));
}
// Over the integers [from, to).
template <class MakeFn>
View ForEach(int from, int to, MakeFn make) {
    std::vector<std::pair<std::string, View>> out;
    for (int i = from; i < to; ++i) out.emplace_back(std::to_string(i), View(make(i)));
    return detail::makeForEach(std::move(out));
}

}  // namespace morvane::ui
