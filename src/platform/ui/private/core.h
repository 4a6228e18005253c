#pragma once
// The view machinery behind view.h: view descriptions (ViewNode), the retained element tree (Element) with
// layout, painting and hit testing, the reconciler that updates the tree from new view values, and the host
// that renders a root view for a window or a test harness.
//
// How an update flows
// -------------------
// A view value is a chain of nodes: context modifiers (style, environment, .id) that make no element,
// element modifiers (frame, padding, effects, behaviours, appearance …) and one view at the end (a text, a
// stack, a component …). The elements of one chain form a "slot" in their parent: element modifiers hold
// what they modify as children[0]. Reconciling a slot with a new view (reconcileSlot) matches the new chain
// against the old one by element kind, in order: an element of the same kind is updated in place (its
// node's update()), a missing one is made, one no longer there is dropped. A modifier added or removed
// leaves the rest of the chain, and the view's element with its state, where it was.
//
// Containers reconcile their children by key (reconcileChildren): the position among the children written,
// or, for the items of a group (ForEach, If), the position of the group with the item's id or branch. An
// If(false, …) keeps its position, so later siblings keep theirs.
//
// Components (and custom modifiers) are ComponentEl: they own their State boxes and record the observable
// objects their body read. A state change or an object change marks the component; the next render re-runs
// only the marked bodies, outermost first. A body's result is reconciled into the component's child; a
// child component is re-run only when its value changed (compared when the type has ==, else re-run) or the
// environment it sees changed.
//
// Invalidation is explicit and local: an element's update calls invalidate(Dirty::…) when something it
// draws or measures changed. A measure change clears the element's size cache and its ancestors' (up to one
// whose size does not follow its children, a fixed frame or a geometry reader); a place change marks the
// path for placing. place() skips a subtree whose rectangle is unchanged and holds nothing to place. After
// layout, finish() recomputes paint order, visual bounds and paint signatures along the marked paths only.
//
// Damage is the union of the old and the new visual rectangle (in window points) of every element whose
// drawing changed, that moved, came or went; an element whose ancestor is already damaged as a whole adds
// nothing. The window repaints only those rectangles.
//
// Extension points for the next steps
// -----------------------------------
// Animation (private/animation.h, animation.cpp). A change made inside withAnimation notes its transaction on
// the components it marks; their run, and the content of an .animation modifier whose value changed, happen
// under that render transaction. Element::set() of a value that only changes the drawing and can be interpolated
// (Lerp<T>) then starts a track in the host's Animator instead of jumping: the field keeps the presented value,
// the track the target. The inherited foreground is such a value for text, symbols and shapes: each keeps its
// drawn colour as a field set from its style, so a container's colour change animates in all of them, and a text
// keeps its layout (colour is applied only when it is drawn). Layout changes made under it mark the elements
// (and the ancestors whose size follows them); a frame that changes under a mark gets a frame track: layout
// places at the target, then the animator presents the tracked frames at their current value, outermost first.
// Frames step on a 60 Hz run-loop timer that exists only while tracks run and the window is on screen; a frame
// re-places and repaints, and never re-runs a body (tracks hold values, not views).
//
// Transitions. `.transition` is an element modifier (TransitionEl) drawing its content between the look of
// its transition (progress 0) and its own (1). Inserted with new content under an animation, it starts at
// 0. Every removal passes through retire(): a slot whose chain holds a transition, removed under an
// animation, moves into its parent's `leaving` list (painted after the children, not laid out, not hit)
// with a track to 0 that drops it when done; a slot of the same key inserted meanwhile takes it back, and
// the transition returns from where it got to. Keyed children already know moves: the same element at
// another index, whose frame animates.
//
// Keyboard and focus. The host will keep the focused element by serial (as it keeps hover and press); the
// responder chain is that element's parentElement chain up to the root, then the window. A focusable
// element kind is a behaviour modifier like .onTap; a key command walks the chain until one handles it.
//
// Pointer capture. pointerPressed() records the pressed element's serial; a drag gesture element will
// capture the pointer there and receive moves and the release wherever the pointer goes, until release.
//
// Scrolling and lazy containers (scroll.cpp, lazy.cpp). A scroll view places its content once and draws,
// hit-tests and damages it through a translation by its offset, clipped to its frame: a scroll changes one
// value and repaints the view, and never re-runs a body. Lazy stacks and grids keep their items (keys and
// views, groups spread as in any stack) and the lengths of the lines measured so far; placing builds only
// the lines that meet the enclosing scroll view's visible part (with a margin), reconciling their keys with
// reconcileSlot and retiring the rest, and the scroll view asks them to place again only when the visible
// part leaves what they built. A length learnt while placing goes through remeasureAfterPlace: the host
// measures and places again within the same render.
//
// Overlays. Sheets, dialogs and popovers are element trees of their own, owned by the presenting modifier
// (overlay.cpp) and listed by the host above its root: laid out over the window after the root, finished and
// painted after it, and hit-tested first (the topmost takes the pointer, so what lies beneath a sheet takes
// no clicks and no hover). Their content is reconciled with the presenter's environment, so it keeps its
// state by identity; damage reaches the host from them as from the root (drawsTree).
//
// Adding an element kind
// ----------------------
// One .cpp file: an Element subclass (measure, placeContent, paint, hashOwn, property) and a node deriving
// from ViewNodeOf<E> whose apply() copies the view's values into the element with set() (which invalidates
// what changed), plus the builder's declaration in view.h. See canvas.cpp. Nothing else lists the kinds.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/environment.h"
#include "platform/ui/input.h"
#include "platform/ui/node.h"
#include "platform/ui/view.h"
#include "platform/ui/private/interpolate.h"

