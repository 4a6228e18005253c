#pragma once

#include "platform/signal.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// How an application takes part in the desktop: regular ones have windows of their own that the user
// works in; accessory ones (tray residents, agents, helpers without a window) do not.
enum class ActivationPolicy { regular, accessory, prohibited };

// What an application's identifiers rest on.
enum class ProgramNaming {
    // The installed application's own description names the program the process runs (on Linux: a
    // desktop entry of the system's names the system's own program file, or one of the user's names a
    // program of the user's own).
    entry,
    // A copy of such a program (the same content in another file), or a browser's build under any name:
    // it goes by that program's identifiers, but beside files of the user's choosing (an application's
    // code, its plugins), so it is never taken for the system's program itself.
    copy,
    // No description names its program: its identifier is its program's path.
    unlisted,
};

// One running application. On Linux the bundle identifier is the XDG desktop-file id of an entry that
// starts the program the process runs (for example "org.mozilla.firefox.desktop").
struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    // Every identifier the application goes by, bundleIdentifier first: several descriptions may start
    // the same program (an editor and its settings). Empty means bundleIdentifier alone.
    std::vector<std::string> bundleIdentifiers;
    ProgramNaming naming = ProgramNaming::entry;
    std::string localizedName;
    // The program the process runs: its executable, or the script an interpreter runs.
    std::filesystem::path executableURL;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    // Where the application is installed (on Linux its desktop entry); empty when unknown.
    std::filesystem::path bundleURL;
    // When the process started, in the system's own units (clock ticks since boot on Linux); 0 when
    // unknown. With the process identifier it names one process, so a process identifier that the system
    // has handed to a newer process is never mistaken for the application.
    std::uint64_t processStartTime = 0;
    // The program the process runs is the system's own: installed by the administrator, in folders the user
    // cannot write to, and the very file its path names (not a copy, a rename or something mounted over it).
    // False when that cannot be shown. What the program is called says who it is only when this holds.
    bool systemProgram = false;
    // It runs a web browser's build (Chromium's or Firefox's), whatever its program is called.
    bool browserBuild = false;
    // It is the display's own window manager or compositor: it holds their selection on the display
    // Morvane shows on, rather than being a program of that kind started by the user (a nested one).
    bool sessionWindowManager = false;
    // Its program is kept from its own user and it runs with ids it was not started with (a set-user- or
    // set-group-id program): it may be any program. A process that keeps its memory to itself without that
    // (a password manager) is no such process.
    bool changedIdentity = false;
    // It is another instance of this very application (run under another home, say): the same program, or,
    // where its program is kept from its user as this application keeps its own, the same program's name
    // and code size.
    bool thisApplication = false;
    // It runs inside a terminal, not in a window of its own: a desktop entry that runs its program in a
    // terminal (Terminal=true) names it. It shows in whichever terminal runs it.
    bool runsInTerminal = false;
    // For a terminal emulator (an installed one, as its entry says): the applications that run inside a
    // terminal it shows (those on the terminals whose other side it holds, through a multiplexer such as tmux or
    // GNU screen too). Empty for any other program, whatever terminals it holds.
    std::vector<RunningApplication> terminalApplications;
    // The X clients that show its windows for it: relays between it and the X server (socat, a nested X
    // server), which the server knows as the windows' makers in its place. Empty where it talks to the server
    // itself.
    std::vector<std::int32_t> windowRelays;

    // Whether it goes by `id`.
    bool goesBy(std::string_view id) const {
        if (bundleIdentifiers.empty()) return bundleIdentifier && *bundleIdentifier == id;
        for (auto& own : bundleIdentifiers)
            if (own == id) return true;
        return false;
    }
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// One installed application as the desktop describes it.
struct InstalledApplication {
    std::string bundleIdentifier;  // never empty; on Linux the desktop-file id
    std::string name;
    std::filesystem::path url;  // the standardised location of its description (the desktop entry)
    // Not meant to be shown in application lists (a helper, a handler for a file type).
    bool isHelper = false;
    friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

// How ending one application would end another with it, whatever were done first.
enum class EndingTie {
    leadsSession,  // it runs directly on a terminal the ending one shows, which hangs up with it
    foreground,    // it runs in the foreground of such a terminal, or of the terminal of a session the ending one leads
    terminal,      // it works inside a terminal the ending one shows
    unreachable,   // what would pass the end on to it cannot be ended first (another user's shell)
};

// What ending an application would take with it besides itself: on Linux, what runs on the terminals it shows
// (their shells pass the hangup on to their jobs) and in the foreground of the terminal of a session it leads.
struct EndingReach {
    struct Tie {
        RunningApplication app;
        EndingTie how = EndingTie::foreground;
        friend bool operator==(const Tie&, const Tie&) = default;
    };
    // Applications that must live on and that its end would take whatever were done first: it was not readied.
    std::vector<Tie> holding;
    // Applications that must live on that its end would have taken, now kept from it.
    std::vector<RunningApplication> spared;
    // The terminal sessions its end hangs up, and the other processes of them kept from it (background jobs).
    std::size_t sessions = 0;
    std::size_t backgroundJobs = 0;
    bool ready() const { return holding.empty(); }
};

// A notice about applications. It tells its owner when it gains its first observer and when it loses
// its last, so that a back end that has to look for changes does so only while someone listens.
class ApplicationNotice {
public:
    using Slot = std::function<void(const RunningApplication&)>;

