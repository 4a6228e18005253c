// The desktop back ends that `shared()` makes on first use. Tests install fakes instead.

#include "platform/shared_instances.h"
#include "platform/x11/linux_workspace.h"
#include "platform/x11/x11_accessibility_watcher.h"
#include "platform/x11/x11_window_server.h"

#include <mutex>

namespace morvane {

// The flag lets the factory be set once even if several threads arrive together; the others wait,
// so the factory is in place before get() runs. The instance itself is held by SharedInstances,
// not here.
WindowServer& WindowServer::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedInstances::setFactory<WindowServer>([] { return std::make_unique<x11::X11WindowServer>(); });
    });
    return SharedInstances::get<WindowServer>();
}

AccessibilityWatcher& AccessibilityWatcher::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedInstances::setFactory<AccessibilityWatcher>(
            [] { return std::make_unique<x11::X11AccessibilityWatcher>(); });
    });
    return SharedInstances::get<AccessibilityWatcher>();
}

// Each accessor has a flag of its own, so asking for the workspace sets no factory for the other
// two.
Workspace& Workspace::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedInstances::setFactory<Workspace>([] { return std::make_unique<x11::LinuxWorkspace>(); });
    });
    return SharedInstances::get<Workspace>();
}

}  // namespace morvane
