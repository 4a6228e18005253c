/*
 * Works out file locations from environment variables, the passwd entry and the running
 * executable. The environment is read again at each call, so a changed variable shows in the next
 * path asked for. Folders that belong to one run check MORVANE_HOME first and then the XDG
 * variables, while the realHome() family starts from the passwd entry, so both kinds can differ
 * within one process.
 */
#include "platform/paths.h"
#include "platform/private_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace morvane::Paths {

namespace fs = std::filesystem;

namespace {
// A variable set to an empty string counts as unset, so no path is built from an empty base.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}
// With HOME=/home/ana and XDG_CONFIG_HOME unset, ".config" gives /home/ana/.config; without HOME
// it gives /tmp/.config.
fs::path xdg(const char* var, const char* fallbackUnderHome) {
    if (auto v = env(var)) return v;
    return fs::path(env("HOME") ? env("HOME") : "/tmp") / fallbackUnderHome;
}
}  // namespace

fs::path home() {
    if (auto v = env("MORVANE_HOME")) return v;
    if (auto v = env("HOME")) return v;
    return "/tmp";
}

fs::path preferences() {
    if (auto v = env("MORVANE_HOME")) return fs::path(v) / "Preferences";
    return xdg("XDG_CONFIG_HOME", ".config") / "morvane";
}

fs::path library() {
    if (auto v = env("MORVANE_HOME")) return fs::path(v) / "Library";
    return xdg("XDG_DATA_HOME", ".local/share") / "morvane" / "Library";
}

fs::path groupContainer(std::string_view group) { return library() / "Group Containers" / std::string(group); }

fs::path launchAgents() { return library() / "LaunchAgents"; }

fs::path autostart() {
    if (auto v = env("MORVANE_HOME")) return fs::path(v) / "autostart";
    return xdg("XDG_CONFIG_HOME", ".config") / "autostart";
}

fs::path systemdUserUnits() {
    if (auto v = env("MORVANE_HOME")) return fs::path(v) / "systemd" / "user";
    return xdg("XDG_CONFIG_HOME", ".config") / "systemd" / "user";
}

fs::path instanceLock() { return preferences() / "instance.lock"; }

fs::path userData() {
    if (auto v = env("MORVANE_HOME")) return fs::path(v) / "share";
    return xdg("XDG_DATA_HOME", ".local/share");
}

fs::path runtime() {
    if (auto v = env("MORVANE_HOME")) return fs::path(v) / "run";
    // The login session's folder, found from the uid, comes before $XDG_RUNTIME_DIR: the browsers' hosts
    // look for the application's socket there whatever the application was started with.
    if (auto login = loginRuntimeFolder(); !login.empty()) return login / "morvane";
    if (auto v = env("XDG_RUNTIME_DIR")) return fs::path(v) / "morvane";
    // The uid keeps users who share one temporary folder apart.
    return temporary() / ("morvane-" + std::to_string(::getuid()));
}

namespace {
fs::path& realHomeForTesting() {
    static fs::path home;
    return home;
}
}  // namespace

fs::path realHome() {
    if (!realHomeForTesting().empty()) return realHomeForTesting();
    std::vector<char> buffer(16384);
    passwd entry {}, *found = nullptr;
    // getpwuid_r() also returns 0 when there is no entry, leaving found null, so both are tested.
    // A home that is not absolute is refused, as it would depend on the working directory.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/')
        return found->pw_dir;
    return fs::path("/tmp") / ("morvane-" + std::to_string(::getuid()));
}

fs::path realHomeInstanceLock() { return realHome() / ".config" / "morvane" / "instance.lock"; }

fs::path realHomeState() { return realHome() / ".local" / "state" / "morvane"; }

fs::path state() {
    if (auto v = env("MORVANE_HOME")) return fs::path(v) / "State";
    return realHomeState();
}

void setRealHomeForTesting(fs::path home) { realHomeForTesting() = std::move(home); }

fs::path temporary() {
    if (auto v = env("TMPDIR")) return v;
    return "/tmp";
}

std::string shown(const fs::path& path) {
    std::string text = path.string();
    const char* home = std::getenv("HOME");
    // The closing slash limits the match to whole folder names: with HOME=/home/ana, /home/ana/x
    // becomes ~/x, while /home/anabel/x and /home/ana itself stay as they are.
    const std::string prefix = home && *home ? std::string(home) + "/" : std::string();
    if (prefix.size() > 1 && text.starts_with(prefix)) text = "~/" + text.substr(prefix.size());
    return text;
}

fs::path executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path resources() {
    if (auto v = env("MORVANE_RESOURCES")) return v;
    std::error_code ec;
    auto dir = executable().parent_path();
    // For /opt/m/bin/morvane this tries /opt/m/bin/resources, /opt/m/resources and
    // /opt/m/share/morvane; the first that is a folder wins.
    for (auto candidate : {dir / "resources", dir.parent_path() / "resources", dir.parent_path() / "share" / "morvane"}) {
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    // None was found: the path returned need not exist, so callers must cope with missing files.
    return dir / "resources";
}

}  // namespace morvane::Paths
