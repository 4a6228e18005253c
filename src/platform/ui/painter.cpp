// The Canvas painter and bitmaps.

#include "platform/ui/painter.h"

#include "platform/ui/private/paint.h"
#include "platform/whole_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvane::ui {

using namespace detail;

// Holds pixels as tightly packed rows of four premultiplied bytes, RGBA or BGRA, and uses Qt to
// decode, save and draw on them. Encoded images are read or passed in, decoded to a QImage and
// copied into a new Bitmap. For drawing, paintInto wraps a Bitmap's memory in a QImage, opens a
// QPainter on it and lends the callback a Painter that forwards each call to that QPainter. The
// Painter points at locals of paintInto, so it must not be kept after the callback returns.
Bitmap::Bitmap(int width, int height, double scale, PixelOrder order)
    : width_(std::max(0, width)), height_(std::max(0, height)), scale_(scale > 0 ? scale : 1), order_(order),
      pixels_(std::size_t(width_) * std::size_t(height_) * 4, 0) {}

namespace {
std::shared_ptr<Bitmap> fromQImage(QImage img) {
    if (img.isNull()) return nullptr;
    // Fixes the layout at four bytes a pixel, so each scan line is exactly width * 4 bytes and the
    // row copies below fit the bitmap.
    img = img.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    auto b = std::make_shared<Bitmap>(img.width(), img.height(), 1);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(b->pixels() + std::size_t(y) * std::size_t(img.width()) * 4, img.constScanLine(y),
                    std::size_t(img.width()) * 4);
    return b;
}
}  // namespace

std::shared_ptr<Bitmap> Bitmap::load(const std::filesystem::path& file) {
    // Read here the one way every file is, not by the image reader, which would wait on a FIFO put in the
    // place of an icon a desktop entry names (the user's own entries name any path) and read a device without end.
    const auto read = readWholeFile(file, detail::kLargestImageFile);
    if (!read.ok()) return nullptr;
    return decode(reinterpret_cast<const std::uint8_t*>(read.text.data()), read.text.size());
}

std::shared_ptr<Bitmap> Bitmap::decode(const std::uint8_t* data, std::size_t size) {
    ensureApplication();
    // fromData takes an int length, so a larger size is refused before the cast could wrap it.
    if (!data || size == 0 || size > std::size_t(std::numeric_limits<int>::max())) return nullptr;
    return fromQImage(QImage::fromData(data, int(size)));
}

// Gives red, green, blue, alpha whatever the stored order, with the colours still premultiplied.
// Outside the bitmap it gives transparent black. In a bitmap 10 wide, (3, 2) starts at byte (2 *
// 10 + 3) * 4 = 92.
Bitmap::Pixel Bitmap::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    const std::uint8_t* p = pixels_.data() + (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 4;
    if (order_ == PixelOrder::bgra) return {p[2], p[1], p[0], p[3]};
    return {p[0], p[1], p[2], p[3]};
}

bool Bitmap::writePng(const std::filesystem::path& file) const {
    ensureApplication();
    // Wraps the pixels without copying; rgbSwapped below returns a new image, so the bitmap itself
    // stays as it was.
    QImage img(pixels_.data(), width_, height_, width_ * 4, QImage::Format_RGBA8888_Premultiplied);
    if (order_ == PixelOrder::bgra) img = img.rgbSwapped();
    return img.save(QString::fromStdString(file.string()), "PNG");
}

