// Drawing with QPainter: styles, paths, offscreen images, blur and the cache that keeps blurred images, and
// each element's paint.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <QConicalGradient>
#include <QPaintEngine>
#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane::ui::detail {

// ---- hashing of styles and paths ----

void Hasher::style(const ShapeStyle& s) {
    u64(s.index());
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Color>) {
                color(v);
            } else {
                for (auto& st : v.gradient.stops) color(st.color), d(st.location);
                if constexpr (std::is_same_v<T, LinearGradient>) d(v.start.x), d(v.start.y), d(v.end.x), d(v.end.y);
                if constexpr (std::is_same_v<T, RadialGradient>)
                    d(v.center.x), d(v.center.y), d(v.startRadius), d(v.endRadius);
                if constexpr (std::is_same_v<T, AngularGradient>)
                    d(v.center.x), d(v.center.y), d(v.startAngle), d(v.endAngle);
            }
        },
        s);
}

void Hasher::path(const Path& p) {
    for (auto& e : p.elements()) {
        u64(std::uint64_t(e.op));
        d(e.p1.x), d(e.p1.y), d(e.p2.x), d(e.p2.y), d(e.p3.x), d(e.p3.y);
    }
}

// ---- conversions ----

QPainterPath toQPath(const Path& path) {
    QPainterPath q;
    for (auto& e : path.elements()) {
        switch (e.op) {
        case Path::Op::move: q.moveTo(e.p1.x, e.p1.y); break;
        case Path::Op::line: q.lineTo(e.p1.x, e.p1.y); break;
        case Path::Op::quad: q.quadTo(e.p1.x, e.p1.y, e.p2.x, e.p2.y); break;
        case Path::Op::cubic: q.cubicTo(e.p1.x, e.p1.y, e.p2.x, e.p2.y, e.p3.x, e.p3.y); break;
        case Path::Op::close: q.closeSubpath(); break;
        }
    }
    return q;
}

QTransform toQTransform(const Transform& t) { return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty); }

void preparePainter(QPainter& p) {
    // Setting hints brings the engine's state up to date, which costs more than some bands' drawing.
    constexpr QPainter::RenderHints hints = QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform;
    if ((p.renderHints() & hints) != hints) p.setRenderHints(hints);
}

namespace {

QGradientStops toStops(const Gradient& g) {
    QGradientStops out;
    for (auto& s : g.stops) out.push_back({std::clamp(s.location, 0.0, 1.0), toQColor(s.color)});
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (out.isEmpty()) out.push_back({0, Qt::transparent});
    return out;
}

// Stops of an angular gradient spread over its span, as positions of one counter-clockwise Qt turn that
// starts at the span's start; before and after the span the end colours meet halfway through the gap.
QBrush angularBrush(const AngularGradient& g, const Rect& bounds) {
    Point c = g.center.in(bounds);
    double span = g.endAngle - g.startAngle;
    if (span <= 0) span = 1e-3;
    if (span > 360) span = 360;
    // Qt's conical gradient turns counter-clockwise on screen; a clockwise sweep from `start` is a
    // counter-clockwise one from -start read backwards, so positions are mirrored: t -> 1 - t.
    QConicalGradient q(c.x, c.y, -g.startAngle);
    QGradientStops in = toStops(g.gradient);
    QGradientStops out;
    double f = span / 360.0;
    QColor first = in.front().second, last = in.back().second;
    double gapMid = f + (1 - f) / 2;
    out.push_back({0.0, first});
    for (auto& s : in) out.push_back({s.first * f, s.second});
    if (f < 1) {
        out.push_back({std::min(1.0, f + 1e-6), last});
        out.push_back({gapMid, last});
        out.push_back({std::min(1.0, gapMid + 1e-6), first});
    }
    out.push_back({1.0, f < 1 ? first : last});
    QGradientStops mirrored;
    for (auto it = out.rbegin(); it != out.rend(); ++it) mirrored.push_back({1 - it->first, it->second});
    std::stable_sort(mirrored.begin(), mirrored.end(), [](auto& a, auto& b) { return a.first < b.first; });
    q.setStops(mirrored);
    return QBrush(q);
}

}  // namespace

QBrush brushFor(const ShapeStyle& style, const Rect& bounds) {
    if (auto* c = std::get_if<Color>(&style)) return QBrush(toQColor(*c));
    if (auto* l = std::get_if<LinearGradient>(&style)) {
        Point a = l->start.in(bounds), b = l->end.in(bounds);
        QLinearGradient q(a.x, a.y, b.x, b.y);
        q.setStops(toStops(l->gradient));
        return QBrush(q);
    }
    if (auto* r = std::get_if<RadialGradient>(&style)) {
        Point c = r->center.in(bounds);
        double end = std::max(r->endRadius, 1e-6), start = std::clamp(r->startRadius, 0.0, end);
        QGradientStops stops;
        QGradientStops in = toStops(r->gradient);
        if (start > 0) stops.push_back({0.0, in.front().second});
        for (auto& s : in) stops.push_back({(start + s.first * (end - start)) / end, s.second});
        QRadialGradient q(c.x, c.y, end);
        q.setStops(stops);
        return QBrush(q);
    }
    return angularBrush(std::get<AngularGradient>(style), bounds);
}

QPen penFor(const ShapeStyle& style, const StrokeStyle& s, const Rect& bounds) {
    QPen pen(brushFor(style, bounds), s.lineWidth);
    pen.setCapStyle(s.cap == LineCap::round ? Qt::RoundCap : s.cap == LineCap::square ? Qt::SquareCap : Qt::FlatCap);
    pen.setJoinStyle(s.join == LineJoin::round   ? Qt::RoundJoin
                     : s.join == LineJoin::bevel ? Qt::BevelJoin
                                                 : Qt::SvgMiterJoin);
    pen.setMiterLimit(s.miterLimit);
    if (!s.dash.empty() && s.lineWidth > 0) {
        QList<qreal> d;
        for (double v : s.dash) d.push_back(std::max(v, 1e-3) / s.lineWidth);
        if (d.size() % 2) d.append(d);
        pen.setDashPattern(d);
        pen.setDashOffset(s.dashPhase / s.lineWidth);
    }
    return pen;
}

// ---- images ----

}  // namespace morvane::ui::detail

namespace morvane::ui {
struct BitmapAccess {
    static std::shared_ptr<void>& native(const Bitmap& b) { return b.native_; }
};
}  // namespace morvane::ui

