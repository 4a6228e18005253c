#include "platform/x11/x11_window_server.h"

#include "platform/x11/randr_displays.h"

#include <xcb/dpms.h>
#include <xcb/shape.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#ifdef MORVANE_HAVE_SYSTEMD
#include <systemd/sd-bus.h>
#endif

namespace morvane::x11 {

namespace {

constexpr double kOpaque = 4294967295.0;  // _NET_WM_WINDOW_OPACITY of a fully opaque window
constexpr std::uint8_t kAlphaDepth = 32;   // the depth of an ARGB visual: each pixel carries its alpha
constexpr int kMaximumFrameDepth = 8;      // window-manager frames nest a client this deep at most
constexpr auto kServerReconnectSpacing = std::chrono::seconds(5);
// How long a look waits for the watch over the windows' births to have seen every window the look found
// (it takes a moment on a loaded machine; past it, a window not yet followed is judged as one older than
// the watch).
constexpr double kBirthsWait = 1.0;

const std::vector<const char*> kServerAtoms = {
    "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_OPACITY", "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND", "WM_WINDOW_ROLE",
};

bool contains(const std::vector<std::uint32_t>& values, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(values.begin(), values.end(), atom) != values.end();
}

bool coversDisplay(const ScreenRect& r, const std::vector<DisplayInfo>& displays) {
    for (auto& d : displays)
        if (r.minX() <= d.bounds.minX() && r.minY() <= d.bounds.minY() && r.maxX() >= d.bounds.maxX() &&
            r.maxY() >= d.bounds.maxY())
            return true;
    return false;
}

}  // namespace

#ifdef MORVANE_HAVE_SYSTEMD
// The lock hint and the foreground state of this login session, from logind on the system bus.
struct X11WindowServer::Logind {
    sd_bus* bus = nullptr;
    ~Logind() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
    ScreenSessionState read() {
        ScreenSessionState state;
        if (!bus) {
            if (sd_bus_open_system(&bus) < 0) {
                bus = nullptr;
                return state;
            }
            // A stuck logind must never stall the caller for long.
            sd_bus_set_method_call_timeout(bus, 250000);
        }
        const char* path = "/org/freedesktop/login1/session/auto";
        const char* iface = "org.freedesktop.login1.Session";
        int value = 0;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_get_property_trivial(bus, "org.freedesktop.login1", path, iface, "LockedHint", &error, 'b',
                                        &value) >= 0)
            state.screenIsLocked = value != 0;
        sd_bus_error_free(&error);
        error = SD_BUS_ERROR_NULL;
        if (sd_bus_get_property_trivial(bus, "org.freedesktop.login1", path, iface, "Active", &error, 'b', &value) >=
            0)
            state.onConsole = value != 0;
        sd_bus_error_free(&error);
        if (!sd_bus_is_open(bus)) {  // the bus went away: reconnect at the next call
            sd_bus_flush_close_unref(bus);
            bus = nullptr;
        }
        return state;
    }
};
#else
struct X11WindowServer::Logind {
    ScreenSessionState read() { return {}; }
};
#endif

X11WindowServer::X11WindowServer(std::string displayName)
    : displayName_(std::move(displayName)),
      births_(std::make_unique<WindowBirths>(displayName_)),
      logind_(std::make_unique<Logind>()) {}

X11WindowServer::~X11WindowServer() = default;

Connection* X11WindowServer::connection() {
    if (conn_ && !conn_->hasError()) return conn_.get();
    auto now = std::chrono::steady_clock::now();
    if (attempted_ && now - lastAttempt_ < kServerReconnectSpacing) return nullptr;
    attempted_ = true;
    lastAttempt_ = now;
    auto attempt = Connection::attempt(displayName_);
    conn_ = std::move(attempt.connection);
    problem_ = std::move(attempt.problem);
    if (conn_) conn_->preload(kServerAtoms);
    return conn_.get();
}

