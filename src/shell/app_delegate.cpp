#include "shell/app_delegate.h"

#include "enforcement/app_blocker.h"
#include "enforcement/blocking_coordinator.h"
#include "enforcement/website_blocker_service.h"
#include "model/module_store.h"
#include "platform/browser_scripting.h"
#include "platform/notification_center.h"
#include "platform/notifier.h"
#include "platform/owner_authentication.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/process_keeper.h"
#include "platform/run_loop.h"
#include "platform/ui/key_monitor.h"
#include "progress/panel/daily_tasks_quick_panel_controller.h"
#include "protection/adult/vesk_porn_store.h"
#include "schedule/engine/schedule_service.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"
#include "shell/launch_agents.h"
#include "shell/update_checker.h"
#include "wellbeing/posture/posture_guard_service.h"

#include <algorithm>

namespace morvane {

namespace {
AppDelegate* gDelegate = nullptr;  // the one delegate, for the pages' static calls

bool showInDock() { return Preferences::standard().boolean(AppDelegate::showInDockKey).value_or(true); }

// A settings file that is there but cannot be read is left as it is, and the application runs on its
// defaults without saving over it; a damaged one is read as far as it can be and kept aside. Either way the
// user is told what, once a launch, so that nothing is lost in silence.
void tellAboutUnreadableSettings() {
    auto lines = [](const std::vector<std::string>& problems) {
        std::string files;
        for (auto& problem : problems) files += (files.empty() ? "" : "\n") + problem;
        return files;
    };
    if (auto problems = Preferences::unreadableFiles(); !problems.empty())
        Notifier::shared().post({.identifier = "com.morvane.unreadable-settings",
                                 .title = "Morvane cannot read its settings",
                                 .body = lines(problems) + "\nMorvane runs on its default settings and saves no change over "
                                                           "the file until it can be read.",
                                 .playsSound = false});
    // What the schedule and the timer lost, in their own words: a running hard mission or hardcore session
    // is kept whenever anything of it could be read, and the notice says what was taken in place of a lost
    // value (an emergency pass's date that cannot be read counts as used this week).
    auto sentence = [](const char* who, const std::vector<std::string>& lost) {
        std::string out;
        if (lost.empty()) return out;
        out = std::string(who) + " lost ";
        for (std::size_t i = 0; i < lost.size(); ++i)
            out += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
        return out + ".";
    };
    std::string schedule = sentence("The schedule", ScheduleService::shared().lossesAtLoad());
    const std::string timer = sentence("The timer", TimerService::shared().lossesAtLoad());
    const char* title = timer.empty() ? "Morvane could not read all of its schedule" : "Morvane could not read all of its settings";
    if (!timer.empty()) schedule += (schedule.empty() ? "" : "\n") + timer;
    if (auto damaged = Preferences::damagedFiles(); !damaged.empty())
        Notifier::shared().post({.identifier = "com.morvane.damaged-settings",
                                 .title = "Morvane could not read all of its settings",
                                 .body = lines(damaged) + (schedule.empty() ? "" : "\n" + schedule) +
                                         "\nThe damaged file is kept beside it, its name ending in \".unreadable\".",
                                 .playsSound = false});
    else if (!schedule.empty())
        Notifier::shared().post({.identifier = "com.morvane.damaged-settings",
                                 .title = title,
                                 .body = schedule + "\nWhat could not be read is kept in the settings file, under the "
                                                    "same name ending in \"_unreadable\".",
                                 .playsSound = false});
}
}  // namespace

AppDelegate::AppDelegate(ShellHost& host) : host_(host) { gDelegate = this; }

AppDelegate::~AppDelegate() {
    if (gDelegate == this) gDelegate = nullptr;
}

void AppDelegate::soon(std::function<void(AppDelegate&)> action) {
    RunLoop::main().post(lifetime_.guard([this, action = std::move(action)] { action(*this); }));
}

// --- Launch ------------------------------------------------------------------------------------------------

bool AppDelegate::launchesInBackground(const std::vector<std::string>& arguments) {
    return std::ranges::any_of(arguments, [](const std::string& a) {
        return a == scheduledLaunchArgument || a == GuardianAgent::relaunchArgument;
    });
}

void AppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    scheduledLaunch_ = std::ranges::find(arguments, scheduledLaunchArgument) != arguments.end();
    inBackground_ = launchesInBackground(arguments);
    // A locked launch is kept going from its first moment (the observers follow the lock from then on), and
    // started again by its keeper until its guardian is known to run.
    if (guardianRequired()) {
        ProcessKeeper::shared().setRelaunches(GuardianAgent::shared().isRunning.get() != true);
        ProcessKeeper::shared().setWanted(true);
    }
    host_.useDarkAppearance();
    host_.setActivationPolicy(ActivationPolicy::regular);
    setupStatusBarItem();
    interceptQuitKey();
    DailyTasksQuickPanelController::shared().start();  // the hot key lives from here to the end
    UpdateChecker::shared().check();  // answers later; the launch does not wait
    tellAboutUnreadableSettings();
    // At launch the guardian is only ever installed; removing it is left to the observers. A guardian left
    // on disk may have been damaged or disabled meanwhile, so a locked launch installs it whatever is there
    // (the installation mends only what differs).
    if (guardianRequired()) {
        guardianInstalled_ = true;
        GuardianAgent::shared().install();
        watchGuardian(true);
    }
    RunLoop::main().after(tailDelay, lifetime_.guard([this] { tail(); }));
}

