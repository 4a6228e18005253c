#pragma once

#include "platform/signal.h"
#include "shell/main_window.h"
#include "shell/shell_host.h"
#include "shell/status_bar_item.h"

#include <functional>
#include <memory>
#include <vector>

namespace morvane {

// The desktop side of the shell: the tray item with the status menu, the one main window, the taskbar
// presence and the quit key. What the user chooses goes to the delegate through the handlers the
// application sets once the delegate exists. Main thread only.
class DesktopShellHost : public ShellHost {
public:
    struct Handlers {
        std::function<void(StatusMenuAction)> perform;  // a status-menu entry was chosen
        std::function<void()> terminate;                 // end the event loop
    };

    DesktopShellHost();
    ~DesktopShellHost() override;

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    void useDarkAppearance() override;
    void setActivationPolicy(ActivationPolicy policy) override;
    void setupStatusItem() override;
    void setStatusMenu(const std::vector<StatusMenuItem>& items) override;
    void closeDuplicateMainWindows() override;
    void showWindow() override;
    void showLockedFeedback() override;
    void terminate() override;

    MainWindow& mainWindow() { return mainWindow_; }
    StatusBarItem& statusItem() { return statusItem_; }
    ActivationPolicy activationPolicy() const { return policy_; }

private:
    Handlers handlers_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    MainWindow mainWindow_;
    StatusBarItem statusItem_;
    Subscription quitKey_;
};

}  // namespace morvane
