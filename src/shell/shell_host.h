#pragma once

#include "platform/workspace.h"
#include "shell/quit_rules.h"
#include "shell/status_menu.h"

#include <vector>

namespace morvane {

// What the application delegate asks of the desktop side of the application: the status item, the main
// window and the event loop. The desktop build gives it the tray, the window and Qt's
// loop; tests give it a recorder. Main thread only.
class ShellHost {
public:
    virtual ~ShellHost() = default;

    // The application draws in its dark appearance.
    virtual void useDarkAppearance() = 0;
    // Whether the application shows in the taskbar (regular) or lives in the tray alone (accessory).
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;

    // Makes the status item (once, at launch), then shows each menu it is given.
    virtual void setupStatusItem() = 0;
    virtual void setStatusMenu(const std::vector<StatusMenuItem>& items) = 0;

    // Keeps one main window: any further one is closed.
    virtual void closeDuplicateMainWindows() = 0;
    // Brings the main window forward, making it when there is none.
    virtual void showWindow() = 0;
    // Shakes the first window when it is visible: a refused authentication.
    virtual void showLockedFeedback() = 0;

    // Ends the event loop: the application quits.
    virtual void terminate() = 0;
};

}  // namespace morvane
