// The pointer beyond hovering: presses and taps (single and double), right clicks, the wheel, drag
// gestures with their priorities and coordinate spaces, in-process drag and drop, and preferences that
// views report to the views around them.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace morvane::ui {

bool DragPayload::has(std::string_view type) const {
    return std::any_of(items.begin(), items.end(), [type](const auto& i) { return i.first == type; });
}
// Gives a copy of the data of the first item with exactly this type name; later items of the same
// type are not reached.
std::optional<std::string> DragPayload::get(std::string_view type) const {
    for (const auto& [t, data] : items)
        if (t == type) return data;
    return std::nullopt;
}
// One matching type is enough. A missing payload or an empty list of types gives false.
bool DropInfo::hasItemsConforming(const std::vector<std::string>& types) const {
    return payload && std::any_of(types.begin(), types.end(), [this](const std::string& t) { return payload->has(t); });
}

namespace detail {
namespace {

enum class Priority { normal, high, simultaneous };

// Holds a drag gesture and its priority in the element tree. It does no tracking itself:
// pointerPressed finds it on the way up from the element hit and copies the gesture into the
// press.
class GestureEl final : public PassEl {
public:
    GestureEl() : PassEl(".gesture") {}
    Property property(std::string_view name) const override {
        if (name == "minimumDistance") return drag.minimumDistance;
        if (name == "priority") return std::string(priority == Priority::high ? "high" : priority == Priority::simultaneous ? "simultaneous" : "normal");
        return PassEl::property(name);
    }
    DragGesture drag;
    Priority priority = Priority::normal;
};

// A marker in the tree: spaceElement looks for it by name, and its frame's origin becomes the zero
// point of that space.
class CoordinateSpaceEl final : public PassEl {
public:
    CoordinateSpaceEl() : PassEl(".coordinateSpace") {}
    std::string text() const override { return name; }
    std::string name;
};

class SecondaryClickEl final : public PassEl {
public:
    SecondaryClickEl() : PassEl(".onSecondaryClick") {}
    std::function<void(Point)> action;
    bool secondaryClick(Point window) override {
        // Returning false lets secondaryPressed go on to the views around this one.
        if (!action) return false;
        // Called through a copy, because the handler may lead to a new body run that replaces
        // `action` while it is still executing.
        auto a = action;
        a(ViewHost::pointIn(this, CoordinateSpace::local(), window));
        return true;
    }
};

class ContinuousHoverEl final : public PassEl {
public:
    ContinuousHoverEl() : PassEl(".onContinuousHover") {
        // Leaving is reported as nullopt. Entering needs no report here, as hoverMoved delivers
        // the position.
        hoverAction = [this](bool inside) {
            if (!inside && action) action(std::nullopt);
        };
    }
    std::function<void(std::optional<Point>)> action;
    std::optional<Point> last;
    void hoverMoved(Point window) override {
        Point p = ViewHost::pointIn(this, CoordinateSpace::local(), window);
        // Compared in the view's own space, so a pointer at rest over a view that moved beneath it
        // still counts as a move.
        if (last && *last == p) return;
        last = p;
        if (action) action(p);
    }
};

class DragSourceEl final : public PassEl {
public:
    DragSourceEl() : PassEl(".onDrag") {}
    std::function<DragPayload()> payload;
    std::function<void(DragOutcome)> ended;
};

class DropTargetEl final : public PassEl {
public:
    DropTargetEl() : PassEl(".onDrop") {}
    Property property(std::string_view name) const override {
        if (name == "targeted") return targeted;
        return PassEl::property(name);
    }
    std::vector<std::string> types;
    DropDelegate delegate;
    bool targeted = false;
    // A validate function replaces the check of the types rather than adding to it; with one set,
    // `types` plays no part here.
    bool accepts(const DropInfo& info) const {
        return delegate.validate ? delegate.validate(info) : info.hasItemsConforming(types);
    }
};

class PreferenceEl final : public PassEl {
public:
    PreferenceEl() : PassEl(".preference") {}
    PreferenceModel model;
    // A preference made from a frame is worked out when it is read, so it follows the layout of
    // the moment; otherwise the stored value is given.
    std::any current() const { return model.fromFrame ? model.fromFrame(ViewHost::frameIn(this, model.space)) : model.value; }
};

class PreferenceReaderEl final : public PassEl {
public:
    PreferenceReaderEl() : PassEl(".onPreferenceChange") {}
    ~PreferenceReaderEl() override {
        // The host keeps a plain pointer to this reader, so it has to be withdrawn before the
        // element goes.
        if (host && registered) host->removePreferenceReader(this);
    }
    PreferenceReader reader;
    bool registered = false;
    std::optional<std::any> last;

