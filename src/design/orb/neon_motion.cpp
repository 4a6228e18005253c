/*
 * Paces animation from one shared main-loop timer and decides when animated views may move. The
 * clock's start() stamps the time, and each tick() measures from that stamp and steps the
 * registered objects that are still alive. The gate recomputes its answer from NeonVisibility and
 * the preferences on every notice or preference change, and calls back only when that answer
 * flips. Clock and gate do not call each other here.
 */
#include "design/orb/neon_motion.h"

#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/ui/layer.h"

#include <algorithm>

namespace morvane {

// ---- clock ----

NeonMotionClock& NeonMotionClock::shared() { return SharedInstances::get<NeonMotionClock>(); }

NeonMotionClock::NeonMotionClock(std::function<double()> mediaTime) : mediaTime_(std::move(mediaTime)) {}

NeonMotionClock::~NeonMotionClock() { timer_.cancel(); }

double NeonMotionClock::now() const { return mediaTime_ ? mediaTime_() : RunLoop::main().uptime(); }

bool NeonMotionClock::isRegistered(const NeonStepping* stepper) const {
    for (auto& w : steppers_)
        if (auto s = w.lock(); s && s.get() == stepper) return true;
    return false;
}

std::size_t NeonMotionClock::liveSteppers() const {
    return std::size_t(std::count_if(steppers_.begin(), steppers_.end(), [](auto& w) { return !w.expired(); }));
}

void NeonMotionClock::start(const std::shared_ptr<NeonStepping>& stepper) {
    if (!stepper) return;
    std::erase_if(steppers_, [](auto& w) { return w.expired(); });
    if (!isRegistered(stepper.get())) steppers_.push_back(stepper);
    // A running timer keeps its last_, so a late joiner's first step also covers time before it
    // registered.
    if (timer_.isActive()) return;
    // Stamped afresh so that the idle time before a restart is not counted in the first step.
    last_ = now();
    // The timer dies with the clock (the destructor cancels it), so the action never outlives it.
    timer_ = RunLoop::main().repeating(1.0 / stepsPerSecond, 1.0 / 60, [this] { tick(); });
}

void NeonMotionClock::stop(const NeonStepping* stepper) {
    std::erase_if(steppers_, [stepper](auto& w) {
        auto s = w.lock();
        return !s || s.get() == stepper;
    });
    if (!steppers_.empty()) return;
    timer_.cancel();
    timer_ = {};
}

void NeonMotionClock::tick() {
    double t = now();
    double dt = t - last_;
    // The full time is stored, so whatever the cap below cuts off is dropped, not caught up: after
    // a 2 s stall steppers get 0.25, then normal steps again.
    last_ = t;
    // Strong copies keep each stepper alive through the pass and let step() call start() or
    // stop(), which change steppers_. One stopped mid-pass still gets this step.
    std::vector<std::shared_ptr<NeonStepping>> live;
    live.reserve(steppers_.size());
    for (auto& w : steppers_)
        if (auto s = w.lock()) live.push_back(std::move(s));
    if (live.empty()) {
        steppers_.clear();
        timer_.cancel();
        timer_ = {};
        return;
    }
    ui::LayerTransaction tx;
    const double step = std::min(dt, 0.25);
    for (auto& s : live) s->step(step);
}

// ---- visibility ----

NeonVisibility& NeonVisibility::shared() { return SharedInstances::get<NeonVisibility>(); }

bool NeonVisibility::isSeen(const ui::LayerView* view) {
    if (!view || !view->window()) return false;
    return shared().windowIsVisible(*view->window());
}

bool NeonVisibility::appIsActive() { return shared().applicationIsActive(); }

// ---- gate ----

NeonMotionGate::NeonMotionGate(const ui::LayerView* view, std::function<void(bool)> onChange)
    : view_(view), onChange_(std::move(onChange)) {
    // The observations end with the gate (their subscriptions are its members).
    for (const char* name : NeonVisibility::triggers)
        observers_.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const Notice&) { refresh(); }));
    observers_.push_back(Preferences::standard().didChange().subscribe([this](const std::string&) { refresh(); }));
}

NeonMotionGate::~NeonMotionGate() = default;

// The argument only selects whose exposure notices count; refresh() asks the view for its own
// window.
void NeonMotionGate::watch(const ui::Window* window) {
    windowObserver_.cancel();
    if (window) {
        windowObserver_ = NotificationCenter::defaultCenter().addObserver(
            NeonVisibility::windowTrigger, [this, window](const Notice& n) {
                if (auto* w = std::any_cast<ui::Window*>(&n.payload); w && *w == window) refresh();
            });
    }
    refresh();
}

void NeonMotionGate::refresh() {
    bool seen = NeonVisibility::isSeen(view_);
    bool performance = Preferences::standard().boolean(performanceModeKey).value_or(true);
    bool open = seen && (!performance || NeonVisibility::appIsActive());
    if (open == isOpen_) return;
    // Stored before the callback, so isOpen() already agrees inside it and a nested refresh() with
    // the same answer returns early.
    isOpen_ = open;
    if (onChange_) onChange_(open);
}

}  // namespace morvane
