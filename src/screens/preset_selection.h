#pragma once

// The rule both preset choosers share (the focus gate and the presets editor): the chosen preset, or the
// first while nothing was chosen; none when the list is empty or the chosen one is gone.

#include "model/focus_preset.h"

#include <optional>
#include <vector>

namespace morvane {

inline std::optional<FocusPreset> presetSelectedOrFirst(const std::vector<FocusPreset>& presets,
                                                        const std::optional<Uuid>& selectedID) {
    if (presets.empty()) return std::nullopt;
    const Uuid target = selectedID.value_or(presets.front().id);
    for (const auto& p : presets)
        if (p.id == target) return p;
    return std::nullopt;
}

}  // namespace morvane
