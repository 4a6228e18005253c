#pragma once
// What an animation can interpolate, and the transaction the tree is being updated under. Included by
// core.h before the elements, whose set() consults both.

#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvane::ui::detail {

// Lerp<T>::at(from, to, p): the value a fraction p of the way (p may leave 0 … 1 for a spring's overshoot).
template <class T>
struct Lerp : std::false_type {};

inline double lerp(double a, double b, double p) { return a + (b - a) * p; }

template <>
struct Lerp<double> : std::true_type {
    static double at(double a, double b, double p) { return lerp(a, b, p); }
};

template <>
struct Lerp<Rect> : std::true_type {
    static Rect at(const Rect& a, const Rect& b, double p) {
        return {lerp(a.x, b.x, p), lerp(a.y, b.y, p), std::max(0.0, lerp(a.width, b.width, p)),
                std::max(0.0, lerp(a.height, b.height, p))};
    }
};

template <>
struct Lerp<Point> : std::true_type {
    static Point at(const Point& a, const Point& b, double p) { return {lerp(a.x, b.x, p), lerp(a.y, b.y, p)}; }
};

template <>
struct Lerp<UnitPoint> : std::true_type {
    static UnitPoint at(const UnitPoint& a, const UnitPoint& b, double p) { return {lerp(a.x, b.x, p), lerp(a.y, b.y, p)}; }
};

template <>
struct Lerp<Color> : std::true_type {
    // Components stay within 0 … 1 when a spring overshoots.
    static Color at(const Color& a, const Color& b, double p) {
        auto c = [p](double x, double y) { return std::clamp(lerp(x, y, p), 0.0, 1.0); };
        return {c(a.red, b.red), c(a.green, b.green), c(a.blue, b.blue), c(a.alpha, b.alpha)};
    }
};

template <>
struct Lerp<Gradient> : std::true_type {
    // Stop by stop when both have as many; otherwise the new gradient at once.
    static Gradient at(const Gradient& a, const Gradient& b, double p) {
        if (a.stops.size() != b.stops.size()) return b;
        Gradient g = b;
        for (std::size_t i = 0; i < g.stops.size(); ++i) {
            g.stops[i].color = Lerp<Color>::at(a.stops[i].color, b.stops[i].color, p);
            g.stops[i].location = lerp(a.stops[i].location, b.stops[i].location, p);
        }
        return g;
    }
};

template <>
struct Lerp<ShapeStyle> : std::true_type {
    // Within one kind of style (colour, linear, radial, angular gradient); another kind shows at once.
    static ShapeStyle at(const ShapeStyle& a, const ShapeStyle& b, double p) {
        if (a.index() != b.index()) return b;
        return std::visit(
            [&](const auto& to) -> ShapeStyle {
                using S = std::decay_t<decltype(to)>;
                const S& from = std::get<S>(a);
                if constexpr (std::is_same_v<S, Color>) {
                    return Lerp<Color>::at(from, to, p);
                } else {
                    S s = to;
                    s.gradient = Lerp<Gradient>::at(from.gradient, to.gradient, p);
                    if constexpr (std::is_same_v<S, LinearGradient>) {
                        s.start = Lerp<UnitPoint>::at(from.start, to.start, p);
                        s.end = Lerp<UnitPoint>::at(from.end, to.end, p);
                    } else if constexpr (std::is_same_v<S, RadialGradient>) {
                        s.center = Lerp<UnitPoint>::at(from.center, to.center, p);
                        s.startRadius = lerp(from.startRadius, to.startRadius, p);
                        s.endRadius = lerp(from.endRadius, to.endRadius, p);
                    } else {
                        s.center = Lerp<UnitPoint>::at(from.center, to.center, p);
                        s.startAngle = lerp(from.startAngle, to.startAngle, p);
                        s.endAngle = lerp(from.endAngle, to.endAngle, p);
                    }
                    return s;
                }
            },
            b);
    }
};

template <>
struct Lerp<std::vector<double>> : std::true_type {
    static std::vector<double> at(const std::vector<double>& a, const std::vector<double>& b, double p) {
        if (a.size() != b.size()) return b;
        std::vector<double> v(b.size());
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = lerp(a[i], b[i], p);
        return v;
    }
};

// The transaction the tree is being updated under: the animation that changes made now take, if any.
// Set while a component whose change came inside withAnimation runs, and inside a changed .animation
// modifier's content. The UI runs on the main thread alone.
struct RenderTransaction {
    const Animation* animation = nullptr;
    bool disabled = false;
};
RenderTransaction& renderTransaction();
inline const Animation* currentAnimation() {
    const RenderTransaction& t = renderTransaction();
    return t.disabled ? nullptr : t.animation;
}
// The transaction of the withAnimation running now, if any: state changes note it for their render.
const Transaction* explicitTransaction();

// Keeps the render transaction of its scope, and applies `t` for it when given.
class TransactionScope {
public:
    TransactionScope() : saved_(renderTransaction()) {}
    explicit TransactionScope(const std::optional<Transaction>& t) : TransactionScope() {
        if (!t) return;
        held_ = t;
        auto& r = renderTransaction();
        r.disabled = held_->disablesAnimations;
        r.animation = held_->animation ? &*held_->animation : nullptr;
    }
    ~TransactionScope() { renderTransaction() = saved_; }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

private:
    RenderTransaction saved_;
    std::optional<Transaction> held_;
};

}  // namespace morvane::ui::detail
