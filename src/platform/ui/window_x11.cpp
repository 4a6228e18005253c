// EWMH hints and the compositor's blur for our windows, on Qt's own X connection.

#include "platform/ui/private/x11_window.h"

#include "platform/ui/window.h"
#include "platform/x11/randr_displays.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::ui::detail::x11 {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* connection() {
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    return xcb_setup_roots_iterator(setup).data->root;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = false) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    std::vector<xcb_atom_t> out;
    if (r && r->format == 32 && r->type == XCB_ATOM_ATOM) {
        auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
        out.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
    }
    return out;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t w, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0,
                std::uint32_t d2 = 0) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = 1;  // a normal application
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

}  // namespace

bool available() { return connection() != nullptr; }

void applyCollectionHints(QWidget& widget, unsigned collection, bool mapped) {
    xcb_connection_t* c = connection();
    if (!c) return;
    auto w = xcb_window_t(widget.winId());
    const xcb_atom_t netState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    using namespace CollectionBehavior;
    const bool allSpaces = collection & (canJoinAllSpaces | stationary);
    const bool skip = collection & (ignoresCycle | transient);
    const bool overFullScreen = collection & fullScreenAuxiliary;
    struct Want {
        xcb_atom_t atom;
        bool on;
    };
    const Want states[] = {{sticky, allSpaces}, {skipTaskbar, skip}, {skipPager, skip}};

    if (!mapped) {
        // The window manager reads these when the window is mapped; Qt merges its own states into the list.
        auto list = atomList(c, w, netState);
        for (auto& s : states) {
            std::erase(list, s.atom);
            if (s.on) list.push_back(s.atom);
        }
        if (overFullScreen && std::find(list.begin(), list.end(), above) == list.end()) list.push_back(above);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netState, XCB_ATOM_ATOM, 32, std::uint32_t(list.size()),
                            list.data());
        if (allSpaces) {
            std::uint32_t all = 0xFFFFFFFF;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
        } else {
            xcb_delete_property(c, w, desktop);
        }
    } else {
        // A mapped window's state belongs to the window manager: ask it.
        for (auto& s : states) sendToRoot(c, w, netState, s.on ? 1 : 0, s.atom);
        if (overFullScreen) sendToRoot(c, w, netState, 1, above);
        if (allSpaces) sendToRoot(c, w, desktop, 0xFFFFFFFF);
    }
    if (overFullScreen) {
        // A notification may show over a full-screen window; window managers that do not know it take the
        // next type in the list.
        xcb_atom_t types[] = {atom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION"), atom(c, "_NET_WM_WINDOW_TYPE_UTILITY")};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 2, types);
    }
    xcb_flush(c);
}

namespace {

// A compositing manager holds the screen's selection.
bool compositorHoldsScreen(xcb_connection_t* c) {
    int screen = 0;
    std::string cm = "_NET_WM_CM_S" + std::to_string(screen);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, cm.c_str())), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace

bool compositing() {
    xcb_connection_t* c = connection();
    return c && compositorHoldsScreen(c);
}

bool blurAvailable() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // KWin announces its blur by a property of that name on the root window, and only matters while a
    // compositing manager holds the screen's selection.
    xcb_atom_t blur = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION", true);
    if (blur == XCB_ATOM_NONE) return false;
    if (!compositorHoldsScreen(c)) return false;
    Reply<xcb_list_properties_reply_t> props(
        xcb_list_properties_reply(c, xcb_list_properties(c, rootOf(c)), nullptr));
    if (!props) return false;
    const xcb_atom_t* list = xcb_list_properties_atoms(props.get());
    for (int i = 0; i < xcb_list_properties_atoms_length(props.get()); ++i)
        if (list[i] == blur) return true;
    return false;
}

void setBlurBehind(QWidget& widget, bool blur) {
    xcb_connection_t* c = connection();
    if (!c) return;
    auto w = xcb_window_t(widget.winId());
    xcb_atom_t region = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
    // An empty region blurs behind the whole window.
    if (blur) xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, region, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    else xcb_delete_property(c, w, region);
    xcb_flush(c);
}

bool fullScreenManaged() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // A running window manager names a window of its own on the root and on that window itself.
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    auto windowOn = [&](xcb_window_t w) -> xcb_window_t {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    };
    const xcb_window_t root = rootOf(c);
    const xcb_window_t wm = windowOn(root);
    if (wm == XCB_WINDOW_NONE || windowOn(wm) != wm) return false;
    const auto supported = atomList(c, root, atom(c, "_NET_SUPPORTED"));
    return std::find(supported.begin(), supported.end(), atom(c, "_NET_WM_STATE_FULLSCREEN")) != supported.end();
}

