#pragma once

#include "platform/run_loop.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"
#include "wellbeing/posture/capture/posture_camera.h"

#include <functional>
#include <memory>

namespace morvane {
class PosturePreviewView;
}

namespace morvane {

// The camera's one preview picture: a layer over the whole of the view that holds it, showing the latest
// camera image aspect-filled and, when `flipped`, mirrored. It sits in at most one preview view at a time,
// and looks at the camera's images (at most ten times a second, converting only new ones) only while one
// holds it and that view's window is on screen (or it has none: drawn offscreen), never converting more
// pixels than the view draws, into one bitmap kept from frame to frame. Main thread.
class PosturePreviewLayer {
public:
    static constexpr double interval = 0.1;  // seconds between looks at the camera's latest image

    // The one preview of the application, showing the shared posture guard's camera.
    static PosturePreviewLayer& shared();
    PosturePreviewLayer();
    explicit PosturePreviewLayer(std::function<PostureImagePtr()> latestImage);
    ~PosturePreviewLayer();
    PosturePreviewLayer(const PosturePreviewLayer&) = delete;
    PosturePreviewLayer& operator=(const PosturePreviewLayer&) = delete;

    const std::shared_ptr<ui::Layer>& layer() const { return layer_; }
    void setFlipped(bool flipped);
    // Takes the camera's latest image now, when it is new (or the view holding the layer has another size
    // than it was converted for) and that view is on screen.
    void refresh();
    // The view holding the layer, or null; set by the views as they take it or give it up.
    PosturePreviewView* host() const { return host_; }
    void setHost(PosturePreviewView* host);
    // The holding view moved into a window or out of one.
    void hostWindowChanged();
    bool isRunning() const { return timer_.isActive(); }
    // The holding view's size changed: the picture shown is converted again at the new size.
    void resized();

    // The picture for a view of `bounds` points drawn at `scale` device pixels per point: the part of the
    // camera image that fills the view (aspect-filled, centred), mirrored left to right when `mirrored`, in
    // colour where the image carries colour, else in grey. It has the view's pixels, or the image's where
    // the image has fewer (the drawing stretches it then). Written into `into` when that bitmap has that
    // size, else into a new one; none when the view or the image is empty.
    static std::shared_ptr<ui::Bitmap> convert(const PostureImage& image, bool mirrored, ui::Size bounds,
                                               double scale = 1, std::shared_ptr<ui::Bitmap> into = nullptr);
    // Where a picture of `aspect` goes to fill `bounds`, cropped and never letterboxed, centred.
    static ui::Rect aspectFill(double aspect, ui::Size bounds);

private:
    void show(bool again);
    // Starts or stops the looks, as the holder can be seen or not.
    void run();

    std::function<PostureImagePtr()> latestImage_;
    std::shared_ptr<ui::Layer> layer_ = ui::Layer::make();
    // The bitmap the layer shows, written over by the next image when nothing else holds it.
    std::shared_ptr<ui::Bitmap> picture_;
    PostureImagePtr shown_;
    ui::Size shownBounds_;
    double shownScale_ = 1;
    bool flipped_ = true;
    PosturePreviewView* host_ = nullptr;
    Subscription exposure_;  // of the holder's window
    ScopedTimer timer_;
};

// A host of the preview layer: black where no picture is drawn. Hosting the layer in a new view moves it
// there; the one attached last shows the picture, the others show black.
class PosturePreviewView final : public ui::LayerView {
public:
    explicit PosturePreviewView(PosturePreviewLayer& preview);
    ~PosturePreviewView() override;
    // Puts the preview layer into this view when it is elsewhere.
    void attach();
    bool holdsPreview() const;
    void arrange() override;
    void windowChanged() override;

private:
    PosturePreviewLayer& preview_;
};

// The preview in a page: the view is made once per identity and re-attached on every update.
struct PosturePreview {
    PosturePreviewLayer* preview = nullptr;

    std::shared_ptr<PosturePreviewView> makeLayers() const;
    void updateLayers(PosturePreviewView& view) const { view.attach(); }
    friend bool operator==(const PosturePreview&, const PosturePreview&) = default;
};

}  // namespace morvane
