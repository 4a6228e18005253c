#pragma once

#include "platform/date.h"
#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/environment.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/input.h"
#include "platform/ui/layer.h"
#include "platform/ui/menu.h"
#include "platform/ui/node.h"
#include "platform/ui/overlay.h"
#include "platform/ui/painter.h"
#include "platform/ui/path.h"

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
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
// A component converts to a View implicitly; its body runs with the environment of its place in the tree,
// and may keep state with env.state<T>(key, initial). A body re-runs only when its own state or an
// observable object it read changed, or when its parent re-ran and gave it a new value: a component whose
// type has == and that is given an equal value in an unchanged environment is not re-run.
//
// Identity: what keeps state. The window keeps the elements it drew and updates them from each new view
// value; a view keeps its identity, and with it its state, its layer views and its appearance, as long as:
// - it stays at the same position among the children its parent was given (static content is identified by
//   structure: the second child of a stack is the second child, whatever it shows). EmptyView and If keep
//   their position when they show nothing, so that later siblings keep theirs; a child added to or removed
//   from the list written shifts the ones after it;
// - its kind stays the same: a Text stays a Text, a component keeps its type;
// - its explicit id stays the same: a ForEach item is identified by its id, wherever it moves in the list;
//   .id(x) gives a view an identity of its own, and a new x makes it a new view (its state starts afresh);
//   the two branches of If(cond, a, b) are two identities.
// Modifiers add no identity: a view keeps its identity whether a modifier wraps it or not, also when the
// modifier is applied on one render and not on the next (custom modifiers included). A component's body
// is a level of its own: state of nested components never mixes.

class View;
class Shape;
class Environment;
class TextFieldFormatter;
enum class TextFieldStyle;
// How a view made one element (.accessibilityElement) reads what is inside it: `ignore` reads only what it
// is given, `combine` reads the names of the elements inside as its own, `contain` is a group that lists the
// elements inside as its children (a list, a row of options).
enum class AccessibilityChildren { ignore, combine, contain };
// The axis along which the arrow keys move the focus inside a view (.arrowKeyFocus).
enum class ArrowKeys { horizontal, vertical };

// How the focus ring of the focused control is drawn: a stroke `gap` points outside the control's shape (its
// content shape, or .focusRingShape), and, when `glowWidth` is set, a soft band of `glow` outside the stroke.
// A control whose shape is a plain rectangle is drawn with rounded corners of `cornerRadius`.
struct FocusRingStyle {
    Color color = Color::hex(0x6D95FF);
    double width = 2;
    double gap = 2;
    Color glow = Color::clear();
    double glowWidth = 0;
    double cornerRadius = 6;
    friend bool operator==(const FocusRingStyle&, const FocusRingStyle&) = default;
};

