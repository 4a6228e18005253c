// The desktop's idle times from the mouse monitor's record of raw input (XInput2 on X11).

#include "platform/input_idle.h"
#include "platform/shared_instances.h"
#include "platform/ui/mouse_monitor.h"

#include <mutex>

namespace morvane {

namespace {

// Turns the monitor's global input recording on while watched, and converts the last scroll, press
// and key times into idle times at `now`.
class DesktopInputIdleSource final : public InputIdleSource {
public:
    ~DesktopInputIdleSource() override {
        // Recording is global and would outlast this object if left on.
        if (watching_) ui::MouseMonitor::setGlobalInputRecording(false);
    }

    void setWatching(bool watching) override {
        // Repeating the current state must not switch the global recording again.
        if (watching == watching_) return;
        watching_ = watching;
        ui::MouseMonitor::setGlobalInputRecording(watching);
    }
    bool isWatching() const override { return watching_; }

    InputIdleTimes idleTimes(Date now) const override {
        using Kind = ui::MouseMonitor::GlobalInput;
        auto since = [now](Kind kind) {
            auto last = ui::MouseMonitor::lastGlobalInput(kind);
            // No recorded input gives `never`; input stamped after `now` counts as zero: now 10.0,
            // last 10.2 gives 0, not -0.2.
            return last ? std::max(0.0, now - *last) : InputIdleTimes::never;
        };
        if (!watching_) return {};
        return {since(Kind::scroll), since(Kind::press), since(Kind::key)};
    }

private:
    bool watching_ = false;
};

}  // namespace

InputIdleSource& InputIdleSource::shared() {
    static std::once_flag once;
    // The factory must be registered before the `get` below, and just once however many threads
    // call.
    std::call_once(once, [] {
        SharedInstances::setFactory<InputIdleSource>([] { return std::make_unique<DesktopInputIdleSource>(); });
    });
    return SharedInstances::get<InputIdleSource>();
}

}  // namespace morvane
