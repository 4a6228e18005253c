#pragma once

// Chrono mode's widgets, drawn from their models (stopwatch.h, countdown.h): the up / down switch, the
// stopwatch's ring and controls, the countdown's ring with its in-place length editor and its controls,
// and the two-digit number field the editor is made of.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "screens/chrono/countdown.h"

namespace morvane {

struct ChronoSubToggle {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ChronoSubToggle&, const ChronoSubToggle&) = default;
};

struct StopwatchRingView {
    double diameter = 384;
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const StopwatchRingView&, const StopwatchRingView&) = default;
};

struct StopwatchControlsView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const StopwatchControlsView&, const StopwatchControlsView&) = default;
};

// A borderless, centred two-digit number: typing sets the bound value at once (clamped to 0 ... maxValue),
// the up and down keys step it, and it shows the value again when editing ends. Its digits are thin with
// equal widths, white at 70 % at rest and opaque while edited. The field keeps the formatter it was first
// built with, so an edit survives the host's re-renders.
struct NumberInputField {
    ui::Binding<int> value;
    int maxValue = 59;
    double fontSize = 56;
    ui::View body(ui::Environment& env) const;
};

// The countdown's ring. `editor` holds the two numbers being edited; the timer page keeps it and hands the
// same one to the controls, which disable play while it totals 0.
struct CountdownRingView {
    ui::State<CountdownEditor> editor;
    double diameter = 384;
    ui::View body(ui::Environment& env) const;
};

struct CountdownControlsView {
    ui::State<CountdownEditor> editor;
    ui::View body(ui::Environment& env) const;
};

// The lock and "FOCUS — NO ESCAPE", 72 pt high.
struct CountdownLockedIndicator {
    ui::View body() const;
    friend bool operator==(const CountdownLockedIndicator&, const CountdownLockedIndicator&) = default;
};

}  // namespace morvane
