#pragma once

// Chrono mode's stopwatch: the up / down switch (ChronoSubToggle), the ring (StopwatchRingView) and its
// controls (StopwatchControlsView). The stopwatch has no hardcore lock.

#include "screens/control_button.h"
#include "screens/timer/session_progress.h"
#include "screens/timer/timer_ring.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

class TimerService;

// "up" ("Stopwatch ↑", cyan dot) and "down" ("Countdown ↓", amber dot), 30 pt high.
struct ChronoOption {
    SegmentOption option;
    const NeonPalette* dot = nullptr;
};
std::vector<ChronoOption> chronoSubToggleOptions(const TimerService& timer);
// Sets `isChronoCountdownMode` unless a hardcore countdown runs (spring, response 0.35 s, damping 0.75).
void selectChronoFace(TimerService& timer, bool countdown);

struct StopwatchRingFace {
    double head = 0;  // the share of the current hour
    bool isLive = false;
    std::string title = "CHRONO";  // cyan label colour
    std::string time;              // thin, 60·s, at most 0.7 × diameter wide
    double timeFontSize = 0;
    std::string focusLine;         // upper case: "2H 15MIN FOCUS", "25 MIN FOCUS", "—"
    double spacing = 0;            // 8·s
    RingScale scale;
};
StopwatchRingFace stopwatchRingFace(const TimerService& timer, double diameter);
// The focus line before upper-casing: "1h 0min focus", "25 min focus", or "—" under a minute.
std::string stopwatchFocusLine(std::int64_t elapsedSeconds);

// Reset ("Reset stopwatch") and play / pause in cyan, then a 44 pt empty square that balances the reset
// button. Both in the spring.
std::vector<ControlButton> stopwatchControls(TimerService& timer);

}  // namespace morvane
