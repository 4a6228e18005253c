#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

namespace morvane::ui {

// An sRGB colour with straight (not premultiplied) alpha; components in [0, 1].
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static constexpr Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    // 0xRRGGBB; bits above the lowest 24 are ignored.
    static constexpr Color hex(std::uint32_t rgb, double opacity = 1) {
        return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, opacity};
    }
    static constexpr Color white(double opacity = 1) { return {1, 1, 1, opacity}; }
    static constexpr Color black(double opacity = 1) { return {0, 0, 0, opacity}; }
    static constexpr Color gray(double level, double opacity = 1) { return {level, level, level, opacity}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }

    // The colour with its opacity multiplied by `factor`.
    constexpr Color opacity(double factor) const { return {red, green, blue, alpha * factor}; }
    constexpr bool isClear() const { return alpha <= 0; }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

struct GradientStop {
    Color color;
    double location = 0;  // 0 … 1 along the gradient
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct Gradient {
    std::vector<GradientStop> stops;

    Gradient() = default;
    // Colours spaced evenly from 0 to 1.
    Gradient(std::initializer_list<Color> colors);
    explicit Gradient(const std::vector<Color>& colors);
    Gradient(std::initializer_list<GradientStop> s) : stops(s) {}
    explicit Gradient(std::vector<GradientStop> s) : stops(std::move(s)) {}
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

// From `start` to `end`, both in the unit space of the filled shape's bounds.
struct LinearGradient {
    Gradient gradient;
    UnitPoint start = UnitPoint::leading();
    UnitPoint end = UnitPoint::trailing();
    friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

// Circles around `center` (unit space of the bounds): the first stop at startRadius, the last at endRadius
// (points); the last colour continues outwards.
struct RadialGradient {
    Gradient gradient;
    UnitPoint center = UnitPoint::center();
    double startRadius = 0;
    double endRadius = 100;
    friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
};

// Sweeps around `center` from startAngle to endAngle (degrees, 0° at 3 o'clock, clockwise on screen). Outside
// the span the first and last colours meet halfway round; a span above 360° is compressed to one turn.
struct AngularGradient {
    Gradient gradient;
    UnitPoint center = UnitPoint::center();
    double startAngle = 0;
    double endAngle = 360;
    friend bool operator==(const AngularGradient&, const AngularGradient&) = default;
};

// What fills a shape or colours text.
using ShapeStyle = std::variant<Color, LinearGradient, RadialGradient, AngularGradient>;

}  // namespace morvane::ui
