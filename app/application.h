#pragma once

#include "platform/serial_queue.h"
#include "platform/single_instance.h"
#include "platform/time_zone_watcher.h"
#include "screens/gate/focus_windows.h"
#include "shell/desktop_shell_host.h"
#include "shell/morvane_app.h"

#include <memory>
#include <string>
#include <vector>

namespace morvane {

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
    // The day keys, the calendars and the pages follow the system's zone when the user changes it.
    TimeZoneWatcher timeZone_;
    std::unique_ptr<FocusWindows> focusWindows_;
    std::unique_ptr<MorvaneApp> app_;
};

}  // namespace morvane