namespace morvane::ui::detail {

const QImage& qimageFor(const Bitmap& bitmap) {
    auto& slot = BitmapAccess::native(bitmap);
    if (!slot) {
        std::shared_ptr<QImage> native;
        if (bitmap.order() == PixelOrder::bgra && std::endian::native == std::endian::little) {
            // Already the back end's layout: the image reads the bitmap's own pixels (valid while it lives).
            native = std::make_shared<QImage>(bitmap.pixels(), bitmap.width(), bitmap.height(), bitmap.width() * 4,
                                              QImage::Format_ARGB32_Premultiplied);
        } else {
            QImage img(bitmap.pixels(), bitmap.width(), bitmap.height(), bitmap.width() * 4,
                       QImage::Format_RGBA8888_Premultiplied);
            if (bitmap.order() == PixelOrder::bgra) img = img.rgbSwapped();
            native = std::make_shared<QImage>(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        native->setDevicePixelRatio(bitmap.scale());
        slot = native;
    }
    return *static_cast<QImage*>(slot.get());
}

ImageCache& ImageCache::shared() {
    static auto* cache = new ImageCache;
    return *cache;
}

const QImage* ImageCache::find(std::uint64_t key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    it->second.lastUse = ++clock_;
    return &it->second.image;
}

const QImage& ImageCache::insert(std::uint64_t key, QImage image) {
    constexpr std::size_t kLimit = 96u << 20;
    bytes_ += std::size_t(image.sizeInBytes());
    while (bytes_ > kLimit && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        bytes_ -= std::size_t(oldest->second.image.sizeInBytes());
        entries_.erase(oldest);
    }
    auto& e = entries_[key];
    e.image = std::move(image);
    e.lastUse = ++clock_;
    return e.image;
}

void ImageCache::clear() {
    entries_.clear();
    bytes_ = 0;
}

namespace {

// Box sizes whose three passes approximate a Gaussian of the given sigma.
std::array<int, 3> boxesFor(double sigma) {
    const int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    int wu = wl + 2;
    double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
    int m = int(std::lround(mIdeal));
    std::array<int, 3> out{};
    for (int i = 0; i < n; ++i) out[i] = i < m ? wl : wu;
    return out;
}

// (n + d / 2) / d for every sum a box of d 8-bit values can make, looked up rather than divided: the
// table is small next to the pixels a pass goes over.
struct BoxDivider {
    explicit BoxDivider(std::uint32_t d) : table(std::size_t(255) * d + 1) {
        for (std::uint32_t n = 0; n < table.size(); ++n) table[n] = std::uint8_t((n + d / 2) / d);
    }
    std::uint8_t operator()(std::uint32_t sum) const { return table[sum]; }
    std::vector<std::uint8_t> table;
};

// One box pass along each row, zero outside the image. A running sum is one long chain of additions, so
// four run side by side (the channels of a pixel, or four rows of a one-channel mask) to keep the processor
// busy.
void boxPassRows(std::uint8_t* data, int w, int h, int stride, int channels, int radius,
                 std::vector<std::uint32_t>& line) {
    if (radius <= 0) return;
    constexpr int kLanes = 4;
    const BoxDivider divide(std::uint32_t(2 * radius + 1));
    const int rowsTogether = std::max(1, kLanes / channels);
    line.resize(std::size_t(w) * kLanes);
    for (int y0 = 0; y0 < h; y0 += rowsTogether) {
        const int lanes = std::min(rowsTogether, h - y0) * channels;
        std::array<std::uint8_t*, kLanes> base{};
        for (int l = 0; l < lanes; ++l) base[std::size_t(l)] = data + std::ptrdiff_t(y0 + l / channels) * stride + l % channels;
        std::array<std::uint32_t, kLanes> sum{};
        for (int l = 0; l < lanes; ++l)
            for (int i = 0; i <= radius && i < w; ++i) sum[std::size_t(l)] += base[std::size_t(l)][std::ptrdiff_t(i) * channels];
        for (int i = 0; i < w; ++i) {
            const int add = i + radius + 1, sub = i - radius;
            std::uint32_t* out = line.data() + std::size_t(i) * kLanes;
            for (int l = 0; l < lanes; ++l) {
                out[l] = sum[std::size_t(l)];
                if (add < w) sum[std::size_t(l)] += base[std::size_t(l)][std::ptrdiff_t(add) * channels];
                if (sub >= 0) sum[std::size_t(l)] -= base[std::size_t(l)][std::ptrdiff_t(sub) * channels];
            }
        }
        for (int i = 0; i < w; ++i)
            for (int l = 0; l < lanes; ++l)
                base[std::size_t(l)][std::ptrdiff_t(i) * channels] = divide(line[std::size_t(i) * kLanes + std::size_t(l)]);
    }
}

// One box pass down each column, zero outside the image. The sums of every column move down together a
// row at a time, so the pass reads and writes whole rows (a column at a time would touch a new cache line
// per pixel); `source` keeps the rows still to be subtracted.
void boxPassColumns(std::uint8_t* data, int w, int h, int stride, int channels, int radius,
                    std::vector<std::uint32_t>& sums, std::vector<std::uint8_t>& source) {
    if (radius <= 0) return;
    const BoxDivider divide(std::uint32_t(2 * radius + 1));
    const std::size_t rowBytes = std::size_t(w) * std::size_t(channels);
    source.assign(data, data + std::size_t(h - 1) * std::size_t(stride) + rowBytes);
    sums.assign(rowBytes, 0);
    auto row = [&](int y) { return source.data() + std::ptrdiff_t(y) * stride; };
    for (int y = 0; y <= radius && y < h; ++y) {
        const std::uint8_t* r = row(y);
        for (std::size_t x = 0; x < rowBytes; ++x) sums[x] += r[x];
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = data + std::ptrdiff_t(y) * stride;
        for (std::size_t x = 0; x < rowBytes; ++x) out[x] = divide(sums[x]);
        const int add = y + radius + 1, sub = y - radius;
        if (add < h) {
            const std::uint8_t* r = row(add);
            for (std::size_t x = 0; x < rowBytes; ++x) sums[x] += r[x];
        }
        if (sub >= 0) {
            const std::uint8_t* r = row(sub);
            for (std::size_t x = 0; x < rowBytes; ++x) sums[x] -= r[x];
        }
    }
}

}  // namespace

namespace {
std::size_t gBlurs = 0;
std::size_t gKeptDiscs = 0;
std::size_t gKeptSprites = 0;
}
std::size_t blurCount() { return gBlurs; }
std::size_t keptDiscCount() { return gKeptDiscs; }
std::size_t keptSpriteCount() { return gKeptSprites; }

int blurReach(double sigma) {
    if (sigma < 0.2) return 0;
    int reach = 0;
    for (int b : boxesFor(sigma)) reach += (b - 1) / 2;
    return reach;
}

void blurImage(QImage& image, double sigma) {
    if (sigma < 0.2 || image.isNull()) return;
    ++gBlurs;
    int channels = image.format() == QImage::Format_Alpha8 ? 1 : 4;
    auto boxes = boxesFor(sigma);
    std::vector<std::uint32_t> sums;
    std::vector<std::uint8_t> source;
    std::uint8_t* data = image.bits();
    const int w = image.width(), h = image.height(), stride = int(image.bytesPerLine());
    for (int b : boxes) {
        const int r = (b - 1) / 2;
        boxPassRows(data, w, h, stride, channels, r, sums);
        boxPassColumns(data, w, h, stride, channels, r, sums, source);
    }
}

namespace {
Rect pixelAligned(const Rect& r, double dpr) {
    double x0 = std::floor(r.x * dpr) / dpr, y0 = std::floor(r.y * dpr) / dpr;
    double x1 = std::ceil(r.maxX() * dpr) / dpr, y1 = std::ceil(r.maxY() * dpr) / dpr;
    return {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

namespace {
QSize offscreenSize(const Rect& bounds, double dpr) {
    return {std::max(1, int(std::lround(bounds.width * dpr))), std::max(1, int(std::lround(bounds.height * dpr)))};
}
}  // namespace

void renderOffscreenInto(QImage& img, const Element& e, const Rect& bounds, double dpr, bool childrenOnly) {
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);
    QPainter p(&img);
    preparePainter(p);
    p.translate(-bounds.x, -bounds.y);
    PaintCtx c{&p, bounds, dpr, -1, 1 << 30};
    if (childrenOnly) e.paintChildren(c);
    else e.paintTree(c);
}

QImage renderOffscreen(const Element& e, const Rect& bounds, double dpr, bool childrenOnly) {
    QImage img(offscreenSize(bounds, dpr), QImage::Format_ARGB32_Premultiplied);
    renderOffscreenInto(img, e, bounds, dpr, childrenOnly);
    return img;
}

// ---- element painting ----

QImage* directPixels(QPainter& p) {
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return nullptr;
    auto* image = dynamic_cast<QImage*>(engine->paintDevice());
    if (!image || (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied))
        return nullptr;
    if (p.opacity() < 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return nullptr;
    return image;
}

namespace {
// Qt's multiplication of a pixel's four channels by a fraction of 255.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

#if defined(__SSE2__)
// The same on four pixels at once, a channel to each 16-bit lane: per channel c × a / 255 rounded as above
// ((p + (p >> 8) + 0x80) >> 8 with p = c × a, which stays below 2^16), so the results are the very same.
inline __m128i mulLanes(__m128i channels, __m128i alphas) {
    __m128i t = _mm_mullo_epi16(channels, alphas);
    t = _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80));
    return _mm_srli_epi16(t, 8);
}
// Each pixel's alpha (lanes 3 and 7) spread over its four lanes.
inline __m128i alphaLanes(__m128i channels) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(channels, 0xFF), 0xFF); }
inline __m128i scale4(__m128i pixels, __m128i alphas) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(mulLanes(_mm_unpacklo_epi8(pixels, zero), alphas),
                            mulLanes(_mm_unpackhi_epi8(pixels, zero), alphas));
}
// Source over: s + d × (255 − alpha of s). Premultiplied channels never exceed their alpha, so no byte of
// the sum passes 255 and adding byte by byte gives what adding whole pixels does.
inline __m128i over4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    const __m128i lo = mulLanes(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alphaLanes(_mm_unpacklo_epi8(s, zero))));
    const __m128i hi = mulLanes(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, alphaLanes(_mm_unpackhi_epi8(s, zero))));
    return _mm_add_epi8(s, _mm_packus_epi16(lo, hi));
}
#endif