    // Folds in matching preferences depth first, a view before its children and siblings in order.
    // A reduce function that depends on order, such as one that keeps the last value, relies on
    // this.
    void collect(const Element* e, std::any& acc) const {
        if (auto* p = dynamic_cast<const PreferenceEl*>(e); p && p->model.key == reader.key) reader.reduce(acc, p->current());
        for (auto& c : e->children)
            if (c) collect(c.get(), acc);
    }
    // After a render: the combined value, and whether it changed.
    void refresh() {
        std::any acc = reader.initial();
        for (auto& c : children)
            if (c) collect(c.get(), acc);
        const std::any& before = last ? *last : reader.initial();
        // Without an `equal` function no change can be ruled out, so the action is then called
        // after each refresh.
        if (last && reader.equal && reader.equal(before, acc)) return;
        // On the first refresh a result equal to the initial value is stored silently: a reader
        // whose content reports nothing new is not called.
        if (!last && reader.equal && reader.equal(before, acc)) {
            last = acc;
            return;
        }
        last = acc;
        // Put off until after the render, so a handler that changes state does not do so in the
        // middle of it. The action and value are captured as copies and do not need this element
        // any more.
        if (reader.action && host) host->afterRender([action = reader.action, acc] { action(acc); });
    }
};

struct GestureNode final : ModifierNodeOf<GestureEl> {
    DragGesture drag;
    Priority priority = Priority::normal;
    // The priority is part of the kind, so the same modifier with another priority is told apart
    // from this one.
    std::uint64_t kind() const override { return mix(typeKind(typeid(GestureNode)), unsigned(priority)); }
    void apply(GestureEl& e, BuildCtx&) const override {
        e.drag = drag;
        e.priority = priority;
    }
};

struct CoordinateSpaceNode final : ModifierNodeOf<CoordinateSpaceEl> {
    std::string name;
    void apply(CoordinateSpaceEl& e, BuildCtx&) const override { e.name = name; }
};

struct SecondaryClickNode final : ModifierNodeOf<SecondaryClickEl> {
    std::function<void(Point)> action;
    void apply(SecondaryClickEl& e, BuildCtx&) const override { e.action = action; }
};

struct ContinuousHoverNode final : ModifierNodeOf<ContinuousHoverEl> {
    std::function<void(std::optional<Point>)> action;
    void apply(ContinuousHoverEl& e, BuildCtx&) const override { e.action = action; }
};

struct TapCountNode final : ModifierNodeOf<BehaviorEl> {
    int count = 2;
    std::function<void()> action;
    // The count is part of the kind, which keeps a single tap and a double tap distinct.
    std::uint64_t kind() const override { return mix(typeKind(typeid(TapCountNode)), unsigned(count)); }
    std::unique_ptr<Element> make(const BuildCtx&) const override {
        return std::make_unique<BehaviorEl>(BehaviorKind::tap, ".onTap");
    }
    void apply(BehaviorEl& e, BuildCtx&) const override {
        e.tapAction = action;
        e.tapCount = count;
        e.number = count;
    }
};

struct DragSourceNode final : ModifierNodeOf<DragSourceEl> {
    std::function<DragPayload()> payload;
    std::function<void(DragOutcome)> ended;
    void apply(DragSourceEl& e, BuildCtx&) const override {
        e.payload = payload;
        e.ended = ended;
    }
};

struct DropTargetNode final : ModifierNodeOf<DropTargetEl> {
    std::vector<std::string> types;
    DropDelegate delegate;
    void apply(DropTargetEl& e, BuildCtx&) const override {
        e.types = types;
        e.delegate = delegate;
    }
};

struct PreferenceNode final : ModifierNodeOf<PreferenceEl> {
    PreferenceModel model;
    void apply(PreferenceEl& e, BuildCtx&) const override { e.model = model; }
};

struct PreferenceReaderNode final : ModifierNodeOf<PreferenceReaderEl> {
    PreferenceReader reader;
    // Readers of different preference keys are different kinds, so a reader's `last` is not
    // carried over to a key whose value may have another type.
    std::uint64_t kind() const override { return mix(typeKind(typeid(PreferenceReaderNode)), std::hash<std::type_index>()(reader.key)); }
    void apply(PreferenceReaderEl& e, BuildCtx& ctx) const override {
        e.reader = reader;
        // apply can run again on the same element with a fresh reader; the flag keeps it
        // registered once, to match the one removal in the destructor.
        if (!e.registered && ctx.host) {
            ctx.host->addPreferenceReader(&e);
            e.registered = true;
        }
    }
};

View gestureView(const View& content, DragGesture drag, Priority priority) {
    auto n = std::make_shared<GestureNode>();
    n->child = content;
    n->drag = std::move(drag);
    n->priority = priority;
    return make(n);
}

// In seconds, as the double-click interval is converted to seconds before the two are compared.
double now() { return RunLoop::main().uptime(); }

constexpr double kDragSourceDistance = 4;  // how far a press moves before it drags a payload

}  // namespace

// ---- coordinate spaces ----

Point ViewHost::windowToElement(const Element* e, Point p) {
    // Takes a window point into the space in which e's frame is expressed. The ancestors are
    // gathered from the inside out and applied from the outside in, since each toChildSpace
    // expects the point as its own parent left it. The element's own child transform is not
    // applied.
    std::vector<const Element*> above;
    for (const Element* a = e->parentElement; a; a = a->parentElement) above.push_back(a);
    for (auto it = above.rbegin(); it != above.rend(); ++it) p = (*it)->toChildSpace(p);
    return p;
}

namespace {
const Element* spaceElement(const Element* e, const CoordinateSpace& space) {
    // The search for a named space starts at the element itself and goes outwards, so the nearest
    // of several with the same name wins. A name found nowhere falls back to the window.
    if (space.kind == CoordinateSpace::Kind::local) return e;
    if (space.kind == CoordinateSpace::Kind::named)
        for (const Element* a = e; a; a = a->parentElement)
            if (auto* s = dynamic_cast<const CoordinateSpaceEl*>(a); s && s->name == space.name) return a;
    return nullptr;  // the window
}
}  // namespace

Point ViewHost::pointIn(const Element* e, const CoordinateSpace& space, Point window) {
    const Element* s = spaceElement(e, space);
    if (!s) return window;
    // windowToElement leaves the point in the space around the frame; taking off the origin makes
    // (0, 0) the frame's top left corner.
    return windowToElement(s, window) - s->frame().origin();
}

Rect ViewHost::frameIn(const Element* e, const CoordinateSpace& space) {
    const Element* s = spaceElement(e, space);
    Rect r = e->frame();
    // The opposite direction to windowToElement: the frame is carried outwards through one
    // ancestor at a time. For the window, where `s` is null, the walk runs to the root.
    for (const Element* a = e->parentElement; a && a != s; a = a->parentElement) r = a->childVisualTransform(r);
    if (s) r = r.offsetBy(-s->frame().x, -s->frame().y);
    return r;
}

// ---- presses, taps and gestures ----

// Sessions hold elements as Element*: the kinds above are private to this file.
struct ViewHost::GestureCandidate {
    // Cleared by forgetPointerElement when the view goes away. A gesture already active carries on
    // without it, using its kept callbacks and last offset; one not yet active can no longer
    // start.
    Element* element;
    DragGesture drag;  // kept: the callbacks outlive a body run that replaces the element's
    Point startLocation;
    Point offset;  // from window points to the gesture's space, at the last event its view was there
    bool active = false;
};

// The state of one press, from pointerPressed to its release or cancellation. It is shared so that
// a function in the middle of calling handlers keeps it alive even if one of them ends the press.
struct ViewHost::PointerSession {
    Point start;
    double startTime = 0;
    Element* tapTarget = nullptr;
    // Set once a gesture or a payload drag has started; the release then performs no tap.
    bool tapCancelled = false;
    std::vector<GestureCandidate> gestures;  // the exclusive winner-to-be first, then the simultaneous ones
    Element* source = nullptr;  // a DragSourceEl
    Element* taken = nullptr;   // the element that took the press itself (Element::pointerDown)
    // The two latest positions, with their times below, from which valueOf takes the speed.
    Point last, previous;
    double lastTime = 0, previousTime = 0;
};

// The state of one payload drag, which runs within a press. It begins when the press has moved far
// enough over a drag source and ends in endDragSession, by a drop or by cancellation.
struct ViewHost::DragSession {
    DragPayload payload;
    std::function<void(DragOutcome)> ended;
    Element* target = nullptr;  // a DropTargetEl
    Point location;
    // The preview: the source drawn translucent under the pointer, moved from where it was pressed.
    Element* source = nullptr;
    Point start;
    Rect preview;  // where it was last drawn, in window points
};

namespace {
constexpr double kPreviewOpacity = 0.7;
}  // namespace

// Must be called for an element before it is destroyed, as the press and the drag hold plain
// pointers. Entries of `gestures` are emptied rather than erased, so a loop over them that is
// calling handlers stays valid.
void ViewHost::forgetPointerElement(Element* e) {
    if (press_) {
        if (press_->tapTarget == e) press_->tapTarget = nullptr;
        if (press_->source == e) press_->source = nullptr;
        if (press_->taken == e) press_->taken = nullptr;
        for (auto& c : press_->gestures)
            if (c.element == e) c.element = nullptr;
    }
    if (drag_ && drag_->target == e) drag_->target = nullptr;
    if (drag_ && drag_->source == e) drag_->source = nullptr;
}

void ViewHost::movePreview() {
    if (!drag_) return;
    Rect now;
    // If the source has gone, `now` stays empty: the old preview is repainted away while the drag
    // itself goes on.
    if (Element* src = drag_->source)
        now = src->toWindow(src->visual).offsetBy(drag_->location.x - drag_->start.x, drag_->location.y - drag_->start.y);
    // Both places need painting, the old one to uncover what lay beneath and the new one to show
    // the preview.
    if (needsPaint) {
        if (!drag_->preview.isEmpty()) needsPaint(drag_->preview);
        if (!now.isEmpty()) needsPaint(now);
    }
    drag_->preview = now;
}

void ViewHost::paintDragPreview(QPainter& painter, const Rect& dirty, double dpr) {
    if (!drag_ || !drag_->source || !drag_->preview.intersects(dirty)) return;
    Element* src = drag_->source;
    const Point delta = drag_->location - drag_->start;
    painter.save();
    // The pointer's movement is in window points, so it is applied outside the transforms of the
    // ancestors; within them a scaled or rotated parent would distort it.
    painter.translate(delta.x, delta.y);
    std::vector<const Element*> above;
    for (const Element* a = src->parentElement; a; a = a->parentElement) above.push_back(a);
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        if (auto* fx = dynamic_cast<const EffectEl*>(*it);
            fx && (fx->effect == EffectKind::offset || fx->effect == EffectKind::rotation || fx->effect == EffectKind::scale))
            painter.setTransform(toQTransform(fx->transform()), true);
    // Multiplied with the opacity already set on the painter, not put in its place.
    painter.setOpacity(painter.opacity() * kPreviewOpacity);
    PaintCtx ctx{&painter, src->visual, dpr, -1, 1 << 30};
    src->paintTree(ctx);
    painter.restore();
}

namespace {

// The tap action a click of `count` presses: the innermost one for that count, else the innermost single
// tap (so a button takes both clicks of a double click).
Element* tapFor(Element* leaf, int count) {
    Element* single = nullptr;
    for (Element* e = leaf; e; e = e->parentElement) {
        if (!e->tapAction) continue;
        // An exact match ends the search even when it is disabled, so a click on a disabled
        // control does not fall through to a tap action around it.
        if (e->tapCount == count) return e->enabledForInput() ? e : nullptr;
        // Remembered, not returned: on a double click an outer view that asks for two still goes
        // before a nearer single tap. A third click with no triple action around it ends up at
        // this single tap.
        if (e->tapCount == 1 && !single) single = e;
    }
    return single && single->enabledForInput() ? single : nullptr;
}

}  // namespace

void ViewHost::pointerPressed(Point p, unsigned modifiers) {
    // Any pending render comes first, so that the press is tested against the layout that the
    // current state calls for.
    if (scheduled_ || !root_) render();
    if (!root_) return;
    // One press may close several popovers in turn; the loop stops at the first call that reports
    // false.
    while (closePopoverPassingPress(p)) {
    }
    pressModifiers_ = modifiers;
    setFocusVisible(false);  // the pointer is in use: no focus ring until the keyboard moves the focus again
    const double t = now();
    auto* hints = QGuiApplication::styleHints();
    const double interval = hints->mouseDoubleClickInterval() / 1000.0;
    const double distance = hints->mouseDoubleClickDistance();
    // Measured from the previous press, not from the first of the series, with the time and
    // distance that the platform sets for double clicks.
    const bool again = t - lastClickTime_ <= interval && std::hypot(p.x - lastClickPoint_.x, p.y - lastClickPoint_.y) <= distance;
    // The count keeps growing while presses stay close: with an interval of 0.4 s, presses at 0,
    // 0.3 and 0.6 s count 1, 2 and 3.
    clickCount_ = again ? clickCount_ + 1 : 1;
    lastClickTime_ = t;
    lastClickPoint_ = p;

    // The deepest element under the point. The walks below all start here and go outwards, so the
    // first match is the innermost one.
    Element* leaf = hitTest(p);
    Element* focusTarget = nullptr;
    for (Element* e = leaf; e && !focusTarget; e = e->parentElement)
        if (e->focusOnClick() && e->enabledForInput()) focusTarget = e;
    // A click on nothing that takes it (no field, no button) focuses the scroll view it landed in.
    if (!focusTarget && !tapFor(leaf, clickCount_))
        for (Element* e = leaf; e && !focusTarget; e = e->parentElement)
            if (e->takesClickFocus() && e->enabledForInput()) focusTarget = e;
    if (focusTarget) setFocus(focusTarget);

    auto s = std::make_shared<PointerSession>();
    s->start = s->last = s->previous = p;
    s->startTime = s->lastTime = s->previousTime = t;
    // Settled at the press; the release must find the same element again before its action runs.
    s->tapTarget = tapFor(leaf, clickCount_);
    // The innermost enabled element that accepts the press takes it and later receives its
    // movement. This does not stop gestures, drag sources or taps from being collected as well.
    for (Element* e = leaf; e; e = e->parentElement)
        if (e->enabledForInput() && e->pointerDown(windowToElement(e, p), clickCount_)) {
            s->taken = e;
            break;
        }
    // The innermost normal gesture (or drag source) wins unless a view around it has a high priority one,
    // of which the outermost wins; simultaneous gestures all take part.
    Element* normal = nullptr;
    GestureEl* high = nullptr;
    std::vector<GestureEl*> together;
    for (Element* e = leaf; e; e = e->parentElement) {
        if (!e->enabledForInput()) continue;
        if (auto* g = dynamic_cast<GestureEl*>(e)) {
            // Overwritten at each match on the way out, which leaves the outermost; `normal` below
            // is set once, which leaves the innermost.
            if (g->priority == Priority::high) high = g;
            else if (g->priority == Priority::simultaneous) together.push_back(g);
            else if (!normal) normal = g;
        } else if (auto* d = dynamic_cast<DragSourceEl*>(e); d && !normal) {
            // Drag sources and normal gestures compete for the same place: a drag source inside a
            // view with a normal gesture keeps that gesture from taking part, and the other way
            // round.
            normal = d;
        }
    }
    auto candidate = [&](GestureEl* g) {
        // The offset is the difference between the gesture's space and the window at this point:
        // pressed at 120 in the window and 20 in the view, it is -100.
        return GestureCandidate{g, g->drag, pointIn(g, g->drag.coordinateSpace, p),
                                         pointIn(g, g->drag.coordinateSpace, p) - p};
    };
    // With a high priority gesture neither the normal gesture nor the drag source takes part, so
    // `source` stays null and this press can start no payload drag.
    if (high) {
        s->gestures.push_back(candidate(high));
    } else if (auto* g = dynamic_cast<GestureEl*>(normal)) {
        s->gestures.push_back(candidate(g));
    } else {
        // Here `normal` is either a DragSourceEl or null, and the cast keeps null as null.
        s->source = static_cast<DragSourceEl*>(normal);
    }
    for (GestureEl* g : together) s->gestures.push_back(candidate(g));
    // Stored before the handlers below run, so that they find the press under way.
    press_ = s;
    for (auto& c : s->gestures)
        if (c.drag.minimumDistance <= 0) {
            // A minimum distance of 0 starts the gesture with the press itself, which also rules
            // out a tap by this press.
            c.active = true;
            s->tapCancelled = true;
            if (c.drag.changed) c.drag.changed(valueOf(*s, c, p));
        }
}

DragValue ViewHost::valueOf(PointerSession& s, GestureCandidate& c, Point window) {
    // Refreshed while the view exists, so a view that moves during the drag is followed; after it
    // is gone the last known offset stands in.
    if (c.element) c.offset = pointIn(c.element, c.drag.coordinateSpace, window) - window;
    DragValue v;
    v.startLocation = c.startLocation;
    v.location = window + c.offset;
    v.translation = {v.location.x - v.startLocation.x, v.location.y - v.startLocation.y};
    // Where the pointer would come to rest if it slowed down from its present speed over a quarter second.
    const double dt = s.lastTime - s.previousTime;
    // The speed of the last step alone. 10 points in 0.02 s make 500 points a second, which puts
    // the predicted end 125 points further on; with no time between the two it is zero.
    Point speed = dt > 0 ? (s.last - s.previous) * (1 / dt) : Point{};
    v.predictedEndLocation = v.location + speed * 0.25;
    v.predictedEndTranslation = {v.predictedEndLocation.x - v.startLocation.x, v.predictedEndLocation.y - v.startLocation.y};
    v.time = s.lastTime;
    return v;
}

void ViewHost::pointerDragged(Point p) {
    if (!press_) return;
    if (scheduled_) render();  // gestures read the layout their last change made
    // A second owner, both to keep the session alive through the handlers and to notice below that
    // press_ is no longer the same one.
    auto s = press_;
    if (p == s->last) return;  // a drag changes only when the pointer moves
    s->previous = s->last;
    s->previousTime = s->lastTime;
    s->last = p;
    s->lastTime = now();
    // The straight distance from the start, not the length of the path: a pointer that circles
    // back to where it began has moved 0.
    const double moved = std::hypot(p.x - s->start.x, p.y - s->start.y);
    if (s->taken) s->taken->pointerDragged(windowToElement(s->taken, p));
    if (press_ != s) return;
    for (auto& c : s->gestures) {
        // Once active a gesture stays so, even when the pointer comes back within the minimum
        // distance.
        if (!c.active && c.element && moved >= c.drag.minimumDistance) {
            c.active = true;
            s->tapCancelled = true;
        }
        if (c.active && c.drag.changed) c.drag.changed(valueOf(*s, c, p));
        if (press_ != s) return;  // a handler ended the press
    }
    // Comes after the gestures, so the handlers of simultaneous ones hear of the movement before
    // the payload is made. The check of drag_ lets a drag under way continue instead of starting
    // over.
    if (s->source && !drag_ && moved >= kDragSourceDistance) {
        drag_ = std::make_shared<DragSession>();
        auto* source = static_cast<DragSourceEl*>(s->source);
        // The payload is asked for now, not at the press, so an ordinary click does not produce
        // one.
        drag_->payload = source->payload ? source->payload() : DragPayload{};
        drag_->ended = source->ended;
        drag_->source = source;
        drag_->start = s->start;
        s->tapCancelled = true;
    }
    if (drag_) {
        // Runs for the event that starts the drag too, so a target already under the pointer is
        // entered at once.
        updateDropTarget(p);
        movePreview();
    }
}

void ViewHost::updateDropTarget(Point p) {
    if (!drag_) return;
    // Held here because a handler below may end the drag and reset drag_.
    auto session = drag_;
    session->location = p;
    DropInfo info{&session->payload, {}};
    DropTargetEl* found = nullptr;
    for (Element* e = hitTest(p); e && !found; e = e->parentElement) {
        auto* t = dynamic_cast<DropTargetEl*>(e);
        if (!t || !t->enabledForInput()) continue;
        info.location = pointIn(t, CoordinateSpace::local(), p);
        // A target that refuses the payload is passed over and the search goes on outwards, so a
        // view around it can still accept.
        if (t->accepts(info)) found = t;
    }
    // The old target is left before the new one is entered, and each is given the point in its own
    // space.
    if (found != session->target) {
        if (auto* old = static_cast<DropTargetEl*>(session->target)) {
            old->targeted = false;
            if (old->delegate.exited) old->delegate.exited({&session->payload, pointIn(old, CoordinateSpace::local(), p)});
        }
        session->target = found;
        if (found) {
            found->targeted = true;
            if (found->delegate.entered) found->delegate.entered(info);
        }
    }
    // Asked again because a handler above may have had the target forgotten, in which case it must
    // not be used. A newly entered target gets its first update in the same call.
    if (found && session->target == found && found->delegate.updated) found->delegate.updated(info);
}

void ViewHost::endDragSession(bool drop, Point p) {
    // Taken out before any handler runs, so they find no drag active and cannot end this one a
    // second time.
    auto session = std::move(drag_);
    drag_.reset();
    if (needsPaint && !session->preview.isEmpty()) needsPaint(session->preview);
    bool dropped = false;
    if (auto* t = static_cast<DropTargetEl*>(session->target)) {
        t->targeted = false;
        DropInfo info{&session->payload, pointIn(t, CoordinateSpace::local(), p)};
        if (drop) {
            // Without a perform function, or when it returns false, the drop counts as cancelled.
            // A dropped-on target does not get `exited` as well.
            dropped = t->delegate.perform && t->delegate.perform(info);
        } else if (t->delegate.exited) {
            t->delegate.exited(info);
        }
    }
    // Told last, when the target has finished with the payload.
    if (session->ended) session->ended(dropped ? DragOutcome::dropped : DragOutcome::cancelled);
}

void ViewHost::pointerReleased(Point p) {
    if (!press_) return;
    // Cleared before the handlers run, so one that cancels the press finds nothing left to end.
    auto s = std::move(press_);
    press_.reset();
    // The release counts as one more step. Let go at the point of the last move, the speed is zero
    // and the predicted end is the location itself.
    s->previous = s->last;
    s->previousTime = s->lastTime;
    s->last = p;
    s->lastTime = now();
    for (auto& c : s->gestures)
        if (c.active && c.drag.ended) c.drag.ended(valueOf(*s, c, p));
    if (drag_) {
        // Brings the target up to date with the point of release, which may differ from that of
        // the last move.
        updateDropTarget(p);
        endDragSession(true, p);
    }
    if (s->tapCancelled || !s->tapTarget) return;
    // A tap needs the release to lead to the same element as the press. Sliding within a button is
    // fine, letting go outside it does nothing.
    if (tapFor(hitTest(p), clickCount_) != s->tapTarget) return;
    // Copied first, as the action may change the views and with them the element that holds it.
    auto action = s->tapTarget->tapAction;
    action();
}

void ViewHost::pointerCancelled() {
    if (!press_) return;
    auto s = std::move(press_);
    press_.reset();
    // A press the window lost (it was hidden or lost the pointer): started drags end where they are, and a
    // drag session tells its source it was cancelled.
    for (auto& c : s->gestures)
        if (c.active && c.drag.ended) c.drag.ended(valueOf(*s, c, s->last));
    if (drag_) endDragSession(false, s->last);
}

bool ViewHost::cancelDragSession() {
    if (!drag_) return false;
    if (press_) press_->source = nullptr;  // the same press starts no second drag
    // The press itself remains, so its active gestures go on until the pointer is released.
    endDragSession(false, drag_->location);
    return true;
}

bool ViewHost::dragSessionActive() const { return drag_ != nullptr; }

void ViewHost::secondaryPressed(Point p) {
    if (scheduled_ || !root_) render();
    if (!root_) return;
    // From the inside out: the first enabled element that handles the click ends the walk.
    for (Element* e = hitTest(p); e; e = e->parentElement)
        if (e->enabledForInput() && e->secondaryClick(p)) return;
}

bool ViewHost::scrollWheel(Point p, const ScrollEvent& event) {
    if (scheduled_ || !root_) render();
    if (!root_) return false;
    // An element that returns false, having no use for the event, passes it on to the one around
    // it. Unlike for clicks, enabledForInput is not asked here.
    for (Element* e = hitTest(p); e; e = e->parentElement)
        if (e->scrollWheel(event, p)) return true;
    return false;
}

// ---- preferences ----

void ViewHost::updatePreferences() {
    // Works on a copy, as a refresh may add or remove readers. The lookup in the live list skips
    // those removed meanwhile, whose pointers may no longer be valid.
    const auto readers = preferenceReaders_;
    for (Element* r : readers)
        if (std::find(preferenceReaders_.begin(), preferenceReaders_.end(), r) != preferenceReaders_.end())
            static_cast<PreferenceReaderEl*>(r)->refresh();
}

}  // namespace detail

