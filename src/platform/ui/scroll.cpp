// Scroll views: clipping, the offset kept by identity, the wheel, overlay indicators, and scrolling to an id
// through a ScrollViewReader's proxy. See private/scroll.h for how a scroll avoids placing anything again.

#include "platform/ui/private/scroll.h"

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <algorithm>
#include <cmath>

namespace morvane::ui {

namespace detail {

namespace {

struct ScrollIndicatorsKey : EnvironmentKey<ScrollIndicatorVisibility> {
    static ScrollIndicatorVisibility defaultValue() { return ScrollIndicatorVisibility::automatic; }
};
struct ScrollDisabledKey : EnvironmentKey<bool> {
    static bool defaultValue() { return false; }
};

// How long indicators stay after the last scroll when the pointer is elsewhere.
constexpr double kIndicatorLinger = 1.0;
constexpr double kIndicatorThickness = 5;
constexpr double kIndicatorInset = 2;
constexpr double kIndicatorMinLength = 24;

}  // namespace

ScrollClient::~ScrollClient() {
    if (scroller) scroller->detach(this);
}

ScrollEl::~ScrollEl() {
    for (ScrollClient* c : clients_) c->scroller = nullptr;
}

Property ScrollEl::property(std::string_view name) const {
    if (name == "offsetX") return offset.x;
    if (name == "offsetY") return offset.y;
    if (name == "scrollDisabled") return disabled;
    if (name == "indicatorsShown") return indicatorsShown();
    if (name == "focused") return host && host->focusedElement() == this;
    return Element::property(name);
}

Proposal ScrollEl::contentProposal(double width, double height) const {
    // Along a scrolled axis the content takes its ideal length.
    return {scrolls(ScrollAxes::horizontal) ? kUnspecified : width, scrolls(ScrollAxes::vertical) ? kUnspecified : height};
}

Size ScrollEl::measure(const Proposal& p) {
    Size cs = children.empty() ? Size{} : children[0]->sizeThatFits(contentProposal(p.width, p.height));
    // It takes what it is offered; asked for its ideal size, the content's.
    return {unspecified(p.width) ? cs.width : p.width, unspecified(p.height) ? cs.height : p.height};
}

Point ScrollEl::clamped(Point o) const {
    auto axis = [](double v, bool on, double content, double view) {
        return on ? std::clamp(v, 0.0, std::max(0.0, content - view)) : 0.0;
    };
    return {axis(o.x, scrolls(ScrollAxes::horizontal), content_.width, frame_.width),
            axis(o.y, scrolls(ScrollAxes::vertical), content_.height, frame_.height)};
}

void ScrollEl::placeContent(const Rect& r) {
    if (children.empty()) return;
    Element* c = children[0].get();
    content_ = c->sizeThatFits(contentProposal(r.width, r.height));
    // At the start of a scrolled axis; centred across one that does not scroll.
    contentOrigin_ = {scrolls(ScrollAxes::horizontal) ? r.x : r.x + (r.width - content_.width) / 2,
                      scrolls(ScrollAxes::vertical) ? r.y : r.y + (r.height - content_.height) / 2};
    // Content that shrank, or a smaller view, keeps the offset within the content.
    if (Point o = clamped(offset); !(o == offset)) {
        set(offset, o, Dirty::paint);
        for (ScrollClient* client : clients_) client->visibleRangeChanged();
    }
    c->place(Rect::of(contentOrigin_, content_));
    resolveRequest();
}

void ScrollEl::attach(ScrollClient* client) {
    if (client->scroller == this) return;
    if (client->scroller) client->scroller->detach(client);
    client->scroller = this;
    clients_.insert(client);
}

void ScrollEl::setOffset(Point o) {
    o = clamped(o);
    if (o == offset) return;
    set(offset, o, Dirty::paint);
    for (ScrollClient* client : clients_) client->visibleRangeChanged();
    if (host) host->setNeedsRender();
}

bool ScrollEl::scrollBy(double dx, double dy, bool byUser) {
    if (byUser && disabled) return false;
    Point before = offset;
    setOffset({offset.x + dx, offset.y + dy});
    if (offset == before) return false;
    if (byUser) showIndicators();
    return true;
}

// ---- indicators ----

bool ScrollEl::indicatorsShown() const {
    if (indicators != ScrollIndicatorVisibility::automatic) return indicators == ScrollIndicatorVisibility::visible;
    return hovered_ || (host && RunLoop::main().now() < shownUntil_);
}

// Repaints the bars alone.
void ScrollEl::indicatorsChanged() {
    if (!host || !laidOut) return;
    for (bool vertical : {true, false})
        if (Rect r = indicatorRect(vertical); !r.isEmpty()) host->addDamage(toWindow(r));
    invalidate(0);
    host->setNeedsRender();
}

void ScrollEl::showIndicators() {
    if (indicators != ScrollIndicatorVisibility::automatic) return;
    shownUntil_ = RunLoop::main().now() + kIndicatorLinger;
    hideTimer_ = RunLoop::main().after(kIndicatorLinger, [this] {
        if (!hovered_) indicatorsChanged();
    });
}

void ScrollEl::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    const bool was = indicatorsShown();
    hovered_ = hovered;
    if (indicatorsShown() != was) indicatorsChanged();
}

bool ScrollEl::holds(std::string_view id) const {
    return std::any_of(clients_.begin(), clients_.end(), [id](const ScrollClient* c) { return c->holds(id); });
}

Rect ScrollEl::indicatorRect(bool vertical) const {
    const double view = vertical ? frame_.height : frame_.width;
    const double content = vertical ? content_.height : content_.width;
    if (content <= view + 0.5 || !scrolls(vertical ? ScrollAxes::vertical : ScrollAxes::horizontal)) return {};
    // Both bars leave the corner to each other.
    const bool both = axes == ScrollAxes::both;
    const double track = view - 2 * kIndicatorInset - (both ? kIndicatorThickness + kIndicatorInset : 0);
    const double length = std::clamp(track * view / content, std::min(kIndicatorMinLength, track), track);
    const double along = (vertical ? offset.y : offset.x) / (content - view) * (track - length) + kIndicatorInset;
    if (vertical)
        return {frame_.maxX() - kIndicatorInset - kIndicatorThickness, frame_.y + along, kIndicatorThickness, length};
    return {frame_.x + along, frame_.maxY() - kIndicatorInset - kIndicatorThickness, length, kIndicatorThickness};
}

void ScrollEl::paint(PaintCtx& ctx) const {
    QPainter& p = *ctx.painter;
    p.save();
    p.setClipRect(toQRect(frame_), Qt::IntersectClip);
    p.translate(-offset.x, -offset.y);
    PaintCtx inner = ctx.offsetBy(offset.x, offset.y);
    paintChildren(inner);
    p.restore();
    if (!indicatorsShown()) return;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.35f));
    for (bool vertical : {true, false})
        if (Rect r = indicatorRect(vertical); !r.isEmpty())
            p.drawRoundedRect(toQRect(r), kIndicatorThickness / 2, kIndicatorThickness / 2);
    p.restore();
}