#include <any>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QPainter;
class QRegion;

namespace morvane::ui {
class Window;
}

namespace morvane::ui::detail {

class Element;
class ComponentEl;
class LayerHostEl;
class ViewHost;
class Animator;
template <class T, class U>
bool animateSet(Element& e, T& field, U&& value, unsigned dirty);
struct PaintCtx;

// ---- environment --------------------------------------------------------------------------------------

struct Inherited {
    Font font;
    ShapeStyle foreground = Color::white();
    double tracking = 0;
    std::optional<int> lineLimit;
    TextAlignment alignment = TextAlignment::leading;
    double minScale = 1;
    bool enabled = true;
    // A line through text, in its own colour or the text's.
    bool strikethrough = false;
    std::optional<Color> strikethroughColor;
    // The focus ring of the controls inside, and whether they show it.
    FocusRingStyle focusRing;
    bool focusRingShown = true;
    friend bool operator==(const Inherited&, const Inherited&) = default;
};

struct EnvData {
    enum class Kind { root, value, object };
    std::shared_ptr<const EnvData> parent;
    Kind kind = Kind::root;
    std::type_index key = std::type_index(typeid(void));
    std::any value;
    AnyEqual equal = nullptr;  // null: values of this key never compare equal
    void* object = nullptr;
    std::shared_ptr<const Inherited> style;
};

// Whether two environments hold the same values (the same objects, equal values and styles), link by link.
bool sameEnvironment(const EnvData* a, const EnvData* b);

struct HostToken {
    ViewHost* host = nullptr;
};

// What a body's Environment reaches: the component being run.
struct BodyLink {
    ComponentEl* element = nullptr;
};
struct BuildScope {
    std::weak_ptr<BodyLink> body;
};

// ---- hashing ------------------------------------------------------------------------------------------

struct Hasher {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* p, std::size_t n) {
        auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    }
    void u64(std::uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull + (h >> 29); }
    void d(double v) { u64(std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v)); }
    void str(std::string_view s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }
    void color(const Color& c) {
        d(c.red), d(c.green), d(c.blue), d(c.alpha);
    }
    void style(const ShapeStyle& s);
    void path(const Path& p);
};
std::uint64_t mix(std::uint64_t a, std::uint64_t b);
std::uint64_t hashOf(std::string_view s);
std::uint64_t typeKind(const std::type_info& type);
// The unqualified name of a type, for node properties and body run counts.
const std::string& typeName(const std::type_info& type);

// ---- proposals ----------------------------------------------------------------------------------------

inline constexpr double kUnspecified = -1;  // a proposal without a value on that axis: the ideal size

struct Proposal {
    double width = kUnspecified, height = kUnspecified;
    bool operator==(const Proposal&) const = default;
};
enum class Axis { none, horizontal, vertical };

// ---- view nodes ---------------------------------------------------------------------------------------

struct BuildCtx {
    ViewHost* host = nullptr;
    std::shared_ptr<const EnvData> env;
    std::uint64_t identity = 0;  // of the slot: its path from the root, with explicit ids
    Axis axis = Axis::none;      // of the stack the slot sits in (spacers follow it)
    const Inherited& style() const { return *env->style; }
};

// A group's item: its key among the container's children and its view.
struct Keyed {
    std::uint64_t key;
    const View* view;
};

struct ViewNode {
    // view: makes an element and ends a chain; modifier: makes an element around what it modifies;
    // context: changes the context of what it modifies, no element; custom: a modifier with a body;
    // group: spreads keyed items into the container it sits in (alone, it is a container of them).
    enum class Role { view, modifier, context, custom, group };

    virtual ~ViewNode() = default;
    virtual Role role() const { return Role::view; }
    // Modifiers of every role: the view they modify.
    virtual const View* modified() const { return nullptr; }
    // Elements made by nodes of the same kind are updated in place by each other.
    virtual std::uint64_t kind() const { return typeKind(typeid(*this)); }
    virtual std::unique_ptr<Element> make(const BuildCtx& ctx) const;
    // Copies the node's values into the element (of this kind), invalidating what changed, and reconciles
    // the element's own children. Element modifiers leave children[0] to the reconciler.
    virtual void update(Element& e, BuildCtx& ctx) const;
    // Context modifiers.
    virtual void adjust(BuildCtx&) const {}
    virtual std::string_view explicitId() const { return {}; }
    // Groups: appends the items under `key` (the group's own key in its container).
    virtual void spread(std::uint64_t, std::vector<Keyed>&) const {}
};

