// Rings drawn along their band. Qt's stroker and antialiasing rasteriser spend about 2 µs per device row
// on a stroked circle whatever its width, so a ring across the screen costs 2 ms, and the gate's rippling
// rings three times that every frame. A ring of one colour covers a pixel by how much of the pixel's
// width across the ring lies inside the stroke, which needs only the pixels of its band.

#include "platform/ui/private/paint.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace morvane::ui::detail {

namespace {

// Rings smaller than this are cheap for Qt, and their curvature makes the band estimate less exact.
constexpr double kSmallestRadius = 24;

// Where the ring may be drawn, in the image's pixels: the painter's clip when it is one rectangle, or the
// parts it is known to be made of (a window's repaint tiles), within the engine's system clip (a window's
// repaint region); nothing when the clip is another shape.
bool deviceClip(QPainter& p, const QImage& image, const QRegion* parts, QRegion& out) {
    QRegion region(0, 0, image.width(), image.height());
    if (const QRegion system = p.paintEngine()->systemClip(); !system.isEmpty()) region &= system;
    if (p.hasClipping()) {
        // Read in device pixels: read in the ring's own points (scaled as it grows) the clip comes back
        // rounded to whole points, and mapped back it may reach a row past its band or stop a row short, so
        // that a ring crossing the seam of two bands is drawn there twice, or not at all.
        const QTransform world = p.worldTransform();
        p.setWorldTransform(p.deviceTransform().inverted() * world);
        const QRegion clip = p.clipRegion();
        p.setWorldTransform(world);
        if (clip.rectCount() > 1) {
            if (!parts) return false;
            region &= *parts;
        }
        region &= clip.boundingRect();
    }
    out = region;
    return true;
}

// How much of a unit pixel lies below `t` along a direction (a, b) = (|cos|, |sin|): the pixel's width
// across that direction is a + b, its density a trapezoid (two boxes of widths a and b convolved).
inline double below(double t, double a, double b) {
    const double hi = std::max(a, b), lo = std::min(a, b), edge = (a + b) / 2, flat = (hi - lo) / 2;
    if (t <= -edge) return 0;
    if (t >= edge) return 1;
    if (lo < 1e-6) return 0.5 + t / hi;
    if (t < -flat) return (t + edge) * (t + edge) / (2 * a * b);
    if (t > flat) return 1 - (edge - t) * (edge - t) / (2 * a * b);
    return lo / (2 * hi) + (t + flat) / hi;
}

// Premultiplied colour over a premultiplied pixel, each channel 0 … 255 as floats.
inline QRgb over(QRgb d, float r, float g, float b, float a) {
    const float keep = 1.f - a / 255.f;
    auto channel = [keep](float s, int dst) { return int(std::min(255.f, s + float(dst) * keep + 0.5f)); };
    return qRgba(channel(r, qRed(d)), channel(g, qGreen(d)), channel(b, qBlue(d)), channel(a, qAlpha(d)));
}

}  // namespace

bool drawRing(QPainter& p, QPointF centre, double radius, double lineWidth, const QColor& color, const QRegion* parts) {
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return false;
    auto& image = *static_cast<QImage*>(engine->paintDevice());
    // A window's backing store is opaque (RGB32, whose alpha stays full under "over") or premultiplied.
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) return false;
    if (p.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
    const QTransform& m = p.deviceTransform();
    // A scale that reaches here through single-precision values differs by a few parts in 10^8 along x and y:
    // far below a pixel on any ring.
    if (m.type() > QTransform::TxScale || m.m11() <= 0 || std::abs(m.m11() - m.m22()) > 1e-6 * m.m11()) return false;
    const double scale = m.m11();
    const QPointF c = m.map(centre);
    const double r = radius * scale, half = lineWidth * scale / 2;
    if (r < kSmallestRadius || !(half > 0) || half > r) return false;
    QRegion clip;
    if (!deviceClip(p, image, parts, clip)) return false;

    const float alpha = float(color.alphaF() * p.opacity());
    if (alpha <= 0) return true;
    const float red = float(color.redF()) * 255 * alpha, green = float(color.greenF()) * 255 * alpha,
                blue = float(color.blueF()) * 255 * alpha, opaque = 255 * alpha;
    // Pixels whose centres lie within half a diagonal of the stroke's edges.
    const double reach = half + 0.75, outer = r + reach, inner = std::max(0.0, r - reach);
    const QRect ringBox = QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer).toAlignedRect();
    for (const QRect& box : clip) {
        const QRect area = box & ringBox;
        if (area.isEmpty()) continue;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const double dy = y + 0.5 - c.y(), dy2 = dy * dy;
            if (dy2 > outer * outer) continue;
            const double xo = std::sqrt(outer * outer - dy2), xi = dy2 < inner * inner ? std::sqrt(inner * inner - dy2) : 0;
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            auto span = [&](int x0, int x1) {
                for (int x = std::max(area.left(), x0); x <= std::min(area.right(), x1); ++x) {
                    const double dx = x + 0.5 - c.x(), d = std::sqrt(dx * dx + dy2);
                    if (d < 1e-9) continue;
                    // The part of the pixel between the stroke's edges, the ring taken as straight there.
                    const double a = std::abs(dx) / d, b = std::abs(dy) / d;
                    const double cover = below(r + half - d, a, b) - below(r - half - d, a, b);
                    if (cover <= 0) continue;
                    const float k = float(std::min(1.0, cover));
                    row[x] = over(row[x], red * k, green * k, blue * k, opaque * k);
                }
            };
            // The row crosses the band once through its top or bottom, or twice, left and right; the two
            // pieces never share a pixel.
            const int left0 = int(std::floor(c.x() - xo)), right1 = int(std::ceil(c.x() + xo));
            const int left1 = int(std::ceil(c.x() - xi)), right0 = int(std::floor(c.x() + xi));
            if (xi <= 0 || right0 <= left1) {
                span(left0, right1);
            } else {
                span(left0, left1);
                span(right0, right1);
            }
        }
    }
    return true;
}

}  // namespace morvane::ui::detail
