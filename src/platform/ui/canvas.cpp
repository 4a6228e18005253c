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
};

struct CanvasNode final : ViewNodeOf<CanvasEl> {
    std::function<void(Painter&, Size)> draw;
    void apply(CanvasEl& e, BuildCtx&) const override {
        // A new drawing function may draw anything: repaint.
        e.draw = draw;
        e.invalidate(Dirty::paint);
    }
};

}  // namespace
}  // namespace detail

View Canvas(std::function<void(Painter&, Size)> draw) {
    auto n = std::make_shared<detail::CanvasNode>();
    n->draw = std::move(draw);
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}

}  // namespace morvane::ui