// A view node making elements of type E: write apply().
template <class E>
struct ViewNodeOf : ViewNode {
    std::unique_ptr<Element> make(const BuildCtx& ctx) const override {
        if constexpr (std::is_default_constructible_v<E>) {
            return std::make_unique<E>();
        } else {
            return ViewNode::make(ctx);  // such a node makes its elements itself
        }
    }
    void update(Element& e, BuildCtx& ctx) const final { apply(static_cast<E&>(e), ctx); }
    virtual void apply(E& e, BuildCtx& ctx) const = 0;
};

// An element modifier making elements of type E around `child`.
template <class E>
struct ModifierNodeOf : ViewNodeOf<E> {
    View child;
    ViewNode::Role role() const override { return ViewNode::Role::modifier; }
    const View* modified() const override { return &child; }
};

// The node standing for an empty view at the end of a chain.
const ViewNode& emptyNode();

// Reconciles the slot holding `old` (may be null) with `view`; returns the slot's outermost element, which
// the caller links into its parent. Dropped elements are retired.
std::unique_ptr<Element> reconcileSlot(Element* parent, std::unique_ptr<Element> old, const View& view,
                                       const BuildCtx& ctx);
// Reconciles parent.children[index] (made when missing) with `view` under `key`.
void reconcileChild(Element& parent, std::size_t index, const View& view, const BuildCtx& ctx, std::uint64_t key);
// Reconciles all of parent's children with `views` (groups spread), matching them by key.
void reconcileChildren(Element& parent, const std::vector<View>& views, const BuildCtx& ctx, Axis axis);
// The items `views` give a container (groups spread), each under its key: childKey(position) for a view
// written, mix(childKey(position), hashOf(id)) for a ForEach item.
std::uint64_t childKey(std::size_t index);
void spreadChildren(const std::vector<View>& views, std::vector<Keyed>& out);
// Reconciles parent's children with a group's items (a ForEach or an If standing alone).
void reconcileGroup(Element& parent, const ViewNode& group, const BuildCtx& ctx);
// Re-runs a component's body when marked, given a value that is not `sameValue`, or a new environment.
void updateBody(ComponentEl& e, const BuildCtx& ctx, bool sameValue);
// Damages and destroys an element that leaves the tree.
void retire(std::unique_ptr<Element> e);
BuildCtx childCtx(const BuildCtx& parent, std::uint64_t key);
// The shape's outline in `rect`; with `data`, for that animatable data instead of its own.
Path shapePath(const ShapeData& shape, const Rect& rect, const std::vector<double>* data = nullptr);

// ---- elements -----------------------------------------------------------------------------------------

namespace Dirty {
inline constexpr unsigned paint = 1;    // what the element draws (its own look)
inline constexpr unsigned place = 2;    // where its children go (its size is unchanged)
inline constexpr unsigned measure = 4;  // its size for a proposal
}  // namespace Dirty

class Element : public Node {
public:
    explicit Element(std::string_view type);
    ~Element() override;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    std::string_view type() const override { return type_; }
    std::vector<const Node*> childNodes() const override;
    Property property(std::string_view name) const override;

    // Tree
    std::vector<std::unique_ptr<Element>> children;
    Element* parentElement = nullptr;
    ViewHost* host = nullptr;
    std::uint64_t identity = 0;  // structural (see view.h); shared by the elements of one slot
    const std::uint64_t serial;  // unique for the element's life: how the host tracks hover and presses
    std::uint64_t kind = 0;      // the kind of the node that made it
    bool isModifier = false;     // made by an element modifier: children[0] is what it modifies
    std::shared_ptr<const Inherited> style;
    void setId(std::string id) { id_ = std::move(id); }
    void setParent(Element* p) {
        parentElement = p;
        parentNode_ = p;
    }
    // Takes the next element of the slot's chain out (what a modifier modifies), leaving a hole.
    virtual std::unique_ptr<Element> takeChainContent();
    virtual Element* chainContent() const { return isModifier && !children.empty() ? children[0].get() : nullptr; }
    virtual bool holdsContent() const { return false; }  // a custom modifier: its content is in its body
    // Links `content` as what this modifier modifies.
    void setChainContent(std::unique_ptr<Element> content);
    void setChild(std::size_t index, std::unique_ptr<Element> child);

    // Kept on the outermost element of a slot, to match and skip it.
    std::uint64_t slotKey = 0;   // key among its parent's children
    std::uint64_t chainId = 0;   // the chain's explicit ids
    std::shared_ptr<const ViewNode> slotView;  // the view it was last reconciled with
    std::shared_ptr<const EnvData> slotEnv;    // and the environment that view saw
    Axis slotAxis = Axis::none;

