#include "platform/ui/timing_curve.h"

#include <algorithm>
#include <cmath>

namespace morvane::ui {

namespace {
// One coordinate of the Bézier with end points 0 and 1 and inner control values a and b.
double bezier(double s, double a, double b) {
    double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}
double slope(double s, double a, double b) {
    double u = 1 - s;
    return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}
}  // namespace

TimingCurve TimingCurve::bezier(double x1, double y1, double x2, double y2) {
    return {std::clamp(x1, 0.0, 1.0), y1, std::clamp(x2, 0.0, 1.0), y2};
}

double TimingCurve::value(double t) const {
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    if (x1_ == y1_ && x2_ == y2_) return t;
    // Find the curve parameter whose x is t: Newton's method from t, then bisection where the slope is flat.
    // With x1 and x2 within 0 and 1, x(s) never decreases, so the root is unique.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        double err = ui::bezier(s, x1_, x2_) - t;
        if (std::abs(err) < 1e-9) return ui::bezier(s, y1_, y2_);
        double d = slope(s, x1_, x2_);
        if (std::abs(d) < 1e-6) break;
        s -= err / d;
        if (s < 0 || s > 1) break;
    }
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 60; ++i) {
        double x = ui::bezier(s, x1_, x2_);
        if (std::abs(x - t) < 1e-10) break;
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return ui::bezier(s, y1_, y2_);
}

}  // namespace morvane::ui