std::optional<std::string> X11WindowServer::windowsUnseen() {
    if (connection()) return std::nullopt;
    if (conn_) return "the connection to the X display was lost";  // until the next attempt
    return problem_.empty() ? std::string("the X display cannot be reached") : problem_;
}

std::optional<std::vector<WindowListEntry>> X11WindowServer::onScreenWindows() {
    Connection* c = connection();
    if (!c) return std::vector<WindowListEntry>{};
    xcb_connection_t* x = c->raw();

    // The managed clients (the window manager's list), to know which top-level frame holds which client.
    auto clients = c->cardinals(c->root(), c->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (clients.empty()) clients = c->cardinals(c->root(), c->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);

    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, c->root()), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* tops = xcb_query_tree_children(tree.get());
    int topCount = xcb_query_tree_children_length(tree.get());

    // Walk each client up to its top-level ancestor, one round trip per level for all of them at once.
    std::unordered_map<xcb_window_t, xcb_window_t> clientOfTop;
    {
        std::vector<std::pair<xcb_window_t, xcb_window_t>> pending;  // (client, current window)
        for (auto w : clients) pending.emplace_back(w, w);
        for (int depth = 0; depth < kMaximumFrameDepth && !pending.empty(); ++depth) {
            std::vector<xcb_query_tree_cookie_t> cookies;
            for (auto& p : pending) cookies.push_back(xcb_query_tree(x, p.second));
            std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
            for (std::size_t i = 0; i < pending.size(); ++i) {
                Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(x, cookies[i], nullptr));
                if (!r) continue;  // the client went away meanwhile
                if (r->parent == c->root() || r->parent == XCB_WINDOW_NONE)
                    clientOfTop[pending[i].second] = pending[i].first;
                else next.emplace_back(pending[i].first, r->parent);
            }
            pending = std::move(next);
        }
    }

    struct Pending {
        xcb_window_t top, client;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry, clientGeometry;
        xcb_get_property_cookie_t pid, state, type, opacity, frameOpacity;
        xcb_shape_query_extents_cookie_t shape;
    };
    auto* shapeExtension = xcb_get_extension_data(x, &xcb_shape_id);
    const bool shapes = shapeExtension && shapeExtension->present;
    const xcb_atom_t pidAtom = c->atom("_NET_WM_PID"), stateAtom = c->atom("_NET_WM_STATE"),
                     typeAtom = c->atom("_NET_WM_WINDOW_TYPE"), opacityAtom = c->atom("_NET_WM_WINDOW_OPACITY");
    std::vector<Pending> pending;
    pending.reserve(static_cast<std::size_t>(topCount));
    for (int i = topCount - 1; i >= 0; --i) {  // the tree lists bottom to top; the result is front to back
        xcb_window_t top = tops[i];
        auto it = clientOfTop.find(top);
        xcb_window_t client = it != clientOfTop.end() ? it->second : top;
        Pending p{top, client, xcb_get_window_attributes(x, top), xcb_get_geometry(x, top),
                  xcb_get_geometry(x, client),
                  xcb_get_property(x, 0, client, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                  xcb_get_property(x, 0, client, stateAtom, XCB_ATOM_ATOM, 0, 64),
                  xcb_get_property(x, 0, client, typeAtom, XCB_ATOM_ATOM, 0, 64),
                  xcb_get_property(x, 0, client, opacityAtom, XCB_ATOM_CARDINAL, 0, 1),
                  xcb_get_property(x, 0, top, opacityAtom, XCB_ATOM_CARDINAL, 0, 1),
                  shapes ? xcb_shape_query_extents(x, top) : xcb_shape_query_extents_cookie_t{0}};
        pending.push_back(p);
    }

    // Every window listed was made before now: once the watch has caught up, it has the record of each it
    // saw being made.
    births_->caughtUp(kBirthsWait);
    std::optional<std::vector<DisplayInfo>> displays;  // read only when a shield candidate needs them
    const auto clientProcesses = c->clientProcesses();
    std::vector<WindowListEntry> result;
    // The shaped windows' shapes, asked for together once their extents are in: (entry, top-left of the
    // window's inside, cookie).
    struct Shaped {
        std::size_t entry;
        double x, y;
        xcb_shape_get_rectangles_cookie_t rectangles;
    };
    std::vector<Shaped> shaped;
    for (auto& p : pending) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(x, p.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, p.geometry, nullptr));
        Reply<xcb_get_geometry_reply_t> clientGeometry(xcb_get_geometry_reply(x, p.clientGeometry, nullptr));
        Reply<xcb_shape_query_extents_reply_t> extents(
            shapes ? xcb_shape_query_extents_reply(x, p.shape, nullptr) : nullptr);
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(x, p.pid, nullptr));
        Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(x, p.state, nullptr));
        Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(x, p.type, nullptr));
        Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(x, p.opacity, nullptr));
        Reply<xcb_get_property_reply_t> frameOpacity(xcb_get_property_reply(x, p.frameOpacity, nullptr));
        if (!attributes || !geometry) continue;  // gone meanwhile
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;

        auto states = replyCardinals(state.get());
        auto types = replyCardinals(type.get());
        // The type its application gave it, not one somebody set since (a dock is no browser window). A
        // window whose birth was not seen (there before Morvane) says what anybody made it say since: it is
        // taken for an ordinary window, which is what a desktop, a dock or a menu of that age harmlessly
        // becomes (each at the back, or small and in front).
        const auto birth = births_->birth(p.client);
        if (birth && birth->known) types = birth->types;
        else types.clear();
        // A window shows while the server shows it, whatever its state list says: anybody can write
        // _NET_WM_STATE_HIDDEN into it (`xprop -set`) and leave it on screen. A window minimised for real is
        // unmapped, and left out above.
        if (contains(types, c->atom("_NET_WM_WINDOW_TYPE_DESKTOP"))) continue;

        WindowListEntry e;
        double border = geometry->border_width;
        e.bounds = ScreenRect{double(geometry->x), double(geometry->y), geometry->width + 2 * border,
                              geometry->height + 2 * border};
        if (auto v = replyCardinals(pid.get()); !v.empty()) e.ownerPid = v.front();
        if (clientProcesses)
            if (auto it = clientProcesses->find(c->clientOf(p.client)); it != clientProcesses->end())
                e.serverPid = it->second;
        // A compositor reads the opacity of the frame or of the client, as it was written: the lower of the
        // two counts.
        for (auto* reply : {frameOpacity.get(), opacity.get()})
            if (auto v = replyCardinals(reply); !v.empty())
                e.alpha = std::min(e.alpha.value_or(1.0), v.front() / kOpaque);
        e.translucentVisual =
            geometry->depth == kAlphaDepth || (clientGeometry && clientGeometry->depth == kAlphaDepth);
        if (extents && extents->bounding_shaped)
            shaped.push_back({result.size(), double(geometry->x) + border, double(geometry->y) + border,
                              xcb_shape_get_rectangles(x, p.top, XCB_SHAPE_SK_BOUNDING)});

        auto isType = [&](const char* name) { return contains(types, c->atom(name)); };
        // A window its application gave the window manager and somebody made bypass it since (`xdotool
        // set_window --overrideredirect 1`, unmapped and mapped) is the application's window as it made it,
        // not a menu nor a shield: only one made to bypass the manager is either.
        if (attributes->override_redirect && !(birth && !birth->overrideRedirect)) {
            if (!displays) displays = activeDisplays().value_or(std::vector<DisplayInfo>{});
            e.layer = coversDisplay(*e.bounds, *displays) ? screenSaverLevel : popUpMenuLevel;
        } else if (isType("_NET_WM_WINDOW_TYPE_DOCK")) {
            e.layer = dockLevel;
        } else if (isType("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") || isType("_NET_WM_WINDOW_TYPE_POPUP_MENU") ||
                   isType("_NET_WM_WINDOW_TYPE_TOOLTIP") || isType("_NET_WM_WINDOW_TYPE_NOTIFICATION") ||
                   isType("_NET_WM_WINDOW_TYPE_COMBO") || isType("_NET_WM_WINDOW_TYPE_DND")) {
            e.layer = popUpMenuLevel;
        } else if (isType("_NET_WM_WINDOW_TYPE_TOOLBAR") || isType("_NET_WM_WINDOW_TYPE_MENU") ||
                   isType("_NET_WM_WINDOW_TYPE_UTILITY") || isType("_NET_WM_WINDOW_TYPE_SPLASH") ||
                   contains(states, c->atom("_NET_WM_STATE_ABOVE"))) {
            e.layer = floatingLevel;
        } else {
            e.layer = 0;
        }
        result.push_back(std::move(e));
    }
    // A shaped window shows (and hides what lies behind) only within its shape, given from the inside of its
    // border; a shape that cannot be read leaves the window showing nothing it could hide.
    for (auto& sh : shaped) {
        Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(x, sh.rectangles, nullptr));
        std::vector<ScreenRect> parts;
        if (reply) {
            const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
            for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(reply.get()); i < n; ++i)
                parts.push_back(ScreenRect{sh.x + r[i].x, sh.y + r[i].y, double(r[i].width), double(r[i].height)});
        }
        result[sh.entry].shape = std::move(parts);
    }
    return result;
}