    // Changes a property, invalidating `dirty` when the value differs. Every change of what an element draws
    // or measures goes through here (or through place()). A value that only changes the drawing and can be
    // interpolated animates under an animation (see private/animation.h).
    template <class T, class U>
    bool set(T& field, U&& value, unsigned dirty) {
        if constexpr (Lerp<T>::value) {
            if (dirty == Dirty::paint && host && (animated || currentAnimation()))
                return animateSet(*this, field, std::forward<U>(value), dirty);
        }
        if (field == value) return false;
        field = std::forward<U>(value);
        invalidate(dirty);
        return true;
    }
    void invalidate(unsigned dirty);
    // An animation moved a value this element draws from (a shape's animatable data).
    virtual void presentedChanged() {}
    bool animated = false;  // has or had tracks in the host's animator
    // Slots removed with a transition, drawn after the children until their removal animation ends; they
    // are not laid out and take no pointer.
    std::vector<std::unique_ptr<Element>> leaving;
    // The children changed (added, removed, reordered, replaced).
    void childrenChanged();
    // A new style from the environment (equal or not to the old one).
    void assignStyle(const std::shared_ptr<const Inherited>& s);
    // The style differs from `old` (null: the first one the element is given).
    virtual void styleChanged(const Inherited* /*old*/) {}

    // Layout
    Size sizeThatFits(const Proposal& p);
    // Sets the frame and places the children; does nothing when the frame is unchanged and nothing inside
    // needs placing.
    void place(const Rect& r);
    virtual Size measure(const Proposal& p);
    virtual void placeContent(const Rect& r);  // the frame is set; place the children within it
    // Offset of the first (or last) text baseline from the top, for a view of the given size.
    virtual std::optional<double> baseline(Size size, bool first);
    virtual double zIndex() const;
    virtual double layoutPriority() const;
    virtual bool isSpacer() const { return false; }
    // False when the element's size never depends on its children's (a fixed frame, a geometry reader).
    virtual bool sizeFollowsChildren() const { return true; }
    void setFrame(const Rect& r) { frame_ = r; }
    void clearSizeCache() { cacheCount_ = cacheNext_ = 0; }

    // After layout: paint order, visual bounds and the paint signature, recomputed where marked.
    std::vector<Element*> paintOrder;  // children sorted by zIndex
    Rect visual;                       // where drawing may reach, in this element's space
    std::uint64_t signature = 0;
    bool cacheable = true;
    int paintIndex = 0, subtreeEnd = 0;  // preorder numbers in paint order (see ViewHost::numberElements)
    virtual Rect ownVisual() const { return frame_; }
    virtual void hashOwn(Hasher& h) const;
    virtual bool cacheableOwn() const { return true; }
    virtual Rect childVisualTransform(const Rect& r) const { return r; }
    // Where the element and its subtree draw, when a few rectangles (in this element's space) hold that far
    // more tightly than `visual`: a thin ring's outline, whose bounding box is mostly empty. A change then
    // damages only those. Kept by finish; empty when `visual` is all that is known.
    std::vector<Rect> cover;
    virtual void makeCover(std::vector<Rect>&) const {}
    // For a wrapper that draws nothing of its own: its only child's cover, through the child's transform.
    void coverOfOnlyChild(std::vector<Rect>& out) const;
    // Sorts paintOrder; answers whether z-indices put it in another order than the children.
    virtual bool sortPaintOrder();
    // `r` (in this element's space) in window points, through the transforms and clips above.
    Rect toWindow(Rect r) const;
    // Adds the element's current visual to the damage, unless it is new or an ancestor's covers it.
    void damageOld();
    // Adds `r` (in this element's space) to the damage on the same terms; answers whether it went in.
    bool damage(const Rect& r);
    // Adds the element's cover (or visual) in window points to the damage.
    void damageDrawn() const;

    // Update flags
    bool laidOut = false;       // has been placed and finished once
    bool needsPlace = true;     // it or something inside must be placed again
    bool needsFinish = true;    // it or something inside changed its visual or signature
    bool orderChanged = true;   // its paint order must be sorted again
    bool wholeDamaged = false;  // its old visual is in the damage; the new one follows after layout
    bool zSorted = false;       // its paint order differs from its children's order

    // Painting
    void paintTree(PaintCtx& ctx) const;
    virtual void paint(PaintCtx& ctx) const;
    void paintChildren(PaintCtx& ctx) const;

    // Hit testing, in untransformed window points
    Element* hit(Point p);
    virtual Point toChildSpace(Point p) const { return p; }
    virtual Point fromChildSpace(Point p) const { return p; }  // where a point of the children is drawn
    virtual bool hitsSelf(Point) const { return false; }
    virtual bool admits(Point) const { return true; }
    bool hitTestingEnabled = true;

    // Behaviour
    std::function<void()> tapAction;
    int tapCount = 1;  // the clicks tapAction answers: 1, or 2 for a double click
    std::function<void(bool)> hoverAction;

