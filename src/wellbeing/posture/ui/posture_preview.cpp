#include "wellbeing/posture/ui/posture_preview.h"

#include "platform/shared_instances.h"
#include "platform/ui/window.h"
#include "wellbeing/posture/posture_guard_service.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
    show(true);  // the picture shown, the other way round
}

void PosturePreviewLayer::refresh() { show(false); }

void PosturePreviewLayer::resized() { show(true); }

void PosturePreviewLayer::show(bool again) {
    // Nothing holds the layer, or its window is hidden or covered: nothing to convert.
    if (!host_ || (host_->window() && !host_->window()->isExposed())) return;
    const Size bounds = host_->bounds();
    if (!(bounds.width > 0 && bounds.height > 0)) return;
    PostureImagePtr image = latestImage_ ? latestImage_() : nullptr;
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->grey.size() < static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height))
        return;
    double scale = 1;
    if (auto* window = host_->window())
        if (auto screen = window->screen(); screen && screen->scale > 0) scale = screen->scale;
    // A picture already shown is converted again only for another size (also one missed while hidden).
    if (image == shown_ && bounds == shownBounds_ && scale == shownScale_ && !again) return;
    shown_ = image;
    shownBounds_ = bounds;
    shownScale_ = scale;
    // The bitmap shown is written over when nothing but the layer holds it (a snapshot may keep one).
    auto into = picture_ && picture_.use_count() <= 2 ? picture_ : nullptr;
    auto picture = convert(*image, flipped_, bounds, scale, into);
    if (!picture) return;
    if (picture == picture_) {
        layer_->contentsDidChange();
    } else {
        picture_ = std::move(picture);
        layer_->setContents(picture_);
    }
}

void PosturePreviewLayer::setHost(PosturePreviewView* host) {
    host_ = host;
    if (host) shown_.reset();  // a new holder, maybe of another size: the next image is converted for it
    hostWindowChanged();
}

void PosturePreviewLayer::hostWindowChanged() {
    exposure_ = {};
    if (host_ && host_->window()) exposure_ = host_->window()->exposureChanged().subscribe([this](bool) { run(); });
    run();
}

void PosturePreviewLayer::run() {
    // A window hidden, minimised or covered wakes nothing ten times a second; it looks again as it comes back.
    if (!host_ || (host_->window() && !host_->window()->isExposed())) {
        timer_.cancel();
        return;
    }
    if (timer_.isActive()) return;
    refresh();
    timer_ = RunLoop::main().repeating(interval, 0, [this] { refresh(); });
}

namespace {

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Where one column (or row) of the picture samples the image: the two image pixels around its centre and
// the weight of the second, in 256ths.
struct PreviewSample {
    int first, second, weight;
    int chroma;  // the colour sample under the centre
};

std::vector<PreviewSample> previewSamples(int count, double start, double step, int limit, bool reversed) {
    std::vector<PreviewSample> out(static_cast<std::size_t>(count));
    const int chromaLimit = (limit + 1) / 2;
    for (int i = 0; i < count; ++i) {
        const double at = start + ((reversed ? count - 1 - i : i) + 0.5) * step;  // in image pixels
        const double centre = at - 0.5;
        const int first = std::clamp(static_cast<int>(std::floor(centre)), 0, limit - 1);
        const int second = std::min(first + 1, limit - 1);
        const int weight = std::clamp(static_cast<int>(std::lround((centre - first) * 256)), 0, 256);
        const int chroma = std::clamp(static_cast<int>(std::floor(at)) / 2, 0, chromaLimit - 1);
        out[static_cast<std::size_t>(i)] = {first, second, weight, chroma};
    }
    return out;
}

}  // namespace

