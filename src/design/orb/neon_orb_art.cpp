#include "design/orb/neon_orb_art.h"

#include "design/neon_arc.h"
#include "platform/shared_instances.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

namespace morvane {

using namespace ui;

namespace {

constexpr double kArtTau = 2 * std::numbers::pi;
constexpr std::size_t kStaticBudget = 96u << 20;     // bytes of kept progress-independent layers
constexpr std::size_t kCompositeBudget = 48u << 20;  // bytes of kept images for a progress
constexpr std::size_t kCompositeCount = 4;

// ---- numbers ----

// The normal distribution function, within 1.5e-7 (Abramowitz and Stegun 7.1.26): far below one step of
// an 8-bit channel, at a fraction of the library's cost.
double normalCdf(double x) {
    const double z = std::abs(x) / std::numbers::sqrt2, t = 1 / (1 + 0.3275911 * z);
    const double tail = 0.5 * t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
                        std::exp(-z * z);
    return x >= 0 ? 1 - tail : tail;
}
double normalPdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(kArtTau); }

// The normal distribution function from a table, for the per-pixel work.
class CdfTable {
public:
    CdfTable() {
        for (int i = 0; i <= kN; ++i) v_[std::size_t(i)] = float(normalCdf(kLo + (kHi - kLo) * i / kN));
    }
    float operator()(float x) const {
        if (x <= kLo) return 0;
        if (x >= kHi) return 1;
        float f = (x - float(kLo)) * float(kN / (kHi - kLo));
        int i = int(f);
        float t = f - float(i);
        return v_[std::size_t(i)] + (v_[std::size_t(i) + 1] - v_[std::size_t(i)]) * t;
    }

private:
    static constexpr int kN = 4096;
    static constexpr double kLo = -6, kHi = 6;
    std::array<float, kN + 1> v_{};
};
const CdfTable& cdf() {
    static const CdfTable table;
    return table;
}

// atan2 within about 1e-5 radians.
float fastAtan2(float y, float x) {
    float ax = std::abs(x), ay = std::abs(y);
    float mx = std::max(ax, ay);
    if (mx == 0) return 0;
    float a = std::min(ax, ay) / mx;
    float s = a * a;
    float r = ((-0.0464964749f * s + 0.15931422f) * s - 0.327622764f) * s * a + a;
    if (ay > ax) r = 1.57079637f - r;
    if (x < 0) r = 3.14159274f - r;
    return y < 0 ? -r : r;
}

// Exponentially scaled modified Bessel function I0(x)·e^-x, x ≥ 0 (polynomial approximations).
double besselI0e(double x) {
    if (x <= 3.75) {
        double t = x / 3.75;
        t *= t;
        double i0 = 1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
        return i0 * std::exp(-x);
    }
    double t = 3.75 / x;
    return (0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 +
            t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))))) / std::sqrt(x);
}

// A radially symmetric alpha `source` (zero beyond `extent`) blurred by a two-dimensional Gaussian, at `rho`.
template <class F>
double radialBlur(const F& source, double extent, double sigma, double rho) {
    double lo = std::max(0.0, rho - 6 * sigma), hi = std::min(extent, rho + 6 * sigma);
    if (hi <= lo) return 0;
    const int n = 160;
    double h = (hi - lo) / n, sum = 0;
    for (int i = 0; i <= n; ++i) {
        double r = lo + h * i;
        double k = r / (sigma * sigma) * std::exp(-(r - rho) * (r - rho) / (2 * sigma * sigma)) * besselI0e(r * rho / (sigma * sigma));
        sum += (i == 0 || i == n ? 0.5 : 1.0) * source(r) * k;
    }
    return sum * h;
}

// A ring [a, b] (radii) blurred across by a Gaussian of sigma: accurate where the ring's radius is large
// against sigma, as for every ring of the glass and the tube.
double blurredRing(double a, double b, double sigma, double rho) {
    return normalCdf((rho - a) / sigma) - normalCdf((rho - b) / sigma);
}

// How much of a ring [a, b] a window of half-width `half` around rho covers: the edge smoothing of crisp rings.
double ringCoverage(double a, double b, double half, double rho) {
    return std::max(0.0, std::min(b, rho + half) - std::max(a, rho - half)) / (2 * half);
}

// ---- colour ----