    // Keyboard, pointer and gestures (focus.cpp, gesture.cpp). The host offers events to the focused or hit
    // element and then up its parentElement chain; a kind that takes part overrides these. Elements in a
    // disabled subtree are skipped for keys, clicks and focus.
    virtual bool acceptsFocus() const { return false; }  // a Tab stop
    virtual bool focusOnClick() const { return acceptsFocus(); }  // a click on it focuses it
    // Not a Tab stop, but a click that lands in it on nothing that takes the focus or the tap focuses it
    // (a scroll view, for its keys).
    virtual bool takesClickFocus() const { return false; }
    // Drawn over the children and hit before them at `p` (the element's own space): a scroll indicator.
    virtual bool hitsOverChildren(Point /*p*/) const { return false; }
    virtual bool keyDown(const KeyEvent&) { return false; }  // true: handled, the key goes no further
    // A key this element moves the focus with (an arrow of an .arrowKeyFocus), before scroll views inside.
    virtual bool movesFocusWith(const KeyEvent&) const { return false; }
    // Keyboard shortcuts, offered to every element of the window after the focused chain (or before it,
    // for keys with command modifiers).
    virtual bool keyboardShortcut(const KeyEvent&) { return false; }
    virtual bool wantsTextInput() const { return false; }     // the input method is on while it is focused
    virtual bool textInput(const TextInput&) { return false; }  // composition and commits, while focused
    virtual std::optional<Rect> textInputRect() const { return std::nullopt; }  // the caret, in window points
    // Scroll targets: true when the element took the wheel or touchpad event (else it goes to the
    // enclosing elements). A scroll view should hit itself over its frame, so its gaps take the wheel too.
    virtual bool scrollWheel(const ScrollEvent&, Point /*window*/) { return false; }
    virtual bool secondaryClick(Point /*window*/) { return false; }
    // While the pointer is inside an element with a hover action, each move (window points).
    virtual void hoverMoved(Point /*window*/) {}
    // Registered with the host (focus bindings): the focus came inside this element or left it.
    virtual void focusWithinChanged(bool) {}
    // The focus came to this element or left it (the host tells the element itself, as it changes).
    virtual void focusChanged(bool) {}
    // A press on the element (the click's count: 2 for a double click) that it takes itself: it then gets
    // the moves of the press wherever the pointer goes (text selection). Taps and gestures of the elements
    // around it still see the press. Points are in the element's own space, that of its frame: the host
    // brings them there through every offset, scale, rotation and scroll offset above it.
    virtual bool pointerDown(Point /*at*/, int /*clickCount*/) { return false; }
    virtual void pointerDragged(Point /*at*/) {}
    bool enabledForInput() const { return !style || style->enabled; }

protected:
    std::string_view type_;

private:
    void markUp(bool Element::*flag);
    bool damageable() const;  // not new, not covered by a damaged ancestor, in a tree the host draws
    std::uint64_t lastChainContent_ = 0;  // serial (a new content may take a freed one's address)
    struct CacheEntry {
        Proposal p;
        Size s;
    };
    std::array<CacheEntry, 12> cache_{};
    int cacheCount_ = 0, cacheNext_ = 0;
};

// A wrapper with one child whose layout it leaves alone (components, effects, behaviours).
class PassEl : public Element {
public:
    using Element::Element;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    std::optional<double> baseline(Size size, bool first) override;
    double zIndex() const override;
    double layoutPriority() const override;
    Element* child() const { return children.empty() ? nullptr : children.front().get(); }
};

class PlaceholderEl;

// A component or a custom modifier: runs its body with its own state. Components are "Component" nodes with
// the type in property "component"; custom modifiers are ".modifier" nodes with it in "modifier".
class ComponentEl : public PassEl {
public:
    explicit ComponentEl(bool modifier);
    ~ComponentEl() override;
    Property property(std::string_view name) const override;
    std::unique_ptr<Element> takeChainContent() override;
    Element* chainContent() const override;
    bool holdsContent() const override { return modifier != nullptr; }

    std::shared_ptr<const ComponentModel> component;  // for components
    std::shared_ptr<const ModifierModel> modifier;    // for custom modifiers
    const std::string* typeName = nullptr;
    BuildCtx ctx;  // where it sits: environment, identity, axis
    std::shared_ptr<BodyLink> link;

    // Runs the body now and reconciles its result into the child.
    void run();
    bool needsRun = true;
    bool hasRun = false;
    int runCount = 0;
    // Asks for a run in the next render (a state or an object it read changed).
    void invalidateBody();
    std::optional<Transaction> pendingTransaction;  // of the change that marked it, for its next run

    // State and observation, used by Environment while the body runs
    std::shared_ptr<StateBox> stateBox(std::string_view key);
    void observe(ObservableObject& object);

    // Custom modifiers: what they modify, as their body's content placeholder reconciles it.
    struct Content {
        View view;  // the rest of the chain
        // Old elements waiting for a placeholder: the chain's, one by one, when the modifier's slot changed
        // shape; the whole content when the body dropped the placeholder that held it.
        std::vector<std::unique_ptr<Element>> chain;
        std::unique_ptr<Element> slot;
        void dropHandover();  // retires what no placeholder took
    };
    Content content;
    PlaceholderEl* placeholder = nullptr;
    BuildCtx contentCtx;  // identity of the modified view: the modifier's own slot

private:
    std::map<std::string, std::shared_ptr<StateBox>, std::less<>> states_;
    std::vector<ObservableObject*> observed_, reading_;
    bool running_ = false;
};

