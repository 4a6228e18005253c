#pragma once

// The immersion view (ImmersionView): the ring as large as the display allows, and pills under it that show
// while the pointer moves and fade out after it rests, taking the pointer with them.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "screens/control_button.h"

#include <functional>
#include <vector>

namespace morvane {

class TimerService;

struct ImmersionLayout {
    double ringDiameter = 0;  // max(320, min(700, height × 0.72, width × 0.55))
    double bottomMargin = 0;  // below the controls: max(28, (height − diameter) × 0.25 − 19)
    static ImmersionLayout of(double width, double height);
};

struct ImmersionControls {
    // The hardcore notice ("HARDCORE — NO WAY OUT", 38 pt high) while a hardcore phase runs; else pills
    // (38 pt high) that call the engine directly, without animations of their own.
    bool hardcoreNotice = false;
    std::vector<ControlButton> pills;
};
ImmersionControls immersionControls(TimerService& timer);

// When the controls show. They start hidden, show on pointer movement and hide again 2.5 s after the last
// one (fading in 0.4 s), together with the pointer; without any movement the pointer hides 1.5 s after the
// view first shows. Only one hide step is ever pending, and none after the view is gone.
class ImmersionControlsVisibility : public ObservableObject {
public:
    static constexpr double firstHideDelay = 1.5;
    static constexpr double hideDelay = 2.5;

    // `hidePointer` runs with each hide step (the layer's cursor hiding until the mouse moves).
    explicit ImmersionControlsVisibility(std::function<void()> hidePointer);

    // Invisible controls take no clicks.
    Published<bool> visible{this, false};

    void appeared();
    // Each report that the pointer moves over the view (the end of hovering does nothing).
    void pointerMoved();
    void disappeared();
    bool hasPendingHide() const { return hideWork_.isActive(); }

private:
    void scheduleHide(double after);
    std::function<void()> hidePointer_;
    ScopedTimer hideWork_;
};

}  // namespace morvane
