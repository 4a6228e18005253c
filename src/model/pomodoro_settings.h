#pragma once

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

// The phase of the Pomodoro cycle. It has no raw values of its own; where a phase is stored as text its
// case name is written ("focus", "shortBreak", "longBreak"), which `toRaw`/`fromRaw` give.
enum class SessionType { focus, shortBreak, longBreak };

template <>
struct EnumCases<SessionType> {
    static constexpr std::array cases{std::pair{SessionType::focus, std::string_view("focus")},
                                      std::pair{SessionType::shortBreak, std::string_view("shortBreak")},
                                      std::pair{SessionType::longBreak, std::string_view("longBreak")}};
};

// An sRGB colour with components from 0 to 1.
struct SrgbColor {
    double red = 0, green = 0, blue = 0, opacity = 1;
    bool operator==(const SrgbColor&) const = default;
};

// "Focus", "Short Break", "Long Break".
std::string_view label(SessionType type);
// The system sound played when a phase of this type ends: "Glass", "Ping", "Hero".
std::string_view soundName(SessionType type);
SrgbColor color(SessionType type);

// The user's timer configuration, stored whole as one JSON object under "vx_pomodoroSettings". There is no
// store object: each component loads its own copy and saves the whole value after a change. Its numbers are
// read within what can set them (fromJson): the settings page offers focus 1 to 120 minutes, short break 1
// to 30, long break 5 to 60, 2 to 8 focus phases before a long break and a limit of 0 to 16, and another
// device's plan may set any phase from a minute to the day the timer runs a phase at most, and a long break
// after every focus phase; beyond that a stored number is the nearest end. Arithmetic still goes through the
// *Seconds() and longBreakInterval() helpers, which keep odd values set in memory usable.
struct PomodoroSettings {
    static constexpr const char* key = "vx_pomodoroSettings";
    // The ranges stored values are read within.
    static constexpr std::int64_t kShortestPhaseMinutes = 1, kLongestPhaseMinutes = 24 * 60;
    // The focus phases before a long break, and the limit: the page's steppers' tops (the timer page draws
    // a dot for each).
    static constexpr std::int64_t kMostBeforeLongBreak = 8, kMostFocusPhases = 16;

    std::int64_t focusDuration = 25;       // minutes
    std::int64_t shortBreakDuration = 5;   // minutes
    std::int64_t longBreakDuration = 15;   // minutes
    std::int64_t sessionsBeforeLongBreak = 4;
    std::int64_t focusSessionLimit = 0;    // below 1: no limit
    bool isVeskModeEnabled = true;
    bool isSoftBlocklistEnabled = false;
    bool showFloatingProgress = true;
    bool autoStart = false;
    bool soundEnabled = true;
    bool isHardcore = false;

    // The stored settings, or the defaults when nothing usable is stored; never fails, never writes.
    static PomodoroSettings load();
    // Stores the whole value. A stored value that does not decode is first kept aside under the key with
    // "_unreadable" appended.
    void save() const;

    // Phase lengths in seconds for arithmetic: a negative length counts as 0, and a length too long for
    // seconds is held at kLongestPhaseSeconds instead of overflowing.
    static constexpr std::int64_t kLongestPhaseSeconds = 100LL * 366 * 24 * 3600;
    std::int64_t focusSeconds() const { return secondsOf(focusDuration); }
    std::int64_t shortBreakSeconds() const { return secondsOf(shortBreakDuration); }
    std::int64_t longBreakSeconds() const { return secondsOf(longBreakDuration); }
    // Focus phases per cycle for arithmetic: at least 1, so a stored 0 or negative never divides by zero.
    std::int64_t longBreakInterval() const { return sessionsBeforeLongBreak < 1 ? 1 : sessionsBeforeLongBreak; }
    static std::int64_t secondsOf(std::int64_t minutes);

    // Tolerant: a missing key or null keeps the default; a value of another type (a fraction of a minute
    // included) fails the whole value. Lengths are read within kShortestPhaseMinutes to kLongestPhaseMinutes,
    // the focus phases before a long break within 1 to kMostBeforeLongBreak and the limit within 0 (none) to
    // kMostFocusPhases; beyond, the nearest end.
    Json toJson() const;
    static std::optional<PomodoroSettings> fromJson(const Json& j);

    bool operator==(const PomodoroSettings&) const = default;
};

}  // namespace morvane
