#pragma once

#include "platform/run_loop.h"
#include "platform/workspace.h"
#include "platform/x11/desktop_entries.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace morvane::x11 {

class Connection;

// The applications of a Linux desktop.
//
// Installed applications are the XDG desktop entries of the applications folders (the user's first);
// the bundle identifier is the desktop-file id. Running applications are the processes of this user
// (from /proc) that started from an application's desktop entry, named by that entry's id, and (with an
// X server) the processes that own a normal window but match no entry (a program started from a
// terminal, an AppImage), named by their executable's file name, without ".desktop" and without a
// bundle URL. A process whose parent belongs to the same application is one of its helpers and is not listed. A process in a
// Flatpak sandbox is named by its sandbox's application id ("<id>.desktop"), one of a Snap package by the
// package's entry ("<snap>_<app>.desktop") when it has only one.
// Whether an application's program is the system's (RunningApplication::systemProgram) is read from the
// file its process runs, never from what the application or the user may set.
// An application is regular while it, or one of its helpers, has a normal top-level window (a minimised
// one counts; a window's process is the X server's view of its client, else its _NET_WM_PID);
// without an X server to ask, an application is regular unless its entry is hidden from menus
// (NoDisplay). The frontmost application owns the X11 active window (_NET_ACTIVE_WINDOW, _NET_WM_PID).
//
// Hiding iconifies the application's windows. Terminating is SIGTERM, the request to quit as a whole
// that browsers answer like their Quit command, keeping every window for their next start (closing the
// windows one by one would leave only the last one in the saved session). It is sent once per process;
// a further request closes the application's windows (WM_DELETE_WINDOW) instead, since some programs
// take a second SIGTERM as an order to die at once. Force-terminating is SIGKILL. A signal goes only to the very process the
// record describes (same start time), of this user, never to this process.
//
// Launch and exit notices come from looking at the running applications, only while a notice has an
// observer. With an X server the desktop says when its windows change (the window manager's client list,
// top-level windows mapped, unmapped or destroyed); the processes are then looked at, at the next of the
// checks every `noticeInterval` seconds on the main run loop, and otherwise only every
// `quietRescanInterval` seconds (for applications without a window that end). Without one they are looked
// at every `noticeInterval` seconds. An application is announced as launched the first time it is seen
// regular (one already regular when the watching began is not announced); an exit is announced for every
// listed application that is gone.
class LinuxWorkspace : public Workspace {
public:
    struct Settings {
        std::vector<std::filesystem::path> applicationFolders = DesktopEntryIndex::standardFolders();
        std::vector<std::filesystem::path> dataFolders = DesktopEntryIndex::dataFolders();  // for icons
        std::filesystem::path processRoot = "/proc";
        std::string displayName;  // empty: $DISPLAY
        double noticeInterval = 1.0;
        double quietRescanInterval = 10.0;
        // Who owns the system's programs (the administrator), and where Flatpak keeps its system-wide
        // installation: what a process runs is the system's only when it is theirs (RunningApplication).
        std::uint32_t systemOwner = 0;
        std::vector<std::filesystem::path> flatpakInstallations = {"/var/lib/flatpak"};
    };

    LinuxWorkspace();
    explicit LinuxWorkspace(Settings settings);
    ~LinuxWorkspace() override;

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    // From the processes of the listing that gave `running`, without looking at them again.
    std::optional<RunningApplication> frontmostApplicationAmong(const std::vector<RunningApplication>& running) override;

    std::vector<InstalledApplication> installedApplications() override;
    std::optional<InstalledApplication> installedApplication(const std::filesystem::path& url) override;
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleID) override;
    std::optional<std::filesystem::path> iconForFile(const std::filesystem::path& path) override;

    bool hide(const RunningApplication& app) override;
    bool terminate(const RunningApplication& app) override;
    bool forceTerminate(const RunningApplication& app) override;
    bool isTerminated(const RunningApplication& app) override;
    // Through xdg-open, which hands the address to the desktop's default browser.
    bool openURL(const std::string& url) override;

    bool isWatching() const { return noticeTimer_.isActive(); }
    // How many times the processes were looked at (each a walk of the process folder).
    int processScans() const { return processScans_; }

