/*
 * Value types for the geometry of the interface: points, sizes, rectangles, unit points,
 * alignments, edge flags, insets and affine transforms. Results come back as new values, so a
 * chain such as inset, then offset, then intersection leaves its inputs alone. Rectangles may
 * carry a zero or negative size, which counts as empty, and the operations on them are written
 * with that in mind. Equality compares the doubles exactly, without a tolerance, so values reached
 * by different arithmetic may differ.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::ui {

// Lengths are points; one point is one pixel at a device pixel ratio of 1. Coordinates grow rightward
// and downward from the top left. Angles are degrees, 0° at 3 o'clock, growing clockwise on screen.

inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct Point {
    double x = 0, y = 0;
    friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
    friend bool operator==(Point, Point) = default;
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(Size, Size) = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;

    static Rect of(Point origin, Size size) { return {origin.x, origin.y, size.width, size.height}; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point center() const { return {midX(), midY()}; }
    // A negative size counts as empty too: insetBy does not clamp, so this is how a rectangle
    // shrunk past nothing is recognised.
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // Half-open: the left and top edges belong to the rectangle, the right and bottom do not. Of
    // two neighbours covering 0 to 10 and 10 to 20, x = 10 lies in the second alone.
    bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    // Strict comparisons, so rectangles that merely share an edge do not intersect, and an empty
    // one intersects nothing.
    bool intersects(const Rect& o) const {
        return !isEmpty() && !o.isEmpty() && o.x < maxX() && x < o.maxX() && o.y < maxY() && y < o.maxY();
    }
    // Negative amounts grow the rectangle about its centre. A width of 10 inset by 6 becomes -2,
    // which isEmpty reports.
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    // The part both cover; zero-sized where they do not meet.
    Rect intersection(const Rect& o) const {
        // Where the two are apart the origin is still the larger of each pair: 0 to 10 against 20
        // to 30 gives x = 20 and width 0. Test the result with isEmpty, not against Rect{}.
        const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const double x1 = std::min(x + width, o.x + o.width), y1 = std::min(y + height, o.y + o.height);
        return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
    }
    Rect united(const Rect& o) const {
        // An empty rectangle adds nothing, so a union can start from Rect{} without being
        // stretched to the origin.
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        double l = std::min(x, o.x), t = std::min(y, o.y);
        return {l, t, std::max(maxX(), o.maxX()) - l, std::max(maxY(), o.maxY()) - t};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A point in a rectangle's own unit space: (0, 0) top left, (1, 1) bottom right.
struct UnitPoint {
    double x = 0.5, y = 0.5;
    static constexpr UnitPoint topLeading() { return {0, 0}; }
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint topTrailing() { return {1, 0}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint center() { return {0.5, 0.5}; }
    static constexpr UnitPoint trailing() { return {1, 0.5}; }
    static constexpr UnitPoint bottomLeading() { return {0, 1}; }
    static constexpr UnitPoint bottom() { return {0.5, 1}; }
    static constexpr UnitPoint bottomTrailing() { return {1, 1}; }
    // Coordinates outside 0 to 1 are not clamped and land outside the rectangle: x = 1.5 on a
    // width of 100 is 150 from its left edge.
    Point in(const Rect& r) const { return {r.x + x * r.width, r.y + y * r.height}; }
    friend bool operator==(UnitPoint, UnitPoint) = default;
};

enum class HAlign { leading, center, trailing };
// Text baselines align rows of text of different sizes; a view without text aligns by its bottom.
enum class VAlign { top, center, bottom, firstTextBaseline, lastTextBaseline };

struct Alignment {
    HAlign horizontal = HAlign::center;
    VAlign vertical = VAlign::center;

    // Declared here and defined below, since a constexpr member of the class's own type needs the
    // class to be complete.
    static const Alignment center, leading, trailing, top, bottom, topLeading, topTrailing, bottomLeading,
        bottomTrailing;
    friend bool operator==(Alignment, Alignment) = default;
};
inline constexpr Alignment Alignment::center{HAlign::center, VAlign::center};
inline constexpr Alignment Alignment::leading{HAlign::leading, VAlign::center};
inline constexpr Alignment Alignment::trailing{HAlign::trailing, VAlign::center};
inline constexpr Alignment Alignment::top{HAlign::center, VAlign::top};
inline constexpr Alignment Alignment::bottom{HAlign::center, VAlign::bottom};
inline constexpr Alignment Alignment::topLeading{HAlign::leading, VAlign::top};
inline constexpr Alignment Alignment::topTrailing{HAlign::trailing, VAlign::top};
inline constexpr Alignment Alignment::bottomLeading{HAlign::leading, VAlign::bottom};
inline constexpr Alignment Alignment::bottomTrailing{HAlign::trailing, VAlign::bottom};

// Edges as flags, for padding.
enum class Edges : unsigned {
    // One bit for each side, so that sets combine with | and the combined names below are sums:
    // horizontal is 2 + 8 = 10.
    top = 1,
    leading = 2,
    bottom = 4,
    trailing = 8,
    horizontal = 2 | 8,
    vertical = 1 | 4,
    all = 15,
};
constexpr Edges operator|(Edges a, Edges b) { return Edges(unsigned(a) | unsigned(b)); }
// True when the two share at least one edge, not when all of `e` is in the set: has(Edges::top,
// Edges::vertical) is true.
constexpr bool has(Edges set, Edges e) { return (unsigned(set) & unsigned(e)) != 0; }

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    static EdgeInsets all(double v) { return {v, v, v, v}; }
    friend bool operator==(EdgeInsets, EdgeInsets) = default;
};

// A 2-D affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Transform {
    // The defaults are the identity, so Transform{} changes nothing.
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Transform identity() { return {}; }
    static Transform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Transform scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Clockwise on screen for positive degrees.
    static Transform rotation(double degrees) {
        // With y growing downward this matrix turns clockwise: at 90 degrees (1, 0) goes to (0,
        // 1), from 3 o'clock to 6 o'clock.
        double r = degrees * M_PI / 180, cs = std::cos(r), sn = std::sin(r);
        return {cs, sn, -sn, cs, 0, 0};
    }
    // Applies `this` first, then `o`.
    Transform then(const Transform& o) const {
        // The order matters: translation(10, 0).then(scaling(2, 2)) takes x = 1 to 22, the other
        // way round to 12.
        return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
                tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    Transform inverted() const {
        double det = a * d - b * c;
        // A transform that flattens the plane, such as a scale of 0, has no inverse; callers get
        // the identity instead.
        if (det == 0) return {};
        double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        // The translation is taken back through the inverted matrix. For x' = 2x + 10 this gives x
        // = 0.5x' - 5, so 20 returns to 5.
        return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }
    friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace morvane::ui
