// Mouse monitors: an application event filter for our own windows, and XInput2 raw button presses on a
// connection of our own for everything else. A raw press is reported wherever it lands, so presses over
// the application's own windows are told apart by the top-level window under the pointer. While the
// desktop's input is recorded, the same connection also takes raw key presses and raw motion, whose
// scroll valuators are a touchpad's or a smooth wheel's scrolling.

#include "platform/ui/mouse_monitor.h"

#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/ui/private/core.h"
#include "platform/ui/private/qt_menu.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace morvane::ui {

namespace {

template <class H>
struct Handlers {
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<H> fn;
    };
    std::vector<Entry> entries;
    std::uint64_t nextId = 0;

    Subscription add(H fn) {
        auto id = ++nextId;
        entries.push_back({id, std::make_shared<H>(std::move(fn))});
        return Subscription([this, id] { std::erase_if(entries, [id](const Entry& e) { return e.id == id; }); });
    }
    template <class... A>
    void emit(A... args) {
        auto snapshot = entries;
        for (auto& e : snapshot)
            if (std::any_of(entries.begin(), entries.end(), [&](const Entry& x) { return x.id == e.id; })) (*e.fn)(args...);
    }
};

Handlers<MouseMonitor::LocalHandler>& localHandlers() {
    static Handlers<MouseMonitor::LocalHandler> h;
    return h;
}
Handlers<MouseMonitor::GlobalHandler>& globalHandlers() {
    static Handlers<MouseMonitor::GlobalHandler> h;
    return h;
}

// When each kind of the desktop's input last came, while it is recorded.
std::array<std::optional<Date>, 3>& lastGlobalInputs() {
    static std::array<std::optional<Date>, 3> times;
    return times;
}

MouseButton buttonOf(Qt::MouseButton b) {
    if (b == Qt::LeftButton) return MouseButton::left;
    if (b == Qt::RightButton) return MouseButton::right;
    return MouseButton::other;
}

class LocalFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Presses reach the window first and then its widget: the window's delivery is the one counted.
        if (e->type() != QEvent::MouseButtonPress || !watched->isWindowType()) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        Window* window = nullptr;
        if (auto* w = qobject_cast<QWindow*>(watched)) window = detail::windowOfNativeWindow(w);
        QPointF g = m->globalPosition();
        MouseMonitor::dispatchLocal(buttonOf(m->button()), {g.x(), g.y()}, window);
        return false;
    }
};

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// A connection of our own that selects raw button presses on the root window.
class RawButtonWatcher {
public:
    static RawButtonWatcher* get() {
        static RawButtonWatcher* w = [] {
            auto* made = new RawButtonWatcher;
            if (!made->ok_) {
                delete made;
                return static_cast<RawButtonWatcher*>(nullptr);
            }
            return made;
        }();
        return w;
    }

private:
    RawButtonWatcher() {
        if (QGuiApplication::platformName() != "xcb") return;
        conn_ = xcb_connect(nullptr, nullptr);
        if (!conn_ || xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_input_id);
        if (!ext || !ext->present) return;
        opcode_ = ext->major_opcode;
        Reply<xcb_input_xi_query_version_reply_t> v(
            xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr));
        if (!v || v->major_version < 2 || (v->major_version == 2 && v->minor_version < 1)) return;
        select();
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
        ok_ = true;
    }

public:
    void setRecording(bool recording) {
        if (recording == recording_) return;
        recording_ = recording;
        if (recording_) readScrollValuators();
        select();
    }

    // Selects again after a global monitor came or went.
    void refresh() {
        if (selectsPresses_ != wantsPresses()) select();
    }
    bool selectsPresses() const { return selectsPresses_; }

