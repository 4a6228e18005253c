// Accessibility on the desktop: the window's widget answers for the tree of its rendered content (AT-SPI on
// Linux, through Qt's bridge). The tree is read through accessibilityTree() (accessible.cpp) when a reader
// asks, and read again once the content changed: after a render, and after any element went between renders
// (a view that left with a transition), since the tree read points at the elements. Each element is an
// interface found again by the serial of the element that stands for it, so that it stays the same object
// while its view keeps its identity. Elements take the roles, names, descriptions and states a screen reader
// expects, with actions (press, toggle, step, focus), a value for what is adjustable or shows progress, and
// the text interfaces for fields (a password reads as bullets).
// After each render the readers are told what changed: the elements that came and went (the children
// changed of what holds them), a toggled state, a value, a name, and the keyboard focus as it moves.

#include "platform/ui/private/accessibility.h"

#include "platform/ui/node.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/private/text_field.h"
#include "platform/ui/window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvane::ui::detail {

namespace {

constexpr const char* kWindowProperty = "morvaneWindow";

QAccessible::Role qtRole(AccessibilityRole role) {
    switch (role) {
        case AccessibilityRole::group: return QAccessible::Grouping;
        case AccessibilityRole::list: return QAccessible::List;
        case AccessibilityRole::listItem: return QAccessible::ListItem;
        case AccessibilityRole::button: return QAccessible::Button;
        case AccessibilityRole::toggle: return QAccessible::CheckBox;
        case AccessibilityRole::radioButton: return QAccessible::RadioButton;
        case AccessibilityRole::tab: return QAccessible::PageTab;
        case AccessibilityRole::textField: return QAccessible::EditableText;
        case AccessibilityRole::spinButton: return QAccessible::SpinBox;
        case AccessibilityRole::slider: return QAccessible::Slider;
        case AccessibilityRole::progressBar: return QAccessible::ProgressBar;
        case AccessibilityRole::image: return QAccessible::Graphic;
        case AccessibilityRole::heading: return QAccessible::Heading;
        case AccessibilityRole::text:
        case AccessibilityRole::automatic: return QAccessible::StaticText;
    }
    return QAccessible::StaticText;
}

std::uint64_t keyOf(const AccessibleElement& e) {
    auto* el = dynamic_cast<const Element*>(e.node);
    return el ? el->serial : 0;
}

// The leading number of a value ("25 min", "40 percent"), for the value interface.
std::optional<double> numberIn(const std::string& value) {
    std::size_t used = 0;
    try {
        const double d = std::stod(value, &used);
        if (used > 0 && std::isfinite(d)) return d;
    } catch (...) {
    }
    return std::nullopt;
}

// The field inside an element, if it is one.
TextFieldEl* fieldIn(const Node* n) {
    if (!n) return nullptr;
    if (auto* f = dynamic_cast<const TextFieldEl*>(n)) return const_cast<TextFieldEl*>(f);
    for (const Node* c : n->childNodes())
        if (TextFieldEl* f = fieldIn(c)) return f;
    return nullptr;
}

// Offsets: the model counts bytes of UTF-8, the readers UTF-16 units.
int utf16At(const std::string& s, std::size_t byte) { return int(QString::fromUtf8(s.data(), qsizetype(std::min(byte, s.size()))).size()); }
std::size_t byteAt(const std::string& s, int unit) {
    const QString q = QString::fromStdString(s);
    return std::size_t(q.left(std::clamp(unit, 0, int(q.size()))).toUtf8().size());
}

class WindowAccessible;

class ElementAccessible : public QAccessibleInterface,
                          public QAccessibleActionInterface,
                          public QAccessibleValueInterface,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    ElementAccessible(WindowAccessible* owner, std::uint64_t key) : owner_(owner), key_(key) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override {
        const AccessibleElement* e = element();
        return e ? int(e->children.size()) : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override {
        const AccessibleElement* e = element();
        return e ? qtRole(e->role) : QAccessible::NoRole;
    }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    std::uint64_t key() const { return key_; }

    // Actions
    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString& name) const override;

    // Value
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override { return 1; }

    // Text of a field
    void selection(int index, int* start, int* end) const override;
    int selectionCount() const override;
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override;
    void setSelection(int index, int start, int end) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start, int end) const override;
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override;

private:
    const AccessibleElement* element() const;
    TextFieldEl* field() const;
    QString shownText() const;  // what a reader is given of the field's text
    WindowAccessible* owner_;
    std::uint64_t key_;
};

