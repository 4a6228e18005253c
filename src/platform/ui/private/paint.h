#pragma once
// Drawing back end: Qt types and helpers shared by the painting code.

#include "platform/ui/private/core.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextOption>

class QFontMetricsF;

namespace morvane::ui {
struct Painter::Impl {
    QPainter* p;
    double baseOpacity;
};
}  // namespace morvane::ui

namespace morvane::ui::detail {

struct PaintCtx {
    QPainter* painter = nullptr;
    Rect dirty;
    double dpr = 1;
    int skipBefore = -1;           // elements wholly before this paint index are already drawn
    int stopAt = 1 << 30;          // elements from this paint index on are not drawn
    // When not empty, the parts of `dirty` being painted (the painter is clipped to them): what touches none
    // of them is left out.
    std::vector<Rect> areas;
    // When set, the painter's clip as the band set it, in device pixels: where the clip is still this, small
    // images may be blended straight into the painter's pixels within it (see blendInto).
    const QRegion* bandClip = nullptr;

    bool touches(const Rect& r) const {
        if (!r.intersects(dirty)) return false;
        if (areas.empty()) return true;
        for (const Rect& a : areas)
            if (r.intersects(a)) return true;
        return false;
    }
    // The same context seen through a transform of the painter (`inverse` maps back into the new space).
    PaintCtx through(const Transform& inverse) const;
    PaintCtx offsetBy(double dx, double dy) const;
};

// While set, effects draw afresh without the images kept between paints (a fresh render for tests).
extern bool paintingAfresh;

// Draws `image` (sized by its device pixel ratio) with its top left at `at`, within the context's areas
// one by one: drawn whole through a clip of many rectangles it is blended span by span, and Qt shares
// many spans out to its thread pool, which costs more than the blending.
void drawImageInAreas(QPainter& p, const PaintCtx& ctx, QPointF at, const QImage& image);

// The image a painter draws into, when it is one of 32-bit pixels (a window's backing store) drawn at full
// opacity with source over: small images can be blended into it here row by row, where through a clip of
// many rectangles Qt blends them span by span at several times the cost. None for other devices.
QImage* directPixels(QPainter& p);
// The pixels of a 32-bit image held elsewhere (premultiplied ARGB, or RGB with `opaque`).
struct PixelView {
    const std::uint32_t* bits = nullptr;
    int width = 0, height = 0;
    qsizetype stride = 0;  // pixels from one row to the next
    bool opaque = false;
    static PixelView of(const QImage& image) {
        return {reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(), image.height(),
                image.bytesPerLine() / 4, image.format() == QImage::Format_RGB32};
    }
    // An image for Qt's own drawing, sharing these pixels (read only).
    QImage image() const {
        return QImage(reinterpret_cast<const uchar*>(bits), width, height, stride * 4,
                      opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    }
};
// Blends `image` (premultiplied ARGB32, or RGB32: copied, or mixed under an opacity) with its top left at
// `at` into `target`, within `clip` (both in the target's pixels), under `opacity`: the very values Qt's
// source-over drawing gives.
void blendInto(QImage& target, const PixelView& image, QPoint at, const QRect& clip, double opacity = 1);
inline void blendInto(QImage& target, const QImage& image, QPoint at, const QRect& clip, double opacity = 1) {
    blendInto(target, PixelView::of(image), at, clip, opacity);
}

inline QColor toQColor(const Color& c) {
    return QColor::fromRgbF(float(std::clamp(c.red, 0.0, 1.0)), float(std::clamp(c.green, 0.0, 1.0)),
                            float(std::clamp(c.blue, 0.0, 1.0)), float(std::clamp(c.alpha, 0.0, 1.0)));
}
inline QRectF toQRect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }
inline QPointF toQPoint(Point p) { return QPointF(p.x, p.y); }
QPainterPath toQPath(const Path& path);
// A brush for the style, with unit points and radii relative to `bounds`.
QBrush brushFor(const ShapeStyle& style, const Rect& bounds);
QPen penFor(const ShapeStyle& style, const StrokeStyle& stroke, const Rect& bounds);
QTransform toQTransform(const Transform& t);
// The bounds of `r` through `t`.
Rect transformedRect(const Rect& r, const Transform& t);
void preparePainter(QPainter& p);
// Strokes the circle of `radius` about `centre` (in the painter's points) in one colour along its band of
// pixels, much faster than Qt for large rings; false when it cannot here (another device, transform,
// composition or clip shape, or a small ring), and the caller draws it the usual way.
// `parts`, when given: the painter's clip of several rectangles, in device pixels.
bool drawRing(QPainter& p, QPointF centre, double radius, double lineWidth, const QColor& color,
              const QRegion* parts = nullptr);

// Text
struct TextLine {
    double x = 0, baseline = 0, width = 0;
    QList<QGlyphRun> runs;
};
struct TextLayout {
    Size size;
    double ascent = 0, descent = 0, lineHeight = 0;
    std::vector<TextLine> lines;
    bool truncated = false;
    double fontScale = 1;
};
struct TextRequest {
    std::string text;
    Font font;
    double tracking = 0;
    std::optional<int> lineLimit;
    double minScale = 1;
};
// Lays text out at a width (kUnspecified or infinity: one line per paragraph). Cached.
std::shared_ptr<const TextLayout> layoutText(const TextRequest& request, double width);
QFont qfontFor(const Font& font, double scale = 1);
// What text layout and caret geometry share, so that an edited text measures as the same Text does: the
// font with its tracking (in points), the device it is measured against, the layout options and the
// height of a line.
QFont textFont(const Font& font, double tracking);
QPaintDevice& textMeasuringDevice(const QFont& font);
QTextOption textLayoutOption(bool wrap);
double textLineHeight(const QFontMetricsF& metrics);
void drawTextLayout(QPainter& p, const TextLayout& layout, const Rect& frame, TextAlignment alignment,
                    const ShapeStyle& style);
// A line through each line of the layout, at the font's strike-out position.
void drawStrikethrough(QPainter& p, const TextLayout& layout, const Rect& frame, TextAlignment alignment,
                       const Font& font, const ShapeStyle& style);

// Symbols
struct SymbolGlyph {
    bool known = false;
    char32_t codepoint = 0;
    bool mirrored = false;
};
SymbolGlyph symbolGlyph(std::string_view name);  // logs an unknown name once
Size symbolSize(const Font& font);
void drawSymbol(QPainter& p, std::string_view name, const Font& font, const ShapeStyle& style, const Rect& box);

// Images and effects
const QImage& qimageFor(const Bitmap& bitmap);
// Gaussian blur (three box passes) of a premultiplied ARGB32 or an Alpha8 image, in place; sigma in pixels.
void blurImage(QImage& image, double sigma);
// How far (pixels) a blur of `sigma` carries a value: a pixel of the result depends only on those of the
// source this close to it along each axis.
int blurReach(double sigma);
std::size_t blurCount();
// Small round layers drawn from their kept image (see drawLayer); no larger than this many device pixels.
constexpr double kKeptDiscPixels = 6;
std::size_t keptDiscCount();
// Small scaled images (sprites) drawn from a kept copy at their size on screen; no larger than this.
constexpr double kKeptSpritePixels = 48;
std::size_t keptSpriteCount();
// Empties the process's caches of drawn images (blurred masks, small leaves' kept images, text layouts
// no view holds): they are made again as the shown windows need them.
void emptyDrawingCaches();
void emptyTextCaches();  // text.cpp
// Renders a subtree into an image covering `bounds` (window points) at the device pixel ratio.
QImage renderOffscreen(const Element& e, const Rect& bounds, double dpr, bool childrenOnly);
// The same into `image`, cleared first, which already has the size for `bounds` at `dpr`.
void renderOffscreenInto(QImage& image, const Element& e, const Rect& bounds, double dpr, bool childrenOnly);
// Where a layer view's layers reach, in window points, for a view placed at `origin`.
Rect layerTreeBounds(const LayerView& view, Point origin);
// Collects the rectangles that changed layers covered before and cover now; returns where all layers reach.
Rect layerChanges(LayerView& view, Point origin, std::vector<Rect>& dirty);

// A cache of images by key, bounded by bytes, least recently used first out.
class ImageCache {
public:
    static ImageCache& shared();
    const QImage* find(std::uint64_t key);
    const QImage& insert(std::uint64_t key, QImage image);
    void clear();
    std::size_t hits() const { return hits_; }
    std::size_t misses() const { return misses_; }

private:
    struct Entry {
        QImage image;
        std::uint64_t lastUse;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::size_t bytes_ = 0, hits_ = 0, misses_ = 0;
    std::uint64_t clock_ = 0;
};

}  // namespace morvane::ui::detail
