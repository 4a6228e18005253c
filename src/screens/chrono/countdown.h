#pragma once

// Chrono mode's countdown: the ring with its in-place length editor (CountdownRingView, whose two
// numbers are NumberInputFields of the UI layer: ui::NumberFieldFormatter) and its controls
// (CountdownControlsView, or CountdownLockedIndicator while a hardcore countdown runs).
//
// The timer page owns one CountdownEditor and hands it to both the ring and the controls, so that the
// play button knows what the fields show.

#include "screens/control_button.h"
#include "screens/timer/timer_ring.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

class TimerService;

// The two numbers being edited on the ring: hours (0 ... 23) and minutes (0 ... 59).
class CountdownEditor {
public:
    static constexpr int maxHours = 23;
    static constexpr int maxMinutes = 59;

    int hours() const { return hours_; }
    int minutes() const { return minutes_; }
    std::int64_t totalSeconds() const { return std::int64_t(hours_) * 3600 + std::int64_t(minutes_) * 60; }

    // The ring's reactions: when it is shown and whenever the length changes, the numbers are read from
    // the engine (seconds below a whole minute are not shown).
    void syncPicker(const TimerService& timer);
    // An edit of either number (every keystroke and arrow step) sends the new length at once; a total of
    // 0 sends nothing.
    void setHours(int hours, TimerService& timer);
    void setMinutes(int minutes, TimerService& timer);

private:
    void commitDuration(TimerService& timer);
    int hours_ = 1;
    int minutes_ = 0;
};

struct CountdownRingFace {
    double head = 0;  // the share already counted down
    bool isLive = false;
    std::string title = "COUNTDOWN";  // amber label colour
    // The editor shows while the countdown stands at its full length and is not running; otherwise the
    // running display: the remaining time, or "Done!" in the amber core colour at 0.
    bool editable = false;
    std::string time;
    bool isDone = false;
    double timeFontSize = 0;   // thin, 60·s
    double digitsFontSize = 0; // the editor's numbers, 56·s in a 76·s × 70·s frame
    std::string goalLine;      // upper case: "1H 30MIN GOAL", "2H GOAL", "25MIN GOAL"
    double spacing = 0;        // 10·s
    RingScale scale;
};
CountdownRingFace countdownRingFace(const TimerService& timer, double diameter);
// The goal line before upper-casing, from the set length in seconds.
std::string countdownGoalLine(std::int64_t durationSeconds);
// The still text of an editor number while a snapshot is rendered: "%02d".
std::string countdownDigits(int value);

struct CountdownControls {
    bool locked = false;  // a hardcore countdown runs: CountdownLockedIndicator ("FOCUS — NO ESCAPE")
    // Reset ("Reset countdown"), then the amber play button, then a 44 pt empty square; both in the spring.
    std::vector<ControlButton> buttons;
};
// Play is disabled while the editor shows and totals 0: it would start a length the fields do not show.
CountdownControls countdownControls(TimerService& timer, const CountdownEditor& editor);

}  // namespace morvane