protected:
    void noticesObservedChanged() override;

private:
    struct ProcessInfo {
        double startedAt = 0;  // seconds since boot
        double checkedAt = 0;  // seconds since boot when it was read
        std::uint64_t startTicks = 0;
        std::int32_t parent = 0;
        std::int32_t session = 0;
        std::string id;  // the desktop-file id, empty when the process is no application's
        std::filesystem::path executable;
        std::string browserBuild;  // no entry names its program; the browser build it runs (BrowserBuilds)
        bool systemProgram = false;
    };
    // One top-level window of a client, with the process that owns it.
    struct ClientWindow {
        std::uint32_t window = 0;
        std::int32_t pid = 0;        // as the window says (_NET_WM_PID), when on this machine
        std::int32_t serverPid = 0;  // as the X server knows its client; 0 when it cannot tell
        bool normal = false;
    };
    using Identity = std::pair<std::int32_t, std::uint64_t>;

    std::optional<ProcessInfo> readProcess(std::int32_t pid, double uptime);
    bool ownedBySystem(const struct stat& st) const;
    bool isSystemProgram(const std::filesystem::path& running, const std::filesystem::path& named,
                         const std::optional<std::string>& sandbox) const;
    void scan();
    std::vector<RunningApplication> listLocked();
    Connection* connection();
    std::optional<std::vector<ClientWindow>> clientWindows(Connection& c);
    // The application process a process belongs to (itself or the nearest listed ancestor); 0 for none.
    // A process that no entry matched belongs to an ancestor only in that ancestor's session: a program
    // started from a terminal runs in the shell's session and is not the terminal's.
    std::int32_t owningApplication(std::int32_t pid, const std::set<std::int32_t>& applications) const;
    // The process of a window that belongs to no application: a program no entry matched; 0 for none.
    std::int32_t unlistedOwner(const ClientWindow& window) const;
    // A program no entry matched, listed under its executable's name.
    RunningApplication unlistedApplication(std::int32_t pid) const;
    // The application process a window belongs to: the X server's answer first, since a sandboxed client
    // writes a process id of its own namespace into its window; else the window's own word. 0 for none.
    std::int32_t owningApplication(const ClientWindow& window, const std::set<std::int32_t>& applications) const;
    // The normal windows of the application and its helpers.
    std::vector<std::uint32_t> windowsOf(Connection& c, std::int32_t pid);
    // Whether `app` still names a live process of this user other than this one.
    bool stillTheProcess(const RunningApplication& app);
    void poll();
    // Starts or stops hearing of the desktop's window changes; false when there is no X server to hear.
    bool listenToDesktop(bool listen);
    // Whether the desktop's windows changed since the last call (true when that cannot be known).
    bool desktopChanged();
    std::optional<RunningApplication> frontmostLocked(const std::vector<RunningApplication>& apps);

    Settings settings_;
    mutable std::recursive_mutex mutex_;  // the scan state and the connection; the list may come from any thread
    DesktopEntryIndex index_;
    std::unordered_map<std::int32_t, ProcessInfo> processes_;
    std::uint64_t indexGeneration_ = 0;
    std::unique_ptr<Connection> conn_;
    bool attempted_ = false;
    std::chrono::steady_clock::time_point lastAttempt_;
    std::string hostName_;

    struct Seen {
        RunningApplication app;
        bool announced = false;  // seen regular
    };
    std::map<Identity, Seen> seen_;
    std::set<Identity> asked_;  // processes already sent a request to quit
    ScopedTimer noticeTimer_;
    bool listening_ = false;  // to the desktop's window changes
    double lastNoticeScan_ = 0;
    int processScans_ = 0;
};

}  // namespace morvane::x11