std::shared_ptr<Bitmap> PosturePreviewLayer::convert(const PostureImage& image, bool mirrored, Size bounds, double scale,
                                                     std::shared_ptr<Bitmap> into) {
    const int w = image.width, h = image.height;
    if (w <= 0 || h <= 0 || image.grey.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) ||
        !(bounds.width > 0 && bounds.height > 0) || !(scale > 0))
        return nullptr;
    // The part of the image the view shows, in image pixels.
    const Rect fill = aspectFill(static_cast<double>(w) / h, bounds);
    const double cropW = w * bounds.width / fill.width, cropH = h * bounds.height / fill.height;
    const double cropX = w * -fill.x / fill.width, cropY = h * -fill.y / fill.height;
    // The view's pixels, or the image's where it has fewer.
    const double shrink = std::min(1.0, cropW / (bounds.width * scale));
    const int outW = std::max(1, static_cast<int>(std::lround(bounds.width * scale * shrink)));
    const int outH = std::max(1, static_cast<int>(std::lround(bounds.height * scale * shrink)));

    // In the drawing back end's own byte order (blue, green, red, alpha), so each new picture is drawn as it is.
    std::shared_ptr<Bitmap> bitmap = into;
    if (!bitmap || bitmap->width() != outW || bitmap->height() != outH || bitmap->order() != PixelOrder::bgra)
        bitmap = std::make_shared<Bitmap>(outW, outH, outW / bounds.width, PixelOrder::bgra);

    const auto columns = previewSamples(outW, cropX, cropW / outW, w, mirrored);
    const auto rows = previewSamples(outH, cropY, cropH / outH, h, false);
    const bool colour = image.hasColour();
    const std::size_t cw = static_cast<std::size_t>(image.chromaWidth());
    const std::size_t plane = cw * static_cast<std::size_t>(image.chromaHeight());
    std::uint8_t* out = bitmap->pixels();
    for (int y = 0; y < outH; ++y) {
        const PreviewSample& r = rows[static_cast<std::size_t>(y)];
        const std::uint8_t* top = image.grey.data() + static_cast<std::size_t>(r.first) * static_cast<std::size_t>(w);
        const std::uint8_t* bottom = image.grey.data() + static_cast<std::size_t>(r.second) * static_cast<std::size_t>(w);
        const std::uint8_t* cb = colour ? image.chroma.data() + static_cast<std::size_t>(r.chroma) * cw : nullptr;
        const std::uint8_t* cr = colour ? cb + plane : nullptr;
        std::uint8_t* px = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(outW) * 4;
        for (int x = 0; x < outW; ++x, px += 4) {
            const PreviewSample& c = columns[static_cast<std::size_t>(x)];
            const int upper = top[c.first] * (256 - c.weight) + top[c.second] * c.weight;
            const int lower = bottom[c.first] * (256 - c.weight) + bottom[c.second] * c.weight;
            const int luma = (upper * (256 - r.weight) + lower * r.weight + 32768) >> 16;
            if (colour) {
                // BT.601 with the video range of the camera's YUV: luma 16 to 235, colour 16 to 240.
                const int u = cb[c.chroma] - 128, v = cr[c.chroma] - 128;
                const int l = 298 * (luma - 16) + 128;
                px[0] = clampByte((l + 516 * u) >> 8);
                px[1] = clampByte((l - 100 * u - 208 * v) >> 8);
                px[2] = clampByte((l + 409 * v) >> 8);
            } else {
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(luma);
            }
            px[3] = 255;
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

void PosturePreviewView::windowChanged() {
    if (holdsPreview()) preview_.hostWindowChanged();
}

void PosturePreviewView::arrange() {
    // A view whose layer went to another host leaves it alone.
    if (!holdsPreview()) return;
    // The layer covers the view; the picture in it is the part of the image that fills the view.
    auto& layer = preview_.layer();
    layer->setAnchor(UnitPoint::topLeading());
    layer->setBounds(bounds());
    layer->setPosition({0, 0});
    preview_.resized();
}

std::shared_ptr<PosturePreviewView> PosturePreview::makeLayers() const {
    return std::make_shared<PosturePreviewView>(*preview);
}

}  // namespace morvane