// One row: `n` pixels of `src` over `dst`, the source first scaled by `alpha` (of 255) when below 255.
void blendRow(std::uint32_t* dst, const std::uint32_t* src, int n, int alpha) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32(int(0xff000000u));
    const __m128i alphas = _mm_set1_epi16(short(alpha));
    for (; x + 4 <= n; x += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xFFFF) continue;  // transparent: nothing to do
        if (alpha < 255) {
            s = scale4(s, alphas);
        } else if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, opaque), opaque)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), s);  // opaque: it replaces
            continue;
        }
        auto* d = reinterpret_cast<__m128i*>(dst + x);
        _mm_storeu_si128(d, over4(s, _mm_loadu_si128(d)));
    }
#endif
    for (; x < n; ++x) {
        const std::uint32_t c = alpha < 255 ? byteMul(src[x], std::uint32_t(alpha)) : src[x];
        if (c >= 0xff000000u) dst[x] = c;
        else if (c != 0) dst[x] = c + byteMul(dst[x], 255 - (c >> 24));
    }
}
// An opaque row under an opacity below 1: each channel s × a + d × (255 − a), rounded once, as Qt mixes
// them.
void mixRow(std::uint32_t* dst, const std::uint32_t* src, int n, int alpha) {
    const std::uint32_t a = std::uint32_t(alpha), b = 255 - a;
    auto mix = [](std::uint32_t t) { return (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8 & 0xff00ff; };
    for (int x = 0; x < n; ++x) {
        const std::uint32_t s = src[x] | 0xff000000u, d = dst[x];
        dst[x] = mix((s & 0xff00ff) * a + (d & 0xff00ff) * b) | mix((s >> 8 & 0xff00ff) * a + (d >> 8 & 0xff00ff) * b) << 8;
    }
}
}  // namespace

void blendInto(QImage& target, const PixelView& image, QPoint at, const QRect& clip, double opacity) {
    const int x0 = std::max({at.x(), clip.left(), 0}), x1 = std::min({at.x() + image.width, clip.right() + 1, target.width()});
    const int y0 = std::max({at.y(), clip.top(), 0}), y1 = std::min({at.y() + image.height, clip.bottom() + 1, target.height()});
    if (x0 >= x1 || y0 >= y1) return;
    // Qt's own steps from the painter's opacity to the fraction its blend takes.
    const int alpha = (int(opacity * 256) * 255) >> 8;
    if (alpha <= 0) return;
    const bool copy = image.opaque && alpha >= 255;
    // The very memory the painter draws into: bits() might detach a copy of it.
    uchar* to = const_cast<uchar*>(target.constBits());
    const qsizetype toLine = target.bytesPerLine();
    const int n = x1 - x0;
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* src = image.bits + (y - at.y()) * image.stride + (x0 - at.x());
        auto* dst = reinterpret_cast<std::uint32_t*>(to + y * toLine) + x0;
        if (copy) std::memcpy(dst, src, std::size_t(n) * sizeof(std::uint32_t));
        else if (image.opaque) mixRow(dst, src, n, alpha);
        else blendRow(dst, src, n, alpha);
    }
}

void drawImageInAreas(QPainter& p, const PaintCtx& ctx, QPointF at, const QImage& image) {
    const double s = image.devicePixelRatio();
    auto aligned = [s](double v) { return std::abs(v * s - std::round(v * s)) < 1e-9; };
    if (ctx.areas.empty() || !aligned(at.x()) || !aligned(at.y())) {
        p.drawImage(at, image);
        return;
    }
    const Rect target{at.x(), at.y(), image.width() / s, image.height() / s};
    for (const Rect& a : ctx.areas) {
        const Rect part = a.intersection(target);
        if (part.isEmpty()) continue;
        p.drawImage(toQRect(part), image,
                    QRectF((part.x - target.x) * s, (part.y - target.y) * s, part.width * s, part.height * s));
    }
}

bool paintingAfresh = false;

PaintCtx PaintCtx::through(const Transform& inverse) const {
    PaintCtx inner = *this;
    inner.dirty = transformedRect(dirty, inverse);
    for (Rect& a : inner.areas) a = transformedRect(a, inverse);
    return inner;
}

PaintCtx PaintCtx::offsetBy(double dx, double dy) const {
    PaintCtx inner = *this;
    inner.dirty = dirty.offsetBy(dx, dy);
    for (Rect& a : inner.areas) a = a.offsetBy(dx, dy);
    return inner;
}

void Element::paintTree(PaintCtx& ctx) const {
    if (paintIndex >= ctx.stopAt || subtreeEnd <= ctx.skipBefore) return;
    if (!ctx.touches(visual)) return;
    paint(ctx);
}
void Element::paint(PaintCtx& ctx) const { paintChildren(ctx); }
void Element::paintChildren(PaintCtx& ctx) const {
    for (Element* c : paintOrder) c->paintTree(ctx);
}

void TextEl::paint(PaintCtx& ctx) const {
    if (!layout) return;
    drawTextLayout(*ctx.painter, *layout, frame_, style->alignment, ink);
    if (style->strikethrough)
        drawStrikethrough(*ctx.painter, *layout, frame_, style->alignment, style->font,
                          style->strikethroughColor ? ShapeStyle(*style->strikethroughColor) : ink);
}
Rect TextEl::ownVisual() const {
    Rect r = frame_;
    if (!layout) return r;
    // Where drawTextLayout puts each line; a pixel more for the glyphs' antialiasing.
    for (const auto& line : layout->lines) {
        const double free = frame_.width - line.width;
        const double x = style->alignment == TextAlignment::center ? free / 2 : style->alignment == TextAlignment::trailing ? free : 0;
        if (line.width > frame_.width || layout->size.height > frame_.height)
            r = r.united(Rect{frame_.x + x - 1, frame_.y - 1, line.width + 2, layout->size.height + 2});
    }
    return r;
}

void TextEl::hashOwn(Hasher& h) const {
    h.str(text_);
    h.d(style->font.size), h.u64(unsigned(style->font.weight)), h.u64(unsigned(style->font.design));
    h.u64(style->font.face), h.u64(style->strikethrough);
    if (style->strikethroughColor) h.color(*style->strikethroughColor);
    h.u64(style->font.monospacedDigits), h.d(style->tracking), h.u64(style->lineLimit.value_or(-1));
    h.u64(unsigned(style->alignment)), h.d(style->minScale);
    h.style(ink);
}

void SymbolEl::paint(PaintCtx& ctx) const { drawSymbol(*ctx.painter, name, style->font, ink, frame_); }
void SymbolEl::hashOwn(Hasher& h) const {
    h.str(name);
    h.d(style->font.size), h.u64(unsigned(style->font.weight));
    h.style(ink);
}

void BitmapEl::paint(PaintCtx& ctx) const {
    if (bitmap) ctx.painter->drawImage(toQRect(frame_), qimageFor(*bitmap));
}
void BitmapEl::hashOwn(Hasher& h) const { h.u64(std::uint64_t(reinterpret_cast<std::uintptr_t>(bitmap.get()))); }

void ShapeEl::paint(PaintCtx& ctx) const {
    if (path.isEmpty()) return;
    if (auto* c = std::get_if<Color>(&shapeStyle); c && c->isClear()) return;
    // A rectangle is filled as one: Qt clips that to the repaint at once, where a path is rasterized whole.
    if (mode == Mode::fill && shape->typeName == "Rectangle") {
        ctx.painter->fillRect(toQRect(path.boundingRect()), brushFor(shapeStyle, frame_));
        return;
    }
    QPainterPath q = toQPath(path);
    if (mode == Mode::fill) {
        ctx.painter->fillPath(q, brushFor(shapeStyle, frame_));
    } else {
        if (const auto* color = std::get_if<Color>(&shapeStyle); color && stroke.dash.empty() && isCircle()) {
            const Rect b = path.boundingRect();
            // The parts of a band painted together are whole device pixels; through the transforms above
            // they come back to them but for rounding.
            QRegion parts;
            const QTransform& m = ctx.painter->deviceTransform();
            for (const Rect& a : ctx.areas) {
                const QRectF d = m.mapRect(toQRect(a));
                parts += QRect(QPoint(int(std::lround(d.left())), int(std::lround(d.top()))),
                               QPoint(int(std::lround(d.right())) - 1, int(std::lround(d.bottom())) - 1));
            }
            if (drawRing(*ctx.painter, {b.midX(), b.midY()}, b.width / 2, stroke.lineWidth, toQColor(*color),
                         ctx.areas.empty() ? nullptr : &parts))
                return;
        }
        ctx.painter->strokePath(q, penFor(shapeStyle, stroke, frame_));
    }
}
bool ShapeEl::isCircle() const {
    if (type() != "Circle" && type() != "Ellipse") return false;
    const Rect b = path.boundingRect();
    return std::abs(b.width - b.height) < 1e-9;
}
void ShapeEl::hashOwn(Hasher& h) const {
    h.u64(unsigned(mode));
    h.style(shapeStyle);
    h.d(stroke.lineWidth), h.u64(unsigned(stroke.cap)), h.u64(unsigned(stroke.join)), h.d(stroke.miterLimit);
    h.u64(stroke.dash.size()), h.d(stroke.dashPhase);
    for (double d : stroke.dash) h.d(d);
    Path local = path.transformed(Transform::translation(-frame_.x, -frame_.y));
    h.path(local);
}
void ShapeEl::setShape(std::shared_ptr<const ShapeData> s) {
    if (s == shape) return;
    const bool sameData = laidOut && shape && s->pathWith && shape->typeName == s->typeName &&
                          shape->animatableData.size() == s->animatableData.size();
    shape = std::move(s);
    type_ = shape->typeName;  // the name lives in the shape's data
    if (sameData) {
        set(shapeData, shape->animatableData, Dirty::paint);  // may animate; the outline follows the data
    } else {
        shapeData = shape->animatableData;
    }
    if (!laidOut) return;
    // Shapes are made anew by every body run; only another outline in the same frame repaints.
    Path now = shapePath(*shape, frame_, &shapeData);
    if (now == path) return;
    path = std::move(now);
    invalidate(Dirty::paint);
}

