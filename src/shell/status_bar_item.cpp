/*
 * Puts the status menu on the desktop: plain entries become a toolkit menu, and the tray item
 * carries it under a drawn mark. The whole menu is rebuilt from the entries on each setMenu call,
 * and a choice comes back through the callback given to the constructor.
 */
#include "shell/status_bar_item.h"

#include "platform/ui/painter.h"

namespace morvane {

using namespace ui;

View menuBarMark() {
    return Canvas([](Painter& p, Size size) {
        const Point c{size.width / 2, size.height / 2};
        const double radius = 6.4;
        Path ring;
        ring.addArc(c, radius, 0, 360);
        p.stroke(ring, Color::black(0.4), StrokeStyle{.lineWidth = 1.3});
        // From the top of the ring clockwise to its right-hand end.
        Path quarter;
        quarter.addArc(c, radius, 270, 360);
        p.stroke(quarter, Color::black(), StrokeStyle{.lineWidth = 2.3, .cap = LineCap::round});
        // The bead is centred on the ring's right-hand end. In an 18 point canvas that is x = 9 +
        // 6.4 = 15.4, so it spans 13.0 to 17.8 and just fits.
        p.fillEllipse({c.x + radius - 2.4, c.y - 2.4, 4.8, 4.8}, Color::black());
    })
        .frame(18, 18)
        .accessibilityLabel("Morvane");
}

Menu statusBarMenu(const std::vector<StatusMenuItem>& items, const std::function<void(StatusMenuAction)>& perform) {
    Menu menu;
    for (const auto& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        MenuItem entry;
        entry.title = item.title;
        entry.checked = item.checked;
        // An entry without an action is disabled even if marked enabled, so `perform` is never
        // called with none.
        entry.enabled = item.enabled && item.action != StatusMenuAction::none;
        if (entry.enabled) entry.action = [perform, action = item.action] { perform(action); };
        if (!item.keyEquivalent.empty()) entry.keyEquivalent = KeyEquivalent{item.keyEquivalent, Modifier::shortcut};
        menu.items.push_back(std::move(entry));
    }
    return menu;
}

StatusBarItem::StatusBarItem(std::function<void(StatusMenuAction)> perform) : perform_(std::move(perform)) {}

void StatusBarItem::setup() {
    item_.setImage(menuBarMark(), {18, 18}, true);
    item_.setToolTip("Morvane");
    item_.show();
}

void StatusBarItem::setMenu(const std::vector<StatusMenuItem>& items) { item_.setMenu(statusBarMenu(items, perform_)); }

}  // namespace morvane
