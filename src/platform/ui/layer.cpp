/*
 * Keeps a tree of drawable layers and turns edits to it into repaint requests for the view hosting
 * it. A setter marks its layer for redraw and calls the host, which runs its repaint hook at once
 * or, while a transaction is open, queues itself until the outermost one closes. Transaction depth
 * and the queue are shared by all views. Nothing is painted here.
 */
#include "platform/ui/layer.h"

#include <algorithm>
#include <vector>

namespace morvane::ui {

namespace {
int gDepth = 0;
std::vector<LayerView*>& pendingViews() {
    static std::vector<LayerView*> v;
    return v;
}
}  // namespace

// A sublayer can outlive its parent through another shared_ptr, so its raw back pointer is
// cleared.
Layer::~Layer() {
    for (auto& s : sublayers_) s->super_ = nullptr;
}

void Layer::changed() {
    needsRedraw = true;
    if (host_) host_->layersChanged();
}

// The return leaves the setter itself, so assigning an equal value requests no repaint.
#define MORVANE_LAYER_SET(field, value) \
    if (field == value) return;         \
    field = value;                      \
    changed();

void Layer::setPosition(Point p) { MORVANE_LAYER_SET(position_, p) }
void Layer::setBounds(Size s) { MORVANE_LAYER_SET(bounds_, s) }
void Layer::setAnchor(UnitPoint a) { MORVANE_LAYER_SET(anchor_, a) }
void Layer::setOpacity(double o) { MORVANE_LAYER_SET(opacity_, o) }
void Layer::setTransform(const Transform& t) { MORVANE_LAYER_SET(transform_, t) }
void Layer::setHidden(bool h) { MORVANE_LAYER_SET(hidden_, h) }
void Layer::setBackgroundColor(std::optional<Color> c) { MORVANE_LAYER_SET(background_, c) }
void Layer::setCornerRadius(double r) { MORVANE_LAYER_SET(cornerRadius_, r) }
void Layer::setContents(std::shared_ptr<const Bitmap> image) { MORVANE_LAYER_SET(contents_, image) }
// Setting the same bitmap pointer again counts as no change, so pixels rewritten in place are
// reported here.
void Layer::contentsDidChange() {
    if (contents_) changed();
}
void Layer::setRadialGradient(std::optional<Gradient> g) { MORVANE_LAYER_SET(gradient_, g) }
void Layer::setSublayersYUp(bool up) { MORVANE_LAYER_SET(yUp_, up) }
void Layer::setMasksToBounds(bool m) { MORVANE_LAYER_SET(masks_, m) }
#undef MORVANE_LAYER_SET

void Layer::attach(LayerView* host) {
    host_ = host;
    for (auto& s : sublayers_) s->attach(host);
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    if (!layer || layer.get() == this) return;
    // Leaving the old parent first keeps a layer in one list only; adding it again to the same
    // parent moves it to the end, drawn last.
    layer->removeFromSuperlayer();
    layer->super_ = this;
    layer->attach(host_);
    sublayers_.push_back(std::move(layer));
    changed();
}

void Layer::removeFromSuperlayer() {
    Layer* parent = super_;
    if (!parent) return;
    // The parent's list may hold the last reference, so this one keeps the layer alive until the
    // method returns.
    auto self = shared_from_this();
    super_ = nullptr;
    std::erase_if(parent->sublayers_, [this](const std::shared_ptr<Layer>& l) { return l.get() == this; });
    // Saved because attach(nullptr) clears host_ throughout the subtree.
    LayerView* host = host_;
    attach(nullptr);
    shownRect = {};
    needsRedraw = true;
    if (host) host->layersChanged(true);
}

void Layer::removeAllSublayers() {
    if (sublayers_.empty()) return;
    for (auto& s : sublayers_) {
        s->super_ = nullptr;
        s->attach(nullptr);
        s->shownRect = {};
        s->needsRedraw = true;
    }
    sublayers_.clear();
    if (host_) host_->layersChanged(true);
}

LayerTransaction::LayerTransaction() { ++gDepth; }
LayerTransaction::~LayerTransaction() {
    // With two nested transactions the inner one takes the depth from 2 to 1 and returns; the
    // outer one reaches 0 and flushes.
    if (--gDepth > 0) return;
    auto views = std::move(pendingViews());
    pendingViews().clear();
    for (LayerView* v : views) v->flushChanges();
}

LayerView::LayerView() : root_(Layer::make()) { root_->attach(this); }

LayerView::~LayerView() {
    // Callers may still hold the root, whose layers must no longer call this view.
    root_->attach(nullptr);
    std::erase(pendingViews(), this);
}

void LayerView::setAnimated(bool animated) {
    if (animated == animated_) return;
    animated_ = animated;
    animationChanged_ = true;
    if (hooks_.repaint) hooks_.repaint();
}

void LayerView::setNeedsArranging() {
    needsArranging_ = true;
    if (hooks_.repaint) hooks_.repaint();
}

void LayerView::layoutTo(Size size) {
    bool changed = size != bounds_;
    bounds_ = size;
    // Written directly, since setBounds would request another repaint.
    root_->bounds_ = size;
    if (changed || needsArranging_) {
        // Cleared before arrange(), so that a request made during it survives.
        needsArranging_ = false;
        LayerTransaction tx;
        arrange();
    }
}

void LayerView::arrangeIfNeeded() {
    if (!needsArranging_) return;
    needsArranging_ = false;
    LayerTransaction tx;
    arrange();
}

void LayerView::moveToWindow(Window* window) {
    if (window == window_) return;
    window_ = window;
    windowChanged();
}

void LayerView::layersChanged(bool structural) {
    // Stays set until takeStructuralChange() reads it, even if later changes are not structural.
    structural_ = structural_ || structural;
    if (gDepth > 0) {
        // Queues the view once, however many layers change.
        if (!pending_) {
            pending_ = true;
            pendingViews().push_back(this);
        }
        return;
    }
    flushChanges();
}

void LayerView::flushChanges() {
    pending_ = false;
    if (hooks_.repaint) hooks_.repaint();
}

}  // namespace morvane::ui
