#pragma once

// The user's login world: the few environment variables that decide where Morvane reads its records (the
// home and the XDG folders) and how it shows itself (the display, the platform, the session type), with the
// ones an ordinary program needs beside them (the user's names, PATH, the language, the session bus). A
// Morvane started again by its guardian, its schedule or its keeper is started with exactly these and with
// nothing else, so that a variable set afterwards in the service manager's environment (`systemctl --user
// set-environment`) or in a shell (LD_PRELOAD, TZ, FAKETIME, QT_PLUGIN_PATH, MORVANE_...) never reaches it.
//
// While a promise is held the world of the Morvane that keeps it is recorded in the real home's state
// folder, and a launch in another world starts itself again in the recorded one (worldToRunIn()): its
// folders always, its display while that display can still be reached (a new login session's own display
// is taken otherwise).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::LoginWorld {

// Name and value, in the order of `carried`; only carried names, each at most once.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The names a world carries; every other variable is left behind.
inline constexpr const char* carried[] = {
    "HOME", "USER", "LOGNAME", "SHELL", "PATH", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME",
    "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE",
    "LC_MEASUREMENT", "LC_IDENTIFICATION", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
    "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "XDG_SESSION_TYPE", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
    "QT_QPA_PLATFORM"};
// The names that say how Morvane shows itself: taken together, from one world or the other.
inline constexpr const char* displayNames[] = {"XDG_SESSION_TYPE", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                               "QT_QPA_PLATFORM"};
// What the dynamic loader reads before a program's own code runs: cleared by the units for the first
// program they start (which then starts the rest in the world alone).
inline constexpr const char* loaderNames[] = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "LD_BIND_NOW",
                                              "LD_DEBUG", "LD_DEBUG_OUTPUT", "LD_PROFILE", "LD_ORIGIN_PATH",
                                              "GCONV_PATH", "MALLOC_CHECK_", "GLIBC_TUNABLES"};

// The carried variables of an environment in `environ`'s form ("NAME=value" each); empty values are left out.
Environment from(const std::vector<std::string>& entries);
// This process's environment as `environ` holds it now.
std::vector<std::string> processEntries();
// The world this process was launched in (noteLaunch(), else the environment when first asked): later
// changes of the process's own environment (a platform chosen in its place) are not in it.
const Environment& ofThisLaunch();
void noteLaunch();
// "NAME=value" each, for execve().
std::vector<std::string> entries(const Environment& world);
std::optional<std::string> value(const Environment& world, std::string_view name);

// Whether the world's display can be reached now: an X server's or Wayland compositor's socket of the
// user's own answers (and an X authority file named is there to be read), and the platform is one that
// shows windows (not "offscreen" or "minimal"). A display on another host counts as reached.
bool showsWindows(const Environment& world);

// The record of the held promise's world: written to Paths::state(), read from Paths::realHomeState().
std::filesystem::path recordPath();
bool writeRecord(const Environment& world);
std::optional<Environment> readRecord();
void removeRecord();
std::string toJson(const Environment& world);
std::optional<Environment> fromJson(std::string_view text);

// The environment a launch must run in, when that is not the one it has (`current`, every entry): the
// recorded world's variables alone, its display ones replaced by the launch's own when the recorded display
// cannot be reached and the launch's can. None when there is no record or the launch runs in it already.
std::optional<std::vector<std::string>> worldToRunIn(const std::vector<std::string>& current,
                                                     const std::optional<Environment>& recorded,
                                                     const std::function<bool(const Environment&)>& shows = showsWindows);

}  // namespace morvane::LoginWorld
