#pragma once

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "shell/quit_rules.h"
#include "shell/shell_host.h"
#include "shell/status_menu.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The application's delegate: the launch sequence and its tail, the status menu and its actions, the quit
// rules, the session observers that keep the menu, the blocking, the taskbar presence and the guardian
// agent in step with the session, and the main window's comings and goings. The desktop side is reached
// through the ShellHost. One instance, made by MorvaneApp; main thread only.
class AppDelegate {
public:
    static constexpr const char* scheduledLaunchArgument = "--scheduled-launch";
    // A scheduled launch, or one the guardian makes (GuardianAgent::relaunchArgument): the window is not
    // shown, and a running Morvane is not asked to show its own.
    static bool launchesInBackground(const std::vector<std::string>& arguments);
    static constexpr const char* showInDockKey = "vx_showInDock";
    static constexpr const char* sidebarVisibleKey = "vx_sidebar_visible";
    static constexpr const char* sidebarVisibilityDidChange = "vx_sidebarVisibilityDidChange";
    static constexpr const char* stopSessionReason = "Authenticate to stop your focus session.";
    // The launch tail comes this long after the launch.
    static constexpr double tailDelay = 0.1;
    // While locked, the guardian is checked (and mended) this often.
    static constexpr double guardianCheckInterval = 5;
    // The launch's orders are all given this long after its tail: the session's at the tail, the adult set's
    // once its catalogue is read, a spent budget's and a closed site's at the browser engine's first look.
    // Until then the browsers keep what held while Morvane was away (BrowserScripting::ordersInPlace).
    static constexpr double ordersSettleTime = 10;

    explicit AppDelegate(ShellHost& host);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch: appearance, taskbar presence, status item and menu, the quit-key filter, the update
    // check and the guardian when the application starts locked; then, 0.1 s later, the tail: duplicate
    // windows closed, the session observers, the schedule engine, the first blocking orders and the main
    // window (unless the launch was scheduled).
    void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    bool isScheduledLaunch() const { return scheduledLaunch_; }

    // Brings the main window forward (the status menu's "Show Window" and "Open Morvane", a second launch).
    void showWindow();

    // --- Quitting ------------------------------------------------------------------------------------------
    // Locked: a hardcore session is in progress (running, paused or between two phases, until it ends), or
    // the adult-content commitment is configured. The guardian agent is wanted exactly then.
    bool guardianRequired() const;
    // Every request to quit comes here: refused while locked; otherwise app and website blocking are lifted
    // and the application then ends through the host.
    TerminationReply applicationShouldTerminate();
    // The quit-key monitor's answer: true swallows the key.
    bool filterKeyDown(const ui::KeyEvent& key) const;

    // --- Status menu ---------------------------------------------------------------------------------------
    // The menu shown now (rebuilt at launch and by the observers).
    const std::vector<StatusMenuItem>& menu() const { return menu_; }
    void perform(StatusMenuAction action);

    // --- For the pages -------------------------------------------------------------------------------------
    // Stores whether the application shows in the taskbar and applies it.
    static void applyDockPolicy(bool show);
    // Flips "vx_sidebar_visible" (absent counts as shown) and tells the main window.
    static void toggleSidebar();

    // The guardian agent's wanted state: on first read whether any of it is on disk, then what was last asked.
    bool guardianInstalled();

private:
    void setupStatusBarItem();
    void buildMenu();
    void interceptQuitKey();
    void tail();
    void observeSessionState();
    void cleanupOnExit();
    void togglePosture();
    void endSessionWithAuth();
    void setGuardian(bool wanted);
    void refreshGuardian();
    // While locked and the guardian does not run, the keeper starts Morvane again itself (and the user is told).
    void refreshKeeper();
    // Checks the guardian every few seconds while locked, and stops when no longer locked.
    void watchGuardian(bool locked);
    void applyShowInDockSetting();
    // Runs `action` on the next turn of the main loop, while this delegate lives: observers hear of a
    // change before it is stored, so their actions read the new state.
    void soon(std::function<void(AppDelegate&)> action);

    ShellHost& host_;
    bool scheduledLaunch_ = false;
    bool inBackground_ = false;  // a scheduled launch, or the guardian's: the window is not shown
    std::vector<StatusMenuItem> menu_;
    std::optional<bool> guardianInstalled_;
    std::vector<Subscription> cancellables_;
    Subscription quitKeyMonitor_;
    ScopedTimer guardianWatch_;
    bool keeperRelaunchTold_ = false;
    std::optional<bool> postureOn_, postureUsesCamera_;
    Lifetime lifetime_;
};

}  // namespace morvane
