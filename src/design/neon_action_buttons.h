#pragma once

#include "design/neon_palette.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <string>

namespace morvane {

// The labelled actions of the pages. Each is a plain button drawing the kit's chrome, lit while the pointer
// is over it; a click calls the action once, and a button disabled through the environment ignores clicks.
// Disabled primary and pill buttons fade to 40 %; text and remove buttons keep their look.

// The call to action of a page or card: a glowing capsule in a palette, 30 points tall.
struct NeonPrimaryButton {
    std::string title;
    std::optional<std::string> systemImage;
    NeonPalette palette = NeonPalette::violet;
    std::function<void()> action;

    ui::View body(ui::Environment& env) const;
};

// A secondary action in the kit's neutral pill.
struct NeonPillButton {
    std::string title;
    std::optional<std::string> systemImage;
    double height = 30;
    std::function<void()> action;

    ui::View body(ui::Environment& env) const;
};

// A bare text link with an optional symbol, white under the pointer.
struct NeonTextButton {
    std::string title;
    std::optional<std::string> systemImage;
    ui::Color color = NeonInk::secondary;
    std::function<void()> action;

    ui::View body(ui::Environment& env) const;
};

// The round trash button at the end of list rows; `label` is what assistive technology reads.
struct NeonRemoveButton {
    std::string label = "Remove";
    std::function<void()> action;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
