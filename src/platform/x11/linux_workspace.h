#pragma once

#include "platform/run_loop.h"
#include "platform/workspace.h"
#include "platform/x11/desktop_entries.h"
#include "platform/x11/program_identities.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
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
class ProcessLinks;

// The applications of a Linux desktop.
//
// Installed applications are the XDG desktop entries of the applications folders (the user's first);
// the bundle identifier is the desktop-file id. Running applications are the processes of this user
// (from /proc), known by what they run (ProgramIdentities): a process whose program desktop entries name
// goes by their ids; one whose program none names is listed, with an X server, while it owns a window,
// under its program's path. A process running the same program as its parent, named alike, is one of its
// helpers and is not listed; any other process is judged on its own, whatever its parent.
// An application is regular while it, or one of its helpers, owns a top-level window that shows content,
// whatever type the window claims and whether or not the window manager manages it (an override-redirect
// window counts; a minimised one too; the window manager's frames around other applications' windows do
// not). A window's process is the X server's answer (the client's socket), never the window's own word,
// which counts only where the server cannot tell; where that client took the connection of a program an entry
// names and talks for it (a relay such as socat, a nested X server), the window is that program's too. A
// program an entry runs in a terminal (Terminal=true) shows in the terminal's window: it is regular as it is
// without an X server, and a terminal emulator lists the applications running inside its terminals. A window of a process of this user whose program cannot be
// read (one that made itself undumpable, a program run set-id) makes an application with no program.
// Without an X server to ask, an application is regular unless every entry naming it is hidden from menus
// (NoDisplay). The frontmost application owns the X11 active window (_NET_ACTIVE_WINDOW).
// The display's own window manager and compositor are the clients that hold their selections (WM_Sn,
// _NET_WM_CM_Sn) or the window manager's check window (_NET_SUPPORTING_WM_CHECK).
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
// top-level windows mapped, unmapped, resized or destroyed); the processes are then looked at, at the next of
// the checks every `noticeInterval` seconds on the main run loop, or when a process was made since the last
// check (a program started inside an open terminal changes no window), and otherwise only every
// `quietRescanInterval` seconds (for applications without a window that end). Without one they are looked
// at every `noticeInterval` seconds. An application is announced as launched the first time it is seen
// regular, and again when its process starts another program (one already regular when the watching began is
// not announced); an exit is announced for every listed application that is gone.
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
        // For tests: which files are the system's (ProgramIdentities::Settings).
        std::function<bool(const std::filesystem::path&)> underSystemControl;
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
    // From the window manager's own windows alone (its client list and their WM_STATE), without the census's walk:
    // cheap enough to ask every second.
    bool isHidden(const RunningApplication& app) override;
    bool terminate(const RunningApplication& app) override;
    bool forceTerminate(const RunningApplication& app) override;
    // By the kernel's rules for terminals and process groups (process_endings.h): what runs on the terminals the
    // application shows (those whose master side it holds; for one that keeps its files from its user, those of
    // the sessions it started), in the foreground of the terminal of a session it leads, and the stopped groups
    // its end would orphan. The applications `keep` keeps there, and the background jobs of those terminals, are
    // kept from its end where the kernel lets them be; an application in a terminal's foreground, one that leads
    // a session on it, or one that works inside it cannot be.
    EndingReach prepareToEnd(const RunningApplication& app, const std::function<bool(const RunningApplication&)>& keep) override;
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
        std::uint64_t startTicks = 0;
        std::uint64_t image = 0;  // ProcessFacts::image: a new program under the same id changes it
        std::int32_t parent = 0;
        ProcessIdentity who;
        // Whether its memory was looked at for the program it runs (done once it shows a window, or once it was
        // seen at an earlier look: a loader or runner has mapped its program by then).
        bool memoryRead = false;
        bool seenBefore = false;  // it was there at an earlier look, running the same program
    };
    // One top-level window of a client, with the process that owns it.
    struct ClientWindow {
        std::uint32_t window = 0;
        std::int32_t pid = 0;        // as the window says (_NET_WM_PID), when on this machine
        std::int32_t serverPid = 0;  // as the X server knows its client; 0 when it cannot tell
        bool overrideRedirect = false;  // taken from the window manager's care: it cannot be iconified
        bool embedded = false;          // inside another client's window: no window manager iconifies it
    };
    // The windows of the display, by the application process they belong to.
    struct Census {
        std::map<std::int32_t, std::vector<ClientWindow>> byApplication;
        std::set<std::int32_t> desktop;  // the display's window manager and compositor
        // The clients that relay each application's windows (RunningApplication::windowRelays).
        std::map<std::int32_t, std::set<std::int32_t>> relays;
        // Every window was looked at (the tree was not deeper or larger than the walk goes).
        bool complete = true;
    };
    using Identity = std::pair<std::int32_t, std::uint64_t>;
    using ClientProcesses = std::optional<std::map<std::uint32_t, std::int32_t>>;  // Connection::clientProcesses

    void scan();
    std::vector<RunningApplication> listLocked();
    Connection* connection();
    // `complete` is cleared when windows were left unread (a tree deeper or larger than the walk goes).
    std::optional<std::vector<ClientWindow>> contentWindows(Connection& c, const ClientProcesses& clients, bool& complete);
    std::set<std::int32_t> desktopProcesses(Connection& c, const ClientProcesses& clients);
    std::optional<Census> census(Connection& c);
    // The process a window belongs to: the X server's answer when it has one, else the window's own word.
    static std::int32_t windowProcess(const ClientWindow& window);
    // The applications behind the connection of the X client `client`: the programs it relays to the
    // server, followed through relays no entry names (a relay of a relay). Empty for a client that relays
    // for nobody.
    std::set<std::int32_t> relayedApplications(ProcessLinks& links, std::int32_t client);
    const std::set<std::int32_t>& talkersOf(ProcessLinks& links, std::int32_t relay);
    // The applications that show the terminals application `pid` runs on: those holding their master side
    // that show a window, followed through what shows none (a multiplexer's server, shown by its clients).
    std::set<std::int32_t> terminalHosts(ProcessLinks& links, std::int32_t pid,
                                         const std::map<std::int32_t, std::vector<ClientWindow>>& windowed);
    // The application process a process belongs to: the nearest ancestor of the helpers running its own
    // program under the same names, itself when it is none's helper. Reads a process the scan left out
    // (one of this user's whose folder it cannot read) into `processes_`; 0 when it is none of this user's.
    std::int32_t applicationOf(std::int32_t pid);
    RunningApplication record(std::int32_t pid, const ProcessInfo& info) const;
    // The windows of the application and its helpers.
    std::vector<ClientWindow> windowsOf(Connection& c, std::int32_t pid);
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
    ProgramIdentities identities_;
    std::unordered_map<std::int32_t, ProcessInfo> processes_;
    std::unique_ptr<Connection> conn_;
    bool attempted_ = false;
    std::chrono::steady_clock::time_point lastAttempt_;
    std::string hostName_;

    struct Seen {
        RunningApplication app;
        std::uint64_t image = 0;  // ProcessInfo::image when last seen
        bool announced = false;   // seen regular running the program it runs now
    };
    std::map<Identity, Seen> seen_;
    std::set<Identity> asked_;  // processes already sent a request to quit
    ScopedTimer noticeTimer_;
    bool listening_ = false;  // to the desktop's window changes
    // While listening: the windows below the root whose changes below them are heard (on conn_).
    std::optional<std::set<std::uint32_t>> watchedWindows_;
    // Whom each process on one end of a window's connection serves (ProcessLinks::clientsOf), as last read:
    // the other end of a connection stays what it was, so it is read again only now and then (for a nested
    // server that takes new clients).
    struct Talkers {
        std::uint64_t startTicks = 0;
        std::chrono::steady_clock::time_point readAt;
        std::set<std::int32_t> pids;
    };
    std::map<std::int32_t, Talkers> talkers_;
    double lastNoticeScan_ = 0;
    std::string lastProcessMade_;  // the newest process id the kernel handed out, at the last look
    int processScans_ = 0;
};

}  // namespace morvane::x11