namespace detail {
struct ViewNode;
// A component value, type-erased.
struct ComponentModel {
    virtual ~ComponentModel() = default;
    virtual const std::type_info& type() const = 0;
    // For values of the same type: false unless the type has == and they are equal.
    virtual bool equals(const ComponentModel& other) const = 0;
    virtual View body(Environment& env) const = 0;
};
template <class C>
struct ComponentOf;
// A custom modifier value, type-erased.
struct ModifierModel {
    virtual ~ModifierModel() = default;
    virtual const std::type_info& type() const = 0;
    virtual bool equals(const ModifierModel& other) const = 0;
    virtual View body(View content, Environment& env) const = 0;
};
template <class M>
struct ModifierOf;
// A value watched by .onChange, type-erased.
struct ChangeModel {
    virtual ~ChangeModel() = default;
    virtual const std::type_info& type() const = 0;
    virtual bool equals(const ChangeModel& other) const = 0;  // of the same type
    virtual void fire(const ChangeModel& old) const = 0;      // this one's action, from old's value to this
};
template <class T>
struct ChangeOf final : ChangeModel {
    T value;
    std::function<void(const T&, const T&)> action;
    ChangeOf(T v, std::function<void(const T&, const T&)> a) : value(std::move(v)), action(std::move(a)) {}
    const std::type_info& type() const override { return typeid(ChangeOf); }
    bool equals(const ChangeModel& other) const override { return value == static_cast<const ChangeOf&>(other).value; }
    void fire(const ChangeModel& old) const override {
        if (action) action(static_cast<const ChangeOf&>(old).value, value);
    }
};
View makeOnChange(const View& content, std::shared_ptr<const ChangeModel> change, double delay);
View makeComponent(std::shared_ptr<const ComponentModel> component);
View makeCustomModifier(const View& content, std::shared_ptr<const ModifierModel> modifier);
View makeLayerHost(const std::type_info& type, std::function<std::shared_ptr<LayerView>()> make,
                   std::function<void(LayerView&)> update);
// A preference value and how values of its key combine, type-erased.
struct PreferenceModel {
    std::type_index key = std::type_index(typeid(void));
    std::any value;                                      // fixed, or
    std::function<std::any(const Rect&)> fromFrame;      // made from the view's frame in `space`
    CoordinateSpace space;
};
struct PreferenceReader {
    std::type_index key = std::type_index(typeid(void));
    std::function<std::any()> initial;
    std::function<void(std::any&, const std::any&)> reduce;
    AnyEqual equal = nullptr;
    std::function<void(const std::any&)> action;
};
View makePreference(const View& content, PreferenceModel model);
View makePreferenceReader(const View& content, PreferenceReader reader);
View makeAnimation(const View& content, std::optional<Animation> animation, std::shared_ptr<const ChangeModel> value);
// An animatable value as the numbers an animation interpolates: a double, a pair of them, or a vector.
template <class T>
std::vector<double> animatableNumbers(const T& v) {
    if constexpr (std::is_arithmetic_v<T>) {
        return {double(v)};
    } else if constexpr (requires { v.first; v.second; }) {
        return {double(v.first), double(v.second)};
    } else {
        return std::vector<double>(v.begin(), v.end());
    }
}
template <class T>
T fromAnimatableNumbers(const std::vector<double>& n) {
    if constexpr (std::is_arithmetic_v<T>) {
        return T(n.at(0));
    } else if constexpr (requires(T t) { t.first; t.second; }) {
        return T(n.at(0), n.at(1));
    } else {
        return T(n.begin(), n.end());
    }
}
template <class T>
std::string idString(const T& v);
// A sheet presented while `key` is set (another key: another sheet); `close` ends it (overlay.cpp).
View makeSheet(const View& presenter, std::optional<std::string> key, std::function<void()> close,
               std::function<View()> content);
struct ToggleStyleModel;
View makeToggleStyle(const View& content, std::shared_ptr<const ToggleStyleModel> style);
}  // namespace detail

template <class C>
concept ComponentType = requires(const C& c, Environment& env) {
    { c.body(env) };
} || requires(const C& c) {
    { c.body() };
};

// A type with `std::shared_ptr<L> makeLayers() const` and `void updateLayers(L&) const`, L a LayerView: the
// layer view is made once per identity and updated whenever the view holding it is given a new value.
template <class C>
concept LayerRepresentableType = requires(const C& c) {
    { c.makeLayers() };
};

enum class TextAlignment { leading, center, trailing };

enum class ScrollAxes { vertical = 1, horizontal = 2, both = 3 };
// Overlay indicators of a scroll view whose content overflows: automatic shows them while the pointer is
// over it and for a moment after it scrolls, visible always, hidden never.
enum class ScrollIndicatorVisibility { automatic, visible, hidden };

// Flexible frame bounds; unset bounds follow the child. Use infinity to take all offered space.
struct FlexFrame {
    std::optional<double> minWidth, idealWidth, maxWidth;
    std::optional<double> minHeight, idealHeight, maxHeight;
    Alignment alignment = Alignment::center;
    friend bool operator==(const FlexFrame&, const FlexFrame&) = default;
};