void ScrollEl::hashOwn(Hasher& h) const {
    h.d(offset.x), h.d(offset.y);
    h.u64(indicatorsShown());
    h.d(content_.width), h.d(content_.height);
}

Rect ScrollEl::childVisualTransform(const Rect& r) const {
    Rect m = r.offsetBy(-offset.x, -offset.y);
    double x0 = std::max(frame_.x, m.x), y0 = std::max(frame_.y, m.y);
    double x1 = std::min(frame_.maxX(), m.maxX()), y1 = std::min(frame_.maxY(), m.maxY());
    return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

// ---- scrolling to an id ----

ScrollEl* enclosingScroll(const Element* e) {
    for (Element* a = e ? e->parentElement : nullptr; a; a = a->parentElement)
        if (auto* s = dynamic_cast<ScrollEl*>(a)) return s;
    return nullptr;
}

Element* findById(Element* e, std::string_view id) {
    if (e->id() == id) return e;
    for (auto& c : e->children)
        if (c)
            if (Element* f = findById(c.get(), id)) return f;
    return nullptr;
}

void ScrollEl::request(std::string id, std::optional<UnitPoint> anchor, std::optional<Animation> animation) {
    request_ = Request{std::move(id), anchor, std::move(animation)};
    invalidate(Dirty::place);
    if (host) host->setNeedsRender();
}

bool ScrollEl::reveal(const Rect& r) {
    if (children.empty()) return false;
    auto axis = [](double pos, double len, double view, double current) {
        if (pos < current || len > view) return pos;
        if (pos + len > current + view) return pos + len - view;
        return current;
    };
    Point o = offset;
    if (scrolls(ScrollAxes::horizontal)) o.x = axis(r.x - contentOrigin_.x, r.width, frame_.width, offset.x);
    if (scrolls(ScrollAxes::vertical)) o.y = axis(r.y - contentOrigin_.y, r.height, frame_.height, offset.y);
    o = clamped(o);
    if (o == offset) return false;
    jumpTo(o);
    return true;
}

void ScrollEl::jumpTo(Point o) {
    if (animated && host) host->animator().drop(&offset);
    offset = o;
    invalidate(Dirty::paint);
    for (ScrollClient* client : clients_) client->visibleRangeChanged();
}

// Each frame of an animated scroll: the lazy content builds what comes into view on the next render.
void ScrollEl::presentedChanged() {
    if (clients_.empty() || !host) return;
    for (ScrollClient* client : clients_) client->visibleRangeChanged();
    host->setNeedsRender();
}

void ScrollEl::resolveRequest() {
    if (!request_ || children.empty()) return;
    const Request rq = std::move(*request_);
    request_.reset();
    const Point start = offset;
    // Lazy content builds the target where its estimate puts it; placed there, rows around it are measured
    // and may move it: a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        Element* target = findById(children[0].get(), rq.id);
        if (target && enclosingScroll(target) != this) break;  // a nested scroll view's
        for (auto it = clients_.begin(); !target && it != clients_.end(); ++it)
            if ((*it)->holds(rq.id)) target = (*it)->bringIntoRange(rq.id);
        if (!target) break;
        const Rect t = target->frame();
        auto axis = [&](double pos, double len, double view, double current, std::optional<double> unit) {
            if (unit) return pos + *unit * len - *unit * view;
            if (pos < current || len > view) return pos;
            if (pos + len > current + view) return pos + len - view;
            return current;
        };
        std::optional<double> ux, uy;
        if (rq.anchor) ux = rq.anchor->x, uy = rq.anchor->y;
        Point o = clamped({axis(t.x - contentOrigin_.x, t.width, frame_.width, offset.x, ux),
                           axis(t.y - contentOrigin_.y, t.height, frame_.height, offset.y, uy)});
        if (o == offset) break;
        jumpTo(o);
        children[0]->place(Rect::of(contentOrigin_, content_));
    }
    if (!rq.animation || offset == start || !host) return;
    // Shown from where it was: the offset becomes a track from there to the target it found.
    const Point target = offset;
    jumpTo(start);
    children[0]->place(Rect::of(contentOrigin_, content_));
    host->animator().add(std::make_unique<TrackOf<Point>>(*this, offset, start, target, Dirty::paint, *rq.animation));
    animated = true;
}

