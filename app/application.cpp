#include "application.h"

#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/owner_authentication.h"
#include "platform/pam/pam_password_check.h"
#include "platform/paths.h"
#include "platform/qt/dbus_notifier.h"
#include "platform/qt/qt_http_client.h"
#include "platform/system_sound.h"
#include "rules/scroll/prompt/scroll_prompt.h"
#include "rules/scroll/scroll_guard_service.h"
#include "screens/immersion/immersion_views.h"
#include "screens/gate/block_cover_panel.h"
#include "shell/desktop_entry.h"

#include <QCoreApplication>

#include <cstdlib>

namespace morvane {

Application::Application(const std::vector<std::string>& arguments, std::unique_ptr<SingleInstance> instance)
    : instance_(std::move(instance)) {
    PlayerSystemSound::useAsBackEnd();
    DBusNotifier::useAsBackEnd();
    QtHttpClient::useAsBackEnd();
    // The user's own password, asked in the application's sheet over the main window and checked through
    // PAM, confirms the owner.
    passwordSheet_ = std::make_shared<PasswordSheet>([this]() -> const ui::Window* { return &host_.mainWindow().window(); });
    OwnerAuthentication::useBackEnd([sheet = passwordSheet_] {
        auto service = pam::serviceName();
        return std::make_unique<PasswordOwnerAuthentication>(
            sheet, [service](const std::string& user, const std::string& password) {
                return pam::checkPassword(service, user, password);
            });
    });

    // Browser tabs through the Morvane extension, unless a script tool was named for them.
    if (!std::getenv("MORVANE_OSASCRIPT")) {
        ExtensionBrowserScripting::useAsBackEnd();
        BrowserScripting::shared();  // listens from now on, so that the extensions find it at once
        BrowserExtensionSetup::prepareAndExplain();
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
                       .terminate = [] { QCoreApplication::quit(); }});
    app_ = std::make_unique<MorvaneApp>(host_);
    app_->delegate().applicationDidFinishLaunching(arguments);

    // A later launch asks this one to come forward; a scheduled relaunch only checks that it runs.
    if (instance_)
        instance_->listen([this](const std::string& request) {
            if (!app_ || request != "show") return;
            // While immersion shows, coming forward means its window, not the main one.
            if (ImmersionPresenter::shared().isShowing()) ImmersionPresenter::shared().show();
            else app_->delegate().showWindow();
        });
}

void Application::shutDown() {
    instance_.reset();
    ImmersionPresenter::shared().windowWillClose();  // its window goes before the toolkit does
    if (app_) app_->shutDown();
    app_.reset();
    BlockCover::shared().setPanelFactory({});
    focusWindows_.reset();
}

}  // namespace morvane
