#include "enforcement/app_blocker.h"

#include "platform/bundle.h"
#include "platform/log_quoted.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "enforcement/installed_app_catalogue.h"

#include <unistd.h>

#include <algorithm>

namespace morvane {

namespace {

std::set<std::string> makeProtectedBundleIDs() {
    std::string own = Bundle::main().identifier().value_or("com.morvane.app");
    if (own.empty()) own = "com.morvane.app";
    return {
        own,
        "com.morvane.app",
        "com.apple.finder",
        "com.apple.dock",
        "com.apple.systemuiserver",
        "com.apple.controlcenter",
        "com.apple.notificationcenterui",
        "com.apple.loginwindow",
        "com.apple.WindowManager",
        "com.apple.Spotlight",
        "com.apple.preference.security",
        "com.apple.systempreferences",
        "com.apple.ScreenSaver.Engine",
        "com.obsproject.obs-studio",
        // The same roles on a Linux desktop, by desktop-file id: this application, the shells, the file
        // managers, the system settings and the recording studio.
        own + ".desktop",
        "com.morvane.app.desktop",
        "morvane.desktop",
        "org.gnome.Shell.desktop",
        "org.kde.plasmashell.desktop",
        "org.gnome.Nautilus.desktop",
        "nautilus.desktop",
        "nemo.desktop",
        "thunar.desktop",
        "Thunar.desktop",
        "pcmanfm.desktop",
        "pcmanfm-qt.desktop",
        "caja.desktop",
        "caja-browser.desktop",
        "org.kde.dolphin.desktop",
        "org.gnome.Settings.desktop",
        "gnome-control-center.desktop",
        "systemsettings.desktop",
        "xfce-settings-manager.desktop",
        "matecc.desktop",
        "cinnamon-settings.desktop",
        "com.obsproject.Studio.desktop",
    };
}

}  // namespace

AppBlockerService& AppBlockerService::shared() { return SharedInstances::get<AppBlockerService>(); }

AppBlockerService::AppBlockerService() : protectedBundleIDs_(makeProtectedBundleIDs()) {
    installWorkspaceIconLookup();
}

AppBlockerService::~AppBlockerService() = default;

const std::set<std::string>& AppBlockerService::browserBundleIDs() {
    static const std::set<std::string> ids = {
        // Safari, Chrome, Chrome Canary, Firefox, Arc, Brave, Edge, Opera, Vivaldi and Kagi's browser.
        "com.apple.Safari", "com.google.Chrome", "com.google.Chrome.canary", "org.mozilla.firefox",
        "company.thebrowser.Browser", "com.brave.Browser", "com.microsoft.edgemac", "com.operasoftware.Opera",
        "com.vivaldi.Vivaldi", "com.kagi.kagimacOS",
        // The same browsers on Linux, and Chromium: the packages of the makers and of the distributions, the
        // Flatpak builds ("<app id>.desktop") and the Snap builds ("<snap>_<app>.desktop"). Safari, Arc and
        // Kagi's browser have none; Chrome and Edge ship no snap.
        "chromium.desktop", "chromium-browser.desktop", "org.chromium.Chromium.desktop", "chromium_chromium.desktop",
        "google-chrome.desktop", "google-chrome-beta.desktop", "google-chrome-unstable.desktop",
        "com.google.Chrome.desktop", "google-chrome-canary.desktop", "firefox.desktop", "firefox-esr.desktop",
        "org.mozilla.firefox.desktop", "firefox_firefox.desktop", "brave-browser.desktop",
        "com.brave.Browser.desktop", "brave_brave.desktop", "microsoft-edge.desktop", "microsoft-edge-beta.desktop",
        "microsoft-edge-dev.desktop", "com.microsoft.Edge.desktop", "opera.desktop", "com.opera.Opera.desktop",
        "opera_opera.desktop", "opera-beta_opera-beta.desktop", "opera-developer_opera-developer.desktop",
        "vivaldi-stable.desktop", "com.vivaldi.Vivaldi.desktop", "vivaldi_vivaldi-stable.desktop"};
    return ids;
}

const std::set<std::string>& AppBlockerService::protectedPrograms() {
    static const std::set<std::string> programs = {
        // desktop shells and panels
        "plasmashell", "xfce4-panel", "xfdesktop", "mate-panel", "lxpanel", "lxqt-panel", "budgie-panel",
        "gnome-panel", "nemo-desktop", "tint2", "polybar", "waybar", "plank", "stalonetray", "trayer",
        // session and login
        "gnome-session", "gnome-session-binary", "gnome-session-service", "xfce4-session", "lxsession",
        "lxqt-session", "mate-session", "ksmserver", "plasma_session", "startplasma-x11", "startplasma-wayland",
        "cinnamon-session", "cinnamon-session-binary", "budgie-desktop", "gdm", "gdm3", "gdm-x-session",
        "gdm-wayland-session", "gdm-session-worker", "lightdm", "sddm", "sddm-helper", "login", "systemd",
        "dbus-daemon", "dbus-broker", "x-session-manager", "xinit",
        // screen lockers
        "gnome-screensaver", "xscreensaver", "light-locker", "xfce4-screensaver", "mate-screensaver",
        "cinnamon-screensaver", "kscreenlocker_greet", "i3lock", "xsecurelock", "slock", "xss-lock", "swaylock",
        "xautolock", "xlock",
        // file managers
        "nautilus", "nemo", "thunar", "Thunar", "pcmanfm", "pcmanfm-qt", "caja", "dolphin", "spacefm",
        // system settings, the recording studio, this application
        "gnome-control-center", "systemsettings", "xfce4-settings-manager", "mate-control-center",
        "cinnamon-settings", "obs", "morvane"};
    return programs;
}

// Each family is what a program is: its name as the system installed it, which (a system program's name
// being the administrator's to give) says what it does.
bool AppBlockerService::isSystemDialogProgram(std::string_view program) {
    static const std::set<std::string, std::less<>> programs = {
        // keyrings and their password prompts
        "gcr-prompter", "gnome-keyring-daemon", "gnome-keyring-prompt", "ksecretd", "kwalletd5", "kwalletd6",
        "ksshaskpass", "ssh-askpass", "ssh-askpass-gnome", "gnome-ssh-askpass", "x11-ssh-askpass",
        "lxqt-openssh-askpass", "gcr-ssh-askpass", "gcr4-ssh-askpass", "seahorse-ssh-askpass",
        // authentication agents (the polkit ones below, by name)
        "lxpolkit", "soteria",
        // screen lockers beside those of protectedPrograms() (and every screensaver's programs, below)
        "xflock4", "dm-tool", "physlock", "xtrlock",
        // the session's logout and power dialogs
        "gnome-session-quit", "xfce4-session-logout", "lxsession-logout", "lxde-logout", "lxqt-leave",
        "cinnamon-session-quit", "ksmserver-logout-greeter", "budgie-power-dialog", "mate-session-save",
        "xfce4-power-manager", "mate-power-manager", "lxqt-powermanagement", "oblogout", "wlogout",
        // input methods and on-screen keyboards
        "im-launch", "scim", "kimpanel", "onboard", "florence",
        // notification bubbles and the desktop's tray applets (network, sound, Bluetooth), whose popups count as
        // windows like any other
        "dunst", "xfce4-notifyd", "notify-osd", "mate-notification-daemon", "notification-daemon",
        "lxqt-notificationd", "nm-applet", "blueman-applet", "blueman-tray", "pasystray", "volumeicon",
        // the desktop's screen reader
        "orca"};
    if (programs.contains(program)) return true;
    auto has = [program](std::string_view part) { return program.find(part) != std::string_view::npos; };
    // pinentry and its flavours (pinentry-gnome3, pinentry-qt ...), every polkit authentication agent, every
    // screensaver's own programs, and the input method frameworks' parts (ibus-daemon, ibus-ui-gtk3,
    // fcitx5, uim-toolbar-gtk3, scim-panel-gtk ...).
    return program.starts_with("pinentry") || has("polkit") || has("policykit") || has("screensaver") ||
           program.starts_with("ibus") || program.starts_with("fcitx") || program.starts_with("uim-") ||
           program.starts_with("scim-");
}

// --- Orders ---

void AppBlockerService::startBlocking(const std::vector<BlockedApp>& blockedApps) {
    // What the last order kept hidden is told again only where the new one keeps something else.
    heldBefore_ = held_;
    stopBlocking();
    mode_ = Mode::blocklist;
    blockedBundleIDs_.clear();
    for (auto& app : blockedApps)
        if (app.isBlocked) blockedBundleIDs_.insert(app.bundleID);
    if (blockedBundleIDs_.empty()) return;
    isBlocking = true;
    // Watch first, then quit what runs: an application that appears between the two is then either in
    // the enforcing look or announced as launched, never in neither.
    installLaunchObserver();
    enforceRunningApps();
    heldBefore_.clear();
}

void AppBlockerService::startAllowlist(const std::vector<std::string>& allowedBundleIDs) {
    heldBefore_ = held_;
    stopBlocking();
    mode_ = Mode::allowlist;
    allowedBundleIDs_ = std::set<std::string>(allowedBundleIDs.begin(), allowedBundleIDs.end());
    laneBundleIDs_ = allowedBundleIDs_;
    allowedBundleIDs_.insert(protectedBundleIDs_.begin(), protectedBundleIDs_.end());
    isBlocking = true;
    installLaunchObserver();  // before enforcing, as above
    enforceRunningApps();
    heldBefore_.clear();
}

void AppBlockerService::stopBlocking() {
    isBlocking = false;
    blockedBundleIDs_.clear();
    allowedBundleIDs_.clear();
    laneBundleIDs_.clear();
    observer_.cancel();
    // What was kept hidden stays as it is, hidden; the user shows it again.
    held_.clear();
    heldWatch_.cancel();
}

void AppBlockerService::installLaunchObserver() {
    observer_ = Workspace::shared().didLaunchApplication().subscribe(
        lifetime_.guard([this](const RunningApplication& app) {
            if (auto why = reasonToQuit(app)) quit(app, *why);
        }));
}

// --- The decision and the quitting ---

// The desktop's own: known by its identifier or by its program, but only while its program is the system's
// own. An identifier is the name of a desktop entry, which the user may write, or of a program, which the
// user may copy anywhere under any name: a browser copied to "nautilus" or started from an entry of their
// own called "morvane.desktop" is no file manager and no Morvane. A window manager or compositor is spared
// only as the one the display runs.
bool AppBlockerService::isProtected(const RunningApplication& app) const {
    if (!app.systemProgram) return false;
    if (app.sessionWindowManager) return true;
    for (auto& id : app.bundleIdentifiers.empty() ? std::vector<std::string>{app.bundleIdentifier.value_or("")}
                                                   : app.bundleIdentifiers)
        if (protectedBundleIDs_.count(id)) return true;
    if (app.executableURL.empty()) return false;
    const std::string program = app.executableURL.filename().string();
    return protectedPrograms().count(program) || isSystemDialogProgram(program);
}

std::optional<std::string> AppBlockerService::reasonToQuit(const RunningApplication& app) const {
    if (!app.bundleIdentifier) return std::nullopt;
    // This application, and another instance of it (one run under another home keeps its own sessions).
    if (app.processIdentifier == ::getpid() || app.thisApplication) return std::nullopt;
    if (isProtected(app)) return std::nullopt;
    if (app.activationPolicy != ActivationPolicy::regular) return std::nullopt;
    // A process whose program cannot be read may be any program. A lane keeps only what it can name, so it
    // goes there. A list quits it only when it took on other ids to hide (a set-id copy of a listed program);
    // one that only keeps its own memory from its user, as a password manager does, is named on no list.
    // A terminal that shows an application the lane keeps stays while that runs inside it, whatever else it
    // shows: quitting it would end what runs in it.
    if (mode_ == Mode::allowlist)
        for (auto& inside : app.terminalApplications)
            if (inside.naming != ProgramNaming::unlisted && !outsideTheLane(inside)) return std::nullopt;
    if (app.naming == ProgramNaming::unlisted && app.executableURL.empty()) {
        if (mode_ == Mode::allowlist || app.changedIdentity) return std::string("its program cannot be read");
        return std::nullopt;
    }
    if (mode_ == Mode::allowlist) return outsideTheLane(app);
    for (auto& id : blockedBundleIDs_)
        if (app.goesBy(id)) return "on the Soft Block list as " + id;
    return std::nullopt;
}

std::optional<std::string> AppBlockerService::outsideTheLane(const RunningApplication& app) const {
    {
        // The protected identifiers stand in the allowed set, but they are let run only as the protected set
        // (above). A lane keeps the programs its applications' descriptions start; a copy only when it is a
        // browser's build; and a browser only under a browser's identifier, where the lane's browser guard
        // judges it.
        bool copyKept = false;
        for (auto& id : laneBundleIDs_) {
            if (!app.goesBy(id)) continue;
            const bool browserID = browserBundleIDs().count(id) > 0;
            if (app.browserBuild && !browserID) continue;
            if (browserID) {
                if (app.browserBuild || app.systemProgram) return std::nullopt;
            } else if (app.naming == ProgramNaming::entry) {
                return std::nullopt;
            } else {
                copyKept = true;
            }
        }
        if (copyKept) return "a copy of " + *app.bundleIdentifier + "'s program, which the lane keeps only as it is installed";
        return std::string("outside the lane");
    }
}

bool AppBlockerService::shouldTerminate(const RunningApplication& app) const { return reasonToQuit(app).has_value(); }

void AppBlockerService::enforceRunningApps() {
    for (auto& app : Workspace::shared().runningApplications())
        if (auto why = reasonToQuit(app)) quit(app, *why);
}

namespace {

bool sameProcess(const RunningApplication& a, const RunningApplication& b) {
    return a.processIdentifier == b.processIdentifier && a.processStartTime == b.processStartTime;
}

std::string described(const RunningApplication& app) {
    std::string program = app.executableURL.empty() ? std::string("program unknown") : app.executableURL.string();
    return logQuoted(app.localizedName) + " (" + logQuoted(program) + ", process " + std::to_string(app.processIdentifier) + ")";
}

std::string named(const RunningApplication& app) {
    return logQuoted(app.localizedName) + " (process " + std::to_string(app.processIdentifier) + ")";
}

// What becomes of what an application's end would have taken with it.
std::string whatLivesOn(const EndingReach& reach) {
    std::string names;
    for (auto& app : reach.spared) names += (names.empty() ? "" : ", ") + named(app);
    if (reach.sessions == 0) return names.empty() ? "" : "; " + names + " lives on";
    std::string out = "; what runs in the foreground of its terminals ends with it";
    if (!reach.spared.empty() || reach.backgroundJobs > 0) {
        out += ", what runs in their background lives on (their shells end first)";
        if (!names.empty()) out += ": " + names;
    }
    return out;
}

std::string howTied(EndingTie how) {
    switch (how) {
    case EndingTie::leadsSession: return "runs directly in a terminal it shows";
    case EndingTie::foreground: return "runs in the foreground of its terminal";
    case EndingTie::terminal: return "works inside a terminal it shows";
    case EndingTie::unreachable: return "would be taken by another user's process that goes with it";
    }
    return "";
}

}  // namespace

void AppBlockerService::quit(const RunningApplication& app, std::string_view reason) {
    // What its end would take with it that the order keeps is kept from that end first, where the system lets it
    // be; where not, the application is kept, hidden, until that has ended.
    const EndingReach reach = Workspace::shared().prepareToEnd(
        app, [this](const RunningApplication& other) { return !reasonToQuit(other).has_value(); });
    if (!reach.ready()) {
        hold(app, reason, reach);
        return;
    }
    std::erase_if(held_, [&](const Held& h) { return sameProcess(h.app, app); });
    log_.notice("Quitting " + described(app) + ": " + logQuoted(reason) + whatLivesOn(reach));
    terminateBlockedApplication(app);
}

void AppBlockerService::hold(const RunningApplication& app, std::string_view reason, const EndingReach& reach) {
    std::vector<RunningApplication> keepers;
    std::string why;
    for (auto& tie : reach.holding) {
        keepers.push_back(tie.app);
        why += (why.empty() ? "" : ", ") + named(tie.app) + ", which " + howTied(tie.how);
    }
    auto same = [&](const Held& h) {
        return sameProcess(h.app, app) && std::equal(h.keepers.begin(), h.keepers.end(), keepers.begin(), keepers.end(), sameProcess);
    };
    const bool told = std::any_of(held_.begin(), held_.end(), same) || std::any_of(heldBefore_.begin(), heldBefore_.end(), same);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return sameProcess(h.app, app); });
    if (it == held_.end()) it = held_.insert(held_.end(), Held{app, {}});
    it->app = app;
    it->keepers = std::move(keepers);
    if (!told)
        log_.notice("Keeping " + described(app) + " hidden: " + logQuoted(reason) + "; quitting it now would end " + why +
                    "; it is quit once that has ended");
    Workspace::shared().hide(app);
    if (!heldWatch_.isActive())
        heldWatch_ = RunLoop::main().repeating(heldCheckInterval, heldCheckInterval / 4, lifetime_.guard([this] { checkHeld(); }));
}