std::optional<std::vector<ApplicationWindow>> X11WindowServer::applicationWindows() {
    Connection* c = connection();
    if (!c) return std::nullopt;
    xcb_connection_t* x = c->raw();
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        x, xcb_get_property(x, 0, c->root(), c->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 65536), nullptr));
    if (!list || list->type == XCB_ATOM_NONE) return std::nullopt;  // no window manager keeps the list
    auto clients = replyCardinals(list.get());

    // The windows somebody took from the manager: shown, given to it at their birth (not bypassing it),
    // not in its list now, and not its own frames.
    std::set<xcb_window_t> listed(clients.begin(), clients.end());
    std::vector<xcb_window_t> windows = clients;
    births_->caughtUp(kBirthsWait);  // every window listed was made before now
    std::map<xcb_window_t, WindowBirths::Birth> living = births_->living();
    std::optional<std::uint32_t> managerClient;
    if (auto check = c->cardinal(c->root(), c->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW))
        managerClient = c->clientOf(*check);
    for (auto& [window, birth] : living)
        if (birth.mapped && !birth.overrideRedirect && !listed.count(window) && c->clientOf(window) != managerClient)
            windows.push_back(window);

    // The top-level window that holds each (the manager's frame, or the window itself), one round trip
    // per level for all of them at once.
    std::vector<xcb_window_t> tops(windows.size(), XCB_WINDOW_NONE);
    {
        std::vector<std::pair<std::size_t, xcb_window_t>> climbing;  // (window's index, current window)
        for (std::size_t i = 0; i < windows.size(); ++i) climbing.emplace_back(i, windows[i]);
        for (int depth = 0; depth < kMaximumFrameDepth && !climbing.empty(); ++depth) {
            std::vector<xcb_query_tree_cookie_t> cookies;
            for (auto& p : climbing) cookies.push_back(xcb_query_tree(x, p.second));
            std::vector<std::pair<std::size_t, xcb_window_t>> next;
            for (std::size_t k = 0; k < climbing.size(); ++k) {
                Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(x, cookies[k], nullptr));
                if (!r) continue;
                if (r->parent == c->root() || r->parent == XCB_WINDOW_NONE) tops[climbing[k].first] = climbing[k].second;
                else next.emplace_back(climbing[k].first, r->parent);
            }
            climbing = std::move(next);
        }
    }

    struct Pending {
        xcb_get_property_cookie_t pid, role, state;
        xcb_get_geometry_cookie_t geometry, frameGeometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    const xcb_atom_t pidAtom = c->atom("_NET_WM_PID"), roleAtom = c->atom("WM_WINDOW_ROLE"),
                     stateAtom = c->atom("_NET_WM_STATE");
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const xcb_window_t w = windows[i];
        pending.push_back({xcb_get_property(x, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(x, 0, w, roleAtom, XCB_ATOM_STRING, 0, 64),
                           xcb_get_property(x, 0, w, stateAtom, XCB_ATOM_ATOM, 0, 64), xcb_get_geometry(x, w),
                           xcb_get_geometry(x, tops[i] != XCB_WINDOW_NONE ? tops[i] : w),
                           xcb_translate_coordinates(x, w, c->root(), 0, 0)});
    }
    const auto clientProcesses = c->clientProcesses();
    std::vector<ApplicationWindow> result;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto& p = pending[i];
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(x, p.pid, nullptr));
        Reply<xcb_get_property_reply_t> role(xcb_get_property_reply(x, p.role, nullptr));
        Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(x, p.state, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, p.geometry, nullptr));
        Reply<xcb_get_geometry_reply_t> frameGeometry(xcb_get_geometry_reply(x, p.frameGeometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(x, p.origin, nullptr));
        ApplicationWindow w;
        w.id = windows[i];
        if (geometry && origin)
            w.place = ScreenRect{double(origin->dst_x), double(origin->dst_y), double(geometry->width), double(geometry->height)};
        if (frameGeometry && tops[i] != XCB_WINDOW_NONE) {
            const double border = frameGeometry->border_width;
            w.framePlace = ScreenRect{double(frameGeometry->x), double(frameGeometry->y), frameGeometry->width + 2 * border,
                                      frameGeometry->height + 2 * border};
        }
        // Who made it, as the server knows it; what the window says only where the server cannot tell.
        std::optional<std::int64_t> owner;
        if (clientProcesses)
            if (auto it = clientProcesses->find(c->clientOf(windows[i])); it != clientProcesses->end()) owner = it->second;
        if (auto pids = replyCardinals(pid.get()); !owner && !pids.empty()) owner = pids.front();
        if (!owner) continue;
        w.ownerPid = *owner;
        if (role && role->format == 8)
            w.role.assign(static_cast<const char*>(xcb_get_property_value(role.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(role.get())));
        w.minimized = listed.count(windows[i]) && contains(replyCardinals(state.get()), c->atom("_NET_WM_STATE_HIDDEN"));
        if (auto birth = living.find(windows[i]); birth != living.end() && birth->second.known) w.bornRole = birth->second.role;
        result.push_back(std::move(w));
    }
    return result;
}

