#pragma once

#include "platform/ui/menu.h"
#include "platform/ui/status_item.h"
#include "platform/ui/view.h"
#include "shell/status_menu.h"

#include <functional>
#include <vector>

namespace morvane {

// The tray's mark, 18 by 18 points: a faint ring, its upper right quarter drawn bold from the top to the
// right-hand end, and a bead there. Drawn in black as a template: the tray item inks it for the panel.
ui::View menuBarMark();

// The desktop menu for the status menu's entries: each chosen entry calls `perform` with its action.
// Informational lines and separators cannot be chosen; the quit entry shows Ctrl+Q.
ui::Menu statusBarMenu(const std::vector<StatusMenuItem>& items, const std::function<void(StatusMenuAction)>& perform);

// The application's item in the desktop's tray with the status menu. Where the desktop has no tray, the
// layer reports that once in the log; the window stays reachable from the launcher (a second launch
// brings it forward). Main thread only.
class StatusBarItem {
public:
    explicit StatusBarItem(std::function<void(StatusMenuAction)> perform);

    // Draws the mark, names the item and shows it.
    void setup();
    // Shows these entries from now on; the menu the desktop shows is updated in place when only titles,
    // checks and enabled states changed (the remaining time, every second).
    void setMenu(const std::vector<StatusMenuItem>& items);

    const ui::StatusItem& item() const { return item_; }

private:
    std::function<void(StatusMenuAction)> perform_;
    ui::StatusItem item_;
};

}  // namespace morvane