std::uint32_t inputFocus() {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!r || r->focus == XCB_NONE || r->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
    return r->focus;
}

void setInputFocus(std::uint32_t window) {
    xcb_connection_t* c = connection();
    if (!c || window == 0) return;
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(c);
}

namespace {

std::function<void(std::uint32_t, bool)>& coverageHandler() {
    static std::function<void(std::uint32_t, bool)> handler;
    return handler;
}

std::function<void(std::uint32_t, bool)>& focusHandler() {
    static std::function<void(std::uint32_t, bool)> handler;
    return handler;
}

std::function<bool(std::uint32_t)>& destroyedHandler() {
    static std::function<bool(std::uint32_t)> handler;
    return handler;
}

std::function<void(std::uint32_t)>& unmappedHandler() {
    static std::function<void(std::uint32_t)> handler;
    return handler;
}

std::function<void(std::uint32_t)>& reparentedHandler() {
    static std::function<void(std::uint32_t)> handler;
    return handler;
}

std::function<void(std::uint32_t, bool)>& mappedHandler() {
    static std::function<void(std::uint32_t, bool)> handler;
    return handler;
}

std::function<void(std::uint32_t)>& statesHandler() {
    static std::function<void(std::uint32_t)> handler;
    return handler;
}

std::function<void()>& displaysHandler() {
    static std::function<void()> handler;
    return handler;
}

// The last windows of ours that another client destroyed. Their ids are the application's own (a client
// makes its windows' ids from its own range), so no other window takes them while the toolkit still
// speaks of them.
std::vector<std::uint32_t>& destroyedWindows() {
    static std::vector<std::uint32_t> ids;
    return ids;
}

void rememberDestroyed(std::uint32_t window) {
    auto& ids = destroyedWindows();
    if (std::find(ids.begin(), ids.end(), window) != ids.end()) return;
    if (ids.size() >= 32) ids.erase(ids.begin());
    ids.push_back(window);
}

// Whether a focus event tells that the window itself gained or lost the focus: not the focus moving
// between it and a child of its own, not the pointer's window being told (with the focus on the root), and
// not a keyboard grab starting or ending, which moves no focus the user gave.
bool movesTheWindowsFocus(std::uint8_t detail, std::uint8_t mode) {
    if (mode == XCB_NOTIFY_MODE_GRAB || mode == XCB_NOTIFY_MODE_UNGRAB) return false;
    return detail != XCB_NOTIFY_DETAIL_INFERIOR && detail != XCB_NOTIFY_DETAIL_POINTER &&
           detail != XCB_NOTIFY_DETAIL_POINTER_ROOT && detail != XCB_NOTIFY_DETAIL_NONE;
}

// Sees the server's events before Qt does: coverage of our windows, the focus coming and going at once
// (Qt tells a window it is no longer active only a while after the focus left it, in case it comes
// straight back), and our windows destroyed by other clients, which Qt does not see at all.
class WindowEventFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        switch (e->response_type & 0x7f) {
            case XCB_VISIBILITY_NOTIFY: {
                const auto* v = static_cast<const xcb_visibility_notify_event_t*>(message);
                if (auto& handler = coverageHandler()) handler(v->window, v->state == XCB_VISIBILITY_FULLY_OBSCURED);
                break;
            }
            case XCB_FOCUS_IN:
            case XCB_FOCUS_OUT: {
                // Both events share one layout.
                const auto* f = static_cast<const xcb_focus_in_event_t*>(message);
                if (!movesTheWindowsFocus(f->detail, f->mode)) break;
                if (auto& handler = focusHandler()) handler(f->event, (e->response_type & 0x7f) == XCB_FOCUS_IN);
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto* u = static_cast<const xcb_unmap_notify_event_t*>(message);
                // A synthetic one is a window manager's word on withdrawing, not the server's.
                if ((e->response_type & 0x80) || u->event != u->window) break;
                if (auto& handler = unmappedHandler()) handler(u->window);
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* m = static_cast<const xcb_map_notify_event_t*>(message);
                if ((e->response_type & 0x80) || m->event != m->window) break;
                if (auto& handler = mappedHandler()) handler(m->window, m->override_redirect != 0);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
                xcb_connection_t* c = connection();
                if (!c) break;
                // Asked once per connection: properties of our windows change often (Qt's user time at
                // every input).
                struct Atoms {
                    xcb_connection_t* c = nullptr;
                    xcb_atom_t states = XCB_ATOM_NONE, managed = XCB_ATOM_NONE, workArea = XCB_ATOM_NONE;
                };
                static Atoms atoms;
                if (atoms.c != c) atoms = {c, atom(c, "_NET_WM_STATE"), atom(c, "WM_STATE"), atom(c, "_NET_WORKAREA")};
                if (p->atom == atoms.states || p->atom == atoms.managed) {
                    if (auto& handler = statesHandler()) handler(p->window);
                } else if (p->atom == atoms.workArea && p->window == rootOf(c)) {
                    if (auto& handler = displaysHandler()) handler();
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                // The server tells a change of the monitors (`xrandr --setmonitor`, `--delmonitor`) by a
                // configure notice of the root window alone.
                const auto* n = static_cast<const xcb_configure_notify_event_t*>(message);
                xcb_connection_t* c = connection();
                if (c && n->window == rootOf(c))
                    if (auto& handler = displaysHandler()) handler();
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* r = static_cast<const xcb_reparent_notify_event_t*>(message);
                xcb_connection_t* c = connection();
                if (r->event != r->window || !c || r->parent == rootOf(c)) break;
                if (auto& handler = reparentedHandler()) handler(r->window);
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* d = static_cast<const xcb_destroy_notify_event_t*>(message);
                auto& handler = destroyedHandler();
                if (handler && handler(d->window)) rememberDestroyed(d->window);
                break;
            }
            case 0: {  // an error
                const auto* error = static_cast<const xcb_generic_error_t*>(message);
                const auto& ids = destroyedWindows();
                return std::find(ids.begin(), ids.end(), error->resource_id) != ids.end();
            }
            default: {
                xcb_connection_t* c = connection();
                const xcb_query_extension_reply_t* randr = c ? xcb_get_extension_data(c, &xcb_randr_id) : nullptr;
                const int kind = e->response_type & 0x7f;
                if (randr && randr->present &&
                    (kind == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY || kind == randr->first_event + XCB_RANDR_NOTIFY))
                    if (auto& handler = displaysHandler()) handler();
                break;
            }
        }
        return false;
    }
};