void AppDelegate::tail() {
    host_.closeDuplicateMainWindows();
    observeSessionState();  // its first actions run on the next turn, after this tail
    // The schedule engine's evaluation from now on; its first one starts a block the timer dropped at launch.
    ScheduleService::shared().startMonitoring();
    BlockingCoordinator::shared().sync();
    RunLoop::main().after(ordersSettleTime, lifetime_.guard([] { BrowserScripting::shared().ordersInPlace(); }));
    if (!inBackground_) showWindow();
}

void AppDelegate::showWindow() {
    host_.setActivationPolicy(ActivationPolicy::regular);
    host_.showWindow();
}

void AppDelegate::applyDockPolicy(bool show) {
    Preferences::standard().set(showInDockKey, show);
    if (gDelegate) gDelegate->host_.setActivationPolicy(show ? ActivationPolicy::regular : ActivationPolicy::accessory);
}

void AppDelegate::toggleSidebar() {
    bool visible = Preferences::standard().boolean(sidebarVisibleKey).value_or(true);
    Preferences::standard().set(sidebarVisibleKey, !visible);
    NotificationCenter::defaultCenter().post(sidebarVisibilityDidChange);
}

void AppDelegate::applyShowInDockSetting() {
    host_.setActivationPolicy(showInDock() ? ActivationPolicy::regular : ActivationPolicy::accessory);
}

// --- Status menu -------------------------------------------------------------------------------------------

void AppDelegate::setupStatusBarItem() {
    host_.setupStatusItem();
    buildMenu();
}

void AppDelegate::buildMenu() {
    menu_ = statusMenuItems(StatusMenuState::current());
    host_.setStatusMenu(menu_);
}

void AppDelegate::perform(StatusMenuAction action) {
    switch (action) {
        case StatusMenuAction::none: break;
        case StatusMenuAction::showWindow: showWindow(); break;
        case StatusMenuAction::togglePosture: togglePosture(); break;
        case StatusMenuAction::endSessionWithAuth: endSessionWithAuth(); break;
        case StatusMenuAction::quit: applicationShouldTerminate(); break;
    }
}

void AppDelegate::togglePosture() {
    auto& posture = PostureGuardService::shared();
    if (posture.isOn || posture.phase.get().usesCamera()) posture.stop();
    else if (!posture.baseline.get()) showWindow();  // a camera without calibration: the page calibrates it
    else posture.start(true);
}

void AppDelegate::endSessionWithAuth() {
    // The password is asked over the main window, which comes forward first.
    showWindow();
    OwnerAuthentication::shared().authenticate(stopSessionReason, lifetime_.guard([this](bool confirmed) {
        if (!confirmed) {
            host_.showLockedFeedback();
            return;
        }
        auto& timer = TimerService::shared();
        timer.reset();
        // A session the engine holds, and so would not end (one that became hardcore while the password was
        // asked), keeps its blocking.
        const bool held = timer.heldSession().has_value();
        soon([held](AppDelegate& self) {
            if (held) BlockingCoordinator::shared().sync();
            else BlockingCoordinator::shared().stopAll();
            self.showWindow();
        });
    }));
}

