#pragma once

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/window.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace morvane {

namespace ui {
class LayerView;
}

// An object the motion clock advances: it is handed the seconds since the previous step.
class NeonStepping {
public:
    virtual ~NeonStepping() = default;
    virtual void step(double seconds) = 0;
};

// The one clock every moving particle of the kit advances on: a single timer of twelve steps a second that
// exists only while some stepper is registered. Steppers are held weakly, so a released one drops out by
// itself. Main thread only.
class NeonMotionClock {
public:
    static constexpr int stepsPerSecond = 12;

    static NeonMotionClock& shared();
    // `mediaTime` gives monotonic seconds; by default the main run loop's.
    explicit NeonMotionClock(std::function<double()> mediaTime = {});
    ~NeonMotionClock();
    NeonMotionClock(const NeonMotionClock&) = delete;
    NeonMotionClock& operator=(const NeonMotionClock&) = delete;

    // Registers a stepper (once) and starts the timer if none runs.
    void start(const std::shared_ptr<NeonStepping>& stepper);
    // Unregisters a stepper; the timer stops when none is left.
    void stop(const NeonStepping* stepper);
    // One firing of the timer: every live stepper steps by the time since the previous step, at most 0.25 s,
    // all inside one layer transaction.
    void tick();

    bool isRunning() const { return timer_.isActive(); }
    bool isRegistered(const NeonStepping* stepper) const;
    std::size_t liveSteppers() const;
    double last() const { return last_; }

private:
    double now() const;

    std::vector<std::weak_ptr<NeonStepping>> steppers_;
    TimerHandle timer_;
    double last_ = 0;
    std::function<double()> mediaTime_;
};

// Whether a view can be seen and whether the application is active. The statics ask the installed
// instance (SharedInstances), so tests can stand in for windows and activation.
class NeonVisibility {
public:
    virtual ~NeonVisibility() = default;
    static NeonVisibility& shared();

    // False without a view or a window; else whether the window is on screen and not fully covered.
    static bool isSeen(const ui::LayerView* view);
    static bool appIsActive();
    // The notices that may change the answers: resign, become active; a window's exposure.
    static constexpr std::array<const char*, 2> triggers{ui::Notices::applicationDidResignActive,
                                                         ui::Notices::applicationDidBecomeActive};
    static constexpr const char* windowTrigger = ui::Notices::windowDidChangeExposure;

    virtual bool windowIsVisible(const ui::Window& window) const { return window.isExposed(); }
    virtual bool applicationIsActive() const { return ui::Application::isActive(); }
};

// Decides whether an animated view may move: while its window is visible and, when performance mode is on
// (the preference "vx_performanceMode", absent meaning on), while the application is active. It reports
// each change through onChange, and nothing before its first watch() or notice.
class NeonMotionGate {
public:
    static constexpr const char* performanceModeKey = "vx_performanceMode";

    NeonMotionGate(const ui::LayerView* view, std::function<void(bool)> onChange);
    ~NeonMotionGate();
    NeonMotionGate(const NeonMotionGate&) = delete;
    NeonMotionGate& operator=(const NeonMotionGate&) = delete;

    // Follows the view's current window (or none) and re-evaluates.
    void watch(const ui::Window* window);
    void refresh();
    bool isOpen() const { return isOpen_; }

private:
    const ui::LayerView* view_;
    std::function<void(bool)> onChange_;
    std::vector<Subscription> observers_;
    Subscription windowObserver_;
    bool isOpen_ = false;
};

}  // namespace morvane
