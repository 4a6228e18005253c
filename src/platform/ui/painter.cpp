// The Canvas painter and bitmaps.

#include "platform/ui/painter.h"

#include "platform/ui/private/paint.h"

#include <cstring>

namespace morvane::ui {

using namespace detail;

Bitmap::Bitmap(int width, int height, double scale)
    : width_(std::max(0, width)), height_(std::max(0, height)), scale_(scale > 0 ? scale : 1),
      pixels_(std::size_t(width_) * std::size_t(height_) * 4, 0) {}

std::shared_ptr<Bitmap> Bitmap::load(const std::filesystem::path& file) {
    ensureApplication();
    QImage img(QString::fromStdString(file.string()));
    if (img.isNull()) return nullptr;
    img = img.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    auto b = std::make_shared<Bitmap>(img.width(), img.height(), 1);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(b->pixels() + std::size_t(y) * std::size_t(img.width()) * 4, img.constScanLine(y),
                    std::size_t(img.width()) * 4);
    return b;
}

Bitmap::Pixel Bitmap::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    const std::uint8_t* p = pixels_.data() + (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool Bitmap::writePng(const std::filesystem::path& file) const {
    ensureApplication();
    QImage img(pixels_.data(), width_, height_, width_ * 4, QImage::Format_RGBA8888_Premultiplied);
    return img.save(QString::fromStdString(file.string()), "PNG");
}

void Painter::fill(const Path& path, const ShapeStyle& style) {
    impl_->p->fillPath(toQPath(path), brushFor(style, path.boundingRect()));
}
void Painter::stroke(const Path& path, const ShapeStyle& style, const StrokeStyle& s) {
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
    Rect frame{at.x - anchor.x * layout->size.width, at.y - anchor.y * layout->size.height, layout->size.width,
               layout->size.height};
    drawTextLayout(*impl_->p, *layout, frame, TextAlignment::leading, style);
}
void Painter::drawSymbol(std::string_view name, const Font& font, const ShapeStyle& style, Point center) {
    Size s = symbolSize(font);
    detail::drawSymbol(*impl_->p, name, font, style, {center.x - s.width / 2, center.y - s.height / 2, s.width, s.height});
}
void Painter::setOpacity(double opacity) { impl_->p->setOpacity(impl_->baseOpacity * std::clamp(opacity, 0.0, 1.0)); }
double Painter::opacity() const { return impl_->baseOpacity > 0 ? impl_->p->opacity() / impl_->baseOpacity : 0; }
void Painter::translate(double dx, double dy) { impl_->p->translate(dx, dy); }
void Painter::rotate(double degrees) { impl_->p->rotate(degrees); }
void Painter::scale(double sx, double sy) { impl_->p->scale(sx, sy); }
void Painter::concat(const Transform& t) { impl_->p->setTransform(toQTransform(t), true); }
void Painter::clip(const Path& path) { impl_->p->setClipPath(toQPath(path), Qt::IntersectClip); }
void Painter::save() { impl_->p->save(); }
void Painter::restore() { impl_->p->restore(); }

}  // namespace morvane::ui