// Where a custom modifier's body puts the view it modifies.
class PlaceholderEl : public PassEl {
public:
    PlaceholderEl() : PassEl("Content") {}
    ~PlaceholderEl() override;
    ComponentEl* owner = nullptr;
    std::shared_ptr<const EnvData> env;  // where the body put it
    int usedInRun = -1;
    std::uint64_t lastContent = 0;  // its serial: a new content may be made at the address of the last one
};

// ---- host ---------------------------------------------------------------------------------------------

class ViewHost {
public:
    ViewHost();
    ~ViewHost();
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;

    void setRoot(View root);
    void setSize(Size size);
    Size size() const { return size_; }
    Environment& environment() { return environment_; }
    void setWindow(Window* window);
    Window* window() const { return window_; }
    // Whether its window is on screen (a host without a window is); ticking views run only while it is.
    bool exposed() const { return exposed_; }
    void setExposed(bool exposed);
    Signal<bool>& exposureChanged() { return exposureChanged_; }

    void render();           // reconcile, re-run marked bodies, lay out and collect damage now
    // Advances the running animations to the run loop's time: places and repaints, runs no body.
    void animationFrame();
    Animator& animator() { return *animator_; }
    // Once, on the next turn of the run loop; for a window out of sight (Window::isSeen), when it comes back.
    void setNeedsRender();
    // On the next turn of the run loop, also when a turn was already asked for while the window was hidden.
    void renderOnNextTurn() {
        scheduled_ = false;
        setNeedsRender();
    }
    bool needsRender() const { return scheduled_; }
    int renderCount() const { return renderCount_; }
    // How many elements have been destroyed: anything that keeps pointers into the tree, kept since a render,
    // reads it again when this changes (an element leaving with a transition goes between renders).
    std::uint64_t elementsGone() const { return elementsGone_; }
    Element* root() const { return root_.get(); }
    // What the last render changed, in window points.
    const std::vector<Rect>& lastDamage() const { return lastDamage_; }
    int bodyRuns(std::string_view typeName) const;

    // Paints `dirty` over the background. Content beneath the animated layer views, and content above them, is
    // kept as two images between renders, so that a frame of moving layers draws the layer views alone.
    void paint(QPainter& painter, const Rect& dirty, double dpr, Color background);
    // Paints several areas (the rectangles of a window's repaint region) over the background.
    void paint(QPainter& painter, const std::vector<Rect>& areas, double dpr, Color background);
    // Paints everything as a window newly shown would, keeping and using none of the images kept between
    // paints (tests compare what the damage repainted with it).
    void paintAfresh(QPainter& painter, double dpr, Color background);
    // Lets go of the images kept between paints (those beneath and above the moving layer views, and what
    // the effects keep): a hidden window's, drawn again when it next paints.
    void releaseKeptImages();
    // One band of paint(): within `dirty`, the `areas` the painter is clipped to (all of it when empty),
    // the content beneath the layer views, the tree, the overlays and a drag preview.
    void paintBand(QPainter& painter, const Rect& dirty, const std::vector<Rect>& areas, double dpr, Color background);
    static constexpr double kBandRows = 64;  // device rows painted in one go (see paint)
    struct KeptImage;
    void keepImage(std::unique_ptr<KeptImage>& kept, int from, int to, double dpr, Color background);
    static void drawKept(QPainter& painter, const KeptImage& kept, const std::vector<Rect>& areas, double dpr);
    std::function<void(const Rect&)> needsPaint;  // the window repaints this rectangle
    std::function<void(const std::vector<Rect>&)> needsPaintMany;  // the same for many at once (else one by one)

    // Pointer, in window points
    void pointerMoved(Point p);
    void pointerExited();
    // `modifiers` (Modifier::…) are those held at the press: a Shift-click extends a text selection.
    void pointerPressed(Point p, unsigned modifiers = 0);
    unsigned pressModifiers() const { return pressModifiers_; }
    void pointerReleased(Point p);
    bool hitsInteractive(Point p);
    std::string helpAt(Point p);
    Element* hitTest(Point p);
    Element* tapTarget(Element* leaf);
    // A wheel or touchpad scroll by (dx, dy) points of content (positive: towards the end); scroll.cpp.

