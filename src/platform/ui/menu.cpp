#include "platform/ui/menu.h"

#include "platform/ui/private/paint.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/window.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <map>
#include <utility>

namespace morvane::ui {

MenuItem MenuItem::separatorItem() {
    MenuItem m;
    m.separator = true;
    m.enabled = false;
    return m;
}

bool MenuItem::isActionable() const { return !separator && enabled && (action || submenu); }

Menu& Menu::add(std::string title, std::function<void()> action, KeyEquivalent key) {
    MenuItem m;
    m.title = std::move(title);
    m.enabled = static_cast<bool>(action);
    m.action = std::move(action);
    m.keyEquivalent = std::move(key);
    items.push_back(std::move(m));
    return *this;
}

Menu& Menu::addChecked(std::string title, bool checked, std::function<void()> action) {
    add(std::move(title), std::move(action));
    items.back().checked = checked;
    return *this;
}

Menu& Menu::addSeparator() {
    items.push_back(MenuItem::separatorItem());
    return *this;
}

Menu& Menu::addSubmenu(std::string title, Menu submenu) {
    MenuItem m;
    m.title = std::move(title);
    m.submenu = std::make_shared<const Menu>(std::move(submenu));
    items.push_back(std::move(m));
    return *this;
}

Menu& Menu::symbol(std::string name) {
    if (!items.empty()) items.back().symbol = std::move(name);
    return *this;
}

Menu& Menu::destructive() {
    if (!items.empty()) items.back().destructive = true;
    return *this;
}

Menu& Menu::disabled(bool when) {
    if (!items.empty() && when) items.back().enabled = false;
    return *this;
}

const MenuItem* Menu::find(std::string_view title) const {
    for (auto& item : items) {
        if (!item.separator && item.title == title) return &item;
        if (item.submenu)
            if (auto* found = item.submenu->find(title)) return found;
    }
    return nullptr;
}

std::vector<std::string> Menu::titles() const {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (auto& item : items) out.push_back(item.separator ? "—" : item.title);
    return out;
}

namespace {
// The first item with this title that a click can reach: not inside a disabled submenu.
const MenuItem* reachable(const Menu& menu, std::string_view title) {
    for (auto& item : menu.items) {
        if (!item.separator && item.title == title) return &item;
        if (item.submenu && item.isActionable())
            if (auto* found = reachable(*item.submenu, title)) return found;
    }
    return nullptr;
}
}  // namespace

bool Menu::choose(std::string_view title) const {
    const MenuItem* item = reachable(*this, title);
    if (!item || !item->isActionable() || !item->action) return false;
    auto action = item->action;  // the action may rebuild the menu that holds it
    action();
    return true;
}

namespace detail {

QKeySequence keySequenceFor(const KeyEquivalent& k) {
    if (k.empty()) return {};
    int mods = 0;
    if (k.modifiers & Modifier::shift) mods |= Qt::SHIFT;
    if (k.modifiers & Modifier::control) mods |= Qt::CTRL;
    if (k.modifiers & Modifier::alt) mods |= Qt::ALT;
    if (k.modifiers & Modifier::meta) mods |= Qt::META;
    QKeySequence key(QString::fromStdString(k.key).toUpper());
    if (key.isEmpty()) return {};
    return QKeySequence(key[0].key() | Qt::KeyboardModifiers(mods));
}

namespace {

QString qtTitle(const std::string& title) {
    QString t = QString::fromStdString(title);
    // An ampersand in a title is text, not the mark of a keyboard accelerator.
    t.replace('&', "&&");
    return t;
}

// A menu item's symbol, drawn from the icon font in the menu's text colour (red for a destructive item).
QIcon symbolIcon(const std::string& name, bool destructive) {
    // Never destroyed: icons must not outlive the application object at exit.
    static auto& cache = *new std::map<std::pair<std::string, bool>, QIcon>;
    auto key = std::make_pair(name, destructive);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        preparePainter(p);
        const QColor text = QApplication::palette().color(QPalette::Text);
        const Color ink = destructive ? Color::hex(0xE5484D) : Color::rgb(text.redF(), text.greenF(), text.blueF());
        drawSymbol(p, name, Font::system(12), ink, {0, 0, 16, 16});
    }
    return cache.emplace(key, QIcon(pixmap)).first->second;
}

void setUp(QAction& a, const MenuItem& item) {
    a.setText(qtTitle(item.title));
    a.setIcon(item.symbol.empty() ? QIcon() : symbolIcon(item.symbol, item.destructive));
    a.setEnabled(item.isActionable());
    a.setCheckable(item.checked);
    a.setChecked(item.checked);
    if (!item.keyEquivalent.empty()) {
        a.setShortcut(keySequenceFor(item.keyEquivalent));
        // Shown beside the item; the key itself reaches the window's own handling.
        a.setShortcutContext(Qt::WidgetShortcut);
    } else if (!a.shortcut().isEmpty()) {
        a.setShortcut({});
    }
    QObject::disconnect(&a, &QAction::triggered, nullptr, nullptr);
    if (item.action) {
        auto action = item.action;
        QObject::connect(&a, &QAction::triggered, &a, [action](bool) { action(); });
    }
}

// Whether the Qt menu has the same shape (separators and submenus in the same places), so that its
// actions can be updated in place: the tray's menu is rebuilt every second while a session runs.
bool sameShape(QMenu& target, const Menu& menu) {
    auto actions = target.actions();
    if (actions.size() != qsizetype(menu.items.size())) return false;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const MenuItem& item = menu.items[std::size_t(i)];
        if (actions[i]->isSeparator() != item.separator || (actions[i]->menu() != nullptr) != bool(item.submenu)) return false;
    }
    return true;
}

}  // namespace

void fillQMenu(QMenu& target, const Menu& menu) {
    if (sameShape(target, menu)) {
        auto actions = target.actions();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const MenuItem& item = menu.items[std::size_t(i)];
            if (item.separator) continue;
            if (QMenu* sub = actions[i]->menu()) {
                actions[i]->setText(qtTitle(item.title));
                fillQMenu(*sub, *item.submenu);
                sub->setEnabled(item.enabled);
            } else {
                setUp(*actions[i], item);
            }
        }
        return;
    }
    target.clear();
    for (auto& item : menu.items) {
        if (item.separator) {
            target.addSeparator();
            continue;
        }
        if (item.submenu) {
            QMenu* sub = target.addMenu(qtTitle(item.title));
            fillQMenu(*sub, *item.submenu);
            sub->setEnabled(item.enabled);
            continue;
        }
        setUp(*target.addAction(QString()), item);
    }
}

}  // namespace detail

namespace {

MenuPresenter& presenter() {
    static MenuPresenter p;
    return p;
}

void showWithQt(const Menu& menu, Window* window, Point point) {
    detail::ensureApplication();
    static QPointer<QMenu> open;
    if (open) open->deleteLater();
    QWidget* parent = window ? detail::windowWidget(*window) : nullptr;
    auto* q = new QMenu(parent);
    q->setAttribute(Qt::WA_DeleteOnClose);
    detail::fillQMenu(*q, menu);
    open = q;
    QPoint global(int(point.x), int(point.y));
    if (parent) global = parent->mapToGlobal(global);
    else if (window) global += QPoint(int(window->frame().x), int(window->frame().y));
    q->popup(global);
}

}  // namespace

void showContextMenu(const Menu& menu, Window* window, Point point) {
    if (auto& p = presenter()) p(menu, window, point);
    else showWithQt(menu, window, point);
}

MenuPresenter setMenuPresenter(MenuPresenter next) { return std::exchange(presenter(), std::move(next)); }

}  // namespace morvane::ui
