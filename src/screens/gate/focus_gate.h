#pragma once

// The focus gate's content (FocusGateView with its task panel): one model per display. The interactive one
// keeps the chosen preset and the typed task and starts the session; the ambient ones only point to it.

#include "model/focus_preset.h"
#include "platform/uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class FocusPresetStore;
class FocusSessionCoordinator;
class TimerService;

namespace FocusGateText {
// The mode's name, as the timer's status line and the Protection page call it.
inline constexpr const char* brand = "VESK MODE";
inline constexpr const char* prompt = "Choose the tools allowed for this Pomodoro. Everything else gets pushed out.";
inline constexpr const char* taskPlaceholder = "What are you doing this session?";
inline constexpr const char* startTitle = "Start focus";
inline constexpr const char* ambient = "Choose your focus preset on the main display";
}  // namespace FocusGateText

class FocusGateModel {
public:
    FocusGateModel(std::string reason, bool isInteractive) : reason_(std::move(reason)), isInteractive_(isInteractive) {}

    const std::string& reason() const { return reason_; }
    bool isInteractive() const { return isInteractive_; }

    std::optional<Uuid> selectedID;
    std::string taskName;
    bool taskFocused = false;

    // When the view shows: the first preset and its name, unless a choice was already made; the task
    // field takes the keyboard in every case.
    void appeared(const std::vector<FocusPreset>& presets);
    // A card's action: that preset, and its name in place of whatever was typed.
    void choose(const FocusPreset& preset);
    // The card drawn as selected (none while nothing was chosen, even though the first preset counts).
    bool isCardSelected(const FocusPreset& preset) const { return selectedID == preset.id; }
    // The chosen preset, or the first when nothing was chosen; none when the list is empty or the chosen
    // one is gone.
    std::optional<FocusPreset> selectedPreset(const std::vector<FocusPreset>& presets) const;
    // The start button is enabled exactly while there is a selected preset, whatever the task text.
    bool canStart(const std::vector<FocusPreset>& presets) const { return selectedPreset(presets).has_value(); }

    // The start button and Return in the task field, in this order: the lane is recorded with the task as
    // typed, every gate goes down, and the timer starts with the gate check skipped. Nothing without a
    // selected preset.
    void startFocus(FocusPresetStore& presets, FocusSessionCoordinator& coordinator, TimerService& timer);
    // Escape: the gate is never a trap. Before a session runs it goes down without starting anything; it
    // stays while a clock of the session counts, and between two phases of a hardcore cycle (the next
    // phase needs its lane, and a hardcore session is not left that way). Taken between two phases, the
    // cycle waits at its focus phase as a paused one does, without the HUD of the phase that ended. True
    // when taken.
    bool escape(FocusSessionCoordinator& coordinator, const TimerService& timer);

private:
    std::string reason_;
    bool isInteractive_;
};

// The sentence under the task panel: "Deep Work keeps 2 apps and 1 site open. Everything else gets
// closed." or "... keeps nothing open. Everything gets closed."
std::string focusGateSummary(const FocusPreset& preset);

// The label inside the gate's orb: "25:00", "1:30:00".
std::string gateOrbLabel(std::int64_t minutes);

// The adaptive grid of preset cards: as many columns of at least 250 pt as fit, 16 pt apart (three at the
// gate's full 1,040 pt).
int presetGridColumns(double width);

}  // namespace morvane
