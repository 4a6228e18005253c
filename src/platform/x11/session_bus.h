#pragma once

// The desktop session's message bus, found the way its client library looks for it, but without ever
// starting one. Asked for a session bus it cannot find, the library runs dbus-launch, which starts a
// dbus-daemon for the display that outlives the process; a start without a session (a scheduled launch
// from a user service, a test's X server) would leave one behind each time and wait for it first.

#include <filesystem>
#include <optional>
#include <string>

namespace morvane::x11 {

struct SessionBusPlaces {
    std::optional<std::string> address;              // $DBUS_SESSION_BUS_ADDRESS
    std::optional<std::filesystem::path> runtimeDir; // $XDG_RUNTIME_DIR
    std::string displayName;                         // empty: $DISPLAY (none under Wayland)
    std::filesystem::path machineIdFile = "/etc/machine-id";

    // The process's own environment.
    static SessionBusPlaces current();
};

// The address of the session bus: the one the environment names, else the user bus's socket in the
// runtime folder, else the one a bus started for the display announced on the X server (the owner of the
// selection _DBUS_SESSION_BUS_SELECTION_<user>_<machine id> holds it in _DBUS_SESSION_BUS_ADDRESS). None
// when there is none.
std::optional<std::string> findSessionBus(const SessionBusPlaces& places);

// An address of a transport that no D-Bus library has: a connection to it fails at once, and nothing is
// started in its place.
inline constexpr const char* kNoSessionBus = "disabled:";

// Points the process's D-Bus clients (Qt's, and the library under it) at the bus found, or, where there is
// none, at kNoSessionBus, so that they go without. Called before the toolkit starts. True when a bus was
// found.
bool settleSessionBus();

}  // namespace morvane::x11
