/*
 * Holds the parts of the immersion view that need no drawing: its sizes, the choice of controls
 * for the timer's state, and the clock that hides them. The controls are computed afresh from the
 * timer at each call, while visibility is driven by the view's appear, move and disappear reports.
 */
#include "screens/immersion/immersion_view.h"

#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

ImmersionLayout ImmersionLayout::of(double width, double height) {
    ImmersionLayout l;
    // At 1440 × 900 the limits are 700, 648 and 792, so the ring is 648 and the margin 252 × 0.25
    // − 19 = 44.
    l.ringDiameter = std::max(320.0, std::min({700.0, height * 0.72, width * 0.55}));
    l.bottomMargin = std::max(28.0, (height - l.ringDiameter) * 0.25 - 19);
    return l;
}

ImmersionControls immersionControls(TimerService& timer) {
    ImmersionControls controls;
    auto pill = [&timer](const char* symbol, const char* title, void (TimerService::*call)()) {
        return ControlButton{ControlButton::Style::pill, symbol, title, &NeonPalette::violet, 38, false,
                             [&timer, call] { (timer.*call)(); }};
    };
    if (timer.effectiveIsHardcore() && timer.isRunning) {
        controls.hardcoreNotice = true;
        return controls;
    }
    if (!timer.isSessionActive && !timer.isScheduledSessionActive) {
        controls.pills.push_back(pill("play.fill", "Start focus", &TimerService::toggleTimer));
        return controls;
    }
    controls.pills.push_back(timer.isRunning ? pill("pause.fill", "Pause", &TimerService::toggleTimer)
                                             : pill("play.fill", "Resume", &TimerService::toggleTimer));
    // A paused hardcore phase gets here and is offered only Resume, with no way to skip it.
    if (!timer.effectiveIsHardcore()) {
        const char* title = timer.isScheduledSessionActive                       ? "Stop"
                            : timer.currentSessionType.get() == SessionType::focus ? "Finished"
                                                                                   : "Skip break";
        controls.pills.push_back(pill("checkmark", title, &TimerService::skipSession));
    }
    return controls;
}

ImmersionControlsVisibility::ImmersionControlsVisibility(std::function<void()> hidePointer)
    : hidePointer_(std::move(hidePointer)) {}

void ImmersionControlsVisibility::appeared() {
    visible = false;
    scheduleHide(firstHideDelay);
}

void ImmersionControlsVisibility::pointerMoved() {
    // Pointer reports come in quick succession; the flag is written only when it changes, while
    // the countdown restarts each time.
    if (!visible) visible = true;  // eased out over 0.2 s
    scheduleHide(hideDelay);
}

void ImmersionControlsVisibility::disappeared() { hideWork_.cancel(); }

void ImmersionControlsVisibility::scheduleHide(double after) {
    // The timer is owned here and cancelled with this object, so the step never outlives it.
    hideWork_ = RunLoop::main().after(after, [this] {
        visible = false;  // eased in over 0.4 s
        if (hidePointer_) hidePointer_();
    });
}

}  // namespace morvane