void ShapeEl::presentedChanged() { path = shapePath(*shape, frame_, &shapeData); }

Rect ShapeEl::ownVisual() const {
    if (mode == Mode::fill) return frame_;
    double m = stroke.lineWidth / 2 + (stroke.join == LineJoin::miter ? stroke.lineWidth * 2 : 0);
    return path.boundingRect().insetBy(-m, -m).united(frame_);
}
void ShapeEl::makeCover(std::vector<Rect>& out) const {
    // A circle's outline lies in a ring about it: bands of rectangles follow the ring, each tall where
    // the ring runs up and down and flat where it runs across. (An ellipse's stroke is no ring between two
    // ellipses, so it keeps its bounding box.)
    if (mode == Mode::fill || path.isEmpty() || !isCircle()) return;
    const Rect b = path.boundingRect();
    const double r = b.width / 2;
    // Half the stroke's width either side (a dash's square cap a little more), and the curves' hair
    // outside the circle.
    const double m = (stroke.dash.empty() ? 0.5 : 0.75) * stroke.lineWidth + 1e-3 * r;
    const double outer = r + m, inner = r - m;
    if (inner < outer / 2) return;  // more disc than ring: the bounding box is as good
    constexpr int kBands = 32;
    const double pi = 3.14159265358979323846;
    double y0 = -outer;
    for (int i = 1; i <= kBands; ++i) {
        const double y1 = i == kBands ? outer : -outer * std::cos(pi * i / kBands);
        const double near = y0 < 0 && y1 > 0 ? 0 : std::min(std::abs(y0), std::abs(y1));
        const double far = std::max(std::abs(y0), std::abs(y1));
        const double xo = std::sqrt(std::max(0.0, outer * outer - near * near));
        const double xi = far < inner ? std::sqrt(inner * inner - far * far) : 0;
        if (xi > 0) {
            out.push_back({b.midX() - xo, b.midY() + y0, xo - xi, y1 - y0});
            out.push_back({b.midX() + xi, b.midY() + y0, xo - xi, y1 - y0});
        } else {
            out.push_back({b.midX() - xo, b.midY() + y0, 2 * xo, y1 - y0});
        }
        y0 = y1;
    }
}
bool ShapeEl::hitsSelf(Point p) const {
    if (auto* c = std::get_if<Color>(&shapeStyle); c && c->isClear()) return false;
    if (mode == Mode::fill) return path.contains(p);
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(stroke.lineWidth, 1.0));
    return stroker.createStroke(toQPath(path)).contains(QPointF(p.x, p.y));
}

bool BehaviorEl::hitsSelf(Point p) const {
    if (behavior != BehaviorKind::contentShape || !shape) return false;
    return shapePath(*shape, frame_).contains(p);
}
bool BehaviorEl::admits(Point p) const {
    if (behavior != BehaviorKind::contentShape || !shape) return true;
    return shapePath(*shape, frame_).contains(p);
}


// ---- layers ----

Rect transformedRect(const Rect& r, const Transform& t) {
    Point c[4] = {t.apply({r.x, r.y}), t.apply({r.maxX(), r.y}), t.apply({r.x, r.maxY()}), t.apply({r.maxX(), r.maxY()})};
    double x0 = c[0].x, x1 = x0, y0 = c[0].y, y1 = y0;
    for (auto& p : c) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    return {x0, y0, x1 - x0, y1 - y0};
}