    // Used by elements while the tree changes
    // `beneath`, `above`: the change may lie beneath the first animated layer view, or above the last, in the
    // image kept of what lies there.
    void addDamage(const Rect& windowRect, bool beneath = true, bool above = true);
    // Damage from covers: many thin rectangles, joined into a few tiles when the render ends.
    void addCoverDamage(const Rect& windowRect, bool beneath, bool above);
    // Whether `e` may draw into the image of what lies beneath the first animated layer view, or into the
    // one of what lies above the last.
    bool drawnBeneathLayers(const Element& e) const;
    bool drawnAboveLayers(const Element& e) const;
    // An animation that runs forever started or ended: what moves frame after frame is found again.
    void movingChanged() { numbered_ = false; }
    void markForRun(ComponentEl* component);
    void forgetComponent(ComponentEl* component);
    void addReader(ObservableObject* object, ComponentEl* reader);
    void removeReader(ObservableObject* object, ComponentEl* reader);
    void countBodyRun(const std::string& typeName) { ++bodyRuns_[typeName]; }
    void afterRender(std::function<void()> action) { afterRender_.push_back(std::move(action)); }
    void structureChanged() { numbered_ = false; }
    void attachLayerView(LayerHostEl* host);
    void detachLayerView(LayerHostEl* host);
    void elementGone(Element* e);
    // An element that learnt, while placed, that it measures otherwise (a lazy stack measuring new rows):
    // measured and placed again before the render ends.
    void remeasureAfterPlace(Element* e) { remeasure_.push_back(e); }
    bool tearingDown() const { return tearingDown_; }
    void layerRepaint(LayerView* view);
    void flushLayers();

    const std::shared_ptr<HostToken>& token() const { return token_; }

    // ---- keyboard and focus (focus.cpp) ----
    // A key press for the window: true when a view or a shortcut took it.
    bool keyDown(const KeyEvent& event);
    bool textInput(const TextInput& input);
    Element* focusedElement() const { return focused_; }
    // Moves the focus (null: none) and tells the focus bindings after the render.
    void setFocus(Element* e);
    bool moveFocus(bool forward);  // Tab and Shift+Tab
    // Whether the keyboard moved the focus since the pointer was last pressed: the focused control shows its
    // ring while it did (focus_ring.cpp).
    bool focusVisible() const { return focusVisible_; }
    void setFocusVisible(bool visible);
    // Moves the focus by the keyboard: shown with its ring, brought into view in the scroll views around it.
    void focusByKeyboard(Element* e);
    // Where the ring is drawn (window points), and its drawing; updated with the damage of each render.
    std::optional<Rect> focusRingRect() const;
    void paintFocusRing(QPainter& painter, const Rect& dirty);
    bool wantsTextInput() const { return focused_ && inKeyTree(focused_) && focused_->wantsTextInput(); }
    std::function<void()> focusChanged;  // the window updates the input method
    void addFocusWatcher(Element* e) { focusWatchers_.push_back(e); }
    void removeFocusWatcher(Element* e) { std::erase(focusWatchers_, e); }
    const std::vector<Element*>& focusWatchers() const { return focusWatchers_; }
    // The first element at or inside `e` (in tree order) that takes the focus and is enabled and shown.
    static Element* firstFocusable(Element* e);
    // Where the focus starts in a view that takes it as it appears (a page, a sheet): its first stop past the
    // buttons that cancel what shows (those Escape presses), else its first.
    static Element* initialFocus(Element* e);

    // ---- pointer buttons, wheel, gestures, drag and drop, preferences (gesture.cpp) ----
    void secondaryPressed(Point p);
    // The window lost a press (hidden, lost the pointer grab): drags end and a drag session is cancelled.
    void pointerCancelled();
    bool scrollWheel(Point p, const ScrollEvent& event);
    bool cancelDragSession();  // Escape during a drag: true when there was one
    bool dragSessionActive() const;
    // `p` (window points) in the space of `e`'s frame: through the transforms above it.
    static Point windowToElement(const Element* e, Point p);
    // `e`'s frame in a coordinate space (its own: origin 0, 0) and a point in it, seen from `e`.
    static Rect frameIn(const Element* e, const CoordinateSpace& space);
    static Point pointIn(const Element* e, const CoordinateSpace& space, Point window);
    void addPreferenceReader(Element* e) { preferenceReaders_.push_back(e); }
    void removePreferenceReader(Element* e) { std::erase(preferenceReaders_, e); }