using namespace detail;

View View::onTap(int count, std::function<void()> action) const {
    auto n = std::make_shared<TapCountNode>();
    n->child = *this;
    // A count of 0 or less is taken as 1, in line with the click count, which starts at 1.
    n->count = std::max(1, count);
    n->action = std::move(action);
    return make(n);
}

View View::onSecondaryClick(std::function<void(Point)> action) const {
    auto n = std::make_shared<SecondaryClickNode>();
    n->child = *this;
    n->action = std::move(action);
    return make(n);
}

View View::onContinuousHover(std::function<void(std::optional<Point>)> action) const {
    auto n = std::make_shared<ContinuousHoverNode>();
    n->child = *this;
    n->action = std::move(action);
    return make(n);
}

View View::gesture(DragGesture drag) const { return gestureView(*this, std::move(drag), Priority::normal); }
View View::highPriorityGesture(DragGesture drag) const { return gestureView(*this, std::move(drag), Priority::high); }
View View::simultaneousGesture(DragGesture drag) const {
    return gestureView(*this, std::move(drag), Priority::simultaneous);
}

View View::coordinateSpace(std::string name) const {
    auto n = std::make_shared<CoordinateSpaceNode>();
    n->child = *this;
    n->name = std::move(name);
    return make(n);
}

// `payload` is called when a press has moved far enough to become a drag, and `ended` once that
// drag is over, with whether it was dropped or cancelled.
View View::onDrag(std::function<DragPayload()> payload, std::function<void(DragOutcome)> ended) const {
    auto n = std::make_shared<DragSourceNode>();
    n->child = *this;
    n->payload = std::move(payload);
    n->ended = std::move(ended);
    return make(n);
}