void AppBlockerService::checkHeld() {
    Workspace& ws = Workspace::shared();
    std::optional<std::vector<RunningApplication>> running;  // listed once, when needed
    const std::vector<Held> held = held_;  // quitting changes the list
    for (auto& h : held) {
        if (ws.isTerminated(h.app)) {
            std::erase_if(held_, [&](const Held& o) { return sameProcess(o.app, h.app); });
            continue;
        }
        const bool keeperEnded = std::any_of(h.keepers.begin(), h.keepers.end(),
                                             [&](const RunningApplication& k) { return ws.isTerminated(k); });
        if (!keeperEnded) {
            // Out of reach while it is kept: shown again, it is hidden again.
            if (!ws.isHidden(h.app)) ws.hide(h.app);
            continue;
        }
        // Judged afresh, as it is now.
        if (!running) running = ws.runningApplications();
        auto now = std::find_if(running->begin(), running->end(), [&](const RunningApplication& a) { return sameProcess(a, h.app); });
        std::optional<std::string> why;
        if (now != running->end()) why = reasonToQuit(*now);
        if (why) quit(*now, *why);
        else std::erase_if(held_, [&](const Held& o) { return sameProcess(o.app, h.app); });
    }
    if (held_.empty()) heldWatch_.cancel();
}

