/*
 * Supplies the label, sound name and colour of each phase, and carries the timer settings between
 * memory, JSON and the preferences. Loading runs the stored bytes through parseJson and fromJson,
 * and a failure at either step gives the defaults for the whole value. Saving decodes the stored
 * value the same way before overwriting it, to decide whether a copy must be kept.
 */
#include "model/pomodoro_settings.h"

#include "model/stored_value.h"
#include "platform/preferences.h"

namespace morvane {

std::string_view label(SessionType type) {
    switch (type) {
        case SessionType::focus: return "Focus";
        case SessionType::shortBreak: return "Short Break";
        case SessionType::longBreak: return "Long Break";
    }
    // Reached only by a value outside the three cases, such as one cast from an integer.
    return "";
}

std::string_view soundName(SessionType type) {
    switch (type) {
        case SessionType::focus: return "Glass";
        case SessionType::shortBreak: return "Ping";
        case SessionType::longBreak: return "Hero";
    }
    return "";
}

SrgbColor color(SessionType type) {
    switch (type) {
        case SessionType::focus: return {0.55, 0.30, 1.00, 1};
        case SessionType::shortBreak: return {0.20, 0.80, 0.55, 1};
        case SessionType::longBreak: return {0.30, 0.60, 1.00, 1};
    }
    return {};
}

std::int64_t PomodoroSettings::secondsOf(std::int64_t minutes) {
    if (minutes <= 0) return 0;
    // Compared in minutes, before multiplying, so the product cannot overflow: 25 gives 1500,
    // while 52704000 or more gives kLongestPhaseSeconds.
    if (minutes >= kLongestPhaseSeconds / 60) return kLongestPhaseSeconds;
    return minutes * 60;
}

Json PomodoroSettings::toJson() const {
    return JsonWriter()("focusDuration", focusDuration)("shortBreakDuration", shortBreakDuration)(
               "longBreakDuration", longBreakDuration)("sessionsBeforeLongBreak", sessionsBeforeLongBreak)(
               "focusSessionLimit", focusSessionLimit)("isVeskModeEnabled", isVeskModeEnabled)(
               "isSoftBlocklistEnabled", isSoftBlocklistEnabled)("showFloatingProgress", showFloatingProgress)(
               "autoStart", autoStart)("soundEnabled", soundEnabled)("isHardcore", isHardcore)
        .done();
}

std::optional<PomodoroSettings> PomodoroSettings::fromJson(const Json& j) {
    PomodoroSettings s;
    JsonReader r(j, DecodeRule::tolerant);
    // A number outside its range is moved, not refused: a focus of 2000 minutes becomes 1440, and
    // 0 phases before a long break become 1.
    r.within("focusDuration", s.focusDuration, kShortestPhaseMinutes, kLongestPhaseMinutes)
        .within("shortBreakDuration", s.shortBreakDuration, kShortestPhaseMinutes, kLongestPhaseMinutes)
        .within("longBreakDuration", s.longBreakDuration, kShortestPhaseMinutes, kLongestPhaseMinutes)
        .within("sessionsBeforeLongBreak", s.sessionsBeforeLongBreak, 1, kMostBeforeLongBreak)
        .within("focusSessionLimit", s.focusSessionLimit, 0, kMostFocusPhases);
    r("isVeskModeEnabled", s.isVeskModeEnabled)("isSoftBlocklistEnabled", s.isSoftBlocklistEnabled)(
        "showFloatingProgress", s.showFloatingProgress)("autoStart", s.autoStart)("soundEnabled", s.soundEnabled)(
        "isHardcore", s.isHardcore);
    // One value of the wrong type discards the fields already read too, so no half-read settings
    // get out.
    if (!r.ok()) return std::nullopt;
    return s;
}

namespace {
// Nothing stored, bytes that do not parse and a value that does not decode all give nullopt;
// save() tells the first apart with contains().
std::optional<PomodoroSettings> decodeStored(const Preferences& prefs) {
    auto data = prefs.data(PomodoroSettings::key);
    if (!data) return std::nullopt;
    auto json = parseJson(*data);
    if (!json) return std::nullopt;
    return PomodoroSettings::fromJson(*json);
}
}  // namespace

PomodoroSettings PomodoroSettings::load() { return decodeStored(Preferences::standard()).value_or(PomodoroSettings{}); }

void PomodoroSettings::save() const {
    auto& prefs = Preferences::standard();
    // A stored value read only in part, or with a number out of its range, is kept aside first.
    OutOfRangeCount moved;
    // The order matters: `moved` exists before decodeStored runs, and its count is read only after
    // that decode has succeeded.
    if (prefs.contains(key) && (!decodeStored(prefs) || moved.count() > 0)) keepUnreadableCopy(prefs, key);
    prefs.set(key, dumpJsonBytes(toJson()));
}

}  // namespace morvane