struct Premul {
    double r = 0, g = 0, b = 0, a = 0;
};
Premul tint(const Color& c, double alpha) {
    double a = std::clamp(c.alpha * alpha, 0.0, 1.0);
    return {c.red * a, c.green * a, c.blue * a, a};
}
Premul over(const Premul& top, const Premul& under) {
    double k = 1 - top.a;
    return {top.r + under.r * k, top.g + under.g * k, top.b + under.b * k, top.a + under.a * k};
}
// Premultiplied blue, green, red, alpha in one word (the bitmaps here are kept in that order).
std::uint32_t pack(const Premul& p) {
    auto byte = [](double v) { return std::uint32_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
    std::uint32_t a = byte(p.a);
    std::uint32_t r = std::min(byte(p.r), a), g = std::min(byte(p.g), a), b = std::min(byte(p.b), a);
    return b | g << 8 | r << 16 | a << 24;
}
std::uint32_t packf(float r, float g, float b, float a) {
    a = std::clamp(a, 0.0f, 1.0f);
    std::uint32_t A = std::uint32_t(a * 255 + 0.5f);
    auto byte = [A](float v) { return std::min(std::uint32_t(std::max(v, 0.0f) * 255 + 0.5f), A); };
    return byte(b) | byte(g) << 8 | byte(r) << 16 | A << 24;
}
// Source over destination for premultiplied words.
std::uint32_t blend(std::uint32_t src, std::uint32_t dst) {
    std::uint32_t a = src >> 24;
    if (a == 255) return src;
    if (a == 0 && src == 0) return dst;
    std::uint32_t inv = 255 - a;
    std::uint32_t t = (dst & 0x00FF00FFu) * inv;
    t = ((t + ((t >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    std::uint32_t x = ((dst >> 8) & 0x00FF00FFu) * inv;
    x = (x + ((x >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return src + (x | t);
}

Color glassColor(const NeonPalette& p, double t) {
    const auto& stops = NeonPalette::glassStops;
    if (t <= stops[0]) return p.glass[0];
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i]) {
            double f = (t - stops[i - 1]) / (stops[i] - stops[i - 1]);
            const Color &a = p.glass[i - 1], &b = p.glass[i];
            return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f,
                    a.alpha + (b.alpha - a.alpha) * f};
        }
    }
    return p.glass.back();
}

// ---- radial images ----

// The radius of the pixel centre (dx, dy) from the middle of a square, as every drawing here measures it.
float radiusOf(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// On the row whose centres lie dy from the middle, the first of the pixels ix = 0 … count - 1 (counted
// outward from the middle) whose radius is not below `bound`, found from an estimate and then settled on the
// very comparison a pixel-by-pixel walk would make, so that a row's span can be taken in one go.
int firstReaching(float dy, double bound, int count) {
    const double across = bound * bound - double(dy) * dy;
    int n = across > 0 ? std::clamp(int(std::sqrt(across) - 0.5), 0, count) : 0;
    while (n > 0 && !(radiusOf(float(n - 1) + 0.5f, dy) < bound)) --n;
    while (n < count && radiusOf(float(n) + 0.5f, dy) < bound) ++n;
    return n;
}

// Packed premultiplied colours by radius, every quarter pixel: a profile given every `step` pixels,
// interpolated once, then read by the nearest quarter pixel.
struct RadialTable {
    static constexpr float kPerPixel = 4;
    std::vector<std::uint32_t> packed;
    RadialTable(const std::vector<Premul>& profile, double step) {
        const double last = double(profile.size() - 1) * step;
        for (double r = 0; r <= last; r += 1 / double(kPerPixel)) {
            double f = r / step;
            std::size_t i = std::min(std::size_t(f), profile.size() - 2);
            double t = f - double(i);
            const Premul &a = profile[i], &b = profile[i + 1];
            packed.push_back(pack({a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t}));
        }
    }
    float reach() const { return float(packed.size() - 1) / kPerPixel; }
    static std::size_t index(float radius) { return std::size_t(radius * kPerPixel + 0.5f); }
    std::uint32_t at(float radius) const { return packed[index(radius)]; }
};

// A square of `side` pixels (even) whose centre is its middle, filled from colours by radius (transparent
// beyond the table's reach). A row's right half is computed, its left half is the same read backwards, and
// the row as far above the middle as it lies below is the same row.
std::shared_ptr<Bitmap> rasterRadial(int side, double scale, const RadialTable& table) {
    const float reach = table.reach();
    const int half = side / 2;
    auto out = std::make_shared<Bitmap>(side, side, scale, PixelOrder::bgra);  // transparent to begin with
    auto* px = reinterpret_cast<std::uint32_t*>(out->pixels());
    for (int iy = 0; iy < half; ++iy) {
        const float dy = float(iy) + 0.5f;
        if (dy >= reach) break;
        const int end = firstReaching(dy, reach, half);
        std::uint32_t* below = px + std::size_t(half + iy) * std::size_t(side) + std::size_t(half);
        for (int ix = 0; ix < end; ++ix) below[ix] = below[-1 - ix] = table.at(radiusOf(float(ix) + 0.5f, dy));
        std::memcpy(px + std::size_t(half - 1 - iy) * std::size_t(side) + std::size_t(half - end), below - end, std::size_t(2 * end) * 4);
    }
    return out;
}

// A copy of a bitmap (made straight from its pixels, without clearing new memory first).
std::shared_ptr<Bitmap> copyOf(const Bitmap& b) { return std::make_shared<Bitmap>(b); }

int evenPixels(double points, double scale) {
    int n = int(std::ceil(points * scale - 1e-9));
    return n + (n & 1);
}

// The bead's two shadows in units of u (u = 1): alpha by radius, universal for every orb.
struct BeadShadows {
    static constexpr double kBead = 7.5, kSigma1 = 4, kSigma2 = 10;
    static constexpr double kExtent1 = kBead + 3.5 * kSigma1, kExtent2 = kExtent1 + 3.5 * kSigma2;
    static constexpr int kSamples = 64;
    std::vector<double> inner, outer;  // kSamples + 1 samples from 0 to each extent

    BeadShadows() {
        // The first shadow is the bead blurred; the second blurs the bead together with the first.
        const int fine = 512;
        std::vector<double> s1(fine + 1);
        auto disc = [](double r) { return r < kBead ? 1.0 : 0.0; };
        for (int i = 0; i <= fine; ++i) s1[std::size_t(i)] = 0.9 * radialBlur(disc, kBead, kSigma1, kExtent1 * i / fine);
        auto shadow1 = [&](double r) {
            double f = r / kExtent1 * fine;
            if (f >= fine) return 0.0;
            std::size_t i = std::size_t(f);
            return s1[i] + (s1[i + 1] - s1[i]) * (f - double(i));
        };
        auto both = [&](double r) { return r < kBead ? 1.0 : shadow1(r); };
        for (int i = 0; i <= kSamples; ++i) {
            inner.push_back(shadow1(kExtent1 * i / kSamples));
            outer.push_back(0.5 * radialBlur(both, kExtent1, kSigma2, kExtent2 * i / kSamples));
        }
        inner.back() = outer.back() = 0;
    }
    static const BeadShadows& shared() {
        static const BeadShadows s;
        return s;
    }
};

// The progress stroke's colours by angle, in turns clockwise from 12 o'clock: a conic gradient deep at 12
// o'clock and fully lit towards the bead, from -96° to the larger of 360h - 90° and -89° (0° at 3 o'clock).
// Outside its span the end colours meet halfway round. Near a full turn the span exceeds 360° and the last
// turn is the one shown, so that where the turn wraps lies under the bead.
std::vector<Premul> progressColors(const NeonPalette& pal, double h, int count) {
    const Premul deep = tint(pal.deep, 0.8), edge = tint(pal.edge, 1);
    auto mix = [](const Premul& a, const Premul& b, double f) {
        return Premul{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
    };
    double start = -96, end = std::max(360 * h - 90, -89.0), span = end - start;
    Premul first = deep;
    double lit = 0.4;  // where the stops reach the edge colour
    if (span > 360) {
        const double cut = (span - 360) / span;  // where the shown turn begins, in the gradient's own positions
        first = mix(deep, edge, cut / 0.4);
        lit = (0.4 - cut) / (1 - cut);
        start = end - 360;
        span = 360;
    }
    std::vector<Premul> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        double phi = 360.0 * i / count - 90;  // this turn's angle from 3 o'clock
        double t = std::fmod(phi - start, 360.0);
        if (t < 0) t += 360;
        Premul c;
        if (t <= span) c = t / span >= lit ? edge : mix(first, edge, t / span / lit);
        else c = t < span + (360 - span) / 2 ? edge : first;
        out[std::size_t(i)] = c;
    }
    return out;
}

// Coverage, by a box one pixel wide centred at x, of the band [-half, half].
float band(float x, float half) { return std::max(0.0f, std::min(half, x + 0.5f) - std::max(-half, x - 0.5f)); }

// A rectangle of an image's pixels, [x0, x1) × [y0, y1).
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    double area() const { return isEmpty() ? 0 : double(x1 - x0) * double(y1 - y0); }
    bool meets(const PixelRect& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

}  // namespace

// ---- the kept, progress-independent part ----

// What stays the same for a size, palette and scale. The group is copied for a progress from these: inside
// the progress's sector from the glowing image, outside from the unlit one, and only within a blur's reach of
// the arc's two ends is the glow computed pixel by pixel; the progress stroke, the glints and the bead are
// drawn over the result.
struct NeonOrbArt::Static {
    double diameter = 0, scale = 1;
    NeonPalette palette;
    int side = 0;  // pixels, even; the orb's centre is the middle
    double u = 1;
    std::shared_ptr<Bitmap> unlit;   // halo, glass, track and the ticks unlit
    std::vector<std::uint32_t> unlitByRadius;  // its colours away from the ticks, by radius (as RadialTable)
    std::shared_ptr<Bitmap> lit[2];  // the same with every tick lit, under the glow of a full ring: [resting, live]

    // A bezel tick: a capsule along the radius, with the pixels beneath it kept so that it can be drawn lit.
    struct Tick {
        int x0 = 0, y0 = 0, width = 0, height = 0;  // its pixels
        float cx = 0, cy = 0, dx = 0, dy = 0;       // centre from the orb's centre and outward direction (pixels)
        float straight = 0, radius = 0;             // half the straight part's length, and the ends' radius
        bool major = false;
        std::vector<std::uint32_t> beneath;
        float coverage(float x, float y) const {  // x, y from the orb's centre, pixels
            float qx = x - cx, qy = y - cy, along = std::abs(qx * dx + qy * dy), across = qx * -dy + qy * dx;
            if (along <= straight) return std::min(band(across, radius), 1.0f);
            float d = std::hypot(along - straight, across);
            return std::clamp(radius + 0.5f - d, 0.0f, std::min(1.0f, 2 * radius));
        }
    };
    std::vector<Tick> ticks;  // none below 240 points
    double tickInner = 0, tickOuter = 0;  // pixels: where the ticks are
    int tickSpan = 0;                     // ticks either side of 12 o'clock within the start's reach

    // The progress glow (tube rows 3 and 4): geometry in points; profiles across, by radius in pixels.
    double w3 = 0, w4 = 0, sigma3 = 0, sigma4 = 0, r0 = 0;
    float profileStep = 0.25f;
    std::vector<float> g3, g4;
    double inner = 0, outer = 0;  // pixels: where the glow reaches
    double reach = 0;             // pixels: how far from an end's line its blurred window changes
    // The fixed glints (rows 6 to 8), as the pixels they cover, drawn over whatever lies beneath.
    std::vector<std::uint32_t> glintAt, glintColor;
    // The pixels near the arc's start, the same for every progress that lights the ticks there: [resting, live].
    struct Cap {
        int x0 = 0, y0 = 0, width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
    };
    std::optional<Cap> cap[2];
    // The bead's glow and its two shadows, one image centred on the bead.
    std::shared_ptr<Bitmap> beadHalo;
    double beadHaloSide = 0;  // points
    // Pixels from the centre: an image for a progress differs from the unlit one only between these radii.
    double changedFrom = 0, changedTo = 0;

    std::size_t bytes() const {
        std::size_t each = std::size_t(side) * std::size_t(side) * 4, b = each;
        for (auto& l : lit)
            if (l) b += each;
        for (auto& c : cap)
            if (c) b += c->pixels.size() * 4;
        for (auto& t : ticks) b += t.beneath.size() * 4;
        return b + glintAt.size() * 8 + unlitByRadius.size() * 4;
    }
    bool matches(double d, const NeonPalette& p, double s) const { return d == diameter && s == scale && p == palette; }
    static float opacity3(bool live) { return live ? 0.7f : 0.45f; }
    static float opacity4(bool live) { return live ? 0.85f : 0.6f; }

    float profile(const std::vector<float>& table, float r) const {
        float f = r * (1 / profileStep);
        std::size_t i = std::size_t(f);
        if (i + 1 >= table.size()) return 0.0f;
        return table[i] + (table[i + 1] - table[i]) * (f - float(i));
    }
    float glow(float r, float w3_, float w4_, bool live) const {
        float a3 = opacity3(live) * profile(g3, r) * w3_, a4 = opacity4(live) * profile(g4, r) * w4_;
        return a4 + a3 * (1 - a4);
    }
    // A tick's pixel, lit or not, at image pixel (i, j) within its rectangle.
    std::uint32_t tickPixel(const Tick& t, int i, int j, bool isLit) const {
        const float half = float(side / 2);
        float cov = t.coverage(float(i) + 0.5f - half, float(j) + 0.5f - half);
        std::uint32_t base = t.beneath[std::size_t(j - t.y0) * std::size_t(t.width) + std::size_t(i - t.x0)];
        if (cov <= 0) return base;
        Color c = isLit ? (t.major ? palette.edge : palette.edge.opacity(0.7)) : Color::white(t.major ? 0.15 : 0.06);
        return blend(pack(tint(c, cov)), base);
    }
    void drawTick(Bitmap& image, const Tick& t, bool isLit) const {
        auto* px = reinterpret_cast<std::uint32_t*>(image.pixels());
        for (int j = t.y0; j < t.y0 + t.height; ++j)
            for (int i = t.x0; i < t.x0 + t.width; ++i) px[std::size_t(j) * std::size_t(side) + std::size_t(i)] = tickPixel(t, i, j, isLit);
    }

    // Every tick lit, under the glow of the full ring (computed for a quarter and mirrored).
    const Bitmap& litFor(bool live) {
        auto& slot = lit[live ? 1 : 0];
        if (!slot) {
            slot = copyOf(*unlit);
            auto* px = reinterpret_cast<std::uint32_t*>(slot->pixels());
            const Color& g = palette.glow;
            std::vector<Premul> ring;
            for (std::size_t i = 0; i < g3.size(); ++i) ring.push_back(tint(g, glow(float(i) * profileStep, 1, 1, live)));
            const RadialTable table(ring, profileStep);
            // Away from the ticks the unlit image holds its colours by radius, so there a lit pixel is the glow
            // over that colour at the same radius: one table of both, written without reading the image.
            std::vector<std::uint32_t> both(table.packed.size());
            for (std::size_t i = 0; i < both.size(); ++i) both[i] = blend(table.packed[i], i < unlitByRadius.size() ? unlitByRadius[i] : 0);
            // Row by row: a row's right half, then the four mirrored half rows.
            const int half = side / 2;
            std::vector<std::uint32_t> line(static_cast<std::size_t>(half));
            for (int iy = 0; iy < half; ++iy) {
                const float dy = float(iy) + 0.5f;
                if (dy >= outer) break;
                const int end = firstReaching(dy, outer, half), from = inner > 0 ? firstReaching(dy, inner, end) : 0;
                for (int ix = from; ix < end; ++ix) line[std::size_t(ix)] = both[RadialTable::index(radiusOf(float(ix) + 0.5f, dy))];
                for (int j : {half + iy, half - 1 - iy}) {
                    std::uint32_t* row = px + std::size_t(j) * std::size_t(side) + std::size_t(half);
                    for (int ix = from; ix < end; ++ix) row[ix] = row[-1 - ix] = line[std::size_t(ix)];
                }
            }
            // The ticks lit, under the same glow.
            for (const Tick& t : ticks) {
                for (int j = t.y0; j < t.y0 + t.height; ++j) {
                    const float dy = float(j >= half ? j - half : half - 1 - j) + 0.5f;
                    for (int i = t.x0; i < t.x0 + t.width; ++i) {
                        const float r = radiusOf(float(i >= half ? i - half : half - 1 - i) + 0.5f, dy);
                        std::uint32_t c = tickPixel(t, i, j, true);
                        if (r < outer && !(r < inner)) c = blend(table.at(r), c);
                        px[std::size_t(j) * std::size_t(side) + std::size_t(i)] = c;
                    }
                }
            }
        }
        return *slot;
    }
};

namespace {

using Static = NeonOrbArt::Static;

// The glow of the arc from 0 to h turns at pixels near its ends (x, y from the orb's centre, pixels, y down),
// over the image beneath: the unlit one, or a tick lit up to the progress. Near one end the glow fades by the
// blurred window of the arc across that end's line (its round caps counted as an equal area of straight
// stroke); near both, along the circle, with the arc's copies one turn before and after.
class EndGlow {
public:
    EndGlow(const Static& art, double h, bool live) : art_(art), h_(h), live_(live), phi_(cdf()) {
        const double s = art.scale;
        inv3_ = float(1 / (art.sigma3 * s)), inv4_ = float(1 / (art.sigma4 * s));
        cap3_ = float(std::numbers::pi * art.w3 / 8 * s), cap4_ = float(std::numbers::pi * art.w4 / 8 * s);
        const Color& g = art.palette.glow;
        gr_ = float(g.red), gg_ = float(g.green), gb_ = float(g.blue);
        cb_ = std::cos(kArtTau * h), sb_ = std::sin(kArtTau * h);
        dark_ = reinterpret_cast<const std::uint32_t*>(art.unlit->pixels());
    }
    double cos() const { return cb_; }
    double sin() const { return sb_; }
    bool nearStart(double x, double y) const { return std::abs(x) <= art_.reach && y < 0; }
    bool nearEnd(double x, double y) const { return std::abs(x * cb_ + y * sb_) <= art_.reach && x * sb_ - y * cb_ > 0; }

    std::uint32_t start(std::size_t at, float x, float y) const {
        float r = std::sqrt(x * x + y * y);
        return put(art_.glow(r, phi_((x + cap3_) * inv3_), phi_((x + cap4_) * inv4_), live_), under(at, x, y, r));
    }
    std::uint32_t end(std::size_t at, float x, float y) const {
        float r = std::sqrt(x * x + y * y), d = x * float(cb_) + y * float(sb_);
        return put(art_.glow(r, phi_((cap3_ - d) * inv3_), phi_((cap4_ - d) * inv4_), live_), under(at, x, y, r));
    }
    std::uint32_t both(std::size_t at, float x, float y) const {
        float r = std::sqrt(x * x + y * y);
        float theta = turns(x, y);
        const float period = float(kArtTau) * r, along = period * theta, length = period * float(h_);
        auto window = [&](float inverseSigma, float capLength) {
            float w = 0;
            for (int k = -1; k <= 1; ++k) {
                float from = along - float(k) * period;
                const float a = (from + capLength) * inverseSigma, b = (from - length - capLength) * inverseSigma;
                // Beyond six sigmas the table is exactly 0 or 1: a turn that far off adds exactly nothing.
                if (a <= -6 || b >= 6) continue;
                w += phi_(a) - phi_(b);
            }
            return std::clamp(w, 0.0f, 1.0f);
        };
        return put(art_.glow(r, window(inv3_, cap3_), window(inv4_, cap4_), live_), under(at, x, y, r));
    }

private:
    static float turns(float x, float y) {  // clockwise from 12 o'clock, [0, 1)
        float t = fastAtan2(x, -y) * float(1 / kArtTau);
        return t < 0 ? t + 1 : t;
    }
    std::uint32_t under(std::size_t at, float x, float y, float r) const {
        if (art_.ticks.empty() || r < art_.tickInner || r > art_.tickOuter) return dark_[at];
        // Rounded half away from zero, as lround would (exact in double for these small positive values).
        long k = long(double(turns(x, y) * 60) + 0.5) % 60;
        const Static::Tick& t = art_.ticks[std::size_t(k)];
        if (!(double(k) / 60 < h_)) return dark_[at];
        int i = int(at % std::size_t(art_.side)), j = int(at / std::size_t(art_.side));
        if (i < t.x0 || j < t.y0 || i >= t.x0 + t.width || j >= t.y0 + t.height) return dark_[at];
        return art_.tickPixel(t, i, j, true);
    }
    std::uint32_t put(float a, std::uint32_t base) const {
        return a > 0.0005f ? blend(packf(gr_ * a, gg_ * a, gb_ * a, a), base) : base;
    }

    const Static& art_;
    double h_;
    bool live_;
    const CdfTable& phi_;
    float inv3_, inv4_, cap3_, cap4_, gr_, gg_, gb_;
    double cb_, sb_;
    const std::uint32_t* dark_;
};

std::shared_ptr<Static> makeStatic(double d, const NeonPalette& p, double scale) {
    auto art = std::make_shared<Static>();
    art->diameter = d, art->scale = scale, art->palette = p;
    const double u = d / 384, t = d - 40 * u, R = d / 2;
    art->u = u;
    art->side = evenPixels(1.6 * d, scale);
    const int half = art->side / 2;

    // Halo, glass and track, back to front, as one profile by radius (points).
    const double hb = 0.5 / scale;  // half a pixel: the smoothing of crisp edges
    const double haloR = 2 * d / 3, sHalo = 10 * u;
    struct Segment {
        double x1, x2, a1, a2;
    };
    const Segment halo[3] = {{0.68 * haloR, 0.755 * haloR, 0, 0.8}, {0.755 * haloR, 0.87 * haloR, 0.8, 0.22}, {0.87 * haloR, haloR, 0.22, 0}};
    const double pixel = 1 / scale;
    const double sTrack = std::sqrt(1.2 * u * 1.2 * u + pixel * pixel / 12);  // blur with the pixel's own width
    auto profile = [&](double rho) {
        Premul col;
        double haloA = 0;
        for (const Segment& s : halo) {  // ramps linear between stops, convolved with a Gaussian exactly
            double b = (s.a2 - s.a1) / (s.x2 - s.x1), a = s.a1 - b * s.x1;
            double t1 = (s.x1 - rho) / sHalo, t2 = (s.x2 - rho) / sHalo;
            haloA += (a + b * rho) * (normalCdf(t2) - normalCdf(t1)) - b * sHalo * (normalPdf(t2) - normalPdf(t1));
        }
        col = over(tint(p.glow, haloA), col);
        col = over(tint(p.glow, 0.6 * normalCdf((R - rho) / sHalo)), col);  // the body's shadow, radius 10u
        const double disc = ringCoverage(0, R, hb, rho);
        col = over(tint(glassColor(p, rho / R), disc), col);
        col = over(tint(p.glow, 0.32 * blurredRing(R - 34 * u, R, 18 * u, rho) * disc), col);  // inner edge glow
        col = over(tint(p.rim, 0.3 * blurredRing(R - 7 * u, R, 5 * u, rho) * disc), col);     // inner rim
        col = over(tint(p.rim, 0.5 * ringCoverage(R, R + 1.5 * u, hb, rho)), col);             // hairline
        col = over(tint(Color::black(), 0.55 * blurredRing(t / 2 - 7.5 * u, t / 2 + 7.5 * u, sTrack, rho)), col);
        col = over(tint(p.rim, 0.1 * ringCoverage(t / 2 - 7.5 * u - 0.4 * u, t / 2 - 7.5 * u + 0.4 * u, hb, rho)), col);
        return col;
    };
    {
        const double step = 0.5;  // pixels
        const double reach = std::min(0.8 * d * std::numbers::sqrt2, haloR + 6 * sHalo) * scale;
        std::vector<Premul> table;
        for (double r = 0; r <= reach + 2 * step; r += step) table.push_back(profile(r / scale));
        RadialTable colors(table, step);
        art->unlit = rasterRadial(art->side, scale, colors);
        art->unlitByRadius = std::move(colors.packed);
    }

    // Bezel ticks, from 12 o'clock clockwise, on orbs of 240 points and more: capsules 1.7u by 9u (every
    // fifth) or 1.1u by 5u, drawn unlit here (white 0.15 and 0.06); what lies beneath each is kept.
    if (d >= 240) {
        const double b = (d - 74 * u) * scale;
        for (int i = 0; i < 60; ++i) {
            Static::Tick tk;
            tk.major = i % 5 == 0;
            const double w = (tk.major ? 1.7 : 1.1) * u * scale, h = (tk.major ? 9.0 : 5.0) * u * scale;
            const double a = i * 6 * std::numbers::pi / 180, dx = std::sin(a), dy = -std::cos(a);
            tk.dx = float(dx), tk.dy = float(dy), tk.cx = float(b / 2 * dx), tk.cy = float(b / 2 * dy);
            tk.radius = float(w / 2), tk.straight = float(h / 2 - w / 2);
            const double ex = std::abs(dx) * h / 2 + std::abs(dy) * w / 2, ey = std::abs(dy) * h / 2 + std::abs(dx) * w / 2;
            tk.x0 = std::max(0, int(std::floor(half + tk.cx - ex)) - 1), tk.y0 = std::max(0, int(std::floor(half + tk.cy - ey)) - 1);
            tk.width = std::min(art->side, int(std::ceil(half + tk.cx + ex)) + 2) - tk.x0;
            tk.height = std::min(art->side, int(std::ceil(half + tk.cy + ey)) + 2) - tk.y0;
            const auto* px = reinterpret_cast<const std::uint32_t*>(art->unlit->pixels());
            tk.beneath.resize(std::size_t(tk.width) * std::size_t(tk.height));
            for (int j = 0; j < tk.height; ++j)
                std::memcpy(&tk.beneath[std::size_t(j) * std::size_t(tk.width)],
                            px + std::size_t(tk.y0 + j) * std::size_t(art->side) + std::size_t(tk.x0), std::size_t(tk.width) * 4);
            art->ticks.push_back(std::move(tk));
        }
        for (const auto& tk : art->ticks) art->drawTick(*art->unlit, tk, false);
        art->tickInner = (b / 2 - 5 * u * scale) - 1;
        art->tickOuter = (b / 2 + 5 * u * scale) + 1;
    }

    // The progress glow: row 3 (30u wide, blur 15u) under row 4 (16u, blur 5u), both on the tube's line.
    art->r0 = t / 2, art->w3 = 30 * u, art->w4 = 16 * u, art->sigma3 = 15 * u, art->sigma4 = 5 * u;
    // Three blur radii out, what remains of the glow is below one step of an 8-bit channel.
    art->inner = std::max(0.0, art->r0 - art->w3 / 2 - 3 * art->sigma3) * scale;
    art->outer = (art->r0 + art->w3 / 2 + 3 * art->sigma3) * scale;
    art->reach = std::max(3 * art->sigma3 + art->w3 * std::numbers::pi / 8, 3 * art->sigma4 + art->w4 * std::numbers::pi / 8) * scale;
    for (double r = 0; r <= art->outer + 2 * art->profileStep; r += art->profileStep) {
        double rho = r / scale;
        art->g3.push_back(float(blurredRing(art->r0 - art->w3 / 2, art->r0 + art->w3 / 2, art->sigma3, rho)));
        art->g4.push_back(float(blurredRing(art->r0 - art->w4 / 2, art->r0 + art->w4 / 2, art->sigma4, rho)));
    }
    if (!art->ticks.empty()) {  // the ticks the start's strip touches: their lit state is part of the kept start
        double sine = std::min(1.0, (art->reach + 2 * u * scale) / art->tickInner);
        art->tickSpan = int(std::ceil(std::asin(sine) * 180 / std::numbers::pi / 6));
    }

    // Rows 6 to 8: glints just inside the glass edge, arcs with round ends (row 7 over row 6), kept as the
    // pixels they cover.
    {
        struct Glint {
            double from, to, radius, width;
            Color color;
            Point first, last;  // the round ends' centres, pixels from the orb's centre
            Rect box;           // pixels from the orb's centre: where the glint can cover anything, with room to spare
        };
        Glint glints[3] = {{226.0 / 360, 286.0 / 360, 188 * u, 1.5 * u, Color::white(0.08), {}, {}},
                           {240.0 / 360, 270.0 / 360, 188 * u, 1.4 * u, Color::white(0.16), {}, {}},
                           {116.0 / 360, 166.0 / 360, 191 * u, 1.2 * u, p.rim.opacity(0.4), {}, {}}};
        for (Glint& g : glints) {
            const double rr = g.radius * scale;
            g.first = {rr * std::sin(kArtTau * g.from), -rr * std::cos(kArtTau * g.from)};
            g.last = {rr * std::sin(kArtTau * g.to), -rr * std::cos(kArtTau * g.to)};
            // The arc's band traced finely; the margin takes in the round ends and the tracing's own error.
            const double reachOut = rr + g.width * scale / 2 + 1, margin = g.width * scale / 2 + 4;
            double x0 = g.first.x, x1 = x0, y0 = g.first.y, y1 = y0;
            for (int k = 0; k <= 256; ++k) {
                const double a = kArtTau * (g.from + (g.to - g.from) * k / 256);
                x0 = std::min(x0, reachOut * std::sin(a)), x1 = std::max(x1, reachOut * std::sin(a));
                y0 = std::min(y0, -reachOut * std::cos(a)), y1 = std::max(y1, -reachOut * std::cos(a));
            }
            g.box = {x0 - margin, y0 - margin, x1 - x0 + 2 * margin, y1 - y0 + 2 * margin};
        }
        // Pixels in none of the glints' boxes are left alone: nothing there could be covered.
        auto nearAny = [&](double x, double y) {
            for (const Glint& g : glints)
                if (x >= g.box.x && x <= g.box.maxX() && y >= g.box.y && y <= g.box.maxY()) return true;
            return false;
        };
        const double lo = (188 - 2) * u * scale - 2, hi = (191 + 2) * u * scale + 2;
        for (int j = 0; j < art->side; ++j) {
            const double y = j + 0.5 - half;
            if (std::abs(y) >= hi) continue;
            if (!std::any_of(std::begin(glints), std::end(glints), [y](const Glint& g) { return y >= g.box.y && y <= g.box.maxY(); }))
                continue;
            const double xo = std::sqrt(hi * hi - y * y), xi = std::abs(y) < lo ? std::sqrt(lo * lo - y * y) : 0;
            for (int i = std::max(0, int(half - xo)); i < std::min(art->side, int(half + xo) + 1); ++i) {
                const double x = i + 0.5 - half;
                if (std::abs(x) < xi) {
                    i = int(std::floor(half + xi - 0.5));  // over the inner part
                    continue;
                }
                if (!nearAny(x, y)) continue;
                const double r = std::sqrt(x * x + y * y);
                double theta = double(fastAtan2(float(x), float(-y))) / kArtTau;
                if (theta < 0) theta += 1;
                Premul col;
                for (const Glint& g : glints) {
                    const float halfWidth = float(g.width * scale / 2), rr = float(g.radius * scale);
                    if (std::abs(float(r) - rr) > halfWidth + 1) continue;
                    float cover = theta >= g.from && theta <= g.to ? band(float(r) - rr, halfWidth) : 0.0f;
                    for (const Point& e : {g.first, g.last}) {
                        const float dist = float(std::sqrt((x - e.x) * (x - e.x) + (y - e.y) * (y - e.y)));
                        cover = std::max(cover, std::clamp(halfWidth + 0.5f - dist, 0.0f, std::min(1.0f, 2 * halfWidth)));
                    }
                    if (cover > 0) col = over(tint(g.color, cover), col);
                }
                if (std::uint32_t v = pack(col)) {
                    art->glintAt.push_back(std::uint32_t(std::size_t(j) * std::size_t(art->side) + std::size_t(i)));
                    art->glintColor.push_back(v);
                }
            }
        }
    }

    // The bead's glow (68u, glow 0.55, 0.18, 0) and its shadows (glow 0.5 at 10u over glow 0.9 at 4u).
    {
        const BeadShadows& shadows = BeadShadows::shared();
        const double extent = std::max(34.0, BeadShadows::kExtent2) * u;
        auto sample = [](const std::vector<double>& v, double x) {  // x in [0, 1] over the samples
            double f = x * double(v.size() - 1);
            if (f >= double(v.size() - 1)) return 0.0;
            std::size_t i = std::size_t(f);
            return v[i] + (v[i + 1] - v[i]) * (f - double(i));
        };
        auto profileAt = [&](double rho) {
            double k = rho / (34 * u);
            double glowA = k >= 1 ? 0 : k < 0.5 ? 0.55 + (0.18 - 0.55) * k / 0.5 : 0.18 * (1 - (k - 0.5) / 0.5);
            Premul col = tint(p.glow, glowA);
            col = over(tint(p.glow, sample(shadows.outer, rho / (BeadShadows::kExtent2 * u))), col);
            col = over(tint(p.glow, sample(shadows.inner, rho / (BeadShadows::kExtent1 * u))), col);
            return col;
        };
        const double step = 0.5;
        std::vector<Premul> table;
        for (double r = 0; r <= extent * scale + 2 * step; r += step) table.push_back(profileAt(r / scale));
        int sidePx = evenPixels(2 * extent + 2 / scale, scale);
        art->beadHalo = rasterRadial(sidePx, scale, RadialTable(table, step));
        art->beadHaloSide = sidePx / scale;
    }

    // Where an image for a progress can differ from the unlit one: the glow's ring, the ticks, the stroke, the
    // glints and the bead with its glow (an upright square about the bead), each with room for smoothing.
    {
        const double bead = art->beadHaloSide / 2 * std::numbers::sqrt2 * scale + 2, line = art->r0 * scale;
        const double glintsFrom = (188 - 2) * u * scale - 2, glintsTo = (191 + 2) * u * scale + 2;
        art->changedFrom = std::min({art->inner, glintsFrom, line - bead, line - 7.5 * u * scale - 2}) - 2;
        art->changedTo = std::max({art->outer, glintsTo, line + bead, line + 7.5 * u * scale + 2}) + 2;
        if (!art->ticks.empty())
            art->changedFrom = std::min(art->changedFrom, art->tickInner - 2), art->changedTo = std::max(art->changedTo, art->tickOuter + 2);
        art->changedFrom = std::max(0.0, art->changedFrom);
    }
    return art;
}

// The start's pixels for a progress that lights ticks 0 to tickSpan and leaves the last tickSpan unlit.
const Static::Cap& capFor(Static& art, bool live) {
    auto& slot = art.cap[live ? 1 : 0];
    if (!slot) {
        const EndGlow glow(art, 0.5, live);
        const auto* dark = reinterpret_cast<const std::uint32_t*>(art.unlit->pixels());
        Static::Cap cap;
        const int mid = art.side / 2, w = int(std::ceil(art.reach)) + 2, top = int(std::ceil(art.outer)) + 1;
        cap.x0 = std::max(0, mid - w), cap.width = std::min(art.side, mid + w) - cap.x0;
        cap.y0 = std::max(0, mid - top), cap.height = mid - cap.y0;
        cap.pixels.resize(std::size_t(cap.width) * std::size_t(cap.height));
        for (int j = 0; j < cap.height; ++j)
            for (int i = 0; i < cap.width; ++i) {
                const float x = float(cap.x0 + i) + 0.5f - float(mid), y = float(cap.y0 + j) + 0.5f - float(mid);
                const std::size_t at = std::size_t(cap.y0 + j) * std::size_t(art.side) + std::size_t(cap.x0 + i);
                // Pixels well away from the glow's ring are never read; near it every pixel is computed, so that
                // rounding at a zone's edge can never copy a pixel that was left out.
                const double r = std::sqrt(double(x) * x + double(y) * y);
                cap.pixels[std::size_t(j) * std::size_t(cap.width) + std::size_t(i)] =
                    r < art.inner - 2 || r > art.outer + 2 ? dark[at] : glow.start(at, x, y);
            }
        slot = std::move(cap);
    }
    return *slot;
}

// The ticks and the glow of the progress (tube rows 3 and 4) for the arc from 0 to h turns, into `canvas`
// within `window`.
void composeProgress(Bitmap& canvas, Static& art, double h, bool live, const PixelRect& window) {
    const Bitmap& lit = art.litFor(live);
    const int side = canvas.width(), half = side / 2;
    auto* dst = reinterpret_cast<std::uint32_t*>(canvas.pixels());
    const auto* glowing = reinterpret_cast<const std::uint32_t*>(lit.pixels());  // `canvas` starts as the unlit image

    // Where the kept start serves: the ticks it shows lit and unlit are so for this progress too.
    const Static::Cap* cap = nullptr;
    if (art.ticks.empty() || (double(art.tickSpan) / 60 < h && double(60 - art.tickSpan) / 60 >= h)) cap = &capFor(art, live);

    const EndGlow glow(art, h, live);
    const double cb = glow.cos(), sb = glow.sin(), reach = art.reach;
    auto inSector = [&](double x, double y) {
        double theta = std::atan2(x, -y) / kArtTau;
        if (theta < 0) theta += 1;
        return theta <= h;
    };
    const double outer = art.outer, inner = art.inner;
    std::vector<double> cuts;
    for (int j = std::max(0, window.y0); j < std::min(side, window.y1); ++j) {
        const double y = j + 0.5 - half;
        if (std::abs(y) >= outer) continue;
        const double xo = std::sqrt(outer * outer - y * y);
        double spans[2][2];
        int nspans = 0;
        if (std::abs(y) < inner) {
            double xi = std::sqrt(inner * inner - y * y);
            spans[nspans][0] = -xo, spans[nspans++][1] = -xi;
            spans[nspans][0] = xi, spans[nspans++][1] = xo;
        } else {
            spans[nspans][0] = -xo, spans[nspans++][1] = xo;
        }
        const std::size_t row = std::size_t(j) * std::size_t(side);
        const float fy = float(y);
        for (int sp = 0; sp < nspans; ++sp) {
            const double xa = spans[sp][0], xb = spans[sp][1];
            // The zones' edges on this row: the start's strip |x| ≤ reach, the end's strip around its line.
            cuts.assign({xa, xb, -reach, reach});
            if (std::abs(cb) > 1e-9) cuts.push_back((-reach - y * sb) / cb), cuts.push_back((reach - y * sb) / cb);
            if (std::abs(sb) > 1e-9) cuts.push_back(y * cb / sb);
            std::sort(cuts.begin(), cuts.end());
            for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
                const double lo = std::max(cuts[c], xa), hi = std::min(cuts[c + 1], xb);
                if (hi <= lo) continue;
                int i0 = int(std::ceil(lo + half - 0.5)), i1 = int(std::ceil(hi + half - 0.5));  // centres in [lo, hi)
                i0 = std::max(i0, window.x0), i1 = std::min(i1, window.x1);
                if (i1 <= i0) continue;
                const double mid = (lo + hi) / 2;
                const bool start = glow.nearStart(mid, y), end = glow.nearEnd(mid, y);
                if (start && end) {
                    for (int i = i0; i < i1; ++i) dst[row + std::size_t(i)] = glow.both(row + std::size_t(i), float(i) + 0.5f - float(half), fy);
                } else if (start && cap) {
                    std::memcpy(dst + row + std::size_t(i0),
                                &cap->pixels[std::size_t(j - cap->y0) * std::size_t(cap->width) + std::size_t(i0 - cap->x0)],
                                std::size_t(i1 - i0) * 4);
                } else if (start) {
                    for (int i = i0; i < i1; ++i) dst[row + std::size_t(i)] = glow.start(row + std::size_t(i), float(i) + 0.5f - float(half), fy);
                } else if (end) {
                    for (int i = i0; i < i1; ++i) dst[row + std::size_t(i)] = glow.end(row + std::size_t(i), float(i) + 0.5f - float(half), fy);
                } else if (inSector(mid, y)) {
                    std::memcpy(dst + row + std::size_t(i0), glowing + row + std::size_t(i0), std::size_t(i1 - i0) * 4);
                }
            }
        }
    }
}

// The stroke's colours are taken from this many angles.
constexpr int kStrokeColors = 2048;

// Tube row 5: the progress stroke, 11u wide with round caps, coloured by the conic gradient, within `window`.
void strokeProgress(Bitmap& canvas, const Static& art, double h, const PixelRect& window) {
    const double s = art.scale, r0 = art.r0 * s, half = 5.5 * art.u * s;
    const int side = canvas.width(), mid = side / 2, count = kStrokeColors;
    auto* dst = reinterpret_cast<std::uint32_t*>(canvas.pixels());
    const std::vector<Premul> colors = progressColors(art.palette, h, count);
    const double beta = kArtTau * h;
    const float sx = float(std::sin(beta)), sy = float(-std::cos(beta));  // the end's direction
    const float capX = float(r0) * sx, capY = float(r0) * sy;
    const float fr0 = float(r0), fhalf = float(half);
    const bool wide = h > 0.5;
    const double out = r0 + half + 1, in = std::max(0.0, r0 - half - 1);
    for (int j = std::max(0, window.y0); j < std::min(side, window.y1); ++j) {
        const double y = j + 0.5 - mid;
        if (std::abs(y) >= out) continue;
        const double xo = std::sqrt(out * out - y * y);
        const int i0 = std::max(window.x0, int(std::floor(mid - xo))), i1 = std::min(window.x1, int(std::ceil(mid + xo)));
        const double xin = std::abs(y) < in ? std::sqrt(in * in - y * y) : -1;
        const float fy = float(y);
        for (int i = i0; i < i1; ++i) {
            const float x = float(i) + 0.5f - float(mid);
            if (std::abs(x) < xin) {  // the band's hole: on to a pixel just before its far side
                i = std::max(i, int(std::floor(mid + xin - 0.5)) - 2);
                continue;
            }
            const float r = std::sqrt(x * x + fy * fy);
            // Clockwise of 12 o'clock and anticlockwise of the end, or either for a sector beyond a half turn.
            const bool afterStart = x >= 0, beforeEnd = sx * fy - sy * x <= 0;  // crosses: clockwise is positive
            const bool inside = wide ? (afterStart || beforeEnd) : (afterStart && beforeEnd);
            float cover = inside ? std::clamp(fhalf + 0.5f - std::abs(r - fr0), 0.0f, 1.0f) : 0.0f;
            // The round ends: discs at the arc's start and end.
            const float capReach = (fhalf + 0.5f) * (fhalf + 0.5f);
            const float e0 = x * x + (fy + fr0) * (fy + fr0), e1 = (x - capX) * (x - capX) + (fy - capY) * (fy - capY);
            if (e0 < capReach) cover = std::max(cover, std::clamp(fhalf + 0.5f - std::sqrt(e0), 0.0f, 1.0f));
            if (e1 < capReach) cover = std::max(cover, std::clamp(fhalf + 0.5f - std::sqrt(e1), 0.0f, 1.0f));
            if (cover <= 0) continue;
            float theta = fastAtan2(x, -fy) * float(1 / kArtTau);
            if (theta < 0) theta += 1;
            const Premul& c = colors[std::min(std::size_t(theta * count), std::size_t(count - 1))];
            std::uint32_t& d = dst[std::size_t(j) * std::size_t(side) + std::size_t(i)];
            d = blend(packf(float(c.r) * cover, float(c.g) * cover, float(c.b) * cover, float(c.a) * cover), d);
        }
    }
}

// Where the images for two progresses of the same art (and liveness) can differ, from the geometry: the
// glow's ring within a blur's reach of either end's line (where its fade depends on the progress, and the
// round cap of the stroke), the sector between the two ends (glow, ticks and stroke), the ticks turned on or
// off, the bead with its glow at either end, and the stroke wherever its colours by angle differ (the
// gradient stretches with the progress). Overlapping rectangles are merged. Nothing when one progress draws
// no arc, or the step is so large that a whole image costs less.
std::optional<std::vector<PixelRect>> headChange(const Static& art, double h0, double h1) {
    std::vector<PixelRect> out;
    if (h0 == h1) return out;
    const double lo = std::min(h0, h1), hi = std::max(h0, h1);
    if (lo <= 0.0001 || hi - lo > 0.125) return std::nullopt;
    const int side = art.side;
    const double mid = side / 2.0, s = art.scale;
    // A box of pixel positions from the orb's centre, widened by `margin` pixels for smoothing and rounding.
    auto add = [&](double x0, double y0, double x1, double y1, double margin) {
        PixelRect r{std::max(0, int(std::floor(mid + x0 - margin))), std::max(0, int(std::floor(mid + y0 - margin))),
                    std::min(side, int(std::ceil(mid + x1 + margin))), std::min(side, int(std::ceil(mid + y1 + margin)))};
        if (!r.isEmpty()) out.push_back(r);
    };
    auto at = [](double turns, double radius) { return Point{radius * std::sin(kArtTau * turns), -radius * std::cos(kArtTau * turns)}; };
    // The box about the part of a ring between two angles (turns, clockwise from 12 o'clock).
    auto addSector = [&](double a, double b, double inner, double outer, double margin) {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        auto take = [&](Point p) { x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y); };
        for (double t : {a, b})
            for (double r : {inner, outer}) take(at(t, r));
        for (double q = std::ceil(a * 4) / 4; q < b; q += 0.25) take(at(q, outer));  // where the ring is widest across
        add(x0, y0, x1, y1, margin);
    };

    const double reach = art.reach, inner = art.inner, outer = art.outer;
    const double along0 = reach < inner ? std::sqrt(inner * inner - reach * reach) : 0;
    for (double h : {h0, h1}) {
        // The end's strip: within `reach` across its line, from where the ring begins out to where it ends.
        const Point d = at(h, 1), n{-d.y, d.x};
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (double along : {along0, outer})
            for (double across : {-reach, reach}) {
                const double x = d.x * along + n.x * across, y = d.y * along + n.y * across;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        add(x0, y0, x1, y1, 3);
        // The bead with its glow and shadows, an upright square about its centre.
        const Point bead = at(h, art.r0 * s);
        const double halo = art.beadHaloSide * s / 2;
        add(bead.x - halo, bead.y - halo, bead.x + halo, bead.y + halo, 3);
    }
    addSector(lo, hi, inner, outer, 3);
    for (std::size_t k = 0; k < art.ticks.size(); ++k) {
        if (double(k) / 60 < lo || !(double(k) / 60 < hi)) continue;  // lit for both or for neither
        const Static::Tick& t = art.ticks[k];
        add(t.x0 - mid, t.y0 - mid, t.x0 + t.width - mid, t.y0 + t.height - mid, 1);
    }
    // The stroke's colours, compared angle by angle where either stroke reaches (with its round caps).
    {
        const int count = kStrokeColors;
        const std::vector<Premul> c0 = progressColors(art.palette, h0, count), c1 = progressColors(art.palette, h1, count);
        const double r0 = art.r0 * s, half = 5.5 * art.u * s;
        const double cap = std::asin(std::min(1.0, (half + 2) / r0)) / kArtTau;
        auto differs = [&](int i) {
            const Premul &a = c0[std::size_t(i)], &b = c1[std::size_t(i)];
            const bool stroked = double(i) / count <= hi + cap || double(i + 1) / count >= 1 - cap;
            return stroked && (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a);
        };
        const int chunk = count / 32;  // an eighth of a quarter turn: its box stays close to the band
        for (int i = 0; i < count;) {
            if (!differs(i)) {
                ++i;
                continue;
            }
            int end = i + 1;
            while (end < count && end - i < chunk && differs(end)) ++end;
            // One angle either side: the angle a pixel reads its colour at is rounded.
            addSector(double(i - 1) / count, double(end + 1) / count, r0 - half - 2, r0 + half + 2, 2);
            i = end;
        }
    }

    // Overlapping boxes merged, until none overlap.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < out.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < out.size() && !merged; ++j)
                if (out[i].meets(out[j])) {
                    out[i] = {std::min(out[i].x0, out[j].x0), std::min(out[i].y0, out[j].y0), std::max(out[i].x1, out[j].x1),
                              std::max(out[i].y1, out[j].y1)};
                    out.erase(out.begin() + std::ptrdiff_t(j));
                    merged = true;
                }
    }
    double area = 0;
    for (const PixelRect& r : out) area += r.area();
    if (area > 0.4 * double(side) * double(side)) return std::nullopt;
    return out;
}

}  // namespace

// ---- the cache ----

struct NeonOrbArt::Composite {
    std::shared_ptr<Static> art;
    double head = 0;
    bool live = true;
    std::shared_ptr<Bitmap> image;
};

NeonOrbArt& NeonOrbArt::shared() { return SharedInstances::get<NeonOrbArt>(); }
NeonOrbArt::NeonOrbArt() : released_(ui::Window::releasingDrawings().subscribe([this] { clear(); })) {}
NeonOrbArt::~NeonOrbArt() = default;

void NeonOrbArt::clear() {
    composites_.clear();
    statics_.clear();
}

std::shared_ptr<NeonOrbArt::Static> NeonOrbArt::staticFor(const Params& params, double scale) {
    for (auto it = statics_.begin(); it != statics_.end(); ++it) {
        if ((*it)->matches(params.diameter, params.palette, scale)) {
            statics_.splice(statics_.begin(), statics_, it);
            return statics_.front();
        }
    }
    auto art = makeStatic(params.diameter, params.palette, scale);
    ++statistics_.staticRenders;
    statics_.push_front(art);
    std::size_t bytes = 0;
    for (auto it = statics_.begin(); it != statics_.end();) {
        bytes += (*it)->bytes();
        if (bytes > kStaticBudget && it != statics_.begin()) it = statics_.erase(it);
        else ++it;
    }
    return art;
}

std::shared_ptr<const Bitmap> NeonOrbArt::image(const Params& in, double scale) {
    Params params = in;
    params.head = std::isnan(params.head) ? 0 : std::clamp(params.head, 0.0, 1.0);
    if (!(params.diameter > 0) || !std::isfinite(params.diameter)) return nullptr;
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    scale = std::round(scale * 64) / 64;
    auto art = staticFor(params, scale);
    for (auto it = composites_.begin(); it != composites_.end(); ++it) {
        if (it->art == art && it->head == params.head && it->live == params.isLive) {
            composites_.splice(composites_.begin(), composites_, it);
            return composites_.front().image;
        }
    }
    // A few images are kept; the oldest goes first, and one that nobody holds any more is drawn over again
    // (a fresh image costs far more in new memory than in drawing).
    std::shared_ptr<Bitmap> reuse;
    bool sameArt = false;
    std::optional<double> reusedHead;
    auto bytesOf = [](const Composite& c) { return std::size_t(c.image->width()) * std::size_t(c.image->height()) * 4; };
    const std::size_t each = std::size_t(art->side) * std::size_t(art->side) * 4;
    std::size_t bytes = each;
    for (auto& c : composites_) bytes += bytesOf(c);
    while (!composites_.empty() && (composites_.size() >= kCompositeCount || (bytes > kCompositeBudget && composites_.size() > 1))) {
        Composite& oldest = composites_.back();
        bytes -= bytesOf(oldest);
        if (!reuse && oldest.image.use_count() == 1 && oldest.image->width() == art->side && oldest.image->scale() == scale) {
            reuse = std::move(oldest.image);
            sameArt = oldest.art == art;
            if (sameArt && oldest.live == params.isLive) reusedHead = oldest.head;
        }
        composites_.pop_back();
    }
    auto image = compose(*art, params, std::move(reuse), sameArt, reusedHead);
    ++statistics_.composites;
    composites_.push_front({art, params.head, params.isLive, image});
    return image;
}

std::shared_ptr<Bitmap> NeonOrbArt::compose(const Static& constArt, const Params& p, std::shared_ptr<Bitmap> image, bool sameArt,
                                            std::optional<double> reusedHead) {
    auto& art = const_cast<Static&>(constArt);  // only its lazily made glowing images change
    const double d = art.diameter, u = d / 384, t = d - 40 * u, h = p.head, s = art.scale;
    const int side = art.side;
    // An image for a nearby progress is drawn again only where the two differ, each part from the unlit
    // image up; the parts do not overlap.
    std::optional<std::vector<PixelRect>> windows;
    if (image && sameArt && reusedHead) windows = headChange(art, *reusedHead, h);
    if (windows) {
        ++statistics_.patched;
        auto* dst = reinterpret_cast<std::uint32_t*>(image->pixels());
        const auto* src = reinterpret_cast<const std::uint32_t*>(art.unlit->pixels());
        for (const PixelRect& w : *windows)
            for (int j = w.y0; j < w.y1; ++j)
                std::memcpy(dst + std::size_t(j) * std::size_t(side) + std::size_t(w.x0),
                            src + std::size_t(j) * std::size_t(side) + std::size_t(w.x0), std::size_t(w.x1 - w.x0) * 4);
    } else if (!image) {
        image = copyOf(*art.unlit);
    } else if (!sameArt) {
        std::memcpy(image->pixels(), art.unlit->pixels(), std::size_t(art.side) * std::size_t(art.side) * 4);
    } else {
        // An image for another progress of the same art: only the ring where the two can differ is restored.
        const int half = side / 2;
        const double from = art.changedFrom, to = art.changedTo;
        auto* dst = reinterpret_cast<std::uint32_t*>(image->pixels());
        const auto* src = reinterpret_cast<const std::uint32_t*>(art.unlit->pixels());
        auto restore = [&](std::size_t row, int i0, int i1) {
            i0 = std::max(i0, 0), i1 = std::min(i1, side);
            if (i1 > i0) std::memcpy(dst + row + std::size_t(i0), src + row + std::size_t(i0), std::size_t(i1 - i0) * 4);
        };
        for (int j = 0; j < side; ++j) {
            const double y = j + 0.5 - half;
            if (std::abs(y) >= to) continue;
            const std::size_t row = std::size_t(j) * std::size_t(side);
            const double xo = std::sqrt(to * to - y * y);
            const int a = int(std::floor(half - xo)) - 1, b = int(std::ceil(half + xo)) + 1;
            if (std::abs(y) < from) {  // two spans either side of the untouched middle
                const double xi = std::sqrt(from * from - y * y);
                const int c = int(std::ceil(half - xi)) + 1, e = int(std::floor(half + xi)) - 1;
                if (c < e) {
                    restore(row, a, c), restore(row, e, b);
                    continue;
                }
            }
            restore(row, a, b);
        }
    }
    const double c = side / (2 * s);  // the centre, in points
    const PixelRect whole{0, 0, side, side};
    const std::vector<PixelRect> parts = windows ? std::move(*windows) : std::vector<PixelRect>{whole};

    // Ticks, and tube rows 3 to 5: the glow of the progress and the progress itself. As the arc shape, no
    // arc before 0.0001 turns; but any progress lights tick 0 (never so in a part: no part is drawn there).
    for (const PixelRect& w : parts) {
        if (h > 0.0001) {
            composeProgress(*image, art, h, p.isLive, w);
            strokeProgress(*image, art, h, w);
        } else {
            if (!art.ticks.empty() && h > 0) art.drawTick(*image, art.ticks[0], true);
        }
    }
    // Rows 6 to 8: the glints, over the glow.
    auto* px = reinterpret_cast<std::uint32_t*>(image->pixels());
    const bool all = parts.size() == 1 && parts[0].x0 == 0 && parts[0].y0 == 0 && parts[0].x1 == side && parts[0].y1 == side;
    for (std::size_t i = 0; i < art.glintAt.size(); ++i) {
        const std::uint32_t at = art.glintAt[i];
        if (all || std::any_of(parts.begin(), parts.end(), [&](const PixelRect& w) { return w.holds(int(at % std::uint32_t(side)), int(at / std::uint32_t(side))); }))
            px[at] = blend(art.glintColor[i], px[at]);
    }
    image->changed();

    // The bead at the end of the arc: its glow and shadows (radially symmetric, so drawn upright), then the
    // bead, whose highlight turns with the progress.
    paintInto(*image, [&](Painter& g) {
        const double a = kArtTau * h, halo = art.beadHaloSide;
        const Point bead{c + t / 2 * std::sin(a), c - t / 2 * std::cos(a)};
        for (const PixelRect& w : parts) {
            g.save();
            if (!all) {
                Path box;
                box.addRect({w.x0 / s, w.y0 / s, (w.x1 - w.x0) / s, (w.y1 - w.y0) / s});
                g.clip(box);
            }
            g.drawImage(*art.beadHalo, {bead.x - halo / 2, bead.y - halo / 2, halo, halo});
            g.translate(c, c);
            g.rotate(360 * h);
            g.fillEllipse({-7.5 * u, -t / 2 - 7.5 * u, 15 * u, 15 * u},
                          RadialGradient{Gradient{{art.palette.hot, 0}, {art.palette.core, 0.45}, {art.palette.edge, 1}}, UnitPoint{0.42, 0.38}, 0, 9 * u});
            g.restore();
        }
    });
    return image;
}

std::optional<std::vector<Rect>> NeonOrbArt::changes(const Params& before, const Params& after, Size canvas) const {
    auto headOf = [](const Params& p) { return std::isnan(p.head) ? 0.0 : std::clamp(p.head, 0.0, 1.0); };
    if (!(before.diameter == after.diameter) || !(before.palette == after.palette) || before.isLive != after.isLive) return std::nullopt;
    std::vector<Rect> out;
    bool drawn = false;
    // Every pixel scale the group was drawn at for this size and palette (the canvas's is among them).
    for (const auto& art : statics_) {
        if (!(art->diameter == after.diameter) || !(art->palette == after.palette)) continue;
        drawn = true;
        const auto parts = headChange(*art, headOf(before), headOf(after));
        if (!parts) return std::nullopt;
        const double s = art->scale, ox = (canvas.width - art->side / s) / 2, oy = (canvas.height - art->side / s) / 2;
        // A point more all round: the image may be placed off the device's pixel grid.
        for (const PixelRect& r : *parts)
            out.push_back({ox + r.x0 / s - 1, oy + r.y0 / s - 1, (r.x1 - r.x0) / s + 2, (r.y1 - r.y0) / s + 2});
    }
    if (!drawn) return std::nullopt;
    return out;
}

void NeonOrbArt::draw(Painter& painter, const Params& params, Size canvas) {
    auto img = image(params, painter.deviceScale());
    if (!img) return;
    Size size = img->size();
    painter.drawImage(*img, {(canvas.width - size.width) / 2, (canvas.height - size.height) / 2, size.width, size.height});
}

}  // namespace morvane