void installFilter() {
    static WindowEventFilter* filter = [] {
        auto* f = new WindowEventFilter;  // lives as long as the application's event loop may call it
        qGuiApp->installNativeEventFilter(f);
        return f;
    }();
    (void)filter;
}

}  // namespace

void onCoverage(std::function<void(std::uint32_t, bool)> handler) { coverageHandler() = std::move(handler); }
void onFocusChange(std::function<void(std::uint32_t, bool)> handler) { focusHandler() = std::move(handler); }
void onDestroyed(std::function<bool(std::uint32_t)> handler) { destroyedHandler() = std::move(handler); }
void onUnmapped(std::function<void(std::uint32_t)> handler) { unmappedHandler() = std::move(handler); }

NativeState nativeState(QWidget& widget) {
    xcb_connection_t* c = connection();
    if (!c || !widget.internalWinId()) return NativeState::unknown;
    const auto w = xcb_window_t(widget.internalWinId());
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), &error));
    const bool gone = error && error->error_code == XCB_WINDOW;
    std::free(error);
    if (gone) {
        rememberDestroyed(w);
        return NativeState::gone;
    }
    if (!a) return NativeState::unknown;
    return a->map_state == XCB_MAP_STATE_UNMAPPED ? NativeState::unmapped : NativeState::mapped;
}

void onReparented(std::function<void(std::uint32_t)> handler) { reparentedHandler() = std::move(handler); }

void onMapped(std::function<void(std::uint32_t, bool)> handler) { mappedHandler() = std::move(handler); }
void onStatesChanged(std::function<void(std::uint32_t)> handler) { statesHandler() = std::move(handler); }

void onDisplaysChanged(std::function<void()> handler) {
    if (!connection()) return;
    installFilter();
    displaysHandler() = std::move(handler);
}

std::optional<ServerDisplays> serverDisplays() {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const xcb_window_t root = rootOf(c);
    auto shown = morvane::x11::readRandrDisplays(c, root);
    if (!shown) return std::nullopt;
    ServerDisplays out{shown->layout(), shown->root, std::nullopt};
    // The work area of the current desktop, as the window manager (or anybody) wrote it on the root.
    auto cardinals = [&](const char* name) {
        std::vector<std::uint32_t> values;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atom(c, name), XCB_ATOM_CARDINAL, 0, 4096), nullptr));
        if (r && r->format == 32 && r->type == XCB_ATOM_CARDINAL) {
            auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
            values.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
        }
        return values;
    };
    const auto area = cardinals("_NET_WORKAREA");
    const auto current = cardinals("_NET_CURRENT_DESKTOP");
    const std::size_t desktop = current.empty() ? 0 : current.front();
    if (area.size() >= 4 * (desktop + 1)) {
        const std::uint32_t* a = area.data() + 4 * desktop;
        out.workArea = ScreenRect{double(std::int32_t(a[0])), double(std::int32_t(a[1])), double(a[2]), double(a[3])};
    }
    return out;
}