// ---- keys and the indicators' knobs ----

bool ScrollEl::keyDown(const KeyEvent& e) {
    if (disabled || !e.commandModifiersAre(0)) return false;
    // Arrows that move the focus in a list around the scroll view are the list's: the focus brings the entry
    // it lands on into view.
    for (const Element* a = parentElement; a; a = a->parentElement)
        if (a->movesFocusWith(e)) return false;
    constexpr double line = 40;
    const bool vertical = scrolls(ScrollAxes::vertical);
    const double page = std::max(line, (vertical ? frame_.height : frame_.width) - line);  // a line stays in view
    auto along = [&](double d) { return vertical ? scrollBy(0, d, true) : scrollBy(d, 0, true); };
    switch (e.key) {
    case Key::pageDown: return along(page);
    case Key::pageUp: return along(-page);
    case Key::home: return along(-std::max(content_.width, content_.height));
    case Key::end: return along(std::max(content_.width, content_.height));
    case Key::down: return scrolls(ScrollAxes::vertical) && scrollBy(0, line, true);
    case Key::up: return scrolls(ScrollAxes::vertical) && scrollBy(0, -line, true);
    case Key::right: return scrolls(ScrollAxes::horizontal) && scrollBy(line, 0, true);
    case Key::left: return scrolls(ScrollAxes::horizontal) && scrollBy(-line, 0, true);
    default: return false;
    }
}

bool ScrollEl::hitsOverChildren(Point p) const {
    if (disabled || !indicatorsShown()) return false;
    for (bool vertical : {true, false})
        if (indicatorRect(vertical).contains(p)) return true;
    return false;
}

bool ScrollEl::pointerDown(Point at, int) {
    for (bool vertical : {true, false})
        if (!disabled && indicatorsShown() && indicatorRect(vertical).contains(at)) {
            knobDrag_ = KnobDrag{vertical, vertical ? at.y : at.x, vertical ? offset.y : offset.x};
            return true;
        }
    knobDrag_.reset();
    return false;
}