namespace {


Transform layerTransform(const Layer& l, bool parentYUp, double parentHeight) {
    Point pos = l.position();
    if (parentYUp) pos.y = parentHeight - pos.y;
    Size b = l.bounds();
    Transform t = Transform::translation(-l.anchor().x * b.width, -l.anchor().y * b.height);
    if (!l.transform().isIdentity()) {
        Transform lt = l.transform();
        if (parentYUp) lt = Transform::scaling(1, -1).then(lt).then(Transform::scaling(1, -1));
        t = t.then(lt);
    }
    return t.then(Transform::translation(pos.x, pos.y));
}

// Where a small axis-aligned rectangle falls among the device's pixels: the whole pixel its corner lies in,
// its place within that pixel and its size, each to an eighth of a pixel. None where it is larger than
// `limit` pixels, empty or not axis-aligned. `device` takes the rectangle's coordinates to device pixels.
struct PixelPlace {
    double x0, y0;
    int fx, fy, w8, h8;
};

std::optional<PixelPlace> placeOnPixels(const QTransform& device, const QRectF& r, double limit) {
    if (device.type() > QTransform::TxScale) return std::nullopt;
    const QRectF d = device.mapRect(r);
    if (d.width() > limit || d.height() > limit || d.width() <= 0 || d.height() <= 0) return std::nullopt;
    const double x0 = std::floor(d.x()), y0 = std::floor(d.y());
    return PixelPlace{x0, y0, std::min(7, int((d.x() - x0) * 8 + 0.5)), std::min(7, int((d.y() - y0) * 8 + 0.5)),
                      int(std::lround(d.width() * 8)), int(std::lround(d.height() * 8))};
}

// A kept image made for a place, drawn at its whole pixel, in device pixels, with the painter's opacity.
void drawAtPixel(QPainter& p, const QTransform& device, const PixelPlace& at, const QImage& image) {
    const QTransform world = p.worldTransform();
    p.setWorldTransform(device.inverted() * world);
    p.drawImage(QPointF(at.x0, at.y0), image);
    p.setWorldTransform(world);
}

// The kept images of one small dot or sprite at one size, for each of the 64 places within a pixel (an
// eighth each way), side by side in one block and each drawn by Qt when first asked for. A frame of dust
// reads a few hundred of them: a table of thousands of separate images, one per place, cost more in cache
// misses than their blends.
struct KeptPlaces {
    int width = 0, height = 0;  // of each place's image
    // Left unwritten until a place is drawn, so that memory holds only the places the dust visits.
    std::unique_ptr<std::uint32_t[]> pixels;
    std::uint64_t made = 0;     // a bit for each place drawn
    // Its image for the place, drawn by `draw` (into a transparent image of its size) when first asked for.
    template <typename Draw>
    PixelView at(const PixelPlace& place, Draw&& draw) {
        const int index = place.fx * 8 + place.fy;
        std::uint32_t* bits = pixels.get() + std::size_t(index) * std::size_t(width) * std::size_t(height);
        if (!(made >> index & 1)) {
            made |= std::uint64_t(1) << index;
            QImage image(reinterpret_cast<uchar*>(bits), width, height, width * 4, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter ip(&image);
            draw(ip);
        }
        return {bits, width, height, width, false};
    }
};

// All kept places, by what is drawn and its size. A bound on memory: the dust of a few palettes at all
// their sizes stays far below it.
template <typename Key, typename Hash>
KeptPlaces& keptPlaces(std::unordered_map<Key, std::unique_ptr<KeptPlaces>, Hash>& kept, std::size_t& bytes,
                       const Key& key, int width, int height) {
    auto it = kept.find(key);
    if (it == kept.end()) {
        if (bytes > (24u << 20)) {
            kept.clear();
            bytes = 0;
        }
        auto places = std::make_unique<KeptPlaces>();
        places->width = width;
        places->height = height;
        const std::size_t count = std::size_t(64) * std::size_t(width) * std::size_t(height);
        places->pixels = std::make_unique_for_overwrite<std::uint32_t[]>(count);
        bytes += count * sizeof(std::uint32_t);
        it = kept.emplace(key, std::move(places)).first;
    }
    return *it->second;
}

// A small round layer (a speck of dust) is drawn from a kept image of itself: Qt fills an antialiased
// ellipse as a path of curves, which for a dot of a pixel or two costs many times the blend of its few
// pixels. The image is the very same ellipse drawn by Qt into a small transparent image, at the dot's size in
// device pixels and its place within a pixel (each to an eighth), so drawn at the whole pixel it
// covers the same pixels with the same coverage.
struct DiscHash {
    std::size_t operator()(std::uint64_t k) const { return std::size_t(k * 0x9E3779B97F4A7C15ull >> 20); }
};
struct SpriteKey {
    qint64 image;
    std::uint32_t size;
    bool operator==(const SpriteKey&) const = default;
};
struct SpriteHash {
    std::size_t operator()(const SpriteKey& k) const { return std::hash<qint64>()(k.image) ^ (std::size_t(k.size) * 0x9E3779B97F4A7C15ull); }
};
struct KeptLeafImages {
    std::unordered_map<std::uint64_t, std::unique_ptr<KeptPlaces>, DiscHash> discs;
    std::unordered_map<SpriteKey, std::unique_ptr<KeptPlaces>, SpriteHash> sprites;
    std::size_t discBytes = 0, spriteBytes = 0;
};
KeptLeafImages& keptLeafImages() {
    static KeptLeafImages kept;
    return kept;
}

PixelView keptDisc(const PixelPlace& at, const QColor& color) {
    auto& kept = keptLeafImages().discs;
    auto& keptBytes = keptLeafImages().discBytes;
    const std::uint64_t key = (std::uint64_t(color.rgba()) << 32) | std::uint64_t(at.w8);
    const int side = int(std::ceil(at.w8 / 8.0 + 1)) + 1;
    return keptPlaces(kept, keptBytes, key, side, side).at(at, [&](QPainter& ip) {
        ip.setRenderHint(QPainter::Antialiasing);
        ip.setPen(Qt::NoPen);
        ip.setBrush(color);
        ip.drawEllipse(QRectF(at.fx / 8.0, at.fy / 8.0, at.w8 / 8.0, at.w8 / 8.0));
    });
}

// A small image drawn scaled (a glowing mote's sprite) is likewise drawn from a kept copy of itself at its
// size in device pixels and its place within a pixel (each to an eighth), made by Qt with the painter's own
// hints, and then only blended at the whole pixel: scaling it afresh each frame costs many times the blend.
// The painter's opacity applies to the copy as it would to the scaled image.
PixelView keptSprite(const PixelPlace& at, const QImage& image, QPainter::RenderHints hints) {
    const bool smooth = hints.testFlag(QPainter::SmoothPixmapTransform);
    auto& kept = keptLeafImages().sprites;
    auto& keptBytes = keptLeafImages().spriteBytes;
    const SpriteKey key{image.cacheKey(), std::uint32_t(at.w8) << 16 | std::uint32_t(at.h8) << 1 | std::uint32_t(smooth)};
    // Wide enough for the image at the last eighth of a pixel.
    const int width = int(std::ceil((7 + at.w8) / 8.0)) + 1, height = int(std::ceil((7 + at.h8) / 8.0)) + 1;
    return keptPlaces(kept, keptBytes, key, width, height).at(at, [&](QPainter& ip) {
        ip.setRenderHints(hints);
        ip.drawImage(QRectF(at.fx / 8.0, at.fy / 8.0, at.w8 / 8.0, at.h8 / 8.0), image);
    });
}

// Whether a layer with a round background is a dot alone: drawn whole from a kept image, with no transform
// that anything else of the layer would follow.
bool isRoundDotAlone(const Layer& l) {
    const Size b = l.bounds();
    if (l.cornerRadius() <= 0 || l.radialGradient() || l.contents() || !l.sublayers().empty()) return false;
    const double cr = std::min({l.cornerRadius(), b.width / 2, b.height / 2});
    return cr * 2 >= std::min(b.width, b.height) - 1e-9 && std::abs(b.width - b.height) < 1e-9;
}

// A leaf that is only a small dot or a small image is drawn straight from its kept image at a whole device
// pixel, under the painter's opacity, with no state of its own: the dust's motes are hundreds of these, and
// saving, transforming and restoring the painter for each costs more than their blends. Returns the image and
// its place, or none where the layer is not such a leaf.
struct KeptLeaf {
    PixelView image;
    PixelPlace at;
};
std::optional<KeptLeaf> keptLeaf(const Layer& l, const QTransform& device, QPainter::RenderHints hints) {
    if (!l.sublayers().empty() || l.radialGradient()) return std::nullopt;
    const Size b = l.bounds();
    const QRectF r(0, 0, b.width, b.height);
    const auto& bg = l.backgroundColor();
    const bool hasBackground = bg && !bg->isClear();
    const auto& c = l.contents();
    if (hasBackground ? !hints.testFlag(QPainter::Antialiasing) || !isRoundDotAlone(l) : !c) return std::nullopt;
    const auto at = placeOnPixels(device, r, hasBackground ? kKeptDiscPixels : kKeptSpritePixels);
    if (!at) return std::nullopt;
    if (hasBackground) {
        ++gKeptDiscs;
        return KeptLeaf{keptDisc(*at, toQColor(*bg)), *at};
    }
    const QImage& source = qimageFor(*c);
    if (source.isNull()) return std::nullopt;
    ++gKeptSprites;
    return KeptLeaf{keptSprite(*at, source, hints), *at};
}

bool skipped(const Layer& l, const PaintCtx& ctx) {
    if (l.isHidden() || l.opacity() <= 0) return true;
    // A leaf whose last drawn place is known and lies outside the area being repainted is skipped.
    return !l.needsRedraw && l.sublayers().empty() && !l.shownRect.isEmpty() && !ctx.touches(l.shownRect);
}

void drawLayer(QPainter& p, const Layer& l, bool parentYUp, double parentHeight, const PaintCtx& ctx);

// The sublayers, in order; a run of kept leaves is drawn in device pixels under one change of transform.
void drawSublayers(QPainter& p, const Layer& l, double height, const PaintCtx& ctx) {
    const QTransform world = p.worldTransform();
    const QTransform device = p.deviceTransform();
    const double opacity = p.opacity();
    const QPainter::RenderHints hints = p.renderHints();
    bool inDevice = false;
    // Blended straight into the window's pixels while the clip is still the band's own (nothing above the
    // layers narrowed it), rectangle by rectangle; else drawn by Qt.
    QImage* direct = nullptr;
    bool directChecked = false;
    std::vector<QRect> clip;
    for (auto& s : l.sublayers()) {
        if (skipped(*s, ctx)) continue;
        if (s->sublayers().empty()) {
            const QTransform leafDevice = toQTransform(layerTransform(*s, l.sublayersYUp(), height)) * device;
            if (auto leaf = keptLeaf(*s, leafDevice, hints)) {
                if (!inDevice) {
                    p.setWorldTransform(device.inverted() * world);
                    inDevice = true;
                }
                if (!directChecked) {
                    directChecked = true;
                    if (ctx.bandClip && opacity >= 1 && p.hasClipping() && (direct = directPixels(p)))
                        if (!(p.clipRegion() ^ *ctx.bandClip).isEmpty()) direct = nullptr;
                    if (direct) clip.assign(ctx.bandClip->begin(), ctx.bandClip->end());
                }
                if (direct) {
                    const QPoint at(int(leaf->at.x0), int(leaf->at.y0));
                    const int right = at.x() + leaf->image.width, bottom = at.y() + leaf->image.height;
                    for (const QRect& r : clip)
                        if (r.left() < right && at.x() <= r.right() && r.top() < bottom && at.y() <= r.bottom())
                            blendInto(*direct, leaf->image, at, r, s->opacity());
                    continue;
                }
                p.setOpacity(opacity * s->opacity());
                p.drawImage(QPointF(leaf->at.x0, leaf->at.y0), leaf->image.image());
                continue;
            }
        }
        if (inDevice) {
            p.setWorldTransform(world);
            p.setOpacity(opacity);
            inDevice = false;
        }
        drawLayer(p, *s, l.sublayersYUp(), height, ctx);
    }
    if (inDevice) {
        p.setWorldTransform(world);
        p.setOpacity(opacity);
    }
}

void drawLayer(QPainter& p, const Layer& l, bool parentYUp, double parentHeight, const PaintCtx& ctx) {
    if (skipped(l, ctx)) return;
    p.save();
    p.setTransform(toQTransform(layerTransform(l, parentYUp, parentHeight)), true);
    p.setOpacity(p.opacity() * l.opacity());
    Size b = l.bounds();
    QRectF r(0, 0, b.width, b.height);
    if (auto& bg = l.backgroundColor(); bg && !bg->isClear()) {
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(*bg));
        if (l.cornerRadius() > 0) {
            double cr = std::min({l.cornerRadius(), b.width / 2, b.height / 2});
            const bool round = cr * 2 >= std::min(b.width, b.height) - 1e-9 && std::abs(b.width - b.height) < 1e-9;
            // (A small dot alone is a leaf drawn from its kept image: see drawSublayers.)
            if (round) p.drawEllipse(r);
            else p.drawRoundedRect(r, cr, cr);
        } else {
            p.fillRect(r, toQColor(*bg));
        }
    }
    if (auto& g = l.radialGradient()) {
        double rad = std::max(b.width, b.height) / 2;
        p.save();
        p.scale(b.width / std::max(2 * rad, 1e-9), b.height / std::max(2 * rad, 1e-9));
        double s = 2 * rad;
        QRadialGradient qs(s / 2, s / 2, rad);
        const QGradientStops stops = toStops(*g);
        qs.setStops(stops);
        const QBrush brush(qs);
        const QTransform m = p.deviceTransform();
        if (stops.back().second.alpha() == 0 && m.type() <= QTransform::TxScale && rad > 0) {
            // Beyond its radius the gradient is transparent and leaves the pixels as they are, so it is drawn
            // in bands of whole device rows, each ending where the circle ends there (with a margin); each row
            // still starts where the whole fill's would, as Qt computes a gradient along a row from its start.
            // Small fills also stay in this thread, where Qt would hand a large one to its pool.
            const QRectF all = m.mapRect(QRectF(0, 0, s, s));
            const QPointF c = m.map(QPointF(s / 2, s / 2));
            const double rx = std::abs(m.m11()) * rad, ry = std::abs(m.m22()) * rad;
            const QTransform back = m.inverted();
            const int top = int(std::floor(all.top())), bottom = int(std::ceil(all.bottom()));
            const int left = int(std::floor(all.left())), right = int(std::ceil(all.right()));
            constexpr int kRows = 24;  // with a partly covered pixel at each end, under the 96 spans Qt shares out
            for (int y0 = top; y0 < bottom; y0 += kRows) {
                const int y1 = std::min(bottom, y0 + kRows);
                const double dy = y0 <= c.y() && c.y() <= y1 ? 0 : std::min(std::abs(y0 - c.y()), std::abs(y1 - c.y()));
                if (dy >= ry + 2) continue;
                const double hw = rx * std::sqrt(std::max(0.0, 1 - (dy / ry) * (dy / ry))) + 2;
                const int x0 = left, x1 = std::min(right, int(std::ceil(c.x() + hw)));
                if (x1 <= x0) continue;
                p.save();
                p.setClipRect(back.mapRect(QRectF(x0, y0, x1 - x0, y1 - y0)), Qt::IntersectClip);
                p.fillRect(QRectF(0, 0, s, s), brush);
                p.restore();
            }
        } else {
            p.fillRect(QRectF(0, 0, s, s), brush);
        }
        p.restore();
    }
    if (auto& c = l.contents()) {
        const QImage& image = qimageFor(*c);
        const QTransform device = p.deviceTransform();
        const auto at = image.isNull() ? std::nullopt : placeOnPixels(device, r, kKeptSpritePixels);
        if (at) {
            drawAtPixel(p, device, *at, keptSprite(*at, image, p.renderHints()).image());
            ++gKeptSprites;
        } else {
            p.drawImage(r, image);
        }
    }
    if (l.masksToBounds()) p.setClipRect(r, Qt::IntersectClip);
    drawSublayers(p, l, b.height, ctx);
    p.restore();
}

void layerBounds(const Layer& l, const Transform& parent, bool parentYUp, double parentHeight, Rect& out) {
    if (l.isHidden()) return;
    Transform t = layerTransform(l, parentYUp, parentHeight).then(parent);
    Size b = l.bounds();
    Point corners[4] = {t.apply({0, 0}), t.apply({b.width, 0}), t.apply({0, b.height}), t.apply({b.width, b.height})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (auto& c : corners) {
        x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
    }
    if (b.width > 0 || b.height > 0) out = out.united({x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2});
    for (auto& s : l.sublayers()) layerBounds(*s, t, l.sublayersYUp(), b.height, out);
}

}  // namespace

void emptyDrawingCaches() {
    ImageCache::shared().clear();
    auto& leaves = keptLeafImages();
    leaves.discs.clear();
    leaves.sprites.clear();
    leaves.discBytes = leaves.spriteBytes = 0;
    emptyTextCaches();
}

Rect layerTreeBounds(const LayerView& v, Point origin) {
    Rect out = Rect::of(origin, v.bounds());
    Transform t = Transform::translation(origin.x, origin.y);
    for (auto& s : v.root()->sublayers()) layerBounds(*s, t, v.root()->sublayersYUp(), v.bounds().height, out);
    return out;
}

namespace {
// Updates each layer's shown rectangle (in the view's own space); the rectangles of layers that changed
// (before and after) go to `dirty`, moved by `origin`. Returns the union of everything shown, moved the same.
void collectChanges(Layer& l, const Transform& parent, bool parentYUp, double parentHeight, bool parentChanged,
                    bool parentHidden, Point origin, std::vector<Rect>& dirty, Rect& all) {
    bool changed = parentChanged || l.needsRedraw;
    bool hidden = parentHidden || l.isHidden() || l.opacity() <= 0;
    Transform t = layerTransform(l, parentYUp, parentHeight).then(parent);
    Rect r;
    if (!hidden) {
        Size b = l.bounds();
        r = transformedRect({0, 0, b.width, b.height}, t).insetBy(-1, -1);
        all = all.united(r.offsetBy(origin.x, origin.y));
    }
    if (changed) {
        if (!l.shownRect.isEmpty()) dirty.push_back(l.shownRect.offsetBy(origin.x, origin.y));
        if (!r.isEmpty() && !(r == l.shownRect)) dirty.push_back(r.offsetBy(origin.x, origin.y));
        l.shownRect = r;
        l.needsRedraw = false;
    }
    for (auto& s : l.sublayers())
        collectChanges(*s, t, l.sublayersYUp(), l.bounds().height, changed, hidden, origin, dirty, all);
}
}  // namespace

// The shown rectangles are kept in the view's own space, so that they stay true when the view moves without
// its layers changing (laid out anew, scrolled): a layer is skipped by where it shows now.
Rect layerChanges(LayerView& v, Point origin, std::vector<Rect>& dirty) {
    Rect all = Rect::of(origin, v.bounds());
    // A change of the root itself (its sublayers' direction, hiding) moves every sublayer.
    Layer& root = *v.root();
    const bool rootChanged = root.needsRedraw;
    root.needsRedraw = false;
    for (auto& s : root.sublayers())
        collectChanges(*s, Transform{}, root.sublayersYUp(), v.bounds().height, rootChanged, root.isHidden(), origin,
                       dirty, all);
    return all;
}

void LayerHostEl::paint(PaintCtx& ctx) const {
    if (!view) return;
    QPainter& p = *ctx.painter;
    p.save();
    p.translate(frame_.x, frame_.y);
    const Layer& root = *view->root();
    if (root.backgroundColor() && !root.backgroundColor()->isClear())
        p.fillRect(QRectF(0, 0, frame_.width, frame_.height), toQColor(*root.backgroundColor()));
    // The layers' shown rectangles are in the view's own space: the area being painted is seen from there.
    const PaintCtx local = ctx.offsetBy(-frame_.x, -frame_.y);
    drawSublayers(p, root, frame_.height, local);
    p.restore();
}
Rect LayerHostEl::ownVisual() const { return view ? layerTreeBounds(*view, frame_.origin()) : frame_; }

// ---- effects ----

Transform EffectEl::transform() const {
    switch (effect) {
    case EffectKind::offset: return Transform::translation(x, y);
    case EffectKind::rotation:
    case EffectKind::scale: {
        Point a = anchor.in(frame_);
        Transform t = effect == EffectKind::rotation ? Transform::rotation(value) : Transform::scaling(x, y);
        return Transform::translation(-a.x, -a.y).then(t).then(Transform::translation(a.x, a.y));
    }
    default: return {};
    }
}

namespace {
double spread(double radius) { return std::ceil(radius * 3) + 1; }
}  // namespace

void EffectEl::setClip(std::shared_ptr<const ShapeData> s) {
    if (s == clipShape) return;
    const bool same = laidOut && clipShape && s && shapePath(*clipShape, frame_) == shapePath(*s, frame_);
    clipShape = std::move(s);
    if (!same) invalidate(Dirty::paint);
}

Rect EffectEl::childVisualTransform(const Rect& r) const {
    switch (effect) {
    case EffectKind::offset:
    case EffectKind::rotation:
    case EffectKind::scale: return transformedRect(r, transform());
    case EffectKind::clip: {
        Rect c = clipShape ? shapePath(*clipShape, frame_).boundingRect() : frame_;
        double x0 = std::max(c.x, r.x), y0 = std::max(c.y, r.y);
        double x1 = std::min(c.maxX(), r.maxX()), y1 = std::min(c.maxY(), r.maxY());
        return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
    }
    case EffectKind::shadow: {
        double s = spread(value);
        return r.united(r.offsetBy(x, y).insetBy(-s, -s));
    }
    case EffectKind::blur: {
        double s = spread(value);
        return r.insetBy(-s, -s);
    }
    case EffectKind::hidden: return {};
    default: return r;
    }
}
void EffectEl::makeCover(std::vector<Rect>& out) const {
    if (effect == EffectKind::opacity || effect == EffectKind::offset || effect == EffectKind::rotation ||
        effect == EffectKind::scale)
        coverOfOnlyChild(out);
}
Rect EffectEl::ownVisual() const { return effect == EffectKind::hidden ? Rect{} : Rect{frame_.x, frame_.y, 0, 0}; }

Point EffectEl::toChildSpace(Point p) const {
    if (effect == EffectKind::offset || effect == EffectKind::rotation || effect == EffectKind::scale)
        return transform().inverted().apply(p);
    return p;
}
Point EffectEl::fromChildSpace(Point p) const {
    if (effect == EffectKind::offset || effect == EffectKind::rotation || effect == EffectKind::scale) return transform().apply(p);
    return p;
}
bool EffectEl::admits(Point p) const {
    if (effect == EffectKind::hidden) return false;
    if (effect == EffectKind::clip && clipShape) return shapePath(*clipShape, frame_).contains(p);
    return true;
}

void EffectEl::hashOwn(Hasher& h) const {
    h.u64(unsigned(effect));
    h.d(value), h.d(x), h.d(y), h.d(anchor.x), h.d(anchor.y);
    h.color(color);
    if (clipShape) h.path(shapePath(*clipShape, frame_).transformed(Transform::translation(-frame_.x, -frame_.y)));
}

namespace {

// The key of an image of this element's children drawn into `area`.
std::uint64_t childrenKey(const EffectEl& e, const Rect& area, double dpr, std::uint64_t salt) {
    Hasher h;
    h.u64(salt);
    h.d(area.width), h.d(area.height), h.d(dpr);
    for (Element* c : e.paintOrder) {
        h.u64(c->signature);
        h.d(c->frame().x - area.x), h.d(c->frame().y - area.y);
    }
    return h.h;
}

Rect childrenVisual(const EffectEl& e) {
    Rect v;
    for (Element* c : e.paintOrder) v = v.united(c->visual);
    return v;
}

// A shadow's colour for each of its mask's 256 levels.
std::array<QRgb, 256> shadowTints(const Color& color) {
    const QColor qc = toQColor(color);
    const double a = qc.alphaF();
    const unsigned r = unsigned(qc.red()), g = unsigned(qc.green()), b = unsigned(qc.blue());
    std::array<QRgb, 256> tint;
    for (unsigned level = 0; level < 256; ++level) {
        const unsigned al = unsigned(std::lround(level * a));
        tint[level] = qRgba(int(r * al / 255), int(g * al / 255), int(b * al / 255), int(al));
    }
    return tint;
}

// `rows` × `columns` of a mask tinted into an image, from (sx, sy) of the mask to (dx, dy) of the image.
void tintInto(QImage& out, int dx, int dy, const QImage& mask, int sx, int sy, int columns, int rows, const std::array<QRgb, 256>& tint) {
    for (int yy = 0; yy < rows; ++yy) {
        const uchar* src = mask.constScanLine(sy + yy) + sx;
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(dy + yy)) + dx;
        for (int xx = 0; xx < columns; ++xx) dst[xx] = tint[src[xx]];
    }
}

// The alpha of an image drawn, as a mask of the same size.
void alphaInto(QImage& mask, const QImage& drawn) {
    const int w = drawn.width(), h = drawn.height();
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        uchar* dst = mask.scanLine(y);
        for (int x = 0; x < w; ++x) dst[x] = uchar(qAlpha(src[x]));
    }
}