    // ---- overlays (overlay.cpp) ----
    // The trees of presentations (sheets, dialogs, popovers), owned by their presenting elements, laid out
    // over the window after the root and drawn above it in presentation order. The topmost one takes the
    // pointer. Keys reach the trees from the topmost modal one (a sheet or dialog; else the root) up: the
    // focus beneath a modal presentation sees no key, its shortcuts and Tab stops do not count, while a
    // popover leaves the keys to the focus wherever it is (a date field keeps taking digits).
    void addOverlay(Element* overlay);
    void removeOverlay(Element* overlay);
    const std::vector<Element*>& overlays() const { return overlays_; }
    bool drawsTree(const Element* top) const;  // the root or an overlay
    Element* pointerRoot() const;              // the topmost overlay, else the root
    // A press outside the topmost popover that passes its closing click on: closes it at once and answers
    // true, so that the press goes on to what lies beneath.
    bool closePopoverPassingPress(Point p);
    // The trees that take keys now, bottom first (see above).
    std::vector<Element*> keyTrees() const;
    // Whether `e` lies in one of keyTrees().
    bool inKeyTree(const Element* e) const;
    // Escape and Return of the topmost presentation once its views have let them pass.
    bool overlayKey(const KeyEvent& event);

private:
    void syncFocusWatchers();
    void updateFocusRing();      // damages the ring where it was and where it goes
    void keepFocusUsable();      // a focused view that became hidden or disabled passes the focus on
    bool focusVisible_ = false;
    std::optional<Rect> ringDrawn_;
    void updatePreferences();
    void forgetInputElement(Element* e);
    void forgetPointerElement(Element* e);
    void pointerDragged(Point p);
    void updateDropTarget(Point p);
    void endDragSession(bool drop, Point p);
    void movePreview();
    void paintDragPreview(QPainter& painter, const Rect& dirty, double dpr);
    struct PointerSession;
    struct DragSession;
    struct GestureCandidate;
    DragValue valueOf(PointerSession& s, GestureCandidate& c, Point window);
    Element* focused_ = nullptr;
    std::vector<Element*> focusWatchers_;
    std::vector<Element*> preferenceReaders_;
    std::shared_ptr<PointerSession> press_;  // shared: complete only in gesture.cpp
    std::shared_ptr<DragSession> drag_;
    double lastClickTime_ = -1e9;
    Point lastClickPoint_;
    int clickCount_ = 0;
    unsigned pressModifiers_ = 0;

    void layoutOverlays();
    void paintOverlays(QPainter& painter, const Rect& dirty, double dpr);
    std::vector<Element*> overlays_;

    void update();
    void runMarkedBodies();
    void layout();
    void finishAndDamage();
    void finish(Element* e, bool covered);
    void numberElements();
    void updateHover();

    std::shared_ptr<HostToken> token_;
    std::unique_ptr<Animator> animator_;
    std::optional<Transaction> rootTransaction_;
    View rootView_;
    bool rootChanged_ = true;
    Environment environment_;
    Size size_{800, 600};
    bool sizeChanged_ = true;
    Window* window_ = nullptr;
    bool exposed_ = true;
    Signal<bool> exposureChanged_;
    Subscription windowExposure_;
    std::unique_ptr<Element> root_;
    bool scheduled_ = false;
    bool rendering_ = false;
    bool tearingDown_ = false;
    int renderCount_ = 0;
    std::uint64_t elementsGone_ = 0;

    std::vector<ComponentEl*> marked_;
    struct Readers {
        Subscription subscription;
        std::weak_ptr<const char> alive;  // expires with the subscription's observer, which the object holds
        std::unordered_set<ComponentEl*> components;
    };
    std::unordered_map<ObservableObject*, Readers> readers_;
    std::unordered_map<std::string, int> bodyRuns_;
    std::vector<std::function<void()>> afterRender_;

    std::vector<Rect> damage_, lastDamage_, coverDamage_;
    std::vector<Rect> underDamage_;  // the part of damage_ beneath the first layer view
    std::vector<Rect> overDamage_;   // the part of damage_ above the last animated layer view
    bool coverBeneath_ = false;
    bool coverAbove_ = false;
    bool fullDamage_ = true;
    std::vector<Element*> damagedNew_;

    std::unordered_map<LayerView*, LayerHostEl*> layerHosts_;
    bool numbered_ = false;
    std::unique_ptr<KeptImage> under_, over_;
    // What moves frame after frame is the animated layer views and the elements with an animation that runs
    // forever.
    int layerIndex_ = -1;     // paint index of the first that moves, when content beneath it can be kept
    int overIndex_ = -1;      // paint index after the last one, when content is drawn after it
    bool bareUnder_ = false;  // and nothing but the background lies beneath it
    std::set<LayerView*> dirtyLayers_;
    bool layerFlushPosted_ = false;
    struct {
        std::vector<Rect> rects, tiles, repaint;
    } layerScratch_;
    const QRegion* bandClip_ = nullptr;  // while a band is painted: its clip in device pixels

    std::vector<Element*> remeasure_;
    std::optional<Point> pointer_;
    std::vector<Element*> hovered_;
};

// Makes the Qt application object when the process has none (tests, tools).
void ensureApplication();
// The same, and the interface faces made known to Qt: before the first text is measured or drawn. Not
// before a window maps: asking fontconfig for its families loads its whole configuration and cache, which
// a launch would otherwise wait for before its window shows.
void ensureFonts();

// The largest files the interface reads from its resources, which may be a folder of the user's choosing
// (MORVANE_RESOURCES): a font (the largest faces, CJK ones, take some 20 MB), the symbol table, an image.
inline constexpr std::size_t kLargestFontFile = std::size_t(64) << 20;
inline constexpr std::size_t kLargestSymbolTable = std::size_t(4) << 20;
inline constexpr std::size_t kLargestImageFile = std::size_t(32) << 20;

}  // namespace morvane::ui::detail

#include "platform/ui/private/animation.h"
