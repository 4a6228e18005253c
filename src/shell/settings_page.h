#pragma once

// The Settings page (SettingsView, with its FocusSessionLimitRow and InstantBlockingRow): the value and
// texts of every row of its groups and what each control does. The Pomodoro rows read the timer's settings
// as they are now (a change from another device shows at once) and an edit moves only its own field.
// Every change takes effect and is stored at once. The view lays the groups out in `groupTitles` order,
// between the account card and the About card, with the reset row last, and calls appear() when shown.

#include "design/neon_palette.h"
#include "platform/signal.h"
#include "protection/adult/native_blocker_status.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The Pomodoro settings edited by a stepper, and those edited by a switch.
enum class TimerNumber { focusDuration, shortBreakDuration, longBreakDuration, sessionsBeforeLongBreak, focusSessionLimit };
enum class TimerSwitch { showFloatingProgress, autoStart, soundEnabled };

// A stepper row: the design kit's row steps by 1 inside [lower, upper] and hands the new value back.
struct NumberRowState {
    std::string_view label;
    std::string subtitle;  // empty for the duration rows
    const NeonPalette* palette = nullptr;  // the duration rows' dot
    std::int64_t value = 0;
    std::int64_t lower = 0, upper = 0;
    std::string valueText;  // the stepper's figure: "∞" for a session limit of 0
    std::string tooltip;    // the session limit's hover text; empty elsewhere
    bool operator==(const NumberRowState&) const = default;
};

struct SwitchRowState {
    std::string_view label;
    std::string_view detail;
    bool isOn = false;
    bool isEnabled = true;
    double labelOpacity = 1;
    bool operator==(const SwitchRowState&) const = default;
};

// The "Instant blocking" row: on, or offering "Allow".
struct InstantBlockingState {
    bool trusted = false;
    std::string_view detail;
    bool operator==(const InstantBlockingState&) const = default;
};

// A label row with a symbol and a status and no control ("App lock", "Stream-safe website blocking").
struct FactRow {
    std::string_view icon;
    const NeonPalette* palette;
    std::string_view title, detail, status;
};

struct SessionStats {
    std::int64_t sessionsDone = 0;  // completed focus phases of the current session
    std::int64_t focusMinutes = 0;  // those times the current focus length, not a measured total
    bool operator==(const SessionStats&) const = default;
};

namespace SettingsPage {

inline constexpr std::string_view title = "Settings";
inline constexpr std::string_view subtitle = "Customize your focus experience";
inline constexpr std::array<std::string_view, 11> groupTitles{
    "Timer durations", "Session structure", "Behavior", "Performance", "Quick daily tasks", "Time & calendar",
    "Startup", "App lock", "Stream-safe website blocking", "Native website blocker", "Stats"};
inline constexpr std::string_view clockFormatLabel = "Clock format";
inline constexpr std::string_view resetTitle = "Reset to defaults";
inline constexpr std::string_view resetSymbol = "arrow.counterclockwise";
inline constexpr std::uint32_t resetColor = 0xF29AA6;
inline constexpr std::string_view sessionsDoneLabel = "Sessions done";
inline constexpr std::string_view focusMinutesLabel = "Focus minutes";
inline constexpr std::string_view instantBlockingTitle = "Instant blocking";
inline constexpr std::string_view instantBlockingOn = "On";
inline constexpr std::string_view instantBlockingAllow = "Allow";

// What the page states as fact. On this system a session is stopped from the tray with the user's own
// password, and a hardcore session refuses to quit (a normal one quits, lifting its blocking).
inline const FactRow appLock{"lock", &NeonPalette::violet, "Password to stop a session",
                             "Stopping a session from the tray asks for your password. A hardcore session can't be quit.",
                             "Always on"};
inline const FactRow streamSafe{
    "network.badge.shield.half.filled", &NeonPalette::teal, "System network changes disabled",
    "Sessions never modify DNS, the firewall or /etc/hosts. Browser blocking stays local, so OBS streams are never interrupted.",
    "Safe"};

// --- The Pomodoro settings ---
NumberRowState number(TimerNumber field);
SwitchRowState timerSwitch(TimerSwitch field);
// The new value goes into the settings in force (nothing at all when it is what they hold), which are
// stored and handed to the timer; with the floating progress switched off, its window closes at once.
void setNumber(TimerNumber field, std::int64_t value);
void setSwitch(TimerSwitch field, bool on);

// --- Preferences of this machine (absent counts as on) ---
SwitchRowState performanceMode();
void setPerformanceMode(bool on);
bool uses24HourTime();
std::string_view clockExample();  // "Example: 16:30" or "Example: 4:30 PM"
// Always stored, even when unchanged; the schedules are evaluated again only on a change.
void setUses24HourTime(bool on);

// --- Instant blocking, the content-filter status, the statistics ---
InstantBlockingState instantBlocking();
// "Allow": the desktop's prompt for trust, whose answer the row then shows.
void allowInstantBlocking();
const NativeBlockerStatus& websiteBlockerStatus();
SessionStats stats();

}  // namespace SettingsPage

// The page's preferences of this machine (the clock format, performance mode): announced whenever one of
// them is written, by the page or elsewhere, so that the page follows them live.
class SettingsPreferences : public ObservableObject {
public:
    static SettingsPreferences& shared();
    SettingsPreferences();

private:
    Subscription changes_;
};

// The parts of the page that keep a value of their own while it is shown: the two startup switches, read
// when the page is made and then following only its own edits.
class SettingsPageModel {
public:
    SettingsPageModel();

    // Every time the page is shown: the content filter's status is read again.
    void appear();

    // "Launch at login": writes or removes the login item (the XDG autostart entry and its agent file).
    SwitchRowState launchAtLogin() const;
    void setLaunchAtLogin(bool on);
    // "Show in taskbar": whether the application has a taskbar entry, or lives in the tray alone. Locked
    // while a session is active; refused then (returns false).
    SwitchRowState showInTaskbar() const;
    bool setShowInTaskbar(bool on);

    // "Reset to defaults": the Pomodoro defaults, the 24-hour clock and performance mode. The startup
    // switches stay. While a session is active its hardcore lock and its mode stay as they are, so a reset
    // cannot end what the session committed to; blocking is then applied afresh.
    void resetToDefaults();

private:
    bool launchAtLogin_;
    bool showInTaskbar_;
};

}  // namespace morvane
