#include "application.h"

#include "enforcement/site_block_engine.h"
#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/owner_authentication.h"
#include "platform/pam/pam_password_check.h"
#include "platform/paths.h"
#include "platform/logger.h"
#include "platform/preferences.h"
#include "platform/process_http_client.h"
#include "platform/pulse/pulse_module_output.h"
#include "platform/qt/dbus_notifier.h"
#include "platform/qt/keychain_secret_store.h"
#include "platform/qt/qt_path_monitor.h"
#include "platform/qt/qt_web_socket_client.h"
#include "platform/qt/systemd_filter_manager.h"
#include "platform/shared_instances.h"
#include "platform/system_sound.h"
#include "platform/window_server.h"
#include "platform/x11/x11_hot_keys.h"
#include "protection/adult/vesk_porn_store.h"
#include "rules/scroll/prompt/scroll_prompt.h"
#include "rules/scroll/scroll_guard_service.h"
#include "screens/immersion/immersion_views.h"
#include "screens/gate/block_cover_panel.h"
#include "shell/browser_extension_note.h"
#include "shell/desktop_entry.h"
#include "sync/account_center.h"
#include "sync/sync_bridge.h"
#include "wellbeing/posture/system/linux_posture_host.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

namespace morvane {

Application::Application(const std::vector<std::string>& arguments, std::unique_ptr<SingleInstance> instance)
    : instance_(std::move(instance)) {
    // A user who starts Morvane sees its window at once: it maps now, with its background alone, and draws
    // its content on the first turn of the run loop, once the services below exist (reading the stored
    // secrets may wait for the keyring to start). A launch in the background (a scheduled one, or the
    // guardian's) leaves it to the launch's tail, which keeps it hidden.
    const bool shown = !AppDelegate::launchesInBackground(arguments);
    if (shown) host_.mainWindow().revealBeforeContent();
    // A write cut off by a kill leaves its temporary file beside the preferences; nothing else removes it.
    Preferences::removeLeftoverWriteFiles(Paths::preferences());

    PlayerSystemSound::useAsBackEnd();
    PulseModuleOutput::useAsBackEnd();
    DBusNotifier::useAsBackEnd();
    // HTTP requests run in the morvane-fetch helper: Qt Network and the TLS libraries would otherwise stay
    // loaded for the life of the process after the first update check.
    ProcessHttpClient::useAsBackEnd();
    QtWebSocketClient::useAsBackEnd();
    QtPathMonitor::useAsBackEnd();
    KeychainSecretStore::useAsBackEnd();
    x11::X11HotKeys::useAsBackEnd();
    LinuxPostureHost::useAsBackEnd();
    // The content filter is morvane-filter's system unit for this user, switched through systemd.
    SystemdFilterManager::useAsBackEnd();
    // The user's own password, asked on the sheet of the main window and checked through PAM, confirms
    // the owner; what PAM says meanwhile shows on the sheet. The check can be made when PAM can start a
    // conversation on its service.
    OwnerAuthentication::useBackEnd([sheet = host_.mainWindow().passwordSheet()] {
        auto service = pam::serviceName();
        return std::make_unique<PasswordOwnerAuthentication>(
            sheet,
            [service](const std::string& user, const std::string& password,
                      const PasswordOwnerAuthentication::Note& note) {
                return pam::checkPassword(service, user, password, true, note);
            },
            PasswordOwnerAuthentication::currentUserName(),
            [service](const std::string& user) { return pam::canStart(service, user); });
    });

    // The window server from the start: what applications make of their windows is seen as it happens.
    WindowServer::shared();

    // Browser tabs through the Morvane extension. A script tool named for them serves only a run whose
    // files all lie in MORVANE_HOME (a test's): in the user's own folders a commitment, a session or a rule
    // may hold, and none of them is left to a tool an environment variable names. Only a browser the engine
    // reads speaks through the extension, and the host program a commitment was started with is the one
    // the browsers are pointed at and the link trusts while it holds (not whatever lies beside a copy of
    // this program).
    const bool scriptTool = std::getenv("MORVANE_OSASCRIPT") && *std::getenv("MORVANE_OSASCRIPT");
    if (scriptTool && std::getenv("MORVANE_HOME")) {
        Logger("com.morvane.app", "BrowserLink").notice("browser tabs are read by the script tool that MORVANE_OSASCRIPT names");
    } else {
        if (scriptTool)
            Logger("com.morvane.app", "BrowserLink").error("MORVANE_OSASCRIPT is ignored: a script tool reads browser tabs only "
                                                           "for a run whose files all lie in MORVANE_HOME");
        if (auto host = VeskPornStore::heldBrowserHost()) BrowserExtensionSetup::useHostProgram(*host);
        ExtensionBrowserScripting::useAsBackEnd([](const std::string& bundleID) {
            return std::ranges::any_of(SiteBlockEngine::supportedBrowsers(),
                                       [&](const SiteBlockEngine::Browser& b) { return b.bundleID == bundleID; });
        });
        BrowserScripting::shared();  // listens from now on, so that the extensions find it at once
        BrowserExtensionSetup::prepareAndExplain();
        VeskPornStore::useLocalParts(
            {.browserHost = BrowserExtensionSetup::Settings::standard().hostProgram, .problems = localBlockingProblems});
    }

    // The launcher shows Morvane, and the sign-in's redirect addresses reach it.
    desktopEntryQueue_.async([program = Paths::executable(), resources = Paths::resources(),
                              scheme = DesktopEntry::signInScheme()] { DesktopEntry::install(program, resources, scheme); });

    ImmersionWindow::install();
    // The focus session's own windows: the gate, the HUD and the mission card, and the block cover's panels.
    focusWindows_ = std::make_unique<FocusWindows>(FocusSessionCoordinator::shared());
    BlockCover::shared().setPanelFactory(blockCoverPanels());
    // The scroll guard's question goes on its own panel over the browser.
    ScrollGuardService::shared().setPrompt(std::make_unique<ScrollPrompt>());

    host_.setHandlers({.perform = [this](StatusMenuAction action) {
                           if (app_) app_->delegate().perform(action);
                       },
                       // exit(), not quit(): quit() gives up while a window it could not close
                       // still shows (the floating progress bar beside the main window), and
                       // blocking was already lifted.
                       .terminate = [] { QCoreApplication::exit(0); }});
    app_ = std::make_unique<MorvaneApp>(host_);
    // The content joins the window before the launch sets up the tray, asks for updates and waits for its
    // tail. The tail brings the same window forward again, which changes nothing then.
    if (shown) host_.showWindow();
    app_->delegate().applicationDidFinishLaunching(arguments);

    // A later launch asks this one to come forward; a scheduled relaunch only checks that it runs.
    if (instance_)
        instance_->listen([this](const std::string& request) {
            if (!app_) return;
            if (request.starts_with("open-url ")) {
                auto url = request.substr(9);
                if (auto* center = SyncBridge::shared().account(); center && center->isGoogleRedirect(url))
                    center->googleFinish(url);
                return;
            }
            if (request != "show") return;
            // While immersion shows, coming forward means its window, not the main one.
            if (ImmersionPresenter::shared().isShowing()) ImmersionPresenter::shared().show();
            else app_->delegate().showWindow();
        });
}

// In the reverse order of construction, so that nothing goes while something made after it still uses it:
// the focus windows before the coordinator they serve, every process-wide instance after the last of its
// users, and the instance lock last, so that a new launch starts only once this one has let go of its files.
void Application::shutDown() {
    if (instance_) instance_->stopListening();
    if (app_) app_->stopServices();
    app_.reset();
    host_.setHandlers({});
    host_.mainWindow().tearDown();  // its pages read the services that go below
    BlockCover::shared().setPanelFactory({});
    focusWindows_.reset();
    ImmersionPresenter::shared().windowWillClose();  // its window goes before the toolkit does
    SharedInstances::reset();
    instance_.reset();
}

}  // namespace morvane