std::optional<std::vector<DisplayInfo>> X11WindowServer::activeDisplays() {
    Connection* c = connection();
    if (!c) return std::vector<DisplayInfo>{};
    xcb_connection_t* x = c->raw();

    bool asleep = false;
    if (auto* dpms = xcb_get_extension_data(x, &xcb_dpms_id); dpms && dpms->present) {
        Reply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(x, xcb_dpms_info(x), nullptr));
        asleep = info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
    }

    // What the server shows, not the monitors a client may define (a small one would leave every window
    // off the displays).
    auto shown = readRandrDisplays(x, c->root());
    if (!shown) return std::nullopt;
    std::vector<DisplayInfo> displays;
    for (auto& area : shown->layout()) displays.push_back({area.id, area.frame, asleep});
    return displays;
}

std::optional<ScreenPoint> X11WindowServer::pointerLocation() {
    Connection* c = connection();
    if (!c) return std::nullopt;
    Reply<xcb_query_pointer_reply_t> p(
        xcb_query_pointer_reply(c->raw(), xcb_query_pointer(c->raw(), c->root()), nullptr));
    if (!p || !p->same_screen) return std::nullopt;
    return ScreenPoint{double(p->root_x), double(p->root_y)};
}

ScreenSessionState X11WindowServer::sessionState() { return logind_->read(); }

}  // namespace morvane::x11