std::optional<bool> overrideRedirect(QWidget& widget) {
    xcb_connection_t* c = connection();
    if (!c || !widget.internalWinId()) return std::nullopt;
    const auto w = xcb_window_t(widget.internalWinId());
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!a) return std::nullopt;
    return a->override_redirect != 0;
}

void setOverrideRedirect(QWidget& widget, bool on, int x, int y, bool shown) {
    xcb_connection_t* c = connection();
    if (!c || !widget.internalWinId()) return;
    const auto w = xcb_window_t(widget.internalWinId());
    const std::uint32_t value = on ? 1 : 0;
    xcb_change_window_attributes(c, w, XCB_CW_OVERRIDE_REDIRECT, &value);
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    const xcb_window_t root = rootOf(c);
    if (on && tree && tree->parent != root) {
        // Out of the manager's frame; the server unmaps and maps a shown window around the move itself.
        xcb_reparent_window(c, w, root, std::int16_t(x), std::int16_t(y));
    } else if (shown) {
        xcb_unmap_window(c, w);
        xcb_map_window(c, w);
    }
    xcb_flush(c);
}

void keepStates(QWidget& widget, unsigned collection, bool above, std::optional<std::vector<std::uint32_t>>& answered) {
    xcb_connection_t* c = connection();
    if (!c || !widget.internalWinId()) return;
    const auto w = xcb_window_t(widget.internalWinId());
    // A request before the manager took the window is lost: the manager reads the list when it takes it.
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    Reply<xcb_get_property_reply_t> managed(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmState, wmState, 0, 2), nullptr));
    if (!managed || managed->type == XCB_ATOM_NONE) return;
    const xcb_atom_t netState = atom(c, "_NET_WM_STATE");
    const auto list = atomList(c, w, netState);
    // The manager wrote back the list it was asked about: what it keeps stands.
    if (answered == list) return;
    answered = list;
    auto has = [&](xcb_atom_t a) { return std::find(list.begin(), list.end(), a) != list.end(); };
    using namespace CollectionBehavior;
    const bool allSpaces = collection & (canJoinAllSpaces | stationary);
    const bool skip = collection & (ignoresCycle | transient);
    struct Want {
        xcb_atom_t atom;
        bool on;
        bool matters;
    };
    const Want wants[] = {{atom(c, "_NET_WM_STATE_ABOVE"), true, above},
                          {atom(c, "_NET_WM_STATE_BELOW"), false, above},
                          {atom(c, "_NET_WM_STATE_STICKY"), true, allSpaces},
                          {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), true, skip},
                          {atom(c, "_NET_WM_STATE_SKIP_PAGER"), true, skip}};
    bool asked = false;
    for (const auto& want : wants) {
        if (!want.matters || has(want.atom) == want.on) continue;
        sendToRoot(c, w, netState, want.on ? 1 : 0, want.atom);
        asked = true;
    }
    if (allSpaces && asked) sendToRoot(c, w, atom(c, "_NET_WM_DESKTOP"), 0xFFFFFFFF);
    xcb_flush(c);
}

void reparentToRoot(QWidget& widget, int x, int y) {
    xcb_connection_t* c = connection();
    if (!c || !widget.internalWinId()) return;
    xcb_reparent_window(c, xcb_window_t(widget.internalWinId()), rootOf(c), std::int16_t(x), std::int16_t(y));
    xcb_flush(c);
}

void mapAgain(QWidget& widget) {
    xcb_connection_t* c = connection();
    if (!c || !widget.internalWinId()) return;
    xcb_map_window(c, xcb_window_t(widget.internalWinId()));
    xcb_flush(c);
}

void watchCoverage(QWidget& widget) {
    xcb_connection_t* c = connection();
    if (!c || !widget.internalWinId()) return;
    installFilter();
    // Qt's own mask on the window (this connection's), with the reports added.
    const auto w = xcb_window_t(widget.internalWinId());
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!a || (a->your_event_mask & XCB_EVENT_MASK_VISIBILITY_CHANGE)) return;
    const std::uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

}  // namespace morvane::ui::detail::x11
