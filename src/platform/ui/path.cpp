// Path construction: arcs as Bézier segments, continuous corners, hit tests.

#include "platform/ui/path.h"

#include "platform/ui/private/paint.h"

#include <cmath>

namespace morvane::ui {

namespace {
// Builds outlines by appending to one list of elements, and answers bounds and hit tests from that
// list. Round shapes become cubics: addRoundedRect() makes each corner from an addArc() between
// two easing curves, and falls back to addRect() without a radius. The closed shapes run clockwise
// on screen for positive sizes, so overlapping ones add up under the non-zero rule of contains().
constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180; }
}  // namespace

bool Path::open() const { return !elements_.empty() && elements_.back().op != Op::close; }

void Path::addRect(const Rect& r) {
    moveTo({r.x, r.y});
    lineTo({r.maxX(), r.y});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.x, r.maxY()});
    closeSubpath();
}

void Path::addEllipse(const Rect& r) {
    const double k = 0.5522847498307936;
    double cx = r.midX(), cy = r.midY(), rx = r.width / 2, ry = r.height / 2;
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    closeSubpath();
}

void Path::addArc(Point c, double radius, double start, double end, bool clockwise) {
    double sweep = end - start;
    // Brings a sweep of the wrong sign into the asked direction: 350 to 10 clockwise is -340 and
    // becomes 20. A sweep that already has the right sign is kept, even beyond a full turn.
    if (clockwise && sweep < 0) sweep = std::fmod(sweep, 360.0) + 360;
    if (!clockwise && sweep > 0) sweep = std::fmod(sweep, 360.0) - 360;
    Point first{c.x + radius * std::cos(rad(start)), c.y + radius * std::sin(rad(start))};
    if (open()) lineTo(first);
    else moveTo(first);
    // At most 90° per cubic, so 200° takes three. The small subtraction keeps a rounding error
    // just above 90° from adding a segment.
    int segments = std::max(1, int(std::ceil(std::abs(sweep) / 90.0 - 1e-9)));
    double step = sweep / segments;
    double a = start;
    for (int i = 0; i < segments; ++i) {
        double a0 = rad(a), a1 = rad(a + step);
        // Negative for an anticlockwise step, which turns both handles around with it.
        double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4);
        Point p0{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
        Point p1{c.x + radius * std::cos(a1), c.y + radius * std::sin(a1)};
        curveTo({p0.x - k * radius * std::sin(a0), p0.y + k * radius * std::cos(a0)},
                {p1.x + k * radius * std::sin(a1), p1.y - k * radius * std::cos(a1)}, p1);
        a += step;
    }
}

// Continuous corners follow the smoothed-corner construction used by design tools (corner smoothing 0.6):
// a cubic eases from the side into a shorter circular arc and out again, so curvature has no jump where the
// side ends. When the sides are too short the smoothing shrinks until the corner is a plain quarter circle.
void Path::addRoundedRect(const Rect& r, double radius, bool continuous) {
    double budget = std::min(r.width, r.height) / 2;
    double R = std::clamp(radius, 0.0, budget);
    if (R <= 0) {
        addRect(r);
        return;
    }
    double s = continuous ? 0.6 : 0.0;
    double p = (1 + s) * R;
    // A 100 × 40 rectangle with radius 16 has a budget of 20, so s falls from 0.6 to 0.25 and p
    // from 25.6 to 20.
    s = std::min(s, budget / R - 1);
    p = std::min(p, budget);
    double arcMeasure = 90 * (1 - s);
    double L = std::sin(rad(arcMeasure / 2)) * R * std::sqrt(2.0);
    double alpha = (90 - arcMeasure) / 2;
    double p3p4 = R * std::tan(rad(alpha / 2));
    double beta = 45 * s;
    double c = p3p4 * std::cos(rad(beta));
    double d = c * std::tan(rad(beta));
    // The lengths a, b, c, d and L must add up to p, so that the corner ends exactly where the
    // straight side begins.
    double b = (p - L - c - d) / 3;
    double a = 2 * b;

    using Map = Point (*)(const Rect&, double, double);
    // u runs back from the corner along the side the outline arrives on, v along the side it
    // leaves by, so the same formulas serve all four corners.
    const Map maps[4] = {
        [](const Rect& q, double u, double v) { return Point{q.maxX() - u, q.y + v}; },
        [](const Rect& q, double u, double v) { return Point{q.maxX() - v, q.maxY() - u}; },
        [](const Rect& q, double u, double v) { return Point{q.x + u, q.maxY() - v}; },
        [](const Rect& q, double u, double v) { return Point{q.x + v, q.y + u}; },
    };
    moveTo({r.x + p, r.y});
    for (auto m : maps) {
        lineTo(m(r, p, 0));
        if (b > 1e-9 || c > 1e-9) curveTo(m(r, p - a, 0), m(r, p - a - b, 0), m(r, p - a - b - c, d));
        Point center = m(r, R, R), p1 = m(r, p - a - b - c, d), p2 = m(r, d, p - a - b - c);
        double a0 = std::atan2(p1.y - center.y, p1.x - center.x) * 180 / kPi;
        // For a plain top-left corner atan2 can give 180 and -90; the loop raises the end to 270,
        // a sweep of 90.
        double a1 = std::atan2(p2.y - center.y, p2.x - center.x) * 180 / kPi;
        while (a1 < a0) a1 += 360;
        if (a1 - a0 > 1e-6) addArc(center, R, a0, a1, true);
        if (b > 1e-9 || c > 1e-9) curveTo(m(r, 0, p - a - b), m(r, 0, p - a), m(r, 0, p));
    }
    closeSubpath();
}

void Path::addPath(const Path& other, const Transform& t) {
    for (auto e : other.elements_) {
        e.p1 = t.apply(e.p1), e.p2 = t.apply(e.p2), e.p3 = t.apply(e.p3);
        elements_.push_back(e);
    }
}

Rect Path::boundingRect() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](Point p) {
        // The first point seeds the box, so a path away from the origin does not take in (0, 0);
        // an empty path gives a zero rectangle.
        if (!any) x0 = x1 = p.x, y0 = y1 = p.y, any = true;
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    };
    for (auto& e : elements_) {
        switch (e.op) {
        case Op::move:
        case Op::line: add(e.p1); break;
        case Op::quad: add(e.p1), add(e.p2); break;
        case Op::cubic: add(e.p1), add(e.p2), add(e.p3); break;
        case Op::close: break;
        }
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Path Path::transformed(const Transform& t) const {
    Path out;
    out.addPath(*this, t);
    return out;
}

bool Path::contains(Point p) const {
    QPainterPath q = detail::toQPath(*this);
    // A QPainterPath starts out with the odd-even rule, under which the overlap of two shapes
    // would count as outside.
    q.setFillRule(Qt::WindingFill);
    return q.contains(QPointF(p.x, p.y));
}

}  // namespace morvane::ui
