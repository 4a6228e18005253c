#pragma once

// The floating HUD's content (FocusHUDView): what is being worked on, a mini ring, the time and the one
// button that ends the phase early.

#include "design/neon_palette.h"
#include "screens/control_button.h"

#include <optional>
#include <string>

namespace morvane {

class TimerService;
class FocusPresetStore;

struct FocusHUDFace {
    std::string title;     // 13.5 pt semibold, bright ink
    std::string subtitle;  // 11.5 pt, secondary ink
    const NeonPalette* palette = &NeonPalette::violet;
    double head = 0;       // the mini ring (38 pt, no mark)
    std::string time;      // 22 pt light, monospaced digits
    // "Finished", "Skip" or "Stop" with a checkmark, calling skipSession(); none in hardcore.
    std::optional<ControlButton> phaseButton;
};
FocusHUDFace focusHUDFace(TimerService& timer, const FocusPresetStore& presets);

}  // namespace morvane