// The smallest rectangle holding every pixel where two images of one size and format differ (empty: none).
QRect differingBox(const QImage& a, const QImage& b) {
    const int bytes = a.depth() / 8, w = a.width(), h = a.height();
    const std::size_t rowBytes = std::size_t(w) * std::size_t(bytes);
    int top = -1, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y) {
        const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
        if (std::memcmp(p, q, rowBytes) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        int x0 = 0, x1 = w - 1;
        while (x0 < left && std::memcmp(p + std::size_t(x0) * std::size_t(bytes), q + std::size_t(x0) * std::size_t(bytes), std::size_t(bytes)) == 0) ++x0;
        while (x1 > right && std::memcmp(p + std::size_t(x1) * std::size_t(bytes), q + std::size_t(x1) * std::size_t(bytes), std::size_t(bytes)) == 0) --x1;
        left = std::min(left, x0), right = std::max(right, x1);
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The filled shape at the end of a chain of frames and animations, which only place it: none when the chain
// holds anything else or the shape is not filled with one colour.
const ShapeEl* plainFilledShape(const Element* e) {
    for (int depth = 0; e && depth < 8; ++depth) {
        if (auto* shape = dynamic_cast<const ShapeEl*>(e))
            return shape->mode == ShapeEl::Mode::fill && std::holds_alternative<Color>(shape->shapeStyle) &&
                           shape->paintOrder.empty() && !shape->path.isEmpty()
                       ? shape
                       : nullptr;
        if ((e->type() != ".frame" && e->type() != ".animation") || e->paintOrder.size() != 1) return nullptr;
        e = e->paintOrder.front();
    }
    return nullptr;
}

// The shapes of a shadow's content when it is a stack of filled shapes that do not overlap (a row of bars);
// empty otherwise.
std::vector<const ShapeEl*> separateShapes(const EffectEl& e) {
    std::vector<const ShapeEl*> shapes;
    if (e.paintOrder.size() != 1 || !dynamic_cast<const StackEl*>(e.paintOrder.front())) return shapes;
    const Element& stack = *e.paintOrder.front();
    if (stack.paintOrder.empty() || stack.paintOrder.size() > 64) return shapes;
    for (const Element* c : stack.paintOrder) {
        const ShapeEl* shape = plainFilledShape(c);
        if (!shape) return {};
        const Rect b = shape->path.boundingRect();
        for (const ShapeEl* other : shapes)
            if (!b.intersection(other->path.boundingRect()).isEmpty()) return {};
        shapes.push_back(shape);
    }
    return shapes;
}

// The blurred coverage of a shape of this size in whole device pixels, kept: as many images as sizes the
// shape takes, however often it moves. `reach` pixels of margin on every side.
const QImage& blurredShapeMask(const ShapeEl& shape, int width, int height, double dpr, double sigma, int reach) {
    Hasher h;
    h.str("shape shadow mask");
    h.str(shape.shape->typeName);
    h.d(shape.shape->cornerRadius), h.d(shape.shape->inset);
    for (double v : shape.shapeData) h.d(v);
    h.u64(std::uint64_t(width)), h.u64(std::uint64_t(height)), h.d(dpr), h.d(sigma);
    auto& images = ImageCache::shared();
    if (const QImage* kept = images.find(h.h)) return *kept;
    QImage drawn(width + 2 * reach, height + 2 * reach, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter p(&drawn);
        preparePainter(p);
        p.translate(reach, reach);
        p.scale(dpr, dpr);
        const Path outline = shapePath(*shape.shape, {0, 0, width / dpr, height / dpr}, &shape.shapeData);
        p.fillPath(toQPath(outline), QColor(255, 255, 255));
    }
    QImage mask = drawn.convertToFormat(QImage::Format_Alpha8);
    blurImage(mask, sigma);
    return images.insert(h.h, std::move(mask));
}

}  // namespace

struct EffectEl::Kept {
    std::uint64_t key = 0, salt = 0;
    double dpr = 0;
    QImage drawn;   // the content as drawn last, and the canvas the next is drawn on
    QImage source;  // what was blurred: the content's alpha for a shadow, the content itself for a blur
    QImage next;    // the next source, before it takes the place of the last
    QImage result;  // what is shown
};

const QImage& EffectEl::keptImage(const Rect& area, double dpr, std::uint64_t salt, std::uint64_t key) const {
    const bool shadow = effect == EffectKind::shadow;
    const QSize size = offscreenSize(area, dpr);
    const double sigma = value * dpr;
    const std::array<QRgb, 256> tint = shadow ? shadowTints(color) : std::array<QRgb, 256>{};
    if (!kept || kept->salt != salt || kept->dpr != dpr || kept->drawn.size() != size) {
        kept = std::make_shared<Kept>();
        kept->salt = salt, kept->dpr = dpr;
        kept->drawn = QImage(size, QImage::Format_ARGB32_Premultiplied);
        renderOffscreenInto(kept->drawn, *this, area, dpr, true);
        kept->source = shadow ? kept->drawn.convertToFormat(QImage::Format_Alpha8) : kept->drawn.copy();
        QImage blurred = kept->source.copy();
        blurImage(blurred, sigma);
        if (shadow) {
            kept->result = QImage(size, QImage::Format_ARGB32_Premultiplied);
            tintInto(kept->result, 0, 0, blurred, 0, 0, size.width(), size.height(), tint);
        } else {
            kept->result = std::move(blurred);
        }
        kept->result.setDevicePixelRatio(dpr);
        kept->key = key;
        return kept->result;
    }
    Kept& k = *kept;
    renderOffscreenInto(k.drawn, *this, area, dpr, true);
    if (k.next.size() != size) k.next = QImage(size, k.source.format());
    if (shadow) alphaInto(k.next, k.drawn);
    else
        for (int y = 0; y < size.height(); ++y) std::memcpy(k.next.scanLine(y), k.drawn.constScanLine(y), std::size_t(size.width()) * 4);
    const QRect changed = differingBox(k.next, k.source);
    std::swap(k.source, k.next);
    k.key = key;
    if (changed.isEmpty()) return k.result;
    // The result changes only within the blur's reach of what changed, and there depends only on the source
    // within that reach again: blurring that much of the source gives the very pixels a whole blur would
    // (where the part meets the image's edge, the image's edge is what both see).
    const int reach = blurReach(sigma);
    const QRect bounds(QPoint(0, 0), size);
    const QRect out = changed.adjusted(-reach, -reach, reach, reach) & bounds;
    const QRect in = changed.adjusted(-2 * reach, -2 * reach, 2 * reach, 2 * reach) & bounds;
    QImage part = k.source.copy(in);
    blurImage(part, sigma);
    const int sx = out.x() - in.x(), sy = out.y() - in.y();
    if (shadow) {
        tintInto(k.result, out.x(), out.y(), part, sx, sy, out.width(), out.height(), tint);
    } else {
        for (int y = 0; y < out.height(); ++y)
            std::memcpy(k.result.scanLine(out.y() + y) + std::size_t(out.x()) * 4, part.constScanLine(sy + y) + std::size_t(sx) * 4,
                        std::size_t(out.width()) * 4);
    }
    return k.result;
}

void EffectEl::paint(PaintCtx& ctx) const {
    QPainter& p = *ctx.painter;
    switch (effect) {
    case EffectKind::hidden: return;
    case EffectKind::opacity: {
        if (value <= 0) return;
        p.save();
        p.setOpacity(p.opacity() * value);
        paintChildren(ctx);
        p.restore();
        return;
    }
    case EffectKind::offset:
    case EffectKind::rotation:
    case EffectKind::scale: {
        Transform t = transform();
        p.save();
        p.setTransform(toQTransform(t), true);
        PaintCtx inner = ctx.through(t.inverted());
        paintChildren(inner);
        p.restore();
        return;
    }
    case EffectKind::clip: {
        p.save();
        p.setClipPath(toQPath(clipShape ? shapePath(*clipShape, frame_) : Path()), Qt::IntersectClip);
        paintChildren(ctx);
        p.restore();
        return;
    }
    case EffectKind::shadow:
    case EffectKind::blur:
    case EffectKind::compositing:
    case EffectKind::drawingGroup: break;
    }

    const double dpr = ctx.dpr;
    Rect content = childrenVisual(*this);
    if (content.isEmpty()) return;
    double s = (effect == EffectKind::shadow || effect == EffectKind::blur) ? spread(value) : 0;
    Rect area = pixelAligned(content.insetBy(-s, -s), dpr);
    const bool cache = cacheable && effect != EffectKind::compositing && !paintingAfresh;
    const Point shift = effect == EffectKind::shadow ? Point{x, y} : Point{0, 0};
    // Drawn where the effect's image lands within the dirty area only: an image made for this paint alone
    // is made for that part (and as far as a blur reaches beyond it, so its pixels come out as in the whole).
    const Rect shown = ctx.dirty.intersection(area.offsetBy(shift.x, shift.y));
    if (shown.width <= 0 || shown.height <= 0) {
        if (effect == EffectKind::shadow) paintChildren(ctx);
        return;
    }
    if (effect == EffectKind::shadow) {
        // Filled shapes side by side: the blur of their sum is the sum of their blurs, each kept by its size,
        // so a row of bars that grow and shrink frame after frame is never blurred again.
        const std::vector<const ShapeEl*> shapes = separateShapes(*this);
        if (!shapes.empty()) {
            const double sigma = value * dpr;
            const int reach = blurReach(sigma);
            QImage sum(offscreenSize(area, dpr), QImage::Format_ARGB32_Premultiplied);
            sum.fill(Qt::transparent);
            {
                QPainter q(&sum);
                q.setCompositionMode(QPainter::CompositionMode_Plus);
                for (const ShapeEl* shape : shapes) {
                    const Rect b = shape->path.boundingRect();
                    const int w = std::max(1, int(std::lround(b.width * dpr))), h = std::max(1, int(std::lround(b.height * dpr)));
                    const QImage& mask = blurredShapeMask(*shape, w, h, dpr, sigma, reach);
                    q.setOpacity(std::get<Color>(shape->shapeStyle).alpha);
                    q.drawImage(QPoint(int(std::lround((b.x - area.x) * dpr)) - reach, int(std::lround((b.y - area.y) * dpr)) - reach), mask);
                }
            }
            QImage mask(sum.size(), QImage::Format_Alpha8);
            alphaInto(mask, sum);
            QImage tinted(sum.size(), QImage::Format_ARGB32_Premultiplied);
            tintInto(tinted, 0, 0, mask, 0, 0, mask.width(), mask.height(), shadowTints(color));
            tinted.setDevicePixelRatio(dpr);
            drawImageInAreas(p, ctx, QPointF(area.x + shift.x, area.y + shift.y), tinted);
            paintChildren(ctx);
            return;
        }
    }
    if (!cache) {
        const double reach = s > 0 ? blurReach(value * dpr) / dpr : 0;
        area = pixelAligned(shown.offsetBy(-shift.x, -shift.y).insetBy(-reach, -reach), dpr).intersection(area);
    }
    Hasher salt;
    salt.u64(unsigned(effect)), salt.d(value), salt.color(color);
    std::uint64_t key = childrenKey(*this, area, dpr, salt.h);
    auto& images = ImageCache::shared();
    const bool blurs = effect == EffectKind::shadow || effect == EffectKind::blur;
    const QImage* img = nullptr;
    if (cache) img = kept && kept->key == key ? &kept->result : images.find(key);
    QImage made;
    if (!img && cache && blurs && lastKey != 0 && lastKey != key) {
        // The content changed since it was last drawn: it may well change again.
        img = &keptImage(area, dpr, salt.h, key);
    } else if (!img) {
        made = renderOffscreen(*this, area, dpr, true);
        if (effect == EffectKind::shadow) {
            QImage mask = made.convertToFormat(QImage::Format_Alpha8);
            blurImage(mask, value * dpr);
            QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
            tinted.setDevicePixelRatio(dpr);
            tintInto(tinted, 0, 0, mask, 0, 0, mask.width(), mask.height(), shadowTints(color));
            made = std::move(tinted);
        } else if (effect == EffectKind::blur) {
            blurImage(made, value * dpr);
        }
        img = cache ? &images.insert(key, std::move(made)) : &made;
    }
    if (cache) lastKey = key;
    if (!cache) {
        // Only the pixels within the dirty area are right.
        p.save();
        p.setClipRect(toQRect(ctx.dirty), Qt::IntersectClip);
    }
    drawImageInAreas(p, ctx, QPointF(area.x + shift.x, area.y + shift.y), *img);
    if (!cache) p.restore();
    if (effect == EffectKind::shadow) paintChildren(ctx);
}

}  // namespace morvane::ui::detail
