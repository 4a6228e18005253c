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
    bool sessionActive = false;  // a session runs (a Pomodoro phase, a scheduled block, a chrono)
    bool paused = false;         // a Pomodoro session is under way with its clock standing
    std::string timeString;      // the remaining time of the current phase
    bool hardcore = false;       // the session in force cannot be stopped
    bool commitment = false;     // the adult-content protection is configured as a commitment
    bool temporaryProtection = false;
    bool postureModule = false;  // the posture module is switched on
    bool postureChecked = false; // the posture guard is wanted or holds the camera

    // Read from the session engine, the adult-content store, the module switches and the posture guard.
    static StatusMenuState current();
};

// The menu for a state. The first of these that holds decides its entries: a session running or paused;
// a commitment; a temporary protection; nothing.
std::vector<StatusMenuItem> statusMenuItems(const StatusMenuState& state);

// A Pomodoro session under way whose clock stands: a phase partly run, or a break or a later focus phase
// of the cycle waiting to be started. Pausing ends `isSessionActive`, so this is what says "Paused".
bool isPomodoroPaused(const TimerService& timer);

}  // namespace morvane
