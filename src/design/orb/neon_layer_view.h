#pragma once

#include "platform/ui/layer.h"
#include "platform/ui/view.h"

#include <memory>

namespace morvane {

// The base of the kit's layer-hosting views: in its root, sublayers are placed with y growing upward from
// the bottom left. It never takes pointer events; arrange() runs after layout, windowChanged() after the
// view moved into a window or out of one, and setNeedsArranging() asks for another arrange().
class NeonLayerView : public ui::LayerView, public std::enable_shared_from_this<NeonLayerView> {
public:
    NeonLayerView() { root()->setSublayersYUp(true); }
};

// The transform given to the particle views' container layers (and to the head dust's rotation): the one
// it is given, unchanged.
struct NeonLayerSpace {
    static ui::Transform upright(const ui::Transform& t = ui::Transform::identity()) { return t; }
};

// The wrappers that place a layer view in a page: makeLayers() creates the view once per identity,
// updateLayers() passes the wrapper's values to it on every render.
template <class C>
concept NeonLayerRepresentable = ui::LayerRepresentableType<C> && requires(const C& c) {
    { c.updateLayers(*c.makeLayers()) };
};

}  // namespace morvane