    explicit ApplicationNotice(std::function<void()> observersChanged)
        : state_(std::make_shared<State>(std::move(observersChanged))) {}
    ApplicationNotice(const ApplicationNotice&) = delete;
    ApplicationNotice& operator=(const ApplicationNotice&) = delete;

    [[nodiscard]] Subscription subscribe(Slot fn) {
        auto inner = std::make_shared<Subscription>(state_->signal.subscribe(std::move(fn)));
        state_->changed();
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, inner] {
            inner->cancel();
            if (auto s = weak.lock()) s->changed();
        });
    }
    void emit(const RunningApplication& app) const { state_->signal.emit(app); }
    std::size_t observerCount() const { return state_->signal.observerCount(); }

private:
    struct State {
        explicit State(std::function<void()> c) : changed(std::move(c)) {}
        Signal<const RunningApplication&> signal;
        std::function<void()> changed;
    };
    std::shared_ptr<State> state_;
};

// The desktop's applications: which are installed, which run, and the requests an application can be
// sent (hide, quit, force quit). Main thread, except where a member says otherwise.
class Workspace {
public:
    static Workspace& shared();
    Workspace() = default;
    virtual ~Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Every running application, one entry per application process (helpers of an application that
    // run under it are not listed separately). Callable from any thread.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // The application that owns the active window; none when no application is active or it is unknown.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The same, chosen from `running`, a list that runningApplications() has just given, so that a caller
    // that needs both looks for the running applications once. By default it asks afresh.
    virtual std::optional<RunningApplication> frontmostApplicationAmong(const std::vector<RunningApplication>& running) {
        (void)running;
        return frontmostApplication();
    }

    // Told on the main thread when an application started or ended. A back end that has to look for
    // changes looks (about once a second) only while one of the two has an observer; one that cannot
    // watch launches leaves them silent.
    ApplicationNotice& didLaunchApplication() { return didLaunch_; }
    ApplicationNotice& didTerminateApplication() { return didTerminate_; }

    // --- Installed applications (callable from any thread) ---

    // The installed applications, each identifier once, in no particular order; an application that a
    // description of higher precedence removes or replaces appears in its final form only.
    virtual std::vector<InstalledApplication> installedApplications() { return {}; }
    // The application described at `url`, or the one that starts the program at `url`; none when that is
    // no readable description of an application with an identifier, nor a program an application starts.
    virtual std::optional<InstalledApplication> installedApplication(const std::filesystem::path&) {
        return std::nullopt;
    }
    // The location of the installed application with this identifier.
    virtual std::optional<std::filesystem::path> urlForApplication(const std::string&) { return std::nullopt; }
    // The image file of the icon the desktop shows for the file at `path`.
    virtual std::optional<std::filesystem::path> iconForFile(const std::filesystem::path&) { return std::nullopt; }

    // --- Requests to a running application ---
    // Each answers whether the request was sent. None is ever sent to this process, to a process of
    // another user, or to a process that is no longer the one `app` describes (its identifier reused).

    // Hides the application's windows.
    virtual bool hide(const RunningApplication&) { return false; }
    // Whether the application shows none of the windows that hiding hides (false when that cannot be told).
    virtual bool isHidden(const RunningApplication&) { return false; }
    // Asks the application to quit, as the user would; it may refuse or ask to save first.
    virtual bool terminate(const RunningApplication&) { return false; }
    // Ends the application at once.
    virtual bool forceTerminate(const RunningApplication&) { return false; }
    // Readies `app` to be ended (asked or forced) without taking with it an application for which `keep` answers
    // true: those its end would take it keeps from it where it can (on Linux: a stopped job it would orphan is
    // continued, and the shells that would pass a terminal's hangup on to their jobs end first, at once, so that
    // their background jobs live on). Where it cannot, it changes nothing and names them in `holding`.
    virtual EndingReach prepareToEnd(const RunningApplication& app, const std::function<bool(const RunningApplication&)>& keep) {
        (void)app;
        (void)keep;
        return {};
    }
    // Opens a web address (http or https) in the user's browser and returns without waiting for it. False
    // when it is no such address or the request could not be made.
    virtual bool openURL(const std::string&) { return false; }
    // Whether the process `app` describes has ended.
    virtual bool isTerminated(const RunningApplication& app) {
        for (auto& a : runningApplications())
            if (a.processIdentifier == app.processIdentifier &&
                (app.processStartTime == 0 || a.processStartTime == app.processStartTime))
                return false;
        return true;
    }

protected:
    // Whether either notice has an observer now.
    bool noticesObserved() const { return didLaunch_.observerCount() + didTerminate_.observerCount() > 0; }
    // Called whenever a notice gains or loses an observer.
    virtual void noticesObservedChanged() {}

    ApplicationNotice didLaunch_{[this] { noticesObservedChanged(); }};
    ApplicationNotice didTerminate_{[this] { noticesObservedChanged(); }};
};

}  // namespace morvane
