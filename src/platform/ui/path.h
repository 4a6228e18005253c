#pragma once

#include "platform/ui/geometry.h"

#include <vector>

namespace morvane::ui {

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
    double lineWidth = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    double miterLimit = 10;
    std::vector<double> dash;  // on, off, … lengths in points; empty: solid
    double dashPhase = 0;
    friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

// A vector outline made of subpaths. Arcs take angles in degrees, 0° at 3 o'clock, growing clockwise on
// screen (y grows downward).
class Path {
public:
    enum class Op { move, line, quad, cubic, close };
    struct Element {
        Op op;
        Point p1, p2, p3;  // end point is the last one the op uses
    };

    void moveTo(Point p) { elements_.push_back({Op::move, p, {}, {}}); }
    void lineTo(Point p) { elements_.push_back({Op::line, p, {}, {}}); }
    void quadTo(Point control, Point end) { elements_.push_back({Op::quad, control, end, {}}); }
    void curveTo(Point c1, Point c2, Point end) { elements_.push_back({Op::cubic, c1, c2, end}); }
    void closeSubpath() { elements_.push_back({Op::close, {}, {}, {}}); }

    void addRect(const Rect& r);
    void addEllipse(const Rect& r);
    // Corners of the given radius; continuous corners blend into the sides with a smoothed curve instead of
    // meeting them at a quarter circle. The radius is limited to half the shorter side.
    void addRoundedRect(const Rect& r, double radius, bool continuous = true);
    // A circular arc. `clockwise` sweeps through increasing angles (clockwise on screen). Starts a new
    // subpath unless the path is open, in which case a line joins the current point to the arc's start.
    void addArc(Point center, double radius, double startDegrees, double endDegrees, bool clockwise = true);
    void addPath(const Path& other, const Transform& t = {});

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    Rect boundingRect() const;  // of the control points
    Path transformed(const Transform& t) const;
    // Hit test with the non-zero fill rule.
    bool contains(Point p) const;
    friend bool operator==(const Path&, const Path&) = default;

private:
    std::vector<Element> elements_;
    bool open() const;
};

inline bool operator==(const Path::Element& a, const Path::Element& b) {
    return a.op == b.op && a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3;
}

}  // namespace morvane::ui