class View {
public:
    View();  // the empty view: takes no space and draws nothing
    View(Color color);  // fills the space it is offered

    template <class C>
        requires(ComponentType<C> && !std::is_same_v<std::decay_t<C>, View>)
    View(C component)  // NOLINT: implicit on purpose
        : View(detail::makeComponent(std::make_shared<const detail::ComponentOf<C>>(std::move(component)))) {}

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
    // How the text fields inside draw (see TextField).
    View textFieldStyle(TextFieldStyle style) const;
    // A line through the text inside, in `color` or the text's own colour; inactive, none.
    View strikethrough(bool active = true, std::optional<Color> color = std::nullopt) const;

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
    // Makes this view one element for assistive technologies: `combine` reads the names of the elements
    // inside as its name, with the value found inside (a switch row reads "Launch at login, On"); `ignore`
    // reads only the label given to it.
    View accessibilityElement(AccessibilityChildren children = AccessibilityChildren::ignore) const;
    // The role read for this view; a role other than automatic makes it one element.
    View accessibilityRole(AccessibilityRole role) const;
    // Read after the name and the value: what the control does or what its setting means.
    View accessibilityHint(std::string text) const;
    // Names the controls inside that show no name of their own (a switch, a stepper or a field beside the
    // title of its row), with `hint` as their hint when they have none.
    View accessibilityControlLabel(std::string label, std::string hint = {}) const;
    // Chosen: a radio button or tab that is selected, a list item that is the current one.
    View accessibilitySelected(bool selected = true) const;
    // The numbers of an adjustable view or a bar: its value, and the least and the greatest it takes. A
    // reader that sets the value of an adjustable view steps it there (see accessibilityAdjustableAction).
    View accessibilityRange(double value, double minimum, double maximum) const;
    // A control that shows or hides what belongs to it (an entry whose sub-entries open under it): read as
    // expandable, and as expanded while they show.
    View accessibilityExpanded(bool expanded) const;
    // A part of a Tab stop that moves the keyboard's place among its own parts (a date field's day, month and
    // year): read as focused while `focused`, in place of the stop that holds it, so that a reader hears the
    // part the keys now change.
    View accessibilityFocused(bool focused) const;
    // Makes this view one adjustable element (a spin button unless given another role) and one Tab stop of
    // its own (the buttons inside are its parts, not stops): focused, Up and Right increment, Down and Left
    // decrement; assistive technologies adjust it the same way.
    View accessibilityAdjustableAction(std::function<void(AccessibilityAdjustment)> action) const;

