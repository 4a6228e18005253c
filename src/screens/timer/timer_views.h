#pragma once

// The widgets of the timer page, drawn from their models (timer_ring.h, session_progress.h,
// timer_controls.h, hardcore_controls.h). Each reads the engine and the stores from the environment and
// makes its own calls; the page only places them.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "screens/control_button.h"
#include "screens/timer/hardcore_controls.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane {

// A control button as the kit draws its style; a click runs the one engine call of the model, inside the
// screens' spring when the model asks for it.
ui::View controlButtonView(const ControlButton& button);

// The screens' spring around button calls: response 0.3 s, damping fraction 0.825.
ui::Animation controlSpring();

// A pill button of the immersion view: a bold symbol and a title, lit under the pointer.
struct PillButton {
    std::string systemImage;
    std::string title;
    double height = 38;
    std::function<void()> action;
    ui::View body(ui::Environment& env) const;
};

// The Pomodoro ring (on the page and in immersion): the orb and its four centre lines.
struct TimerRingView {
    double diameter = 384;
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const TimerRingView&, const TimerRingView&) = default;
};

struct SessionDotsView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const SessionDotsView&, const SessionDotsView&) = default;
};

struct SessionTypePicker {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const SessionTypePicker&, const SessionTypePicker&) = default;
};

struct TimerModeToggle {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const TimerModeToggle&, const TimerModeToggle&) = default;
};

struct TimerControlsView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const TimerControlsView&, const TimerControlsView&) = default;
};

struct PlayPauseButton {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const PlayPauseButton&, const PlayPauseButton&) = default;
};

struct FocusStatusLine {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const FocusStatusLine&, const FocusStatusLine&) = default;
};

// The flame (or, for the countdown, the lock) with a caps label, 72 pt high.
struct HardcoreLockedIndicator {
    std::string label = HardcoreNotice::page;
    ui::View body() const;
    friend bool operator==(const HardcoreLockedIndicator&, const HardcoreLockedIndicator&) = default;
};

struct EmergencyPassButton {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const EmergencyPassButton&, const EmergencyPassButton&) = default;
};

struct ScheduledNonstopPill {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ScheduledNonstopPill&, const ScheduledNonstopPill&) = default;
};

// A plain button whose label is the kit's pill, with a hover flag of its own (kept by the calling
// component); the pill shows the hover look only while `lightsUp`.
ui::View hoverPill(ui::Environment& env, double height, bool lightsUp, std::function<void()> action,
                   std::vector<ui::View> content);

}  // namespace morvane
