/*
 * Turns the countdown engine's state into plain values for the ring and its controls, and turns
 * edits of hours and minutes back into a length for the engine. syncPicker reads the engine's
 * length into the editor; setHours and setMinutes store one number and send the sum of both. One
 * test, isEditable, decides both whether the ring shows its editor and whether a zero total can
 * disable play. The button actions hold a reference to the timer, so it must outlive the returned
 * controls.
 */
#include "screens/chrono/countdown.h"

#include "model/text.h"
#include "session/timer_service.h"

#include <cstdio>

namespace morvane {

namespace {
// A countdown paused part way fails this test, because its remaining time is below the set length.
bool isEditable(const TimerService& timer) {
    return !timer.countdownRunning && timer.countdownRemaining.get() == timer.countdownDuration.get();
}
}  // namespace

// A length of 5430 s gives 1 hour and 30 minutes; the odd 30 s stay in the engine until the next
// edit sends whole minutes.
void CountdownEditor::syncPicker(const TimerService& timer) {
    const std::int64_t d = timer.countdownDuration;
    hours_ = static_cast<int>(d / 3600);
    minutes_ = static_cast<int>((d % 3600) / 60);
}

void CountdownEditor::setHours(int hours, TimerService& timer) {
    hours_ = hours;
    commitDuration(timer);
}

void CountdownEditor::setMinutes(int minutes, TimerService& timer) {
    minutes_ = minutes;
    commitDuration(timer);
}

// At a total of 0 the engine keeps its previous length while the editor holds 0, which is the
// mismatch that disables play in countdownControls.
void CountdownEditor::commitDuration(TimerService& timer) {
    const std::int64_t total = totalSeconds();
    if (total >= 1) timer.setCountdownDuration(total);
}

// 5400 gives "1h 30min goal", 7200 gives "2h goal" and anything under a minute gives "0min goal".
std::string countdownGoalLine(std::int64_t d) {
    const std::int64_t h = d / 3600, m = (d % 3600) / 60;
    if (d >= 3600) return m >= 1 ? std::to_string(h) + "h " + std::to_string(m) + "min goal" : std::to_string(h) + "h goal";
    return std::to_string(m) + "min goal";
}

std::string countdownDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

CountdownRingFace countdownRingFace(const TimerService& timer, double diameter) {
    CountdownRingFace face;
    face.scale = RingScale::of(diameter);
    face.head = 1 - timer.countdownProgress();
    face.isLive = timer.countdownRunning;
    face.editable = isEditable(timer);
    face.isDone = timer.countdownRemaining.get() == 0;
    face.time = face.isDone ? "Done!" : timer.countdownString();
    face.timeFontSize = face.scale(60);
    face.digitsFontSize = face.scale(56);
    face.goalLine = uppercased(countdownGoalLine(timer.countdownDuration));
    face.spacing = face.scale(10);
    return face;
}

CountdownControls countdownControls(TimerService& timer, const CountdownEditor& editor) {
    CountdownControls controls;
    // Returning before any button is added leaves no reset or pause to click.
    if (timer.effectiveIsHardcore() && timer.countdownRunning) {
        controls.locked = true;
        return controls;
    }
    controls.buttons.push_back({ControlButton::Style::ghost, "arrow.counterclockwise", "Reset countdown",
                                &NeonPalette::amber, 44, true, [&timer] { timer.resetCountdown(); }});
    ControlButton play{ControlButton::Style::play, "play.fill", "Start countdown", &NeonPalette::amber, 72, true,
                       // Tested when clicked: the countdown may have ended since the row was built.
                       [&timer] {
                           if (timer.countdownRemaining.get() == 0) timer.resetCountdown();
                           else timer.toggleCountdown();
                       }};
    // Zero is tested before running, so a finished countdown offers a restart whichever way the
    // running flag stands.
    if (timer.countdownRemaining.get() == 0) {
        play.symbol = "arrow.counterclockwise";
        play.label = "Restart countdown";
    } else if (timer.countdownRunning) {
        play.symbol = "pause.fill";
        play.label = "Pause countdown";
    }
    play.enabled = !(isEditable(timer) && editor.totalSeconds() == 0);
    controls.buttons.push_back(std::move(play));
    return controls;
}

}  // namespace morvane