    // Keyboard and focus. A window keeps one focused view: a click on a focusable view, Tab and Shift+Tab, or
    // a focus binding set to true moves it. A key press goes to the focused view, then up through the views
    // that enclose it, then to the keyboard shortcuts of the window's buttons; Tab moves the focus when
    // nothing took it. Without a focused view, key presses go to the shortcuts alone.
    View focusable(bool isFocusable = true) const;
    // Two-way: true while the focus is on a view inside this one; setting it to true moves the focus to the
    // first focusable view inside (a text field, a view made focusable), setting it to false takes it away.
    View focused(Binding<bool> isFocused) const;
    // The same for one value of an optional: focused exactly when the binding holds `value`.
    template <class T>
        requires std::equality_comparable<T>
    View focused(Binding<std::optional<T>> binding, T value) const {
        auto holds = [binding, value] {
            auto now = binding.get();
            return now.has_value() && *now == value;
        };
        return focused(Binding<bool>{holds, [binding, value, holds](bool on) {
                                         if (on) binding.set(value);
                                         else if (holds()) binding.set(std::nullopt);
                                     }});
    }
    // Buttons, toggles and the views made focusable are the Tab stops, in reading order; a stop holds no other
    // stop inside. Tab never lands in a hidden or disabled view, and a focused view that becomes one passes the
    // focus on to the next stop. Focused, a button (or a focusable view with a tap action) is pressed by Space
    // and Return. A click focuses text fields and focusable views, not buttons. Moved by the keyboard, the
    // focus shows a ring (FocusRingStyle), until the pointer is pressed; the ring is drawn around the control's
    // content shape, or the shape given here to the view around it (a field's chrome around the bare field).
    View focusRingShape(const Shape& shape) const;
    // The look of the focus rings of the controls inside.
    View focusRingStyle(FocusRingStyle style) const;
    // No ring for the controls inside: they show their focus themselves.
    View focusEffectDisabled(bool disabled = true) const;
    // The arrow keys along `keys` move the focus from stop to stop inside this view (a row of options, a list),
    // stopping at the ends; the keys a focused view takes itself stay its own.
    View arrowKeyFocus(ArrowKeys keys) const;
    // When this view appears (a page coming on screen), the focus moves to its first stop, unless it is
    // inside already or a modal presentation holds the keys. Buttons that Escape presses (they cancel what
    // shows, as a panel's close button does) are passed over while there are other stops; a sheet puts its
    // focus the same way when it shows.
    View focusOnAppear() const;
    // Key presses reaching this view: one key (with any modifiers), or every key.
    View onKeyPress(Key key, std::function<KeyPress()> action) const;
    View onKeyPress(std::function<KeyPress(const KeyEvent&)> action) const;
    // Return or Enter, Escape, and Delete or Backspace reaching this view without command modifiers.
    View onSubmit(std::function<void()> action) const;
    View onExitCommand(std::function<void()> action) const;
    View onDeleteCommand(std::function<void()> action) const;
    // Presses the button (or tap action) inside this view when the key is pressed with exactly these
    // command modifiers (Shift is compared too for named keys), wherever the focus is, unless the focused
    // view took the key first. Disabled buttons ignore it.
    View keyboardShortcut(Key key, unsigned modifiers = 0) const;
    View keyboardShortcut(std::string character, unsigned modifiers = Modifier::shortcut) const;

    // Pointer. onTap(2, …) answers double clicks (a second press within the double-click time, close to the
    // first); a view with only a single tap takes each click of a double click.
    View onTap(int count, std::function<void()> action) const;
    // A right click on the view, with its location in the view's own frame.
    View onSecondaryClick(std::function<void(Point)> action) const;
    // The pointer's location in the view's own frame while it is over the view, then nothing when it leaves.
    View onContinuousHover(std::function<void(std::optional<Point>)> action) const;
    // Gestures. The innermost view's gesture wins over those of the views around it, unless one of those is
    // high priority; a simultaneous gesture runs alongside whichever wins. The pointer stays with a
    // started drag wherever it goes until it is released.
    View gesture(DragGesture drag) const;
    View highPriorityGesture(DragGesture drag) const;
    View simultaneousGesture(DragGesture drag) const;
    // Names this view's frame as a coordinate space for the gestures and preferences inside it.
    View coordinateSpace(std::string name) const;
    // In-process drag and drop. A press on the view that moves 4 points starts a drag with the payload;
    // drop targets under the pointer are told of it; the source learns how it ended, wherever it ended.
    View onDrag(std::function<DragPayload()> payload, std::function<void(DragOutcome)> ended = {}) const;
    View onDrop(std::vector<std::string> types, DropDelegate delegate) const;
    View onDrop(std::vector<std::string> types, Binding<bool> isTargeted,
                std::function<bool(const DragPayload&, Point)> perform) const;

