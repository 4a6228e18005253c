/*
 * Derives the stopwatch's ring, its two buttons and the up / down switch from the timer service,
 * which holds all the state. The faces are snapshots and must be built again when the timer
 * changes, while the button actions call the timer they captured by reference.
 */
#include "screens/chrono/stopwatch.h"

#include "model/text.h"
#include "session/timer_service.h"

namespace morvane {

std::vector<ChronoOption> chronoSubToggleOptions(const TimerService& timer) {
    const bool locked = chronoSwitchLocked(timer);
    const bool down = timer.isChronoCountdownMode;
    // While locked, the last flag is set just for the face that is not showing.
    return {{{"up", "Stopwatch \u2191", !down, locked && down}, &NeonPalette::cyan},
            {{"down", "Countdown \u2193", down, locked && !down}, &NeonPalette::amber}};
}

void selectChronoFace(TimerService& timer, bool countdown) {
    // The lock is tested here too, so a call made while it holds changes nothing.
    if (chronoSwitchLocked(timer)) return;
    timer.isChronoCountdownMode = countdown;
}

// 8100 gives "2h 15min focus", 3599 gives "59 min focus" and 59 gives a dash.
std::string stopwatchFocusLine(std::int64_t e) {
    if (e >= 3600) return std::to_string(e / 3600) + "h " + std::to_string((e % 3600) / 60) + "min focus";
    if (e >= 60) return std::to_string(e / 60) + " min focus";
    return "\u2014";
}

StopwatchRingFace stopwatchRingFace(const TimerService& timer, double diameter) {
    StopwatchRingFace face;
    face.scale = RingScale::of(diameter);
    face.head = timer.stopwatchProgress();
    face.isLive = timer.stopwatchRunning;
    face.time = timer.stopwatchString();
    face.timeFontSize = face.scale(60);
    face.focusLine = uppercased(stopwatchFocusLine(timer.stopwatchElapsed));
    face.spacing = face.scale(8);
    return face;
}

std::vector<ControlButton> stopwatchControls(TimerService& timer) {
    // Read once so that symbol and label agree.
    const bool running = timer.stopwatchRunning;
    return {{ControlButton::Style::ghost, "arrow.counterclockwise", "Reset stopwatch", &NeonPalette::cyan, 44, true,
             [&timer] { timer.resetStopwatch(); }},
            {ControlButton::Style::play, running ? "pause.fill" : "play.fill",
             running ? "Pause stopwatch" : "Start stopwatch", &NeonPalette::cyan, 72, true,
             [&timer] { timer.toggleStopwatch(); }}};
}

}  // namespace morvane
