#pragma once

namespace morvane::ui {

// A timing curve: maps the elapsed fraction of an animation (0 to 1) to the fraction of its change
// (0 to 1), as a cubic Bézier from (0, 0) to (1, 1) through two control points, the way CSS and the
// desktop's animation toolkits define their named curves.
class TimingCurve {
public:
    static constexpr TimingCurve linear() { return {0, 0, 1, 1}; }
    static constexpr TimingCurve easeIn() { return {0.42, 0, 1, 1}; }
    static constexpr TimingCurve easeOut() { return {0, 0, 0.58, 1}; }
    static constexpr TimingCurve easeInOut() { return {0.42, 0, 0.58, 1}; }
    // The curve an animation takes when none is named.
    static constexpr TimingCurve standard() { return {0.25, 0.1, 0.25, 1}; }
    // Control points (x1, y1) and (x2, y2); the x values are kept within 0 and 1 so that time runs forward.
    static TimingCurve bezier(double x1, double y1, double x2, double y2);

    // The progress at `t` (clamped to 0 ... 1).
    double value(double t) const;

    double x1() const { return x1_; }
    double y1() const { return y1_; }
    double x2() const { return x2_; }
    double y2() const { return y2_; }
    friend bool operator==(const TimingCurve&, const TimingCurve&) = default;

private:
    constexpr TimingCurve(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
    double x1_, y1_, x2_, y2_;
};

}  // namespace morvane::ui
