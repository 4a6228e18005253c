#pragma once

#include <string>
#include <vector>

namespace morvane {

class TimerService;

// What choosing a status-menu entry does.
enum class StatusMenuAction { none, showWindow, togglePosture, endSessionWithAuth, quit };

// One entry of the status menu, as the tray item shows it. Entries without an action are informational
// and disabled; a separator has neither title nor action.
struct StatusMenuItem {
    std::string title;
    StatusMenuAction action = StatusMenuAction::none;
    bool enabled = false;
    bool checked = false;
    std::string keyEquivalent;  // "q" for Quit: the quit key with the desktop's command modifier
    bool separator = false;

    static StatusMenuItem line(std::string title) { return {std::move(title)}; }
    static StatusMenuItem command(std::string title, StatusMenuAction action, std::string key = {}) {
        return {std::move(title), action, true, false, std::move(key)};
    }
    static StatusMenuItem divider() { return {{}, StatusMenuAction::none, false, false, {}, true}; }
    bool operator==(const StatusMenuItem&) const = default;
};

// What the status menu is made from.
struct StatusMenuState {
    bool sessionInProgress = false;  // a session under way, running or paused (TimerService::isSessionInProgress)
    bool running = false;            // the clock of the title line counts
    bool waitsForLane = false;       // nothing counts: the focus gate waits for the next focus phase's lane
    std::string clock;               // that clock's time
    bool hardcore = false;           // the session in force cannot be stopped
    bool commitment = false;         // the adult-content protection is configured as a commitment
    bool temporaryProtection = false;
    bool postureModule = false;  // the posture module is switched on
    bool postureChecked = false; // the posture guard is wanted or holds the camera

    // Read from the session engine, the adult-content store, the module switches and the posture guard.
    static StatusMenuState current();
};

// The menu for a state. The first of these that holds decides its entries: a session in progress; a
// commitment; a temporary protection; nothing.
std::vector<StatusMenuItem> statusMenuItems(const StatusMenuState& state);

// The clock of the title line and whether it counts: the one the timer page shows when it counts (the
// countdown or the stopwatch in chrono mode), else the first that counts of the Pomodoro clock (or a
// scheduled block's), the countdown and the stopwatch; with none counting, the Pomodoro clock, standing.
struct SessionClock {
    std::string time;
    bool running = false;
    bool operator==(const SessionClock&) const = default;
};
SessionClock sessionClock(const TimerService& timer);

}  // namespace morvane
