#include "application.h"

#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/logger.h"
#include "platform/owner_authentication.h"
#include "platform/pam/pam_password_check.h"
#include "platform/paths.h"
#include "platform/qt/dbus_notifier.h"
#include "platform/qt/qt_http_client.h"
#include "platform/system_sound.h"
#include "shell/desktop_entry.h"

#include <QCoreApplication>

#include <cstdlib>

namespace morvane {

namespace {
const Logger& log() {
    static const Logger logger("com.morvane.app", "App");
    return logger;
}
}  // namespace

void DesktopShellHost::setupStatusItem() { log().info("the status item is not available in this build"); }

void DesktopShellHost::showWindow() { log().info("the main window is not available in this build"); }

void DesktopShellHost::terminate() { QCoreApplication::quit(); }

Application::Application(const std::vector<std::string>& arguments, std::unique_ptr<SingleInstance> instance)
    : instance_(std::move(instance)) {
    PlayerSystemSound::useAsBackEnd();
    DBusNotifier::useAsBackEnd();
    QtHttpClient::useAsBackEnd();
    // The user's own password, checked through PAM, confirms the owner; the sheet that asks for it comes
    // with the desktop's views.
    OwnerAuthentication::useBackEnd([] {
        auto service = pam::serviceName();
        return std::make_unique<PasswordOwnerAuthentication>(
            nullptr, [service](const std::string& user, const std::string& password) {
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

    app_ = std::make_unique<MorvaneApp>(host_);
    app_->delegate().applicationDidFinishLaunching(arguments);

    // A later launch asks this one to come forward; a scheduled relaunch only checks that it runs.
    if (instance_)
        instance_->listen([this](const std::string& request) {
            if (app_ && request == "show") app_->delegate().showWindow();
        });
}

void Application::shutDown() {
    instance_.reset();
    if (app_) app_->shutDown();
    app_.reset();
}

}  // namespace morvane
