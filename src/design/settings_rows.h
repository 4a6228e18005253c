#pragma once

#include "design/neon_palette.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <string>

namespace morvane {

// The rows of settings cards. They own nothing: each editable row changes the caller's binding at once.

// Whole numbers from lowerBound to upperBound, both included.
struct ClosedRange {
    int lowerBound = 0;
    int upperBound = 0;
    friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

// A caps heading over a glass card holding the rows.
struct SettingsGroup {
    std::string title;
    ui::View content;

    ui::View body() const;
};

// A title over a wrapping detail line.
struct SettingsLabel {
    std::string title;
    std::string detail;

    ui::View body() const;
    friend bool operator==(const SettingsLabel&, const SettingsLabel&) = default;
};

// The hairline between the rows of a card, edge to edge of its content.
struct SDivider {
    ui::View body() const;
    friend bool operator==(const SDivider&, const SDivider&) = default;
};

// A duration in minutes: a dot in the palette, the label and a stepper.
struct DurationRow {
    std::string label;
    NeonPalette palette = NeonPalette::violet;
    ui::Binding<int> value;
    ClosedRange range;

    ui::View body() const;
};

// A whole number: a label with a subtitle and a stepper.
struct StepperRow {
    std::string label;
    std::string subtitle;
    ui::Binding<int> value;
    ClosedRange range;

    ui::View body() const;
};

// An on/off setting: a label with a subtitle and a switch.
struct ToggleRow {
    std::string label;
    std::string subtitle;
    ui::Binding<bool> value;

    ui::View body() const;
};

}  // namespace morvane
