#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Where the application keeps its files. MORVANE_HOME, when set, holds everything (tests point it at a
// temporary folder); otherwise the XDG base folders are used.
namespace Paths {

std::filesystem::path home();           // MORVANE_HOME, else HOME
std::filesystem::path preferences();    // MORVANE_HOME/Preferences, else $XDG_CONFIG_HOME/morvane
std::filesystem::path library();        // MORVANE_HOME/Library, else $XDG_DATA_HOME/morvane/Library
std::filesystem::path groupContainer(std::string_view group);  // library/Group Containers/<group>
std::filesystem::path launchAgents();   // library/LaunchAgents
std::filesystem::path autostart();      // MORVANE_HOME/autostart, else $XDG_CONFIG_HOME/autostart
// The user's own systemd units: MORVANE_HOME/systemd/user, else $XDG_CONFIG_HOME/systemd/user.
std::filesystem::path systemdUserUnits();
// The file a running instance keeps locked, beside the preferences (preferences()/instance.lock).
std::filesystem::path instanceLock();
// The instance lock of the user's real home (realHome()/.config/morvane/instance.lock), whatever the
// environment says: the application holding it is the one of the user's own folders.
std::filesystem::path realHomeInstanceLock();
// The user's data folder that desktops read entries and icons from: MORVANE_HOME/share, else
// $XDG_DATA_HOME (~/.local/share).
std::filesystem::path userData();
// Sockets of the running application: MORVANE_HOME/run, else /run/user/<uid>/morvane when that login
// folder is the user's alone, else $XDG_RUNTIME_DIR/morvane, else
// a folder of the user's own in the temporary folder. Not created here.
std::filesystem::path runtime();
std::filesystem::path temporary();      // TMPDIR, else /tmp
// A path as the user is shown it: inside HOME, written from "~/".
std::string shown(const std::filesystem::path& path);
// The user's real home, from the passwd entry of the user this process runs as, never from the
// environment: where a record of a running promise is kept so that another MORVANE_HOME or other XDG
// folders do not hide it.
std::filesystem::path realHome();
// The state folder of the real home (realHome()/.local/state/morvane), and the one this process writes
// its promises' records to: MORVANE_HOME/State when MORVANE_HOME is set (so that a run in a private home
// never writes into the real one), else the real home's. A launch reads both.
std::filesystem::path realHomeState();
std::filesystem::path state();
// Tests name the real home (none: the passwd entry again).
void setRealHomeForTesting(std::filesystem::path home);
// Read-only resources: MORVANE_RESOURCES, else "resources" beside the executable's folder, else the
// install prefix's share/morvane.
std::filesystem::path resources();
std::filesystem::path executable();

}  // namespace Paths
}  // namespace morvane
