#pragma once

#include "platform/accessibility_watcher.h"

#include <memory>
#include <string>

namespace morvane::x11 {

// Window changes of other applications from X11 property notices: a new client window (the window
// manager's client list, or a new top-level window without one) is reported as a created window, a
// change of WM_NAME or _NET_WM_NAME as a title change, and a change of the active window as a focus
// change of the application that now owns it. Windows belong to a process by _NET_WM_PID. No permission
// is needed, so trust is always granted. The notices are read on a thread of their own and delivered
// through the main run loop of the moment the watcher was made.
class X11AccessibilityWatcher : public AccessibilityWatcher {
public:
    // Connects to $DISPLAY on the first observation, or to `displayName` when given (tests).
    explicit X11AccessibilityWatcher(std::string displayName = {});
    ~X11AccessibilityWatcher() override;

    bool isProcessTrusted() override { return true; }
    bool requestTrust() override { return true; }
    // None without an X server.
    std::unique_ptr<AccessibilityObservation> observe(std::int32_t pid,
                                                      std::function<void(AccessibilityEvent)> onEvent) override;

private:
    struct Registry;
    class Reader;
    std::string displayName_;
    std::shared_ptr<Registry> registry_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace morvane::x11