// --- Quitting ----------------------------------------------------------------------------------------------

bool AppDelegate::guardianRequired() const {
    auto& timer = TimerService::shared();
    // The whole session, paused or between phases too: a phase's end must not open the lock.
    if (timer.isSessionInProgress() && timer.effectiveIsHardcore()) return true;
    return VeskPornStore::shared().isProtectionActive();
}

TerminationReply AppDelegate::applicationShouldTerminate() {
    if (guardianRequired()) return TerminationReply::cancel;
    cleanupOnExit();
    return TerminationReply::terminateLater;
}

void AppDelegate::cleanupOnExit() {
    AppBlockerService::shared().stopBlocking();
    // The completion may run before disableBlocking returns; ending the loop on the next turn keeps the
    // quit after this answer either way.
    WebsiteBlockerService::shared().disableBlocking([this] { soon([](AppDelegate& self) { self.host_.terminate(); }); });
}

bool AppDelegate::filterKeyDown(const ui::KeyEvent& key) const { return swallowsQuitKey(key, guardianRequired()); }

void AppDelegate::interceptQuitKey() {
    quitKeyMonitor_ = ui::KeyMonitor::addLocalKeyDownMonitor([this](const ui::KeyEvent& key) { return filterKeyDown(key); });
}

// --- Guardian ----------------------------------------------------------------------------------------------

bool AppDelegate::guardianInstalled() {
    if (!guardianInstalled_) guardianInstalled_ = GuardianAgent::shared().exists();
    return *guardianInstalled_;
}

void AppDelegate::setGuardian(bool wanted) {
    if (wanted == guardianInstalled()) return;
    guardianInstalled_ = wanted;  // before the work is queued, so quick changes queue in their order
    if (wanted) GuardianAgent::shared().install();
    else GuardianAgent::shared().remove();
}

void AppDelegate::refreshGuardian() {
    const bool locked = guardianRequired();
    setGuardian(locked);
    watchGuardian(locked);
    // While locked, a keeper of its own lets Morvane go on whenever it is stopped again and again.
    ProcessKeeper::shared().setWanted(locked);
    refreshKeeper();
}

// The guardian depends on a folder the user can lock and on the user's manager: where it does not run while
// Morvane is locked, the keeper starts Morvane again whenever it is gone, for as long as this session runs,
// and the user is told once.
void AppDelegate::refreshKeeper() {
    const bool locked = guardianRequired();
    // A guardian not yet known to run counts as none: a kill in the seconds its installation takes is met too.
    const auto running = GuardianAgent::shared().isRunning.get();
    ProcessKeeper::shared().setRelaunches(locked && running != true);
    const bool lost = locked && running == false;
    if (!lost) {
        // Told again the next time the guardian is lost (it ran meanwhile, or nothing is locked).
        keeperRelaunchTold_ = false;
        return;
    }
    if (std::exchange(keeperRelaunchTold_, true)) return;
    Notifier::shared().post({.identifier = "com.morvane.guardian-stopped",
                             .title = "Morvane's guardian is not running",
                             .body = "Its units in " + Paths::shown(Paths::systemdUserUnits()) +
                                     " cannot be written or read, or no user service manager runs them. While this "
                                     "session lasts Morvane keeps watch itself and starts again whenever it is closed; "
                                     "it can no longer come back after a restart.",
                             .playsSound = false});
}

// A guardian that the user stops, disables, removes or overrides while Morvane runs would be missing when
// Morvane is killed next: while locked it is checked every few seconds and mended (GuardianAgent::keep).
void AppDelegate::watchGuardian(bool locked) {
    if (!locked) {
        guardianWatch_.cancel();
        return;
    }
    if (guardianWatch_.isActive()) return;
    guardianWatch_ = RunLoop::main().repeating(guardianCheckInterval, 0.5, lifetime_.guard([this] {
        if (guardianRequired()) GuardianAgent::shared().keep();
        else refreshGuardian();
    }));
}