// The knob follows the pointer: its travel along the track spans the whole content.
void ScrollEl::pointerDragged(Point at) {
    if (!knobDrag_) return;
    const bool vertical = knobDrag_->vertical;
    const Rect knob = indicatorRect(vertical);
    const double view = vertical ? frame_.height : frame_.width;
    const double content = vertical ? content_.height : content_.width;
    const double both = axes == ScrollAxes::both ? kIndicatorThickness + kIndicatorInset : 0;
    const double travel = view - 2 * kIndicatorInset - both - (vertical ? knob.height : knob.width);
    if (travel <= 0 || knob.isEmpty()) return;
    const double moved = (vertical ? at.y : at.x) - knobDrag_->pointer;
    const double target = knobDrag_->offset + moved * (content - view) / travel;
    if (vertical) scrollBy(0, target - offset.y, true);
    else scrollBy(target - offset.x, 0, true);
}

namespace {

struct ScrollNode final : ViewNodeOf<ScrollEl> {
    ScrollAxes axes = ScrollAxes::vertical;
    bool showsIndicators = true;
    View content;
    void apply(ScrollEl& e, BuildCtx& ctx) const override {
        Environment env(ctx.env, nullptr);
        e.set(e.axes, axes, Dirty::measure);
        e.set(e.indicators, showsIndicators ? env.value<ScrollIndicatorsKey>() : ScrollIndicatorVisibility::hidden,
              Dirty::paint);
        e.disabled = env.value<ScrollDisabledKey>();
        if (!e.hoverAction) {
            ScrollEl* el = &e;  // the action lives in the element
            e.hoverAction = [el](bool hovered) { el->setHovered(hovered); };
        }
        reconcileChild(e, 0, content, ctx, 1);
    }
};

class ReaderEl final : public PassEl {
public:
    ReaderEl() : PassEl("ScrollViewReader"), link(std::make_shared<ReaderLink>()) { link->element = this; }
    ~ReaderEl() override { link->element = nullptr; }
    std::shared_ptr<ReaderLink> link;
};

struct ReaderNode final : ViewNodeOf<ReaderEl> {
    std::function<View(ScrollViewProxy)> content;
    void apply(ReaderEl& e, BuildCtx& ctx) const override {
        reconcileChild(e, 0, content ? content(ScrollViewProxy(e.link)) : View(), ctx, 1);
    }
};

void collectScrolls(Element* e, std::vector<ScrollEl*>& out) {
    if (auto* s = dynamic_cast<ScrollEl*>(e)) out.push_back(s);
    for (auto& c : e->children)
        if (c) collectScrolls(c.get(), out);
}

}  // namespace

// The host offers the wheel to the innermost view under the pointer, then to the views around it: a scroll
// view that cannot move that way (at its end) passes it on to the one around it.
bool ScrollEl::scrollWheel(const ScrollEvent& e, Point) {
    // The event carries the content's move; the offset moves the other way.
    double x = -e.deltaX, y = -e.deltaY;
    // A plain wheel turns a view that scrolls only sideways.
    if (!scrolls(ScrollAxes::vertical) && x == 0) std::swap(x, y);
    return scrollBy(x, y, true);
}

}  // namespace detail

void ScrollViewProxy::scrollTo(std::string_view id, std::optional<UnitPoint> anchor) const {
    using namespace detail;
    auto link = link_.lock();
    if (!link || !link->element) return;
    Element* reader = link->element;
    // Inside withAnimation the scroll animates with it.
    std::optional<Animation> animation;
    if (const Transaction* t = explicitTransaction(); t && !t->disablesAnimations) animation = t->animation;
    if (Element* target = findById(reader, id)) {
        if (ScrollEl* s = enclosingScroll(target)) s->request(std::string(id), anchor, animation);
        return;
    }
    // Not built: a lazy container inside one of the scroll views may hold it.
    std::vector<ScrollEl*> scrolls;
    detail::collectScrolls(reader, scrolls);
    for (ScrollEl* s : scrolls)
        if (s->holds(id)) {
            s->request(std::string(id), anchor, animation);
            return;
        }
}

using detail::ViewNode;

View ScrollView(View content) { return ScrollView(ScrollAxes::vertical, true, std::move(content)); }
View ScrollView(ScrollAxes axes, View content) { return ScrollView(axes, true, std::move(content)); }
View ScrollView(ScrollAxes axes, bool showsIndicators, View content) {
    auto n = std::make_shared<detail::ScrollNode>();
    n->axes = axes;
    n->showsIndicators = showsIndicators;
    n->content = std::move(content);
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

View ScrollViewReader(std::function<View(ScrollViewProxy)> content) {
    auto n = std::make_shared<detail::ReaderNode>();
    n->content = std::move(content);
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

View View::scrollIndicators(ScrollIndicatorVisibility visibility) const {
    return environment<detail::ScrollIndicatorsKey>(visibility);
}
View View::scrollDisabled(bool disabled) const { return environment<detail::ScrollDisabledKey>(disabled); }

}  // namespace morvane::ui
