// Canvas: a view that draws with a Painter of our own. Its element, its node and its builder live here
// alone; this is the shape of a new element kind (see private/core.h).

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

namespace morvane::ui {

namespace detail {
namespace {

class CanvasEl final : public Element {
public:
    CanvasEl() : Element("Canvas") {}
    Size measure(const Proposal& p) override {
        return {p.width < 0 ? 10 : p.width, p.height < 0 ? 10 : p.height};  // takes what it is offered
    }
    bool sizeFollowsChildren() const override { return false; }
    void paint(PaintCtx& ctx) const override {
        if (!draw) return;
        QPainter& p = *ctx.painter;
        p.save();
        p.translate(frame_.x, frame_.y);
        Painter::Impl impl{&p, p.opacity()};
        Painter painter(&impl, frame_.size());
        draw(painter, frame_.size());
        p.restore();
    }
    // What a drawing function draws cannot be compared: never kept in an image cache.
    bool cacheableOwn() const override { return false; }
    bool hitsSelf(Point p) const override { return frame_.contains(p); }
    std::function<void(Painter&, Size)> draw;
    std::shared_ptr<const CanvasContent> content;  // what `draw` draws, when given as a value
};

struct CanvasNode final : ViewNodeOf<CanvasEl> {
    std::function<void(Painter&, Size)> draw;
    std::shared_ptr<const CanvasContent> content;
    void apply(CanvasEl& e, BuildCtx&) const override {
        // A new drawing function may draw anything: repaint, unless the new content names what changed
        // since the one drawn at this size (a later move or resize damages the whole canvas anyway).
        std::optional<std::vector<Rect>> changed;
        if (content && e.content && e.laidOut) changed = content->changedSince(*e.content, e.frame().size());
        e.draw = draw;
        e.content = content;
        if (!changed) {
            e.invalidate(Dirty::paint);
            return;
        }
        for (const Rect& r : *changed) e.damage(r.offsetBy(e.frame().x, e.frame().y));
    }
};

}  // namespace
}  // namespace detail

View Canvas(std::function<void(Painter&, Size)> draw) {
    auto n = std::make_shared<detail::CanvasNode>();
    n->draw = std::move(draw);
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}

View Canvas(std::shared_ptr<const CanvasContent> content) {
    auto n = std::make_shared<detail::CanvasNode>();
    if (content) n->draw = [c = content.get()](Painter& p, Size s) { c->draw(p, s); };
    n->content = std::move(content);
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}

}  // namespace morvane::ui
