#include "shell/desktop_shell_host.h"

#include "platform/ui/key_monitor.h"

namespace morvane {

DesktopShellHost::DesktopShellHost()
    : statusItem_([this](StatusMenuAction action) {
          if (handlers_.perform) handlers_.perform(action);
      }) {
    // Ctrl+Q asks to quit, as the tray's Quit does. The delegate's own key filter comes later and so sees
    // the key first: while the application is locked it swallows it before it gets here.
    quitKey_ = ui::KeyMonitor::addLocalKeyDownMonitor([this](const ui::KeyEvent& key) {
        const auto& c = key.charactersIgnoringModifiers;
        bool quitKey = key.key == ui::Key::character && (c == "q" || c == "Q") &&
                       key.commandModifiersAre(ui::Modifier::shortcut) && !key.has(ui::Modifier::shift);
        if (!quitKey || !handlers_.perform) return false;
        handlers_.perform(StatusMenuAction::quit);
        return true;
    });
}

DesktopShellHost::~DesktopShellHost() = default;

// The views draw in the dark look whatever the desktop's theme; nothing to switch.
void DesktopShellHost::useDarkAppearance() {}

// Without a taskbar entry the application lives in the tray alone; its window is then left out of the
// taskbar and the window switcher.
void DesktopShellHost::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    mainWindow_.setListedInTaskbar(policy == ActivationPolicy::regular);
}

void DesktopShellHost::setupStatusItem() { statusItem_.setup(); }

void DesktopShellHost::setStatusMenu(const std::vector<StatusMenuItem>& items) { statusItem_.setMenu(items); }

// The application makes one main window and no other, so there is never a duplicate: this sets the window
// up, once.
void DesktopShellHost::closeDuplicateMainWindows() { mainWindow_.configure(); }

void DesktopShellHost::showWindow() { mainWindow_.reveal(); }

void DesktopShellHost::showLockedFeedback() { mainWindow_.shake(); }

void DesktopShellHost::terminate() {
    if (handlers_.terminate) handlers_.terminate();
}

}  // namespace morvane
