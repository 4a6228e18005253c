#pragma once

// The Pomodoro ring (TimerRingView, on the timer page and in the immersion view): the orb's head and
// palette and the four centre lines with their sizes. Every size scales with s = diameter / 384.

#include "design/neon_palette.h"
#include "model/pomodoro_settings.h"
#include "model/schedule_vocabulary.h"

#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

class TimerService;
class FocusPresetStore;

// Sizes of the centre column of a ring of the given diameter (points).
struct RingScale {
    double s = 1;
    static RingScale of(double diameter) { return {diameter / 384.0}; }
    double labelSize() const;      // max(11·s, 10)
    double labelTracking() const;  // 3.7·s
    double lineSize() const;       // max(10.5·s, 9.5): the sub-text, focus and goal lines
    double operator()(double points) const { return points * s; }
};

struct TimerRingInput {
    SessionType phase = SessionType::focus;
    bool isRunning = false;
    bool isSessionActive = false;
    std::string timeString;
    std::int64_t timeRemaining = 0;
    double progress = 0;
    bool isScheduledSessionActive = false;
    ScheduleRhythm scheduledRhythm = ScheduleRhythm::continuous;
    std::string scheduledMissionName;
    std::optional<std::int64_t> scheduledEndMinutes;
    std::int64_t focusSessionsInBlock = 0;
    std::int64_t focusSessionLimit = 0;
    std::int64_t sessionsBeforeLongBreak = 4;
    std::optional<std::string> activeTaskName;  // the active lane's task name
    bool uses24Hour = true;

    static TimerRingInput of(const TimerService& timer, const FocusPresetStore& presets);
};

struct TimerRingFace {
    const NeonPalette* palette = &NeonPalette::violet;
    double head = 0;
    bool isLive = false;
    std::string phaseLabel;  // caps style, labelSize, labelTracking, palette label colour
    std::string time;
    double timeFontSize = 0;  // thin, 62·s from one hour up, else 88·s
    double timeMaxWidth = 0;  // 0.68 × diameter
    std::optional<std::string> task;  // medium, max(13.5·s, 12), 0xD6D0E0, 8·s above it
    double taskFontSize = 0;
    double taskMaxWidth = 0;  // 0.6 × diameter
    std::string subText;      // upper case; empty: the line is left out
    double subTextMaxWidth = 0;  // 0.66 × diameter
    double spacing = 0;          // 6·s
    RingScale scale;
};

TimerRingFace timerRingFace(const TimerRingInput& in, double diameter);

// The progress sub-text before upper-casing ("Focus 3 of 6", "2 of 6 focus done", "until 14:30" ...).
std::string timerRingSubText(const TimerRingInput& in);

}  // namespace morvane
