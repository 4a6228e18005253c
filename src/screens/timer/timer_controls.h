#pragma once

// The control row under the Pomodoro ring (TimerControlsView with PlayPauseButton) and the status line at
// the left of the timer page's top bar (FocusStatusLine).

#include "screens/control_button.h"

#include <string>
#include <vector>

namespace morvane {

class TimerService;
class FocusPresetStore;
class BlocklistStore;

// What the row holds; always framed 72 pt high, with the row's spacing of 30 pt.
struct TimerControls {
    enum class Content {
        row,              // reset, play / pause, skip
        playAlone,        // hardcore, paused: no way to reset or skip
        hardcoreNotice,   // hardcore, running: HardcoreLockedIndicator with its default label
    };
    Content content = Content::row;
    std::vector<ControlButton> buttons;  // in order; empty for the notice
};

// The buttons call the engine: play / pause `toggleTimer()`, reset `reset()` (both in the spring), skip
// `skipSession()` (without an animation of its own).
TimerControls timerControls(TimerService& timer);
ControlButton playPauseButton(TimerService& timer);

struct FocusStatus {
    bool isLive = false;    // the dot: violet core with its glow, else white at 0.22
    std::string modeName;   // "Vesk mode" or "Soft Block", 0xECE8F2, medium
    std::string detail;     // tertiary ink, one line
};
FocusStatus focusStatus(const TimerService& timer, const FocusPresetStore& presets, const BlocklistStore& blocklist);

}  // namespace morvane