void Painter::fill(const Path& path, const ShapeStyle& style) {
    impl_->p->fillPath(toQPath(path), brushFor(style, path.boundingRect()));
}
void Painter::stroke(const Path& path, const ShapeStyle& style, const StrokeStyle& s) {
    // The bounds are those of the path alone, without the width of the line.
    impl_->p->strokePath(toQPath(path), penFor(style, s, path.boundingRect()));
}
void Painter::fillRect(const Rect& rect, const ShapeStyle& style) { impl_->p->fillRect(toQRect(rect), brushFor(style, rect)); }
void Painter::fillEllipse(const Rect& rect, const ShapeStyle& style) {
    QPainterPath q;
    q.addEllipse(toQRect(rect));
    impl_->p->fillPath(q, brushFor(style, rect));
}
void Painter::drawImage(const Bitmap& image, const Rect& destination) {
    impl_->p->drawImage(toQRect(destination), qimageFor(image));
}
void Painter::drawText(std::string_view text, const Font& font, const ShapeStyle& style, Point at, UnitPoint anchor) {
    TextRequest request{std::string(text), font, 0, std::nullopt, 1};
    auto layout = layoutText(request, kUnspecified);
    // The anchor is a fraction of the text's size: text 40 by 10 at (100, 50) with anchor (0.5,
    // 0.5) gets a frame starting at (80, 45).
    Rect frame{at.x - anchor.x * layout->size.width, at.y - anchor.y * layout->size.height, layout->size.width,
               layout->size.height};
    drawTextLayout(*impl_->p, *layout, frame, TextAlignment::leading, style);
}
void Painter::drawSymbol(std::string_view name, const Font& font, const ShapeStyle& style, Point center) {
    Size s = symbolSize(font);
    // Needs the detail:: prefix, as the plain name would find this member function first.
    detail::drawSymbol(*impl_->p, name, font, style, {center.x - s.width / 2, center.y - s.height / 2, s.width, s.height});
}
// Replaces the earlier opacity rather than multiplying it, but stays relative to baseOpacity: with
// a base of 0.5, setting 0.5 gives QPainter 0.25, and opacity() reads back 0.5.
void Painter::setOpacity(double opacity) { impl_->p->setOpacity(impl_->baseOpacity * std::clamp(opacity, 0.0, 1.0)); }
double Painter::opacity() const { return impl_->baseOpacity > 0 ? impl_->p->opacity() / impl_->baseOpacity : 0; }
void Painter::translate(double dx, double dy) { impl_->p->translate(dx, dy); }
void Painter::rotate(double degrees) { impl_->p->rotate(degrees); }
void Painter::scale(double sx, double sy) { impl_->p->scale(sx, sy); }
// The true combines t with the current transform instead of replacing it.
void Painter::concat(const Transform& t) { impl_->p->setTransform(toQTransform(t), true); }
// Clips only narrow; a wider one comes back through restore() to an earlier save().
void Painter::clip(const Path& path) { impl_->p->setClipPath(toQPath(path), Qt::IntersectClip); }
void Painter::save() { impl_->p->save(); }
void Painter::restore() { impl_->p->restore(); }
double Painter::deviceScale() const {
    QTransform t = impl_->p->deviceTransform();
    // The root of the determinant's size is the mean scale: factors 2 and 8 give 4, and rotation
    // or mirroring changes nothing. A collapsed transform gives 0, reported as 1.
    double s = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
    return s > 0 ? s : 1;
}

void paintInto(Bitmap& target, const std::function<void(Painter&)>& draw) {
    if (target.width() == 0 || target.height() == 0 || !draw) return;
    ensureApplication();
    // ARGB32 is a native 32-bit word, so its bytes lie as B, G, R, A only on a little-endian
    // machine. There, and for RGBA, drawing goes straight into the bitmap's memory.
    QImage img(target.pixels(), target.width(), target.height(), target.width() * 4,
               target.order() == PixelOrder::bgra && std::endian::native == std::endian::little
                   ? QImage::Format_ARGB32_Premultiplied
                   : QImage::Format_RGBA8888_Premultiplied);
    if (target.order() == PixelOrder::bgra && std::endian::native != std::endian::little) img = img.rgbSwapped();
    img.setDevicePixelRatio(target.scale());
    {
        // The inner block ends the QPainter before the image is read back or swapped.
        QPainter p(&img);
        preparePainter(p);
        Painter::Impl impl{&p, 1};
        Painter painter(&impl, target.size());
        draw(painter);
    }
    if (img.constBits() != target.pixels()) {  // a big-endian copy goes back in the bitmap's order
        QImage back = img.rgbSwapped();
        for (int y = 0; y < back.height(); ++y)
            std::memcpy(target.pixels() + std::size_t(y) * std::size_t(target.width()) * 4, back.constScanLine(y),
                        std::size_t(target.width()) * 4);
    }
    // Comes last, once the bitmap holds the finished pixels on either route.
    target.changed();
}

}  // namespace morvane::ui