    // Preferences: values that views report to the views around them. A key type K has
    //   using Value = …;  static Value defaultValue();  static void reduce(Value& value, Value next);
    // onPreferenceChange<K>(action) calls action(value) after a render in which the combined value of the
    // views inside it changed (and once for the first value that differs from the default).
    template <class K>
    View preference(typename K::Value value) const {
        return detail::makePreference(*this, {std::type_index(typeid(K)), std::any(std::move(value)), {}, {}});
    }
    // A value made from this view's frame in a coordinate space, reported again whenever that frame moves.
    template <class K, class F>
        requires std::invocable<F&, const Rect&>
    View preference(CoordinateSpace space, F value) const {
        return detail::makePreference(
            *this, {std::type_index(typeid(K)), {}, [value](const Rect& r) { return std::any(typename K::Value(value(r))); }, std::move(space)});
    }
    template <class K, class F>
        requires std::invocable<F&, const typename K::Value&>
    View onPreferenceChange(F action) const {
        using V = typename K::Value;
        return detail::makePreferenceReader(
            *this, {std::type_index(typeid(K)), [] { return std::any(K::defaultValue()); },
                    [](std::any& acc, const std::any& next) { K::reduce(std::any_cast<V&>(acc), std::any_cast<const V&>(next)); },
                    detail::anyEqual<V>(), [action](const std::any& v) mutable { action(std::any_cast<const V&>(v)); }});
    }
    // Scrolling, for the scroll views inside
    View scrollIndicators(ScrollIndicatorVisibility visibility) const;
    View scrollDisabled(bool disabled = true) const;  // the user cannot scroll them; scrollTo still can

    // Identity and life
    View id(std::string identity) const;
    View id(std::int64_t identity) const { return id(std::to_string(identity)); }
    View onAppear(std::function<void()> action) const;
    View onDisappear(std::function<void()> action) const;
    // Calls action(old, now) after the render in which `value` changed (compared with ==); not when the
    // view appears, which is no change.
    template <class T, class F>
        requires std::equality_comparable<T> && std::invocable<F&, const T&, const T&>
    View onChange(T value, F action) const {
        return detail::makeOnChange(*this, std::make_shared<const detail::ChangeOf<T>>(std::move(value), std::move(action)), 0);
    }
    // Debounced: calls action(old, now) once `value` has stayed unchanged for `delay` seconds of the run
    // loop's clock after a change, each change starting the wait again; `old` is the value of the previous
    // call (or the first one), and a value back to it calls nothing. A view that disappears drops its wait.
    template <class T, class F>
        requires std::equality_comparable<T> && std::invocable<F&, const T&, const T&>
    View onChange(T value, double delay, F action) const {
        return detail::makeOnChange(*this, std::make_shared<const detail::ChangeOf<T>>(std::move(value), std::move(action)),
                                    delay);
    }
    // Animates the changes inside this view with `animation` (none: at once) in the renders in which
    // `value` changed (compared with ==), whatever animation the change itself came with.
    template <class T>
        requires std::equality_comparable<T>
    View animation(std::optional<Animation> animation, T value) const {
        return detail::makeAnimation(*this, std::move(animation),
                                     std::make_shared<const detail::ChangeOf<T>>(std::move(value), nullptr));
    }
    // How this view comes and goes when it is inserted or removed inside an animation.
    View transition(const Transition& transition) const;

    // Calls action(now) every `interval` seconds of the run loop's clock while the view is shown and its
    // window is on screen (a clock that moves every second: set state from it). Hidden, it costs nothing;
    // shown again after missing a tick, it ticks at once.
    View onTick(double interval, std::function<void(Date)> action) const;

    // A custom modifier: a type with
    //   View body(View content, Environment& env) const;   (or View body(View content) const)
    // whose body places `content` (this view) where it likes. It may keep state with env.state like a
    // component, and content keeps its identity whether the modifier is applied or not.
    template <class M>
    View modifier(M m) const {
        return detail::makeCustomModifier(*this, std::make_shared<const detail::ModifierOf<M>>(std::move(m)));
    }

