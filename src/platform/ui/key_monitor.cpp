// Key monitors: an event filter on the application sees each key press before the window it goes to.

#include "platform/ui/key_monitor.h"

#include "platform/ui/private/core.h"
#include "platform/ui/private/qt_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

namespace morvane::ui {

namespace {

struct Monitors {
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<KeyMonitor::Handler> handler;
    };
    std::vector<Entry> entries;
    std::uint64_t nextId = 0;
    bool textEditing = false;
};
Monitors& monitors() {
    static Monitors m;
    return m;
}

class KeyFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        // A key press reaches the native window first, then its widget and, when no widget takes it, the
        // widget's parents: only the first delivery is offered to the monitors.
        if (e->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
        return KeyMonitor::dispatch(detail::keyEventFromQt(*static_cast<QKeyEvent*>(e)));
    }
};

}  // namespace

Subscription KeyMonitor::addLocalKeyDownMonitor(Handler handler) {
    detail::installKeyMonitorFilter();
    auto& m = monitors();
    auto id = ++m.nextId;
    m.entries.push_back({id, std::make_shared<Handler>(std::move(handler))});
    return Subscription([id] { std::erase_if(monitors().entries, [id](const Monitors::Entry& e) { return e.id == id; }); });
}

std::size_t KeyMonitor::monitorCount() { return monitors().entries.size(); }

bool KeyMonitor::dispatch(const KeyEvent& event) {
    auto snapshot = monitors().entries;  // handlers may add or remove monitors
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        bool live = std::any_of(monitors().entries.begin(), monitors().entries.end(),
                                [&](const Monitors::Entry& e) { return e.id == it->id; });
        if (live && (*it->handler)(event)) return true;
    }
    return false;
}

void KeyMonitor::setTextEditing(bool editing) { monitors().textEditing = editing; }
bool KeyMonitor::isTextEditing() { return monitors().textEditing; }

KeyEvent KeyEvent::character(std::string text, unsigned modifiers) {
    KeyEvent e;
    e.key = text == " " ? Key::space : Key::character;
    e.charactersIgnoringModifiers = text;
    if (!(modifiers & Modifier::commandKeys)) e.characters = text;
    e.modifiers = modifiers;
    return e;
}

KeyEvent KeyEvent::named(Key key, unsigned modifiers) {
    KeyEvent e;
    e.key = key;
    e.modifiers = modifiers;
    switch (key) {
    case Key::returnKey:
    case Key::enter: e.charactersIgnoringModifiers = "\r"; break;
    case Key::escape: e.charactersIgnoringModifiers = "\x1b"; break;
    case Key::space: e.charactersIgnoringModifiers = " "; break;
    case Key::tab: e.charactersIgnoringModifiers = "\t"; break;
    default: break;
    }
    if (!(modifiers & Modifier::commandKeys)) e.characters = e.charactersIgnoringModifiers;
    return e;
}

namespace detail {

KeyEvent keyEventFromQt(const QKeyEvent& q) {
    KeyEvent e;
    Qt::KeyboardModifiers m = q.modifiers();
    if (m & Qt::ShiftModifier) e.modifiers |= Modifier::shift;
    if (m & Qt::ControlModifier) e.modifiers |= Modifier::control;
    if (m & Qt::AltModifier) e.modifiers |= Modifier::alt;
    if (m & Qt::MetaModifier) e.modifiers |= Modifier::meta;
    if (m & Qt::KeypadModifier) e.modifiers |= Modifier::keypad;
    e.isRepeat = q.isAutoRepeat();
    e.nativeKeyCode = q.nativeScanCode();
    e.nativeKeySym = q.nativeVirtualKey();
    switch (q.key()) {
    case Qt::Key_Return: e.key = Key::returnKey; break;
    case Qt::Key_Enter: e.key = Key::enter; break;
    case Qt::Key_Escape: e.key = Key::escape; break;
    case Qt::Key_Space: e.key = Key::space; break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: e.key = Key::tab; break;
    case Qt::Key_Backspace: e.key = Key::backspace; break;
    case Qt::Key_Delete: e.key = Key::deleteForward; break;
    case Qt::Key_Left: e.key = Key::left; break;
    case Qt::Key_Right: e.key = Key::right; break;
    case Qt::Key_Up: e.key = Key::up; break;
    case Qt::Key_Down: e.key = Key::down; break;
    case Qt::Key_Home: e.key = Key::home; break;
    case Qt::Key_End: e.key = Key::end; break;
    case Qt::Key_PageUp: e.key = Key::pageUp; break;
    case Qt::Key_PageDown: e.key = Key::pageDown; break;
    default: e.key = q.key() > 0 && q.key() < Qt::Key_Escape ? Key::character : Key::unknown; break;
    }
    // Qt reports the text a press types, which with Control is a control character; the text ignoring
    // modifiers comes from the key itself (Qt names letters by their capital), with Shift applied.
    QString text = q.text();
    bool printable = !text.isEmpty() && text.at(0).isPrint();
    if (printable) e.characters = text.toStdString();
    if (e.key == Key::character) {
        QString base = QString(QChar(char16_t(q.key())));
        if (base.at(0).isLetter()) base = (m & Qt::ShiftModifier) ? base.toUpper() : base.toLower();
        else if (printable && !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) base = text;
        e.charactersIgnoringModifiers = base.toStdString();
    } else {
        KeyEvent named = KeyEvent::named(e.key);
        e.charactersIgnoringModifiers = named.charactersIgnoringModifiers;
        if (e.characters.empty() && !(e.modifiers & Modifier::commandKeys)) e.characters = named.characters;
    }
    return e;
}

void installKeyMonitorFilter() {
    // The filter is the application's child: it goes with the application, and an application made after
    // that one gets a filter of its own.
    static QPointer<KeyFilter> filter;
    if (filter) return;
    ensureApplication();
    filter = new KeyFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace detail

}  // namespace morvane::ui
