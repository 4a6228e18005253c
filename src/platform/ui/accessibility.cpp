// Accessibility: the window's widget answers for its rendered tree. The tree is read only through the
// public Node interface: an accessible element is a text, an image, a button or anything given a label;
// stacks, frames and other modifiers are looked through; hidden subtrees are left out. Each element is
// found again by its path of child indexes from the root, so that it stays valid for as long as the
// content keeps its shape.

#include "platform/ui/private/accessibility.h"

#include "platform/ui/node.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace morvane::ui::detail {

namespace {

constexpr const char* kWindowProperty = "morvaneWindow";

using NodePath = std::vector<int>;

bool isElement(const Node& n) { return isAccessibleElement(n); }

bool hidesSubtree(const Node& n) { return n.type() == ".accessibilityHidden" && n.number("hidden").value_or(0) != 0; }

// The accessible elements under `node`, depth first, with their paths.
void collect(const Node& node, NodePath& path, std::vector<NodePath>& out) {
    auto children = node.childNodes();
    for (int i = 0; i < int(children.size()); ++i) {
        const Node& c = *children[std::size_t(i)];
        if (hidesSubtree(c)) continue;
        path.push_back(i);
        if (isElement(c)) out.push_back(path);
        else collect(c, path, out);
        path.pop_back();
    }
}

const Node* resolve(const Node* root, const NodePath& path) {
    const Node* n = root;
    for (int i : path) {
        if (!n) return nullptr;
        auto children = n->childNodes();
        if (i < 0 || i >= int(children.size())) return nullptr;
        n = children[std::size_t(i)];
    }
    return n;
}

std::string nameOf(const Node& n) { return accessibleName(n); }
std::string valueOf(const Node& n) { return accessibleValue(n); }

QAccessible::Role roleOf(const Node& n) {
    if (isAccessibleButton(n)) return QAccessible::Button;
    if (n.type() == "Image") return QAccessible::Graphic;
    return QAccessible::StaticText;
}

class WindowAccessible;

class ElementAccessible : public QAccessibleInterface {
public:
    ElementAccessible(WindowAccessible* owner, NodePath path) : owner_(owner), path_(std::move(path)) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override {
        const Node* n = node();
        return n ? roleOf(*n) : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        const Node* n = node();
        if (!n) {
            s.invalid = true;
            return s;
        }
        if (!n->isEnabled()) s.disabled = true;
        if (n->effectiveOpacity() <= 0) s.invisible = true;
        if (roleOf(*n) == QAccessible::Button) s.focusable = n->isEnabled();
        return s;
    }
    const NodePath& path() const { return path_; }

private:
    const Node* node() const;
    WindowAccessible* owner_;
    NodePath path_;
};

class WindowAccessible : public QAccessibleWidget {
public:
    WindowAccessible(QWidget* w, Window* window) : QAccessibleWidget(w, QAccessible::Window), window_(window) {}
    ~WindowAccessible() override { dropElements(); }

    QWidget* hostWidget() const { return widget(); }
    const Node* root() const {
        if (!QAccessibleWidget::isValid()) return nullptr;
        return window_->contentNode();
    }

    int childCount() const override { return int(paths().size()); }
    QAccessibleInterface* child(int index) const override {
        auto& p = paths();
        if (index < 0 || index >= int(p.size())) return nullptr;
        return elementFor(p[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* e = dynamic_cast<const ElementAccessible*>(child);
        if (!e) return -1;
        auto& p = paths();
        for (int i = 0; i < int(p.size()); ++i)
            if (p[std::size_t(i)] == e->path()) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = childCount() - 1; i >= 0; --i)
            if (auto* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QString::fromStdString(window_->title());
        return QAccessibleWidget::text(t);
    }

    void contentChanged() {
        cacheRoot_ = nullptr;
        QAccessibleEvent ev(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&ev);
    }

private:
    const std::vector<NodePath>& paths() const {
        const Node* r = root();
        if (r != cacheRoot_ || !r) {
            cacheRoot_ = r;
            cache_.clear();
            if (r) {
                NodePath path;
                collect(*r, path, cache_);
            }
        }
        return cache_;
    }
    QAccessibleInterface* elementFor(const NodePath& path) const {
        auto it = ids_.find(path);
        if (it != ids_.end())
            if (auto* i = QAccessible::accessibleInterface(it->second)) return i;
        auto* e = new ElementAccessible(const_cast<WindowAccessible*>(this), path);
        ids_[path] = QAccessible::registerAccessibleInterface(e);
        return e;
    }
    void dropElements() {
        for (auto& [path, id] : ids_) QAccessible::deleteAccessibleInterface(id);
        ids_.clear();
    }

    Window* window_;
    mutable const Node* cacheRoot_ = nullptr;
    mutable std::vector<NodePath> cache_;
    mutable std::map<NodePath, QAccessible::Id> ids_;
};

const Node* ElementAccessible::node() const {
    const Node* r = owner_ ? owner_->root() : nullptr;
    const Node* n = r ? resolve(r, path_) : nullptr;
    return n && isElement(*n) ? n : nullptr;
}

bool ElementAccessible::isValid() const { return node() != nullptr; }
QWindow* ElementAccessible::window() const { return owner_->window(); }
QAccessibleInterface* ElementAccessible::parent() const { return owner_; }

QString ElementAccessible::text(QAccessible::Text t) const {
    const Node* n = node();
    if (!n) return {};
    switch (t) {
    case QAccessible::Name: return QString::fromStdString(nameOf(*n));
    case QAccessible::Value: return QString::fromStdString(valueOf(*n));
    // Screen readers read the description after the name: the value, else the tooltip.
    case QAccessible::Description: {
        std::string v = valueOf(*n);
        return QString::fromStdString(v.empty() ? n->help() : v);
    }
    case QAccessible::Help: return QString::fromStdString(n->help());
    default: return {};
    }
}

QRect ElementAccessible::rect() const {
    const Node* n = node();
    QWidget* w = owner_ ? owner_->hostWidget() : nullptr;
    if (!n || !w) return {};
    Rect f = n->frame();
    QPoint g = w->mapToGlobal(QPoint(int(f.x), int(f.y)));
    return {g.x(), g.y(), int(std::ceil(f.width)), int(std::ceil(f.height))};
}

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    QVariant v = object->property(kWindowProperty);
    if (!v.isValid()) return nullptr;
    return new WindowAccessible(static_cast<QWidget*>(object), reinterpret_cast<Window*>(v.value<quintptr>()));
}

}  // namespace

void installAccessibility(Window& window) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(factory);
    }
    if (QWidget* w = windowWidget(window)) w->setProperty(kWindowProperty, QVariant::fromValue(quintptr(&window)));
}

void uninstallAccessibility(Window& window) {
    if (QWidget* w = windowWidget(window)) w->setProperty(kWindowProperty, QVariant());
}

void accessibilityContentChanged(Window& window) {
    if (!QAccessible::isActive()) return;
    QWidget* w = windowWidget(window);
    if (!w) return;
    if (auto* iface = dynamic_cast<WindowAccessible*>(QAccessible::queryAccessibleInterface(w))) iface->contentChanged();
}

}  // namespace morvane::ui::detail