    // Presentations (overlay.h), drawn by the window above its content while their binding holds.
    // A modal sheet: `content` at its own size, centred over the dimmed window, with the environment of
    // this view and a dismiss action (env.value<Dismiss>()); closing it sets isPresented to false.
    View sheet(Binding<bool> isPresented, std::function<View()> content) const;
    // A sheet while `item` holds a value, built from it; a value with another id(value) (a string or a
    // number) is a new sheet whose state starts afresh. Closing it sets `item` to none.
    template <class T, class IdFn, class F>
    View sheet(Binding<std::optional<T>> item, IdFn id, F content) const {
        auto close = [item] { item.set(std::nullopt); };
        std::optional<T> value = item.get();
        if (!value) return detail::makeSheet(*this, std::nullopt, close, {});
        return detail::makeSheet(*this, detail::idString(id(*value)), close,
                                 [v = std::move(*value), content] { return View(content(v)); });
    }
    View alert(std::string title, Binding<bool> isPresented, std::vector<DialogButton> actions = {},
               std::string message = {}) const;
    View confirmationDialog(std::string title, Binding<bool> isPresented, TitleVisibility titleVisibility,
                            std::vector<DialogButton> actions, std::string message = {}) const;
    // Anchored to this view's frame on `arrowEdge` (on the other side when the window has no room there);
    // an outside click or Escape closes it. The click that closes it is the popover's own, unless `outside`
    // passes it on: then what it lands on takes it as well (a button outside acts at once).
    View popover(Binding<bool> isPresented, Edge arrowEdge, std::function<View()> content,
                 PopoverOutsideClick outside = PopoverOutsideClick::closes) const;
    // The menu a right click on this view shows (menu.h).
    View contextMenu(Menu menu) const;
    // Toggles inside draw with `style`, a type with View makeBody(ToggleConfiguration) const (controls.h).
    template <class S>
    View toggleStyle(S style) const;

