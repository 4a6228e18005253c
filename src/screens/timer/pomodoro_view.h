#pragma once

// The timer page (PomodoroView): a fixed column of five rows (top bar, mode row, ring, controls, footer)
// with two flexible spaces, the widgets of each row chosen by pomodoroPageRows() for the engine's state.
// The main window shows it in the Timer tab.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>

namespace morvane {

// What "Open Presets" on the page's missing-preset notice does: the window that hosts the page shows its
// Presets pane. Without it the notice offers no button.
struct OpenPresetsActionKey : ui::EnvironmentKey<std::function<void()>> {
    static std::function<void()> defaultValue() { return {}; }
};

struct PomodoroView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const PomodoroView&, const PomodoroView&) = default;
};

}  // namespace morvane
