/*
 * Holds the rules of the focus gate: which preset counts as chosen, what starting does, when
 * Escape may close the gate, and the wording and column count its view shows. The model stores
 * just the choice, the task text and the focus flag; presets, coordinator and timer are passed
 * into each call.
 */
#include "screens/gate/focus_gate.h"

#include "model/focus_preset_store.h"
#include "screens/preset_selection.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

#include <algorithm>
#include <cstdio>

namespace morvane {

void FocusGateModel::appeared(const std::vector<FocusPreset>& presets) {
    // An earlier choice keeps its typed task when the view appears again.
    if (!selectedID) {
        if (!presets.empty()) {
            selectedID = presets.front().id;
            taskName = presets.front().name;
        } else {
            taskName.clear();
        }
    }
    taskFocused = true;
}

void FocusGateModel::choose(const FocusPreset& preset) {
    selectedID = preset.id;
    taskName = preset.name;
}

std::optional<FocusPreset> FocusGateModel::selectedPreset(const std::vector<FocusPreset>& presets) const {
    return presetSelectedOrFirst(presets, selectedID);
}

void FocusGateModel::startFocus(FocusPresetStore& presets, FocusSessionCoordinator& coordinator, TimerService& timer) {
    // An own copy of the preset, so it stays valid whatever beginFocus does to the store's list.
    auto preset = selectedPreset(presets.presets.get());
    if (!preset) return;
    presets.beginFocus(*preset, taskName);
    coordinator.dismissFocusSelection();
    // The argument skips the gate check, which has just been answered here.
    timer.start(true);
}

bool FocusGateModel::escape(FocusSessionCoordinator& coordinator, const TimerService& timer) {
    // Between two phases no session is active, so a hardcore cycle needs the second test to keep
    // the gate up.
    if (timer.isSessionActive || (timer.isCycleInProgress && timer.effectiveIsHardcore())) return false;
    coordinator.dismissFocusSelection();
    // Nothing runs now: the HUD of the break that led here would offer to finish a focus phase not begun.
    coordinator.dismissHUD();
    return true;
}

std::string focusGateSummary(const FocusPreset& preset) {
    std::vector<std::string> parts;
    const auto apps = preset.allowedApps.size(), sites = preset.allowedSites.size();
    if (apps > 0) parts.push_back(apps == 1 ? "1 app" : std::to_string(apps) + " apps");
    if (sites > 0) parts.push_back(sites == 1 ? "1 site" : std::to_string(sites) + " sites");
    if (parts.empty()) return preset.name + " keeps nothing open. Everything gets closed.";
    std::string joined = parts[0];
    if (parts.size() > 1) joined += " and " + parts[1];
    return preset.name + " keeps " + joined + " open. Everything else gets closed.";
}

std::string gateOrbLabel(std::int64_t minutes) {
    char text[48];
    // Negative minutes count as 0 and give "00:00"; 90 gives "1:30:00".
    const auto m = static_cast<long long>(std::max<std::int64_t>(minutes, 0));
    if (m < 60) std::snprintf(text, sizeof text, "%02lld:00", m);
    else std::snprintf(text, sizeof text, "%lld:%02lld:00", m / 60, m % 60);
    return text;
}

int presetGridColumns(double width) {
    constexpr double minimum = 250, spacing = 16;
    // n columns need n × 250 + (n − 1) × 16, so one extra gap is added before dividing: 1040 gives
    // 1056 / 266, which truncates to 3. Very narrow widths still get one column.
    return std::max(1, static_cast<int>((width + spacing) / (minimum + spacing)));
}

}  // namespace morvane
