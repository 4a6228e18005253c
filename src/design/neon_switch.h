#pragma once

#include "design/neon_palette.h"
#include "platform/ui/controls.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <string>

namespace morvane {

// A spring animation: how long it takes to settle and how much it overshoots.
struct NeonSpring {
    double response = 0;  // seconds
    double dampingFraction = 1;
    double blendDuration = 0;
};

// What a switch hands its style: the label beside the switch and the bound value.
using NeonToggleConfiguration = ui::ToggleConfiguration;

// The look of every on/off switch, as a toggle style (ui::Toggle(...).toggleStyle(NeonSwitchStyle{})): a
// small capsule track with a sliding knob, after the label. Only a tap on the track toggles the value; the
// label does not.
struct NeonSwitchStyle {
    NeonPalette palette = NeonPalette::violet;

    // The spring the knob slides with when the value changes.
    static constexpr NeonSpring toggleSpring{0.26, 0.82, 0};

    ui::View makeBody(NeonToggleConfiguration configuration) const;
    friend bool operator==(const NeonSwitchStyle&, const NeonSwitchStyle&) = default;
};

// A toggle bound to `isOn` in `style`, with an optional label before it (none: a bare switch).
ui::View NeonToggle(ui::Binding<bool> isOn, ui::View label = ui::EmptyView(), NeonSwitchStyle style = {});

// What the style builds: the label and the track, drawn at 40 % while disabled; read as one button whose
// value is "On" or "Off".
struct NeonSwitchBody {
    NeonToggleConfiguration configuration;
    NeonPalette palette = NeonPalette::violet;

    ui::View body(ui::Environment& env) const;
};

// A radio card: a full-width card with a ring, an optional symbol, a title and an optional detail, lit in its
// palette while selected. The caller decides what is selected; a tap, also on a selected card, calls action.
struct NeonChoice {
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> icon;  // a system symbol name
    bool isSelected = false;
    NeonPalette palette = NeonPalette::violet;
    std::function<void()> action;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
