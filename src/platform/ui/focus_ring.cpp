// The focus ring: drawn around the focused control after everything else, while the keyboard moved the
// focus, in the look of the FocusRingStyle around the control. Its shape is the control's content shape (or
// the shape the view around it gives with .focusRingShape), grown by the gap; it is clipped as the control is
// (by the scroll views and clips around it), and repainted where it was and where it goes whenever either
// changes.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/private/scroll.h"

#include <QPainter>

namespace morvane::ui::detail {

namespace {

const BehaviorEl* behaviorOf(const Element* e, BehaviorKind kind) {
    auto* b = dynamic_cast<const BehaviorEl*>(e);
    return b && b->behavior == kind && b->shape ? b : nullptr;
}

int stopsInside(const Element* e, int limit) {
    int n = e->acceptsFocus() ? 1 : 0;
    for (auto& c : e->children)
        if (c && n < limit) n += stopsInside(c.get(), limit - n);
    return n;
}

// Where the ring goes: the element whose frame it surrounds and the shape it follows (null: a rectangle).
struct RingPlace {
    const Element* frameOf = nullptr;
    const ShapeData* shape = nullptr;
};

RingPlace ringPlace(const Element* focused) {
    // A view around the control that gives the ring its shape, holding no other stop (a field's chrome).
    int depth = 0;
    for (const Element* a = focused->parentElement; a && depth < 16; a = a->parentElement, ++depth)
        if (auto* b = behaviorOf(a, BehaviorKind::focusRingShape)) {
            if (stopsInside(a, 2) == 1) return {a, b->shape.get()};
            break;
        }
    // Else the content shape of the control, or of its label, down its chain.
    std::vector<const Element*> down{focused};
    for (std::size_t i = 0; i < down.size() && i < 24; ++i) {
        const Element* e = down[i];
        if (auto* b = behaviorOf(e, BehaviorKind::focusRingShape)) return {b, b->shape.get()};
        if (auto* b = behaviorOf(e, BehaviorKind::contentShape)) return {b, b->shape.get()};
        // Through modifiers, and into a button's label.
        if (e->isModifier || dynamic_cast<const ButtonEl*>(e) || dynamic_cast<const ComponentEl*>(e))
            if (!e->children.empty() && e->children[0]) down.push_back(e->children[0].get());
    }
    return {focused, nullptr};
}

// The rectangle `r` of `e`'s space in window points through the transforms above it, without their clips,
// and the clip those put on it (window points).
Rect unclippedToWindow(const Element* e, Rect r, Rect& clip) {
    for (const Element* a = e->parentElement; a; a = a->parentElement) {
        if (auto* s = dynamic_cast<const ScrollEl*>(a)) {
            clip = clip.intersection(s->toWindow(s->frame()));
            r = r.offsetBy(-s->offset.x, -s->offset.y);
        } else if (auto* fx = dynamic_cast<const EffectEl*>(a)) {
            switch (fx->effect) {
                case EffectKind::offset:
                case EffectKind::rotation:
                case EffectKind::scale: r = fx->childVisualTransform(r); break;
                case EffectKind::clip: clip = clip.intersection(fx->toWindow(fx->childVisualTransform(fx->frame()))); break;
                case EffectKind::hidden: return {};
                default: break;
            }
        } else {
            // A transition under way moves what it holds; other kinds leave it where it is.
            r = a->childVisualTransform(r);
        }
    }
    return r;
}

struct Ring {
    Rect control;   // the control's shape frame in window points
    Rect clip;      // what the clips above let through
    const ShapeData* shape = nullptr;
    FocusRingStyle style;
    double extent() const { return style.gap + style.width + style.glowWidth + 1; }  // beyond the control
    Rect bounds() const {
        const double d = extent();
        return control.insetBy(-d, -d).intersection(clip);
    }
};

// The outline `grow` points outside the control's shape.
Path ringPath(const Ring& ring, double grow) {
    const Rect r = ring.control.insetBy(-grow, -grow);
    const std::string_view type = ring.shape ? std::string_view(ring.shape->typeName) : std::string_view();
    if (type == "Circle" || type == "Capsule" || type == "Ellipse") return shapePath(*ring.shape, r);
    const double base = type == "RoundedRectangle" ? ring.shape->cornerRadius : ring.style.cornerRadius;
    return RoundedRectangle(std::max(0.0, base + grow)).path(r);
}

}  // namespace

void ViewHost::setFocusVisible(bool visible) {
    if (visible == focusVisible_) return;
    focusVisible_ = visible;
    if (focused_) setNeedsRender();  // the ring comes or goes with the next render's damage
}

namespace {

std::optional<Ring> ringOf(const ViewHost& host, const Element* focused, Size window) {
    if (!host.focusVisible() || !focused || !host.inKeyTree(focused) || !focused->laidOut) return std::nullopt;
    const Inherited* style = focused->style.get();
    if (style && (!style->focusRingShown || !style->enabled)) return std::nullopt;
    const RingPlace place = ringPlace(focused);
    Ring ring;
    ring.style = style ? style->focusRing : FocusRingStyle{};
    ring.shape = place.shape;
    ring.clip = {0, 0, window.width, window.height};
    ring.control = unclippedToWindow(place.frameOf, place.frameOf->frame(), ring.clip);
    if (ring.control.isEmpty() || ring.bounds().isEmpty()) return std::nullopt;
    // A control that fills what clips it (a row of a list, as wide as its scroll view) has its ring drawn
    // within: each side the clip would cut by no more than the ring's own width moves in by that much.
    const double d = ring.extent();
    const Rect outer = ring.control.insetBy(-d, -d);
    auto within = [d](double over) { return over > 0 && over <= d ? over : 0.0; };
    const double left = within(ring.clip.x - outer.x), top = within(ring.clip.y - outer.y);
    const double right = within(outer.maxX() - ring.clip.maxX()), bottom = within(outer.maxY() - ring.clip.maxY());
    if (left + right < ring.control.width && top + bottom < ring.control.height)
        ring.control = {ring.control.x + left, ring.control.y + top, ring.control.width - left - right,
                        ring.control.height - top - bottom};
    return ring;
}

}  // namespace

std::optional<Rect> ViewHost::focusRingRect() const {
    auto ring = ringOf(*this, focused_, size_);
    return ring ? std::optional(ring->bounds()) : std::nullopt;
}

void ViewHost::updateFocusRing() {
    const std::optional<Rect> now = focusRingRect();
    if (now == ringDrawn_) return;
    // The ring is drawn over everything, outside the images kept of what lies beneath and above the layers.
    if (ringDrawn_) addDamage(*ringDrawn_, false, false);
    if (now) addDamage(*now, false, false);
    ringDrawn_ = now;
}

void ViewHost::paintFocusRing(QPainter& painter, const Rect& dirty) {
    auto ring = ringOf(*this, focused_, size_);
    if (!ring || !ring->bounds().intersects(dirty)) return;
    const FocusRingStyle& s = ring->style;
    painter.save();
    painter.setClipRect(toQRect(ring->clip.intersection(dirty)), Qt::IntersectClip);
    painter.setBrush(Qt::NoBrush);
    if (s.glowWidth > 0 && !s.glow.isClear()) {
        painter.setPen(QPen(toQColor(s.glow), s.glowWidth));
        painter.drawPath(toQPath(ringPath(*ring, s.gap + s.width + s.glowWidth / 2)));
    }
    if (s.width > 0) {
        painter.setPen(QPen(toQColor(s.color), s.width));
        painter.drawPath(toQPath(ringPath(*ring, s.gap + s.width / 2)));
    }
    painter.restore();
}

}  // namespace morvane::ui::detail
