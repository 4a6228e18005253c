#pragma once

// The timer page (PomodoroView): the ring's diameter for the page's size and the widget that fills each of
// its rows for the engine's state. The page binds this and places the widgets, which read the engine on
// their own.

#include "model/schedule_vocabulary.h"

#include <optional>
#include <string>

namespace morvane {

class TimerService;
class FocusPresetStore;

// max(240, min(440, width − 160, height − 300)): never above 440 pt, never below 240 pt.
double pomodoroRingDiameter(double width, double height);

// The engine values that decide the rows.
struct PomodoroPageState {
    bool isStopwatchMode = false;
    bool isChronoCountdownMode = false;
    bool countdownRunning = false;
    bool isScheduledSessionActive = false;
    ScheduleRhythm scheduledRhythm = ScheduleRhythm::continuous;
    bool effectiveIsHardcore = false;
    bool effectiveVeskModeEnabled = false;
    // The session under way has the pass at all (TimerService::emergencyPassOffered).
    bool emergencyPassOffered = true;

    static PomodoroPageState of(const TimerService& timer);
};

struct PomodoroPageRows {
    enum class ModeRow { sessionTypePicker, nonstopPill, chronoSubToggle };
    // The ring and, under it, the controls of the same face: TimerRingView with TimerControlsView,
    // StopwatchRingView with StopwatchControlsView, CountdownRingView with CountdownControlsView.
    enum class Face { timer, stopwatch, countdown };

    bool showsImmersionButton = false;
    // False while a scheduled block runs: the mode toggle is then at opacity 0, takes no clicks and is
    // hidden from accessibility.
    bool modeToggleActive = true;
    ModeRow modeRow = ModeRow::sessionTypePicker;
    Face face = Face::timer;
    bool showsSessionDots = false;
    bool showsEmergencyPass = false;

    friend bool operator==(const PomodoroPageRows&, const PomodoroPageRows&) = default;
};

PomodoroPageRows pomodoroPageRows(const PomodoroPageState& state);

// Why pressing play would start nothing: Vesk mode needs a preset to pick on the focus gate, and there is
// none. The page shows it above the footer, with a button that opens the Presets pane.
struct MissingPresetNotice {
    static constexpr const char* title = "No focus preset yet";
    static constexpr const char* message =
        "Vesk mode starts with a preset that says which apps and sites stay open. Make one in Presets.";
    static constexpr const char* actionTitle = "Open Presets";
    static constexpr const char* actionSymbol = "square.stack.3d.up";
};
// True when the next start in Pomodoro mode would need the focus gate and there is no preset to choose.
bool needsPresetBeforeStart(const TimerService& timer, const FocusPresetStore& presets);

}  // namespace morvane
