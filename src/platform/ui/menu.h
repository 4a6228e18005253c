#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/key_event.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::ui {

class Window;
struct Menu;

// A key that chooses a menu item while its menu's window has the keyboard focus, shown beside the item:
// "q" with Control is Ctrl+Q.
struct KeyEquivalent {
    std::string key;  // one character, lower case
    unsigned modifiers = Modifier::shortcut;
    bool empty() const { return key.empty(); }
    friend bool operator==(const KeyEquivalent&, const KeyEquivalent&) = default;
};

// One entry of a menu. An item without an action is informational and shown disabled.
struct MenuItem {
    std::string title;
    std::function<void()> action;
    bool checked = false;
    bool enabled = true;
    KeyEquivalent keyEquivalent;
    std::shared_ptr<const Menu> submenu;
    bool separator = false;
    std::string symbol;        // a system symbol shown before the title
    bool destructive = false;  // it deletes or ends something: its symbol is drawn in red

    static MenuItem separatorItem();
    // Whether choosing the item does something (it has an action or a submenu and is enabled).
    bool isActionable() const;
};

// A menu as a value: built anew when what it shows changes, read by tests, shown by the desktop's menus
// (a context menu at a point of a window, the tray item's menu).
struct Menu {
    std::vector<MenuItem> items;

    Menu& add(std::string title, std::function<void()> action = {}, KeyEquivalent key = {});
    Menu& addChecked(std::string title, bool checked, std::function<void()> action);
    Menu& addSeparator();
    Menu& addSubmenu(std::string title, Menu submenu);
    // Of the last item added: its symbol, its destructive role, and disabled while `when` holds.
    Menu& symbol(std::string name);
    Menu& destructive();
    Menu& disabled(bool when = true);

    // The first item with this title, searching submenus too; null when there is none.
    const MenuItem* find(std::string_view title) const;
    // The titles, top to bottom, with "—" for a separator (for tests and logs).
    std::vector<std::string> titles() const;
    // Chooses the item with this title as a click would: runs its action when it is actionable. False when
    // there is no such item or it cannot be chosen (disabled, inside a disabled submenu, a submenu's title).
    bool choose(std::string_view title) const;
};

// Shows `menu` with the desktop's menus at `point` of `window` (window points; global points without a
// window) and returns at once; the chosen item's action runs later on the main thread. A menu shown while
// another one is open replaces it.
void showContextMenu(const Menu& menu, Window* window, Point point);

// Where showContextMenu() sends its menus. Tests and the harness install one to read the menu a right click
// or a menu button opens; an empty presenter restores the desktop's menus. Returns the previous one.
using MenuPresenter = std::function<void(const Menu& menu, Window* window, Point point)>;
MenuPresenter setMenuPresenter(MenuPresenter presenter);

}  // namespace morvane::ui