View View::onDrop(std::vector<std::string> types, DropDelegate delegate) const {
    auto n = std::make_shared<DropTargetNode>();
    n->child = *this;
    n->types = std::move(types);
    n->delegate = std::move(delegate);
    return make(n);
}

View View::onDrop(std::vector<std::string> types, Binding<bool> isTargeted,
                  std::function<bool(const DragPayload&, Point)> perform) const {
    // Builds the delegate from a flag and a function. As `validate` is left unset, acceptance goes
    // by the types.
    DropDelegate d;
    d.entered = [isTargeted](const DropInfo&) { if (isTargeted.set) isTargeted.set(true); };
    d.exited = [isTargeted](const DropInfo&) { if (isTargeted.set) isTargeted.set(false); };
    d.perform = [isTargeted, perform](const DropInfo& info) {
        // Cleared here as well, because a drop calls `perform` and not `exited`; otherwise the
        // flag would stay true afterwards.
        if (isTargeted.set) isTargeted.set(false);
        return perform && perform(*info.payload, info.location);
    };
    return onDrop(std::move(types), std::move(d));
}

namespace detail {

View makePreference(const View& content, PreferenceModel model) {
    auto n = std::make_shared<PreferenceNode>();
    n->child = content;
    n->model = std::move(model);
    return make(n);
}

View makePreferenceReader(const View& content, PreferenceReader reader) {
    auto n = std::make_shared<PreferenceReaderNode>();
    n->child = content;
    n->reader = std::move(reader);
    return make(n);
}

}  // namespace detail

}  // namespace morvane::ui