class WindowAccessible : public QAccessibleWidget {
public:
    WindowAccessible(QWidget* w, Window* window) : QAccessibleWidget(w, QAccessible::Window), window_(window) {}
    ~WindowAccessible() override {
        for (auto& [key, id] : ids_) QAccessible::deleteAccessibleInterface(id);
    }

    QWidget* hostWidget() const { return widget(); }
    Window* hostWindow() const { return window_; }

    int childCount() const override { return int(tree().size()); }
    QAccessibleInterface* child(int index) const override {
        auto& t = tree();
        if (index < 0 || index >= int(t.size())) return nullptr;
        return interfaceFor(keyOf(t[std::size_t(index)]));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* e = dynamic_cast<const ElementAccessible*>(child);
        if (!e) return -1;
        auto& t = tree();
        for (int i = 0; i < int(t.size()); ++i)
            if (keyOf(t[std::size_t(i)]) == e->key()) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = childCount() - 1; i >= 0; --i)
            if (auto* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const std::uint64_t f = focusedKey();
        return f ? interfaceFor(f) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QString::fromStdString(window_->title());
        return QAccessibleWidget::text(t);
    }

    // The tree as it stands: read again when the content changed since (the nodes of an older one may be gone).
    const std::vector<AccessibleElement>& tree() const {
        const std::uint64_t version = contentVersionOf(*window_);
        if (version != builtFor_) {
            builtFor_ = version;
            entries_.clear();
            tree_.clear();
            if (QAccessibleWidget::isValid())
                if (const Node* root = window_->contentNode()) tree_ = accessibilityTree(*root);
            index(tree_, 0);
        }
        return tree_;
    }
    struct Entry {
        const AccessibleElement* element = nullptr;
        std::uint64_t parent = 0;
    };
    const Entry* entry(std::uint64_t key) const {
        tree();
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    QAccessibleInterface* interfaceFor(std::uint64_t key) const {
        if (!key) return nullptr;
        auto it = ids_.find(key);
        if (it != ids_.end())
            if (auto* i = QAccessible::accessibleInterface(it->second)) return i;
        auto* e = new ElementAccessible(const_cast<WindowAccessible*>(this), key);
        ids_[key] = QAccessible::registerAccessibleInterface(e);
        return e;
    }
    std::uint64_t focusedKey() const {
        std::uint64_t found = 0;
        auto walk = [&found](auto&& self, const std::vector<AccessibleElement>& list) -> void {
            for (const AccessibleElement& e : list) {
                if (e.state.focused) found = keyOf(e);
                self(self, e.children);
            }
        };
        walk(walk, tree());
        return found;
    }
    // While the readers are told that an element went: what held it (0 for the window); else none.
    std::optional<std::uint64_t> departingParent(std::uint64_t key) const {
        auto it = departing_.find(key);
        return it == departing_.end() ? std::nullopt : std::optional(it->second);
    }
    // Renders what waits, so that a reader setting a value reads what each step did before the next.
    void renderNow() { renderPending(*window_); }

    // After a render: what changed since the readers were last told, told to them.
    void contentChanged() {
        tree();
        std::unordered_map<std::uint64_t, Told> now;
        for (auto& [key, en] : entries_) now[key] = toldOf(*en.element, en.parent);

        // Elements that went: the readers that know one hear that it left what held it (once for a whole
        // subtree), and its interface goes.
        std::vector<std::uint64_t> gone;
        for (auto& [key, was] : told_)
            if (!now.count(key)) gone.push_back(key);
        for (std::uint64_t key : gone) {
            const std::uint64_t parent = told_[key].parent;
            if (!ids_.count(key) || (parent && !now.count(parent) && told_.count(parent))) continue;
            departing_[key] = parent;
            QAccessibleEvent ev(interfaceFor(key), QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&ev);
            departing_.erase(key);
        }
        for (std::uint64_t key : gone) forget(key);

        // Elements that came: once for a whole subtree, on what holds it.
        for (auto& [key, told] : now) {
            if (told_.count(key) || (told.parent && !told_.count(told.parent))) continue;
            QAccessibleEvent ev(interfaceFor(key), QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&ev);
        }

        // Changes of the elements a reader already knows.
        for (auto& [key, told] : now) {
            auto it = told_.find(key);
            if (it == told_.end() || !ids_.count(key)) continue;
            const Told& was = it->second;
            QAccessibleInterface* iface = interfaceFor(key);
            if (was.checked != told.checked) {
                QAccessible::State changed;
                changed.checked = true;
                QAccessibleStateChangeEvent ev(iface, changed);
                QAccessible::updateAccessibility(&ev);
            }
            if (was.name != told.name) {
                QAccessibleEvent ev(iface, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&ev);
            }
            if (was.value != told.value || was.number != told.number) {
                if (told.number) {
                    QAccessibleValueChangeEvent ev(iface, *told.number);
                    QAccessible::updateAccessibility(&ev);
                }
                QAccessibleEvent ev(iface, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&ev);
            }
        }
        told_ = std::move(now);

        // The keyboard focus, as it moves within the window that has the keyboard. The window's widget
        // itself never takes the focus: its views do.
        const std::uint64_t focusNow = focusedKey();
        const std::uint64_t focusBefore = std::exchange(lastFocus_, focusNow);
        if (focusNow && focusNow != focusBefore && hostWidget()->isActiveWindow()) {
            QAccessibleEvent ev(interfaceFor(focusNow), QAccessible::Focus);
            QAccessible::updateAccessibility(&ev);
        }
    }

private:
    // What the readers were last told of an element.
    struct Told {
        std::uint64_t parent = 0;
        std::string name, value;
        std::optional<double> number;
        bool checked = false;
    };
    static Told toldOf(const AccessibleElement& e, std::uint64_t parent) {
        return {parent, e.name, e.value, e.range ? std::optional(e.range->value) : numberIn(e.value), e.state.checked};
    }

    void index(const std::vector<AccessibleElement>& list, std::uint64_t parent) const {
        for (const AccessibleElement& e : list) {
            const std::uint64_t key = keyOf(e);
            if (!key) continue;
            entries_[key] = {&e, parent};
            index(e.children, key);
        }
    }
    // The interface of an element that went is deleted: a reader asking for it again hears that it is gone.
    void forget(std::uint64_t key) {
        auto it = ids_.find(key);
        if (it == ids_.end()) return;
        const QAccessible::Id id = it->second;
        ids_.erase(it);
        if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }

    Window* window_;
    mutable std::uint64_t builtFor_ = ~std::uint64_t(0);  // the content version the tree was read at
    mutable std::vector<AccessibleElement> tree_;
    mutable std::unordered_map<std::uint64_t, Entry> entries_;
    mutable std::map<std::uint64_t, QAccessible::Id> ids_;
    std::unordered_map<std::uint64_t, Told> told_;
    std::unordered_map<std::uint64_t, std::uint64_t> departing_;
    std::uint64_t lastFocus_ = 0;
};

const AccessibleElement* ElementAccessible::element() const {
    auto* en = owner_ ? owner_->entry(key_) : nullptr;
    return en ? en->element : nullptr;
}

bool ElementAccessible::isValid() const { return element() != nullptr || owner_->departingParent(key_).has_value(); }

QWindow* ElementAccessible::window() const { return owner_->window(); }

QAccessibleInterface* ElementAccessible::parent() const {
    std::uint64_t parent = 0;
    if (auto* en = owner_->entry(key_)) parent = en->parent;
    else if (auto departing = owner_->departingParent(key_)) parent = *departing;
    return parent ? owner_->interfaceFor(parent) : owner_;
}

QAccessibleInterface* ElementAccessible::child(int index) const {
    const AccessibleElement* e = element();
    if (!e || index < 0 || index >= int(e->children.size())) return nullptr;
    return owner_->interfaceFor(keyOf(e->children[std::size_t(index)]));
}

int ElementAccessible::indexOfChild(const QAccessibleInterface* child) const {
    auto* c = dynamic_cast<const ElementAccessible*>(child);
    const AccessibleElement* e = element();
    if (!c || !e) return -1;
    for (int i = 0; i < int(e->children.size()); ++i)
        if (keyOf(e->children[std::size_t(i)]) == c->key()) return i;
    return -1;
}

QAccessibleInterface* ElementAccessible::childAt(int x, int y) const {
    for (int i = childCount() - 1; i >= 0; --i)
        if (auto* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
}

QString ElementAccessible::text(QAccessible::Text t) const {
    const AccessibleElement* e = element();
    if (!e) return {};
    switch (t) {
        case QAccessible::Name: return QString::fromStdString(e->name);
        case QAccessible::Value: return e->state.password ? QString() : QString::fromStdString(e->value);
        // Screen readers read the description after the name, the role and the states: the value where no
        // state or interface says it already, then the hint.
        case QAccessible::Description: {
            std::string d;
            const bool valueSaid = e->state.checkable || e->role == AccessibilityRole::textField;
            if (!valueSaid && !e->value.empty()) d = e->value;
            if (!e->description.empty()) d += (d.empty() ? "" : ", ") + e->description;
            return QString::fromStdString(d);
        }
        case QAccessible::Help: return QString::fromStdString(e->description);
        default: return {};
    }
}

QRect ElementAccessible::rect() const {
    const AccessibleElement* e = element();
    QWidget* w = owner_ ? owner_->hostWidget() : nullptr;
    auto* el = e ? dynamic_cast<const Element*>(e->node) : nullptr;
    if (!el || !w) return {};
    const Rect f = el->toWindow(el->frame());
    const QPoint g = w->mapToGlobal(QPoint(int(std::floor(f.x)), int(std::floor(f.y))));
    return {g.x(), g.y(), int(std::ceil(f.width)), int(std::ceil(f.height))};
}

QAccessible::State ElementAccessible::state() const {
    QAccessible::State s;
    const AccessibleElement* e = element();
    if (!e) {
        s.invalid = true;
        return s;
    }
    s.disabled = !e->state.enabled;
    s.focusable = e->state.focusable;
    s.focused = e->state.focused;
    s.checkable = e->state.checkable;
    s.checked = e->state.checked;
    s.selectable = e->state.selectable;
    s.selected = e->state.selected;
    s.editable = e->state.editable;
    s.readOnly = e->role == AccessibilityRole::textField && !e->state.editable;
    s.multiLine = e->state.multiLine;
    s.expandable = e->state.expandable;
    s.expanded = e->state.expandable && e->state.expanded;
    s.collapsed = e->state.expandable && !e->state.expanded;
    s.passwordEdit = e->state.password;
    s.offscreen = e->state.offscreen;
    s.invisible = e->state.offscreen;
    s.selectableText = e->role == AccessibilityRole::textField;
    return s;
}

void* ElementAccessible::interface_cast(QAccessible::InterfaceType type) {
    const AccessibleElement* e = element();
    if (!e) return nullptr;
    switch (type) {
        case QAccessible::ActionInterface: return static_cast<QAccessibleActionInterface*>(this);
        case QAccessible::ValueInterface:
            if ((e->role == AccessibilityRole::spinButton || e->role == AccessibilityRole::slider ||
                 e->role == AccessibilityRole::progressBar) &&
                (e->range || numberIn(e->value)))
                return static_cast<QAccessibleValueInterface*>(this);
            return nullptr;
        case QAccessible::TextInterface: return field() ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
        case QAccessible::EditableTextInterface:
            return field() && e->state.editable ? static_cast<QAccessibleEditableTextInterface*>(this) : nullptr;
        default: return nullptr;
    }
}

// ---- actions ----

QStringList ElementAccessible::actionNames() const {
    const AccessibleElement* e = element();
    if (!e) return {};
    QStringList names;
    switch (e->role) {
        case AccessibilityRole::button:
        case AccessibilityRole::radioButton:
        case AccessibilityRole::tab:
        case AccessibilityRole::listItem: names << pressAction(); break;
        case AccessibilityRole::toggle: names << toggleAction(); break;
        case AccessibilityRole::spinButton:
        case AccessibilityRole::slider: names << increaseAction() << decreaseAction(); break;
        default: break;
    }
    if (e->state.focusable) names << setFocusAction();
    return names;
}

void ElementAccessible::doAction(const QString& name) {
    const AccessibleElement* e = element();
    if (!e || !e->state.enabled) return;
    const Node* node = e->node;
    if (name == pressAction() || name == toggleAction()) accessibilityPress(*node);
    else if (name == increaseAction()) accessibilityAdjust(*node, AccessibilityAdjustment::increment);
    else if (name == decreaseAction()) accessibilityAdjust(*node, AccessibilityAdjustment::decrement);
    else if (name == setFocusAction()) accessibilityFocus(*node);
}

QStringList ElementAccessible::keyBindingsForAction(const QString& name) const {
    if (name == pressAction() || name == toggleAction()) return {QStringLiteral("Space")};
    if (name == increaseAction()) return {QStringLiteral("Up")};
    if (name == decreaseAction()) return {QStringLiteral("Down")};
    return {};
}

// ---- value ----

// The numbers given with the element; else a bar's leading number of its value between 0 and 100, and a
// stepper's value with no known bounds (the value itself for both).
QVariant ElementAccessible::currentValue() const {
    const AccessibleElement* e = element();
    if (e && e->range) return e->range->value;
    auto n = e ? numberIn(e->value) : std::nullopt;
    return n ? QVariant(*n) : QVariant();
}
QVariant ElementAccessible::maximumValue() const {
    const AccessibleElement* e = element();
    if (e && e->range) return e->range->maximum;
    if (e && e->role != AccessibilityRole::spinButton) return 100;
    return currentValue();
}
QVariant ElementAccessible::minimumValue() const {
    const AccessibleElement* e = element();
    if (e && e->range) return e->range->minimum;
    if (e && e->role != AccessibilityRole::spinButton) return 0;
    return currentValue();
}

// A reader sets an adjustable element's value as a user with the arrow keys would reach it: step by step
// towards it, each step rendered before the next starts from it, until the value is reached, stops moving
// (at a bound) or goes past it (then it takes whichever of its last two values is nearer).
void ElementAccessible::setCurrentValue(const QVariant& value) {
    bool ok = false;
    const double target = value.toDouble(&ok);
    if (!ok || !std::isfinite(target)) return;
    auto now = [this]() -> std::optional<double> {
        const AccessibleElement* e = element();
        if (!e || !e->state.enabled || !e->range) return std::nullopt;
        return e->range->value;
    };
    for (int steps = 0; steps < 10000; ++steps) {
        const std::optional<double> before = now();
        if (!before || *before == target) return;
        const bool up = target > *before;
        if (!accessibilityAdjust(*element()->node, up ? AccessibilityAdjustment::increment : AccessibilityAdjustment::decrement))
            return;
        owner_->renderNow();
        const std::optional<double> after = now();
        if (!after || *after == *before) return;
        if (up ? *after > target : *after < target) {
            // Past it: back to the value before when that was nearer.
            if (std::abs(*before - target) < std::abs(*after - target) && element())
                accessibilityAdjust(*element()->node, up ? AccessibilityAdjustment::decrement : AccessibilityAdjustment::increment);
            owner_->renderNow();
            return;
        }
    }
}

// ---- text of a field ----

TextFieldEl* ElementAccessible::field() const {
    const AccessibleElement* e = element();
    return e && e->role == AccessibilityRole::textField ? fieldIn(e->node) : nullptr;
}

QString ElementAccessible::shownText() const {
    TextFieldEl* f = field();
    if (!f) return {};
    if (f->kind == TextFieldKind::secure) return QString(qsizetype(f->model.graphemeCount()), QChar(0x2022));
    return QString::fromStdString(f->model.text());
}

void ElementAccessible::selection(int index, int* start, int* end) const {
    *start = *end = 0;
    TextFieldEl* f = field();
    if (!f || index != 0 || f->kind == TextFieldKind::secure) return;
    const TextRange r = f->model.selection();
    *start = utf16At(f->model.text(), r.start);
    *end = utf16At(f->model.text(), r.end);
}

int ElementAccessible::selectionCount() const {
    TextFieldEl* f = field();
    return f && f->kind != TextFieldKind::secure && !f->model.selection().empty() ? 1 : 0;
}

void ElementAccessible::removeSelection(int) {
    if (TextFieldEl* f = field()) {
        f->model.moveCaretTo(f->model.caret());
        f->changed();
    }
}

void ElementAccessible::setSelection(int, int start, int end) {
    TextFieldEl* f = field();
    if (!f || f->kind == TextFieldKind::secure) return;
    f->model.setSelection(byteAt(f->model.text(), start), byteAt(f->model.text(), end));
    f->changed();
}

int ElementAccessible::cursorPosition() const {
    TextFieldEl* f = field();
    if (!f) return 0;
    if (f->kind == TextFieldKind::secure) return int(f->model.graphemeCount());
    return utf16At(f->model.text(), f->model.caret());
}

void ElementAccessible::setCursorPosition(int position) {
    TextFieldEl* f = field();
    if (!f || f->kind == TextFieldKind::secure) return;
    f->model.moveCaretTo(byteAt(f->model.text(), position));
    f->changed();
}

QString ElementAccessible::text(int start, int end) const {
    const QString all = shownText();
    start = std::clamp(start, 0, int(all.size()));
    end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
    return all.mid(start, end - start);
}

void ElementAccessible::replaceText(int start, int end, const QString& text) {
    TextFieldEl* f = field();
    if (!f || !f->enabled() || f->kind == TextFieldKind::secure) return;
    // As typing would: the range selected, then replaced by the text, which goes out through the binding.
    f->model.setSelection(byteAt(f->model.text(), start), byteAt(f->model.text(), end));
    f->model.insertText(text.toStdString());
    f->changed();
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