// --- Session observers -------------------------------------------------------------------------------------

// Each observer acts on the next turn of the main loop and re-reads the state; the first actions run right
// after the launch tail.
void AppDelegate::observeSessionState() {
    auto& timer = TimerService::shared();
    auto& protection = VeskPornStore::shared();
    auto& posture = PostureGuardService::shared();
    auto on = [this](auto& published, std::function<void(AppDelegate&)> action) {
        using T = std::decay_t<decltype(published.get())>;
        cancellables_.push_back(published.sink([this, action](const T&) { soon(action); }));
    };

    on(timer.isSessionActive, [](AppDelegate& d) {
        d.buildMenu();
        BlockingCoordinator::shared().sync();
        d.applyShowInDockSetting();
        d.refreshGuardian();
    });
    on(timer.scheduledHardModeActive, [](AppDelegate& d) {
        d.buildMenu();
        d.refreshGuardian();
    });
    on(timer.isRunning, [](AppDelegate& d) {
        d.buildMenu();
        BlockingCoordinator::shared().sync();
    });
    on(timer.currentSessionType, [](AppDelegate&) { BlockingCoordinator::shared().sync(); });
    on(timer.timeRemaining, [](AppDelegate& d) { d.buildMenu(); });
    // The session's start and end as the lock and the menu see them (isSessionActive also falls at every
    // pause and phase end); and the clock of the title line, whichever counts: the menu is set again
    // when its title changes.
    cancellables_.push_back(timer.isCycleInProgress.onChange([this](const bool&) {
        soon([](AppDelegate& d) {
            d.buildMenu();
            d.refreshGuardian();
        });
    }));
    auto refreshTitle = [](AppDelegate& d) {
        if (statusMenuItems(StatusMenuState::current()) != d.menu_) d.buildMenu();
    };
    auto onClockChange = [this, refreshTitle](auto& published) {
        using T = std::decay_t<decltype(published.get())>;
        cancellables_.push_back(published.onChange([this, refreshTitle](const T&) { soon(refreshTitle); }));
    };
    onClockChange(timer.stopwatchElapsed);
    onClockChange(timer.countdownRemaining);
    onClockChange(timer.stopwatchRunning);
    onClockChange(timer.countdownRunning);
    onClockChange(timer.isStopwatchMode);
    onClockChange(timer.isChronoCountdownMode);
    // The title says when the session waits at the gate for a lane.
    cancellables_.push_back(FocusSessionCoordinator::shared().gateChanged().subscribe([this, refreshTitle] { soon(refreshTitle); }));
    on(protection.configuration, [](AppDelegate& d) {
        d.buildMenu();
        d.refreshGuardian();
    });
    on(protection.isTemporaryProtectionActive, [](AppDelegate& d) { d.buildMenu(); });

    // The posture guard's wish and camera use (each only when it changes) and the module switches, together.
    postureOn_ = posture.isOn.get();
    postureUsesCamera_ = posture.phase.get().usesCamera();
    auto rebuild = [](AppDelegate& d) { d.buildMenu(); };
    cancellables_.push_back(posture.isOn.onChange([this, rebuild](const bool& value) {
        if (std::exchange(postureOn_, value) != value) soon(rebuild);
    }));
    cancellables_.push_back(posture.phase.onChange([this, rebuild](const PostureGuardService::Phase& value) {
        if (std::exchange(postureUsesCamera_, value.usesCamera()) != value.usesCamera()) soon(rebuild);
    }));
    cancellables_.push_back(ModuleStore::shared().enabledModules.onChange([this, rebuild](const auto&) { soon(rebuild); }));
    soon(rebuild);

    // A guardian that stops running while Morvane is locked (its units cannot be written or read, the user's
    // service manager killed or stopped) and that Morvane cannot start again is said at once, never left to
    // look as if it still ran; the keeper takes its place while this session runs.
    cancellables_.push_back(GuardianAgent::shared().isRunning.onChange([this](const std::optional<bool>&) {
        soon([](AppDelegate& d) { d.refreshKeeper(); });
    }));
}

}  // namespace morvane