    // Environment
    template <class K>
    View environment(typename K::Value value) const {
        return environmentValue(std::type_index(typeid(K)), std::any(std::move(value)), detail::anyEqual<typename K::Value>());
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
    View environmentValue(std::type_index key, std::any value, detail::AnyEqual equal) const;
    View environmentObjectRef(std::type_index key, void* object) const;

    std::shared_ptr<const detail::ViewNode> node_;
};

// A shape: an outline computed for the rectangle it is given. As a view it fills the space it is offered
// with the foreground style; fill() and stroke() choose the style. Custom shapes are types with
//   Path path(const Rect& rect) const;
// and, when a change of them animates, with the numbers an animation interpolates (a double, a pair of
// doubles or a vector of them):
//   X animatableData() const;   void setAnimatableData(X data);
struct ShapeData {
    std::string typeName;
    std::function<Path(const Rect&)> path;
    double cornerRadius = 0;
    double inset = 0;
    std::vector<double> animatableData;
    std::function<Path(const Rect&, const std::vector<double>&)> pathWith;  // the outline for other data
};

class Shape : public View {
public:
    template <class S>
        requires requires(const S& s, const Rect& r) {
            { s.path(r) } -> std::convertible_to<Path>;
        }
    Shape(S custom)  // NOLINT: implicit on purpose
        : Shape("Shape", [custom](const Rect& r) { return Path(custom.path(r)); }) {
        if constexpr (requires(S s) { s.setAnimatableData(s.animatableData()); }) {
            using D = decltype(custom.animatableData());
            setAnimatable(detail::animatableNumbers(custom.animatableData()),
                          [custom](const Rect& r, const std::vector<double>& n) {
                              S s = custom;
                              s.setAnimatableData(detail::fromAnimatableNumbers<D>(n));
                              return Path(s.path(r));
                          });
        }
    }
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
    void setAnimatable(std::vector<double> data, std::function<Path(const Rect&, const std::vector<double>&)> pathWith);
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

// Text entry. The fields draw the inherited font, colour, tracking and alignment; a click or the focus
// binding gives them the keyboard focus, and typing, the clipboard (Ctrl+C, X, V), undo (Ctrl+Z and
// Ctrl+Shift+Z) and the input method edit the text, which goes out through the binding after every change.
// A new value coming in through the binding replaces the text. Return in a single-line field ends editing
// and reaches the views around it (.onSubmit). Disabled, a field takes no focus and is drawn faded.
enum class TextFieldStyle {
    automatic,  // a rounded plate with an outline, the text inset in it
    plain,      // the text alone: the view around it draws the chrome (the design kit's neonField)
};
// `onEditingChanged(true)` when the user's first change begins editing, false when editing ends (Return,
// or the focus leaving the field).
View TextField(std::string placeholder, Binding<std::string> text, std::function<void(bool)> onEditingChanged = {});
// A field for a value of another kind, shown and read by `formatter` (a NumberFieldFormatter: the number
// field that steps with the up and down keys).
View TextField(std::string placeholder, std::shared_ptr<TextFieldFormatter> formatter,
               std::function<void(bool)> onEditingChanged = {});
// A password: drawn as bullets, never copied or cut, no input method, no undo; its own buffer is
// overwritten with zeros whenever the text is replaced and when the field goes (the binding's copies are
// its owner's to wipe, see secureWipe).
View SecureField(std::string placeholder, Binding<std::string> text);
// Multi-line text that wraps at the editor's width and scrolls inside it; Return adds a line break. The
// editor takes the space it is offered.
View TextEditor(Binding<std::string> text, std::string placeholder = {});

// Builds its content for the size it is offered, and takes all of it.
View GeometryReader(std::function<View(Size)> content);
// Draws with a painter of our own; takes the size it is offered.
View Canvas(std::function<void(Painter&, Size)> draw);
// What a canvas draws, as a value that knows where it differs from another: a change of content repaints
// only the rectangles changedSince() names instead of the whole canvas.
class CanvasContent {
public:
    virtual ~CanvasContent() = default;
    virtual void draw(Painter& painter, Size size) const = 0;
    // Where this drawing differs from `before` (in the canvas's space) when both are drawn at `size`;
    // nothing when that is not known (the whole canvas repaints). It may be called before either is drawn.
    virtual std::optional<std::vector<Rect>> changedSince(const CanvasContent& before, Size size) const = 0;
};
View Canvas(std::shared_ptr<const CanvasContent> content);

// ---- scrolling ----

// Shows `content` at its ideal size along the scrolled axes, clipped to the space the scroll view takes
// (all it is offered), moved by the wheel or touchpad. The offset is kept while the view keeps its identity,
// and held within the content as it shrinks; scrolling re-places and repaints, it runs no body.
View ScrollView(View content);  // vertical, indicators shown
View ScrollView(ScrollAxes axes, View content);
View ScrollView(ScrollAxes axes, bool showsIndicators, View content);

namespace detail {
struct ReaderLink;
}
// Scrolls the scroll views inside a ScrollViewReader.
class ScrollViewProxy {
public:
    // Scrolls the scroll view holding the view with this id (.id, or a ForEach id in a lazy stack or grid)
    // so that `anchor` of that view meets `anchor` of the scroll view; without an anchor, as little as
    // makes it visible. Applied at the next render; an unknown id does nothing.
    void scrollTo(std::string_view id, std::optional<UnitPoint> anchor = std::nullopt) const;
    void scrollTo(std::int64_t id, std::optional<UnitPoint> anchor = std::nullopt) const {
        scrollTo(std::to_string(id), anchor);
    }
    explicit ScrollViewProxy(std::weak_ptr<detail::ReaderLink> link) : link_(std::move(link)) {}

private:
    std::weak_ptr<detail::ReaderLink> link_;
};
// Builds its content with a proxy that scrolls the scroll views inside it; the proxy stays valid while the
// reader keeps its identity.
View ScrollViewReader(std::function<View(ScrollViewProxy)> content);

// Lazy stacks: as VStack and HStack, but only the children in view of the scroll view around them (and a
// small margin) have elements; the others are estimated from those measured. Outside a scroll view every
// child is built. They take all the width (or height) offered across their axis.
View LazyVStack(std::vector<View> children);
View LazyVStack(double spacing, std::vector<View> children);
View LazyVStack(HAlign alignment, std::vector<View> children);
View LazyVStack(double spacing, HAlign alignment, std::vector<View> children);
View LazyHStack(std::vector<View> children);
View LazyHStack(double spacing, std::vector<View> children);
View LazyHStack(VAlign alignment, std::vector<View> children);
View LazyHStack(double spacing, VAlign alignment, std::vector<View> children);

// A column of a LazyVGrid: a fixed width, a flexible share of the width left (within bounds), or as many
// columns of at least `minimum` as fit in its share. `spacing` follows the column.
struct GridItem {
    enum class Kind { fixed, flexible, adaptive };
    Kind kind = Kind::flexible;
    double minimum = 10, maximum = infinity;
    double spacing = 8;
    static GridItem fixed(double width, double spacing = 8) { return {Kind::fixed, width, width, spacing}; }
    static GridItem flexible(double minimum = 10, double maximum = infinity, double spacing = 8) {
        return {Kind::flexible, minimum, maximum, spacing};
    }
    static GridItem adaptive(double minimum, double maximum = infinity, double spacing = 8) {
        return {Kind::adaptive, minimum, maximum, spacing};
    }
    friend bool operator==(const GridItem&, const GridItem&) = default;
};
// Children in rows across `columns`, left to right, each row as high as its highest cell; cells are
// aligned in their column by `alignment` and centred in their row. Built lazily as the stacks are.
View LazyVGrid(std::vector<GridItem> columns, std::vector<View> children);
View LazyVGrid(std::vector<GridItem> columns, HAlign alignment, double spacing, std::vector<View> children);

namespace detail {
View makeForEach(std::vector<std::pair<std::string, View>> items);
View makeIf(bool condition, View then, View otherwise);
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

// `then` when the condition holds, else nothing (or `otherwise`). In a stack it keeps its position when it
// shows nothing, so the children after it keep their identity; each branch is an identity of its own.
inline View If(bool condition, View then) { return detail::makeIf(condition, std::move(then), View()); }
inline View If(bool condition, View then, View otherwise) {
    return detail::makeIf(condition, std::move(then), std::move(otherwise));
}
// The same, building only the branch shown.
template <class F>
    requires std::invocable<F&> && (!std::is_convertible_v<F, View>)
View If(bool condition, F then) {
    return condition ? detail::makeIf(true, View(then()), View()) : detail::makeIf(false, View(), View());
}
template <class F, class G>
    requires std::invocable<F&> && std::invocable<G&> && (!std::is_convertible_v<F, View>)
View If(bool condition, F then, G otherwise) {
    return condition ? detail::makeIf(true, View(then()), View()) : detail::makeIf(false, View(), View(otherwise()));
}

namespace detail {
template <class C>
struct ComponentOf final : ComponentModel {
    C value;
    explicit ComponentOf(C v) : value(std::move(v)) {}
    const std::type_info& type() const override { return typeid(C); }
    bool equals(const ComponentModel& other) const override {
        if constexpr (std::equality_comparable<C>) {
            return value == static_cast<const ComponentOf&>(other).value;
        } else {
            return false;
        }
    }
    View body(Environment& env) const override {
        if constexpr (requires { value.body(env); }) {
            return View(value.body(env));
        } else {
            return View(value.body());
        }
    }
};

template <class M>
struct ModifierOf final : ModifierModel {
    M value;
    explicit ModifierOf(M v) : value(std::move(v)) {}
    const std::type_info& type() const override { return typeid(M); }
    bool equals(const ModifierModel& other) const override {
        if constexpr (std::equality_comparable<M>) {
            return value == static_cast<const ModifierOf&>(other).value;
        } else {
            return false;
        }
    }
    View body(View content, Environment& env) const override {
        if constexpr (requires { value.body(content, env); }) {
            return View(value.body(std::move(content), env));
        } else {
            return View(value.body(std::move(content)));
        }
    }
};

}  // namespace detail

}  // namespace morvane::ui