std::vector<RunningApplication> AppBlockerService::heldApplications() const {
    std::vector<RunningApplication> out;
    for (auto& h : held_) out.push_back(h.app);
    return out;
}

void AppBlockerService::terminateBlockedApplication(const RunningApplication& app) {
    if (!app.bundleIdentifier) return;
    Workspace& workspace = Workspace::shared();
    bool browser = app.browserBuild;
    for (auto& id : browserBundleIDs())
        browser = browser || app.goesBy(id);
    if (app.naming == ProgramNaming::unlisted && app.executableURL.empty()) {
        // What it is cannot be read, so it may hold its user's work (a password manager does): asked first,
        // it may save and go; made to go a moment later when it does not.
        workspace.terminate(app);
        RunLoop::main().after(browserRetryDelay, lifetime_.guard([app] {
            Workspace& ws = Workspace::shared();
            if (!ws.isTerminated(app)) ws.forceTerminate(app);
        }));
        return;
    }
    if (!browser) {
        workspace.forceTerminate(app);
        return;
    }
    // A browser keeps its windows and tabs only when it quits by itself: ask, and ask once more.
    workspace.hide(app);
    workspace.terminate(app);
    RunLoop::main().after(browserRetryDelay, lifetime_.guard([app] {
        Workspace& ws = Workspace::shared();
        if (ws.isTerminated(app)) return;
        ws.hide(app);
        ws.terminate(app);
    }));
}

}  // namespace morvane
