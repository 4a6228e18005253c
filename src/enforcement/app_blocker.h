#pragma once

#include "model/blocked_app.h"
#include "model/installed_app.h"
#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"
#include "platform/signal.h"
#include "platform/workspace.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Quits applications while a focus session blocks. In blocklist mode it quits the applications it was
// given (Soft Block); in allowlist mode it quits every regular application except the allowed ones and a
// fixed protected set (Vesk mode). It enforces once when an order arrives, over the applications already
// running, and then on every application that launches while the order stands.
//
// Browsers are hidden and asked to quit, and asked once more 1.25 s later when they still run; they are
// never forced, so that their windows and tabs are kept. Every other application is force-quit at once.
// Applications that are not regular, this process and the protected set are never quit. Each application
// quit is logged with its program and the rule that quit it.
//
// An application is what the workspace says it runs (RunningApplication): it goes by every identifier of
// the descriptions that start its program, so listing any of them blocks it and allowing any allows it. A
// lane keeps only the program itself: a copy of it (ProgramNaming::copy) runs beside files of the user's
// choosing and is quit, except a browser's build, which the lane's browser guard judges by its extension. A
// program the workspace cannot read is taken for a blocked one, in either mode.
//
// A program that runs inside a terminal (RunningApplication::runsInTerminal) is an application like any
// other: listing it quits it (and with it the terminal window that runs only it), allowing it keeps it and
// the terminal that shows it, for as long as it runs there; nothing else that terminal runs is kept by that.
//
// Quitting one application never ends another that the order keeps (one a lane allows, or one no rule names):
// before it ends an application, it has the workspace keep from that end what it would take with it (the
// background jobs of a terminal's shells). An application whose end would take a kept one whatever is done
// first (one in the foreground of a terminal it shows) is kept instead, hidden, and hidden again whenever it is
// shown, until what it would take has ended; then it is judged afresh, and quit. Each is logged.
//
// The same object keeps the catalogue of installed applications for the app pickers (see
// installed_app_catalogue.cpp). Orders arrive on the main thread; the catalogue may be read from any.
class AppBlockerService : public ObservableObject {
public:
    static constexpr double browserRetryDelay = 1.25;
    // How often an application kept hidden for another's sake is looked at: hidden again, or quit once that ended.
    static constexpr double heldCheckInterval = 1.0;
    static constexpr const char* catalogueQueueLabel = "com.morvane.installed-apps";

    static AppBlockerService& shared();
    AppBlockerService();
    ~AppBlockerService() override;

    // An order (either mode) is in force.
    Published<bool> isBlocking{this, false};

    // Quits the applications of the entries whose isBlocked is true. A list without such an entry ends
    // any order and starts none.
    virtual void startBlocking(const std::vector<BlockedApp>& blockedApps);
    // Quits every regular application outside the given identifiers and the protected set.
    virtual void startAllowlist(const std::vector<std::string>& allowedBundleIDs);
    // Ends any order.
    virtual void stopBlocking();
    // Quits one application as an order does (a browser asked twice, anything else forced), for a caller
    // that finds out later that an application must go; `reason` is logged with it.
    void quit(const RunningApplication& app, std::string_view reason);

    // --- The catalogue of installed applications ---

    // The installed applications, sorted by name: the cached list when there is one, else a full scan
    // (on the caller's thread). A scan that finds something is kept for the life of the process.
    virtual std::vector<InstalledApp> getInstalledApps();
    // One application from the description at `url`; none when it is not a readable application.
    virtual std::optional<InstalledApp> installedApp(const std::filesystem::path& url);
    // Scans in the background when nothing is cached yet.
    virtual void preloadInstalledApps();
    // The cached list; none before the first scan that found something.
    virtual std::optional<std::vector<InstalledApp>> cachedInstalledApps();
    // Blocks until a preload handed to the background has finished (tests and tools).
    void waitForCatalogue() { catalogueQueue_.drain(); }

    // --- Sets ---

    // The browsers that are asked to quit rather than forced: the ten known on macOS, and the desktop-file
    // ids the same browsers and Chromium have on Linux.
    static const std::set<std::string>& browserBundleIDs();
    // Identifiers never quit: this application, the desktop's own parts, the system settings and the
    // recording studio.
    const std::set<std::string>& protectedBundleIDs() const { return protectedBundleIDs_; }
    // Programs never quit whatever entry they were matched to: the desktop shell and panels, session and
    // login processes, screen lockers, file managers, the system settings, the recording studio and this
    // application. Window managers and compositors are not among them: only the display's own is spared
    // (RunningApplication::sessionWindowManager), whatever it is called, never one the user starts (a nested
    // compositor shows other programs inside its window).
    static const std::set<std::string>& protectedPrograms();
    // The desktop's own dialogs, never quit either: keyring and password prompts, authentication agents,
    // pinentry, screen lockers, the session's logout and power dialogs, input methods and the screen reader.
    static bool isSystemDialogProgram(std::string_view program);
    // An application is protected (an identifier of the protected set, a protected program, a system dialog,
    // or the display's own window manager or compositor) only while it runs the system's own program
    // (RunningApplication::systemProgram): a name alone, of an entry or of a program, is the user's to give.

    // The order in force, for the pages and tests.
    bool isAllowlistMode() const { return mode_ == Mode::allowlist; }
    const std::set<std::string>& blockedBundleIDs() const { return blockedBundleIDs_; }
    const std::set<std::string>& allowedBundleIDs() const { return allowedBundleIDs_; }
    bool isObservingLaunches() const { return observer_.active(); }
    // The applications kept hidden until what quitting them would end has ended.
    std::vector<RunningApplication> heldApplications() const;

protected:
    // Quits, by the rules above, every running application the order covers.
    virtual void enforceRunningApps();
    virtual void terminateBlockedApplication(const RunningApplication& app);
    virtual bool shouldTerminate(const RunningApplication& app) const;

private:
    enum class Mode { blocklist, allowlist };
    void installLaunchObserver();
    bool isProtected(const RunningApplication& app) const;
    // Why the order quits the application; none when it does not.
    std::optional<std::string> reasonToQuit(const RunningApplication& app) const;
    // Why the lane quits the application by its own identifiers; none when the lane keeps it.
    std::optional<std::string> outsideTheLane(const RunningApplication& app) const;
    // Keeps `app` hidden until the applications its end would take (reach.holding) have ended.
    void hold(const RunningApplication& app, std::string_view reason, const EndingReach& reach);
    void checkHeld();

    struct Held {
        RunningApplication app;
        std::vector<RunningApplication> keepers;  // what its end would take
    };

    std::set<std::string> blockedBundleIDs_;
    std::set<std::string> allowedBundleIDs_;
    std::set<std::string> laneBundleIDs_;  // the allowlist as given, without the protected set
    Mode mode_ = Mode::blocklist;
    Subscription observer_;
    std::vector<Held> held_;
    std::vector<Held> heldBefore_;  // while an order starts: what the one it replaces kept hidden
    ScopedTimer heldWatch_;  // while something is held
    const std::set<std::string> protectedBundleIDs_;

    std::optional<std::vector<InstalledApp>> installedAppsCache_;
    mutable std::mutex installedAppsCacheLock_;

    Logger log_{"com.morvane.app", "AppBlock"};
    Lifetime lifetime_;
    SerialQueue catalogueQueue_{catalogueQueueLabel};  // last: its destructor lets a running scan finish first
};

}  // namespace morvane
