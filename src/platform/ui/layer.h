#pragma once

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/painter.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace morvane::ui {

class LayerView;
class Window;

// A retained layer for particle views: set its properties once and change only what moves. Changes never
// animate; they show on the next paint of the window, and inside a LayerTransaction they are applied together
// when the outermost transaction ends. Drawing order: background (rounded by cornerRadius), radial
// gradient, contents, then sublayers in order.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> make() { return std::shared_ptr<Layer>(new Layer()); }
    ~Layer();

    // The anchor point's place in the superlayer's coordinates.
    Point position() const { return position_; }
    void setPosition(Point p);
    Size bounds() const { return bounds_; }
    void setBounds(Size s);
    UnitPoint anchor() const { return anchor_; }
    void setAnchor(UnitPoint a);
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    // Applied about the anchor point.
    const Transform& transform() const { return transform_; }
    void setTransform(const Transform& t);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    const std::optional<Color>& backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    // An image stretched over the bounds.
    const std::shared_ptr<const Bitmap>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const Bitmap> image);
    // The contents' pixels were written over in place (and Bitmap::changed() called): they are drawn again.
    void contentsDidChange();
    // A radial gradient centred on the bounds and reaching their edges.
    const std::optional<Gradient>& radialGradient() const { return gradient_; }
    void setRadialGradient(std::optional<Gradient> g);
    // Sublayer positions with y growing upward from the bottom left of this layer's bounds.
    bool sublayersYUp() const { return yUp_; }
    void setSublayersYUp(bool up);
    bool masksToBounds() const { return masks_; }
    void setMasksToBounds(bool m);

    void addSublayer(std::shared_ptr<Layer> layer);
    void removeFromSuperlayer();
    void removeAllSublayers();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return super_; }

    // Internal: where the layer was last drawn, in its layer view's own points, and whether it changed since.
    Rect shownRect;
    bool needsRedraw = true;

private:
    friend class LayerView;
    Layer() = default;
    void changed();
    void attach(LayerView* host);

    Point position_;
    Size bounds_;
    UnitPoint anchor_;
    double opacity_ = 1;
    Transform transform_;
    bool hidden_ = false;
    std::optional<Color> background_;
    double cornerRadius_ = 0;
    std::shared_ptr<const Bitmap> contents_;
    std::optional<Gradient> gradient_;
    bool yUp_ = false;
    bool masks_ = false;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* super_ = nullptr;
    LayerView* host_ = nullptr;
};

// Groups layer changes: the window repaints once when the outermost transaction ends.
class LayerTransaction {
public:
    LayerTransaction();
    ~LayerTransaction();
    LayerTransaction(const LayerTransaction&) = delete;
    LayerTransaction& operator=(const LayerTransaction&) = delete;
};

// The base of layer-hosting views. It owns a root layer filling its bounds (y down, sublayers not
// clipped), never takes pointer events, and is kept by identity across re-renders: a page changes its
// layers without being rebuilt. Place one in a page through a type with makeLayers() and updateLayers()
// (see LayerRepresentableType in view.h).
class LayerView {
public:
    LayerView();
    virtual ~LayerView();
    LayerView(const LayerView&) = delete;
    LayerView& operator=(const LayerView&) = delete;

    const std::shared_ptr<Layer>& root() const { return root_; }
    // The size layout gave the view.
    Size bounds() const { return bounds_; }
    // The window showing the view, or null (an offscreen render, or not shown yet).
    Window* window() const { return window_; }

    // A view whose layers change frame after frame (particles stepped by a clock). The window keeps an image
    // of what is drawn beneath the first such view, so that a frame repaints only the moving layers and what
    // lies above them; with no such view it keeps none.
    void setAnimated(bool animated);
    bool isAnimated() const { return animated_; }

    // Called after layout when the size changed or setNeedsArranging() was called.
    virtual void arrange() {}
    // Called after the view moved into a window or out of one.
    virtual void windowChanged() {}
    void setNeedsArranging();

    // Internal: used by the view machinery.
    struct Hooks {
        std::function<void()> repaint;
    };
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    void layoutTo(Size size);
    void moveToWindow(Window* window);
    // A structural change (a layer removed) repaints the whole view; others only the layers that changed.
    void layersChanged(bool structural = false);
    void flushChanges();
    void arrangeIfNeeded();
    bool takeStructuralChange() { return std::exchange(structural_, false); }
    bool takeAnimationChange() { return std::exchange(animationChanged_, false); }

private:
    std::shared_ptr<Layer> root_;
    Size bounds_;
    bool needsArranging_ = true;
    bool pending_ = false;
    bool structural_ = true;
    bool animated_ = false;
    bool animationChanged_ = false;
    Window* window_ = nullptr;
    Hooks hooks_;
};

}  // namespace morvane::ui