private:
    bool wantsPresses() const { return recording_ || !globalHandlers().entries.empty(); }

    // Raw button presses while a global monitor watches them or while recording; while recording, raw key
    // presses and motion too, and the master devices' changes, which come when another device (a touchpad
    // plugged in meanwhile) takes over and may bring other scroll valuators. Nothing otherwise, so that an
    // idle application is not woken by every click on the desktop. (Hierarchy events cannot be selected on
    // the master devices: the server would refuse the whole selection.)
    void select() {
        selectsPresses_ = wantsPresses();
        std::uint32_t events = selectsPresses_ ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS : 0;
        if (recording_)
            events |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION |
                      XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, events};
        xcb_input_xi_select_events(conn_, root_, 1, &mask.head);
        xcb_flush(conn_);
    }

    // Which valuators of each device scroll rather than move.
    void readScrollValuators() {
        scrollValuators_.clear();
        Reply<xcb_input_xi_query_device_reply_t> r(
            xcb_input_xi_query_device_reply(conn_, xcb_input_xi_query_device(conn_, XCB_INPUT_DEVICE_ALL), nullptr));
        if (!r) return;
        for (auto d = xcb_input_xi_query_device_infos_iterator(r.get()); d.rem; xcb_input_xi_device_info_next(&d)) {
            for (auto c = xcb_input_xi_device_info_classes_iterator(d.data); c.rem; xcb_input_device_class_next(&c)) {
                if (c.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) continue;
                auto* scroll = reinterpret_cast<const xcb_input_scroll_class_t*>(c.data);
                scrollValuators_[d.data->deviceid].push_back(scroll->number);
            }
        }
    }

    // Whether a raw motion moved one of its device's scroll valuators.
    bool scrolls(const xcb_input_raw_motion_event_t* raw) const {
        auto it = scrollValuators_.find(raw->sourceid);
        if (it == scrollValuators_.end()) it = scrollValuators_.find(raw->deviceid);
        if (it == scrollValuators_.end()) return false;
        const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(raw);
        const int words = xcb_input_raw_button_press_valuator_mask_length(raw);
        for (std::uint16_t number : it->second)
            if (int(number / 32) < words && (mask[number / 32] >> (number % 32)) & 1u) return true;
        return false;
    }

    void record(MouseMonitor::GlobalInput kind) {
        if (recording_) lastGlobalInputs()[std::size_t(kind)] = RunLoop::main().now();
    }

    void drain() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            std::unique_ptr<xcb_generic_event_t, FreeReply> hold(ev);
            if ((ev->response_type & 0x7f) != XCB_GE_GENERIC) continue;
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
            if (ge->extension != opcode_) continue;
            switch (ge->event_type) {
            case XCB_INPUT_RAW_KEY_PRESS: record(MouseMonitor::GlobalInput::key); continue;
            case XCB_INPUT_RAW_MOTION:
                if (scrolls(reinterpret_cast<xcb_input_raw_motion_event_t*>(ev))) record(MouseMonitor::GlobalInput::scroll);
                continue;
            case XCB_INPUT_DEVICE_CHANGED:
                if (recording_) readScrollValuators();
                continue;
            case XCB_INPUT_RAW_BUTTON_PRESS: break;
            default: continue;
            }
            auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev);
            // Buttons 4 to 7 are the wheel's steps, not presses.
            if (raw->detail >= 4 && raw->detail <= 7) {
                record(MouseMonitor::GlobalInput::scroll);
                continue;
            }
            record(MouseMonitor::GlobalInput::press);
            if (globalHandlers().entries.empty()) continue;
            MouseButton button = raw->detail == 1 ? MouseButton::left : raw->detail == 3 ? MouseButton::right : MouseButton::other;
            Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
            if (!p) continue;
            if (p->child != XCB_WINDOW_NONE && ownTopLevels().count(p->child)) continue;
            MouseMonitor::dispatchGlobal(button, {double(p->root_x), double(p->root_y)});
        }
    }

    // The children of the root window that hold our windows (the window manager's frames, or our windows).
    std::set<xcb_window_t> ownTopLevels() {
        std::set<xcb_window_t> out;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (!w->handle() || !w->isVisible()) continue;
            xcb_window_t id = xcb_window_t(w->winId());
            for (int depth = 0; depth < 8 && id != XCB_WINDOW_NONE; ++depth) {
                Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, id), nullptr));
                if (!t) break;
                if (t->parent == root_ || t->parent == XCB_WINDOW_NONE) {
                    out.insert(id);
                    break;
                }
                id = t->parent;
            }
        }
        return out;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::uint8_t opcode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<std::uint16_t, std::vector<std::uint16_t>> scrollValuators_;  // by device
    bool recording_ = false;
    bool selectsPresses_ = false;
    bool ok_ = false;
};

}  // namespace

Subscription MouseMonitor::addLocalMouseDownMonitor(LocalHandler handler) {
    // The filter is the application's child: it goes with the application, and an application made after
    // that one gets a filter of its own.
    static QPointer<LocalFilter> filter;
    if (!filter) {
        detail::ensureApplication();
        filter = new LocalFilter(qApp);
        qApp->installEventFilter(filter);
    }
    return localHandlers().add(std::move(handler));
}

Subscription MouseMonitor::addGlobalMouseDownMonitor(GlobalHandler handler) {
    detail::ensureApplication();
    if (!RawButtonWatcher::get()) {
        static bool logged = false;
        if (!std::exchange(logged, true))
            Logger("com.morvane.app", "UI").info("clicks in other applications cannot be seen here (no X server with XInput 2.1)");
    }
    auto added = std::make_shared<Subscription>(globalHandlers().add(std::move(handler)));
    if (auto* watcher = RawButtonWatcher::get()) watcher->refresh();
    return Subscription([added] {
        added->cancel();
        if (auto* watcher = RawButtonWatcher::get()) watcher->refresh();
    });
}

bool MouseMonitor::isSelectingGlobalPresses() {
    auto* watcher = RawButtonWatcher::get();
    return watcher && watcher->selectsPresses();
}

bool MouseMonitor::isGlobalMonitoringAvailable() {
    detail::ensureApplication();
    return RawButtonWatcher::get() != nullptr;
}

void MouseMonitor::setGlobalInputRecording(bool recording) {
    detail::ensureApplication();
    if (auto* watcher = RawButtonWatcher::get()) watcher->setRecording(recording);
    if (!recording) lastGlobalInputs().fill(std::nullopt);
}

std::optional<Date> MouseMonitor::lastGlobalInput(GlobalInput kind) { return lastGlobalInputs()[std::size_t(kind)]; }

void MouseMonitor::dispatchGlobalInput(GlobalInput kind, Date when) { lastGlobalInputs()[std::size_t(kind)] = when; }

void MouseMonitor::dispatchLocal(MouseButton button, Point point, Window* window) { localHandlers().emit(button, point, window); }
void MouseMonitor::dispatchGlobal(MouseButton button, Point point) { globalHandlers().emit(button, point); }

}  // namespace morvane::ui
