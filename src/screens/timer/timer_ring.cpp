/*
 * Computes what the Pomodoro ring shows, in two steps. First the engine and the preset store are
 * copied into a plain input, then the texts, sizes and palette are derived from that input and the
 * diameter alone. The second step asks the engine nothing, so a face always describes one moment
 * and can be built from a hand-made input. A scheduled session takes precedence over the phase in
 * the task line and the sub-text, and a continuous one also replaces the phase label and the
 * palette.
 */
#include "screens/timer/timer_ring.h"

#include "model/app_time_format.h"
#include "model/focus_preset_store.h"
#include "model/text.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

// The floor keeps small rings readable: at 384 pt the label is 11 pt, at 192 pt the scaled 5.5 is
// raised to 10.
double RingScale::labelSize() const { return std::max(11 * s, 10.0); }
double RingScale::labelTracking() const { return 3.7 * s; }
double RingScale::lineSize() const { return std::max(10.5 * s, 9.5); }

TimerRingInput TimerRingInput::of(const TimerService& timer, const FocusPresetStore& presets) {
    TimerRingInput in;
    in.phase = timer.currentSessionType;
    in.isRunning = timer.isRunning;
    in.isSessionActive = timer.isSessionActive;
    in.timeString = timer.timeString();
    in.timeRemaining = timer.timeRemaining;
    in.progress = timer.progress();
    in.isScheduledSessionActive = timer.isScheduledSessionActive;
    in.scheduledRhythm = timer.scheduledRhythm;
    in.scheduledMissionName = timer.scheduledMissionName.get();
    in.scheduledEndMinutes = timer.scheduledEndMinutes();
    in.focusSessionsInBlock = timer.focusSessionsInBlock;
    in.focusSessionLimit = timer.settings.get().focusSessionLimit;
    in.sessionsBeforeLongBreak = timer.settings.get().sessionsBeforeLongBreak;
    // Without an active lane the task name stays nullopt, which `taskLine` treats like an empty
    // name.
    if (auto& context = presets.activeContext.get()) in.activeTaskName = context->taskName;
    in.uses24Hour = AppTimeFormat::uses24Hour();
    return in;
}

namespace {

// The rhythm counts only together with the active flag, because the input's default rhythm is
// already continuous.
bool isNonstop(const TimerRingInput& in) {
    return in.isScheduledSessionActive && in.scheduledRhythm == ScheduleRhythm::continuous;
}

// The order matters: a nonstop block reads BLOCKED even when the timer is not running, and a
// scheduled session with a rhythm shows its phase instead of PAUSED.
std::string phaseLabel(const TimerRingInput& in) {
    if (isNonstop(in)) return "BLOCKED";
    if (in.isSessionActive && !in.isRunning && !in.isScheduledSessionActive) return "PAUSED";
    return uppercased(label(in.phase));
}

// An empty name becomes nullopt because the view tests only whether the task has a value; an empty
// string would still take up a line. A scheduled session without a mission name shows no task,
// even if a lane is active.
std::optional<std::string> taskLine(const TimerRingInput& in) {
    if (in.isScheduledSessionActive) {
        if (in.scheduledMissionName.empty()) return std::nullopt;
        return in.scheduledMissionName;
    }
    switch (in.phase) {
        case SessionType::focus:
            if (!in.activeTaskName || in.activeTaskName->empty()) return std::nullopt;
            return in.activeTaskName;
        case SessionType::shortBreak: return "Breathe. Next focus soon.";
        case SessionType::longBreak: return "Long recovery";
    }
    return std::nullopt;
}

std::string number(std::int64_t n) { return std::to_string(n); }

}  // namespace

std::string timerRingSubText(const TimerRingInput& in) {
    if (in.isScheduledSessionActive) {
        if (!in.scheduledEndMinutes) return {};
        return "until " + AppTimeFormat::string(*in.scheduledEndMinutes, in.uses24Hour);
    }
    const std::int64_t n = in.focusSessionsInBlock;
    // With a limit of 6 and 2 sessions done, focus gives "Focus 3 of 6" and a break "2 of 6 focus
    // done". The min stops the count at the limit: after 6 done, focus still says "Focus 6 of 6",
    // not 7.
    if (in.focusSessionLimit >= 1) {
        const std::int64_t limit = in.focusSessionLimit;
        if (in.phase == SessionType::focus) return "Focus " + number(std::min(n + 1, limit)) + " of " + number(limit);
        return number(std::min(n, limit)) + " of " + number(limit) + " focus done";
    }
    // At least 1, since the value is the divisor of the remainder below.
    const std::int64_t every = std::max<std::int64_t>(in.sessionsBeforeLongBreak, 1);
    // With 4 per round and 5 done, 5 % 4 = 1: focus reads "2 of 4", a short break "1 of 4". In a
    // long break after 4 sessions the remainder would be 0, so the full round is shown instead.
    const std::int64_t position = in.phase == SessionType::longBreak ? every : n % every;
    if (in.phase == SessionType::focus) return number(position + 1) + " of " + number(every) + " before long break";
    return number(position) + " of " + number(every) + " before long break";
}

TimerRingFace timerRingFace(const TimerRingInput& in, double diameter) {
    TimerRingFace face;
    face.scale = RingScale::of(diameter);
    const RingScale& s = face.scale;
    face.palette = isNonstop(in) ? &NeonPalette::violet : &NeonPalette::session(in.phase);
    face.head = in.progress;
    face.isLive = in.isRunning;
    face.phaseLabel = phaseLabel(in);
    face.time = in.timeString;
    // At 3599 (59:59) the size is still 88·s, from 3600 on it is 62·s, which leaves room for a
    // longer time string. On a 192 pt ring that is 44 and 31 pt.
    face.timeFontSize = s(in.timeRemaining > 3599 ? 62 : 88);
    face.timeMaxWidth = 0.68 * diameter;
    face.task = taskLine(in);
    face.taskFontSize = std::max(s(13.5), 12.0);
    face.taskMaxWidth = 0.6 * diameter;
    // Upper-casing happens here and not in `timerRingSubText`, so other callers get the mixed-case
    // text. An empty text stays empty, and the view then drops the line.
    face.subText = uppercased(timerRingSubText(in));
    face.subTextMaxWidth = 0.66 * diameter;
    face.spacing = s(6);
    return face;
}

}  // namespace morvane
