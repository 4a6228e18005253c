#pragma once

// The views of a lane: its icon (PresetIcon) and the gate's selectable card (FocusPresetCard). The rules
// they draw by live in preset_card.h.

#include "model/focus_preset.h"
#include "platform/ui/view.h"
#include "screens/gate/preset_card.h"

#include <functional>
#include <string>

namespace morvane {

// A lane's icon name drawn as text (an emoji, two letters) or as a system symbol, in the foreground colour
// the caller sets around it.
struct PresetIcon {
    std::string name;
    double size = 15;
    PresetIconUse use = PresetIconUse::editor;

    ui::View body() const;
};

// One lane as a card of the gate's grid: icon tile, check badge, name, subtitle and chips, 164 points
// tall and as wide as it is offered. The selected card is tinted in the lane's colour; an unselected card
// lifts 2 points under the pointer. A press anywhere in its rounded outline calls `action` once.
struct FocusPresetCard {
    FocusPreset preset;
    bool isSelected = false;
    std::function<void()> action;

    static constexpr double height = 164;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
