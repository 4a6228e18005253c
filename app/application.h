#pragma once

#include "platform/serial_queue.h"
#include "platform/single_instance.h"
#include "shell/morvane_app.h"
#include "shell/shell_host.h"

#include <memory>
#include <string>
#include <vector>

namespace morvane {

// The desktop side of the shell as far as it is built: quitting ends Qt's event loop. The tray item, the main window and the taskbar presence are drawn by the
// desktop's views, which take these calls over when they come; meanwhile the calls only log.
class DesktopShellHost : public ShellHost {
public:
    void useDarkAppearance() override {}
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void setupStatusItem() override;
    void setStatusMenu(const std::vector<StatusMenuItem>& items) override { menu_ = items; }
    void closeDuplicateMainWindows() override {}
    void showWindow() override;
    void showLockedFeedback() override {}
    void terminate() override;

private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
    std::vector<StatusMenuItem> menu_;
};

// The running application: the Linux back ends, the shell and the one-instance socket.
class Application {
public:
    Application(const std::vector<std::string>& arguments, std::unique_ptr<SingleInstance> instance);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Lifts every blocking order and lets every service finish (saved preferences reach the disk).
    void shutDown();

private:
    DesktopShellHost host_;
    std::unique_ptr<SingleInstance> instance_;
    SerialQueue desktopEntryQueue_{"com.morvane.desktop-entry"};
    std::unique_ptr<MorvaneApp> app_;
};

}  // namespace morvane
