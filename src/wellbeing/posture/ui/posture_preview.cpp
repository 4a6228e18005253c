#include "wellbeing/posture/ui/posture_preview.h"

#include "platform/shared_instances.h"
#include "platform/ui/window.h"
#include "wellbeing/posture/posture_guard_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane {

using namespace ui;

PosturePreviewLayer& PosturePreviewLayer::shared() { return SharedInstances::get<PosturePreviewLayer>(); }

PosturePreviewLayer::PosturePreviewLayer()
    : PosturePreviewLayer([] { return PostureGuardService::shared().previewImage(); }) {}

PosturePreviewLayer::PosturePreviewLayer(std::function<PostureImagePtr()> latestImage)
    : latestImage_(std::move(latestImage)) {}

PosturePreviewLayer::~PosturePreviewLayer() { layer_->removeFromSuperlayer(); }

void PosturePreviewLayer::setFlipped(bool flipped) {
    if (flipped == flipped_) return;
    flipped_ = flipped;
    shown_.reset();  // converted again the other way round
    if (layer_->superlayer()) refresh();
}

void PosturePreviewLayer::refresh() {
    // A window that is hidden or covered shows nothing: nothing to convert.
    if (host_ && host_->window() && !host_->window()->isExposed()) return;
    PostureImagePtr image = latestImage_ ? latestImage_() : nullptr;
    if (!image || image == shown_ || image->width <= 0 || image->height <= 0 ||
        image->grey.size() < static_cast<std::size_t>(image->width) * image->height)
        return;
    shown_ = image;
    const double aspect = static_cast<double>(image->width) / image->height;
    const bool resized = aspect != aspect_;
    aspect_ = aspect;
    layer_->setContents(convert(*image, flipped_));
    if (resized && host_) host_->setNeedsArranging();
}

void PosturePreviewLayer::setHost(PosturePreviewView* host) {
    host_ = host;
    if (!host) {
        timer_.cancel();
        return;
    }
    if (timer_.isActive()) return;
    refresh();
    timer_ = RunLoop::main().repeating(interval, 0, [this] { refresh(); });
}

namespace {

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::shared_ptr<Bitmap> PosturePreviewLayer::convert(const PostureImage& image, bool mirrored) {
    // In the drawing back end's own byte order (blue, green, red, alpha), so each new image is drawn as it is.
    auto bitmap = std::make_shared<Bitmap>(image.width, image.height, 1, PixelOrder::bgra);
    const int w = image.width;
    const bool colour = image.hasColour();
    const std::size_t cw = static_cast<std::size_t>(image.chromaWidth());
    const std::size_t plane = cw * static_cast<std::size_t>(image.chromaHeight());
    std::uint8_t* out = bitmap->pixels();
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.grey.data() + static_cast<std::size_t>(y) * w;
        const std::uint8_t* cb = colour ? image.chroma.data() + static_cast<std::size_t>(y / 2) * cw : nullptr;
        const std::uint8_t* cr = colour ? cb + plane : nullptr;
        std::uint8_t* dst = out + static_cast<std::size_t>(y) * w * 4;
        if (colour) {
            // BT.601 with the video range of the camera's YUV: luma 16 to 235, colour 16 to 240. Each colour
            // sample serves two pixels side by side.
            for (int x = 0; x < w; x += 2) {
                const int u = cb[x / 2] - 128, v = cr[x / 2] - 128;
                const int red = 409 * v, green = -100 * u - 208 * v, blue = 516 * u;
                for (int k = x; k < x + 2 && k < w; ++k) {
                    const int l = 298 * (row[k] - 16) + 128;
                    std::uint8_t* px = dst + 4 * (mirrored ? w - 1 - k : k);
                    px[0] = clampByte((l + blue) >> 8);
                    px[1] = clampByte((l + green) >> 8);
                    px[2] = clampByte((l + red) >> 8);
                    px[3] = 255;
                }
            }
        } else {
            for (int x = 0; x < w; ++x, dst += 4) {
                const std::uint8_t g = row[mirrored ? w - 1 - x : x];
                dst[0] = dst[1] = dst[2] = g;
                dst[3] = 255;
            }
        }
    }
    bitmap->changed();
    return bitmap;
}

Rect PosturePreviewLayer::aspectFill(double aspect, Size bounds) {
    const double w = bounds.width, h = bounds.height;
    double drawnW, drawnH;
    if (aspect < w / h) {
        drawnW = w;
        drawnH = w / aspect;
    } else {
        drawnW = aspect * h;
        drawnH = h;
    }
    return {(w - drawnW) * 0.5, (h - drawnH) * 0.5, drawnW, drawnH};
}

PosturePreviewView::PosturePreviewView(PosturePreviewLayer& preview) : preview_(preview) {
    root()->setBackgroundColor(Color::black());
    root()->setMasksToBounds(true);
    attach();
}

PosturePreviewView::~PosturePreviewView() {
    if (holdsPreview()) {
        preview_.layer()->removeFromSuperlayer();
        preview_.setHost(nullptr);
    }
}

bool PosturePreviewView::holdsPreview() const { return preview_.host() == this; }

void PosturePreviewView::attach() {
    if (holdsPreview()) return;
    root()->addSublayer(preview_.layer());  // takes it from the view that held it
    preview_.setHost(this);
    setNeedsArranging();
}

void PosturePreviewView::arrange() {
    // A view whose layer went to another host leaves it alone.
    if (!holdsPreview()) return;
    const Rect r = PosturePreviewLayer::aspectFill(preview_.aspect(), bounds());
    auto& layer = preview_.layer();
    layer->setAnchor(UnitPoint::topLeading());
    layer->setBounds({r.width, r.height});
    layer->setPosition({r.x, r.y});
}

std::shared_ptr<PosturePreviewView> PosturePreview::makeLayers() const {
    return std::make_shared<PosturePreviewView>(*preview);
}

}  // namespace morvane
