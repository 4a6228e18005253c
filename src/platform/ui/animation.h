#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/timing_curve.h"

#include <functional>
#include <optional>
#include <vector>

namespace morvane::ui {

// How a change moves from the old value to the new one: a timing curve over a duration, or a spring in
// closed form. Animations run on the run loop's clock; a view's drawn values follow them, its body does not
// run again for them.
class Animation {
public:
    static Animation linear(double duration = 0.35) { return curve(TimingCurve::linear(), duration); }
    static Animation easeIn(double duration = 0.35) { return curve(TimingCurve::easeIn(), duration); }
    static Animation easeOut(double duration = 0.35) { return curve(TimingCurve::easeOut(), duration); }
    static Animation easeInOut(double duration = 0.35) { return curve(TimingCurve::easeInOut(), duration); }
    // The animation a change takes when none is named.
    static Animation standard() { return easeInOut(0.35); }
    static Animation curve(TimingCurve curve, double duration);
    // A spring that takes `response` seconds for one swing (the period of the undamped spring) and loses
    // its swing by `dampingFraction` (1: no overshoot; below 1 it overshoots, above 1 it creeps). The blend
    // duration is accepted and has no effect: a spring taken over starts from where the value is.
    static Animation spring(double response = 0.55, double dampingFraction = 0.825, double blendDuration = 0);

    // Starts `seconds` after the change (the old value shows until then).
    Animation delay(double seconds) const;
    // Runs `factor` times as fast.
    Animation speed(double factor) const;
    // Runs again and again: each run from the start, or there and back when `autoreverses`.
    Animation repeatForever(bool autoreverses = true) const;
    Animation repeatCount(int count, bool autoreverses = true) const;
    // Drawn at most `perSecond` frames a second: a slow or faint motion that looks the same with fewer
    // frames than the display's sixty. The window draws as often as its fastest running animation needs.
    Animation frameRate(double perSecond) const;

    // How far along the change is `elapsed` seconds after it began (delay included): 0 at the start, 1 at
    // the end; a spring passes 1 while it overshoots.
    double progress(double elapsed) const;
    bool isFinished(double elapsed) const;
    // Seconds of one run without the delay (a spring: until it has settled to a thousandth of the change).
    double duration() const;
    bool repeatsForever() const { return repeats_ < 0; }
    // Frames a second it needs: the display's sixty unless frameRate said fewer.
    double framesPerSecond() const { return frameRate_; }
    friend bool operator==(const Animation&, const Animation&) = default;

private:
    enum class Kind { curve, spring };
    Animation() = default;
    double runProgress(double t) const;  // one run, t from 0
    Kind kind_ = Kind::curve;
    TimingCurve curve_ = TimingCurve::linear();
    double duration_ = 0.35;
    double response_ = 0.55, damping_ = 0.825;
    double delay_ = 0, speed_ = 1;
    int repeats_ = 1;  // runs; -1: forever
    bool autoreverses_ = false;
    double frameRate_ = 60;
};

// Which animation the changes made now take: the one of withAnimation, or none when animations are
// disabled (then also .animation modifiers do not animate them).
struct Transaction {
    std::optional<Animation> animation;
    bool disablesAnimations = false;
};

// Runs `body`; the views its state changes update animate with `animation` (none: they change at once,
// unless an .animation modifier animates them).
void withAnimation(std::optional<Animation> animation, const std::function<void()>& body);
inline void withAnimation(const std::function<void()>& body) { withAnimation(Animation::standard(), body); }
// Runs `body`; what its changes update shows the new values at once, .animation modifiers included.
void withoutAnimation(const std::function<void()>& body);
void withTransaction(const Transaction& transaction, const std::function<void()>& body);

enum class Edge { top, leading, bottom, trailing };

// What a click outside a popover does besides closing it: nothing, or what it lands on takes it too.
enum class PopoverOutsideClick { closes, closesAndPasses };

// How a view comes and goes when it is inserted or removed inside an animation. Without a transition it
// appears and disappears at once while the rest of the change animates.
class Transition {
public:
    // The look a view has when it is out: multiplied opacity and scale, offset, moved by its own size.
    struct Effect {
        double opacity = 1;
        double scale = 1;
        UnitPoint anchor = UnitPoint::center();
        double x = 0, y = 0;
        std::vector<Edge> edges;
        friend bool operator==(const Effect&, const Effect&) = default;
    };

    static Transition identity() { return {}; }
    static Transition opacity();
    static Transition scale(double factor = 0, UnitPoint anchor = UnitPoint::center());
    static Transition offset(double x, double y);
    // Comes in from the edge and leaves towards it, by its own width or height.
    static Transition move(Edge edge);
    // In from the leading edge, out to the trailing one.
    static Transition slide() { return asymmetric(move(Edge::leading), move(Edge::trailing)); }
    static Transition asymmetric(const Transition& insertion, const Transition& removal);
    Transition combined(const Transition& other) const;

    const Effect& insertion() const { return insertion_; }
    const Effect& removal() const { return removal_; }
    friend bool operator==(const Transition&, const Transition&) = default;

private:
    Effect insertion_, removal_;
};

}  // namespace morvane::ui
