#pragma once

#include "platform/ui/color.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// A capsule track holding a row of capsule buttons. It keeps no selection: the caller builds the options on
// every render, says which are selected or dimmed, and changes its own state in their actions. A dimmed
// option only looks dimmed; it still acts.
struct NeonSegmented {
    struct Option {
        std::string id;  // unique within the control; keys the option across renders
        std::string label;
        std::optional<ui::Color> dot;  // a glowing dot before the label of a selected option
        bool isSelected = false;
        bool isDimmed = false;
        std::function<void()> action;
    };

    std::vector<Option> options;
    double height = 26;  // of each option; the control is 6 points taller

    ui::View body() const;
};

}  // namespace morvane
