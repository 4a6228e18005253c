/*
 * Decides the timer page's layout without building any view: the engine's values are copied into a
 * plain PomodoroPageState, and pomodoroPageRows() turns that into one choice per row. Because it
 * reads nothing but the state, equal states give equal rows.
 */
#include "screens/timer/pomodoro_page.h"

#include "model/focus_preset_store.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

double pomodoroRingDiameter(double width, double height) {
    // The outer max wins over the limits: 900 x 700 gives min(440, 740, 400) = 400, while 500 x
    // 500 gives 200, raised to 240.
    return std::max(240.0, std::min({440.0, width - 160, height - 300}));
}

PomodoroPageState PomodoroPageState::of(const TimerService& timer) {
    // Filled by position, so the order must match the struct's fields; two swapped bools would
    // still compile.
    return {timer.isStopwatchMode,         timer.isChronoCountdownMode, timer.countdownRunning,
            timer.isScheduledSessionActive, timer.scheduledRhythm,       timer.effectiveIsHardcore(),
            timer.effectiveVeskModeEnabled(), timer.emergencyPassOffered()};
}

PomodoroPageRows pomodoroPageRows(const PomodoroPageState& s) {
    PomodoroPageRows rows;
    rows.modeToggleActive = !s.isScheduledSessionActive;
    if (s.isStopwatchMode) {
        rows.modeRow = PomodoroPageRows::ModeRow::chronoSubToggle;
        rows.face = s.isChronoCountdownMode ? PomodoroPageRows::Face::countdown : PomodoroPageRows::Face::stopwatch;
        // In this mode only a running countdown that is not hardcore can show the pass; the
        // stopwatch never does.
        rows.showsEmergencyPass = s.isChronoCountdownMode && s.countdownRunning && !s.effectiveIsHardcore &&
                                  s.effectiveVeskModeEnabled && s.emergencyPassOffered;
        return rows;
    }
    rows.showsImmersionButton = true;
    // The rhythm counts only during a scheduled block, since `continuous` is also the field's
    // default.
    rows.modeRow = s.isScheduledSessionActive && s.scheduledRhythm == ScheduleRhythm::continuous
                       ? PomodoroPageRows::ModeRow::nonstopPill
                       : PomodoroPageRows::ModeRow::sessionTypePicker;
    rows.face = PomodoroPageRows::Face::timer;
    rows.showsSessionDots = !s.isScheduledSessionActive;
    rows.showsEmergencyPass = s.effectiveVeskModeEnabled && s.emergencyPassOffered;
    return rows;
}

bool needsPresetBeforeStart(const TimerService& timer, const FocusPresetStore& presets) {
    return !timer.isStopwatchMode && !timer.isSessionActive && !timer.isScheduledSessionActive &&
           timer.currentSessionType.get() == SessionType::focus &&
           timer.effectiveVeskModeEnabled() && !presets.hasActiveFocusContext() && presets.presets.get().empty();
}

}  // namespace morvane
