#pragma once

// The floating HUD's content (FocusHUDView): a slim capsule with the mini ring, what is being worked on,
// the time and the button that ends the phase. It binds focusHUDFace() and reads FocusPresetStore and
// TimerService from the environment, so it follows the engine's one-second tick.

#include "platform/ui/view.h"

namespace morvane {

struct FocusHUDView {
    static constexpr double width = 540, height = 58;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
