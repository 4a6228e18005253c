#include "platform/x11/x11_window_births.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace morvane::x11 {

WindowBirths::WindowBirths(const std::string& displayName) : conn_(Connection::open(displayName)) {
    if (!conn_) return;
    conn_->preload({"WM_WINDOW_ROLE", "_NET_WM_WINDOW_TYPE", "_MORVANE_BIRTHS_SYNC"});
    roleAtom_ = conn_->atom("WM_WINDOW_ROLE");
    typeAtom_ = conn_->atom("_NET_WM_WINDOW_TYPE");
    syncAtom_ = conn_->atom("_MORVANE_BIRTHS_SYNC");
    xcb_connection_t* x = conn_->raw();
    // Every window made or destroyed at the top level, from now on.
    std::uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, conn_->root(), XCB_CW_EVENT_MASK, &rootMask);
    // A window of its own, unmapped, whose property the tests touch to learn that the watch has caught up.
    syncWindow_ = xcb_generate_id(x);
    std::uint32_t ownMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x, XCB_COPY_FROM_PARENT, syncWindow_, conn_->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &ownMask);
    // A round trip: once the constructor returns, every window made is seen being made.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    if (conn_->hasError()) return;
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return;
    thread_ = std::thread([this] { run(); });
}

WindowBirths::~WindowBirths() {
    stopping_ = true;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::optional<WindowBirths::Birth> WindowBirths::birth(std::uint32_t window) const {
    std::scoped_lock lock(mutex_);
    auto it = births_.find(window);
    if (it == births_.end()) return std::nullopt;
    return it->second;
}

std::map<std::uint32_t, WindowBirths::Birth> WindowBirths::living() const {
    std::scoped_lock lock(mutex_);
    return births_;
}

bool WindowBirths::caughtUp(double seconds) const {
    if (!watching()) return false;
    std::uint32_t ask;
    {
        std::scoped_lock lock(mutex_);
        ask = ++syncAsked_;
    }
    xcb_connection_t* x = conn_->raw();
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, syncWindow_, syncAtom_, XCB_ATOM_CARDINAL, 32, 1, &ask);
    xcb_flush(x);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::scoped_lock lock(mutex_);
            if (syncSeen_ >= ask) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void WindowBirths::run() {
    xcb_connection_t* x = conn_->raw();
    pollfd fds[2] = {{xcb_get_file_descriptor(x), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            handle(event);
            std::free(event);
        }
        xcb_flush(x);
        if (conn_->hasError()) return;  // the server went away: nothing more will be born
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
}

std::string WindowBirths::readRole(xcb_window_t window) {
    xcb_connection_t* x = conn_->raw();
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, roleAtom_, XCB_ATOM_STRING, 0, 64), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> WindowBirths::readTypes(xcb_window_t window) {
    return conn_->cardinals(window, typeAtom_, XCB_ATOM_ATOM);
}

void WindowBirths::follow(xcb_window_t window, bool overrideRedirect) {
    xcb_connection_t* x = conn_->raw();
    // Its property changes and its mapping from now on; what was set before this is read below.
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, window, XCB_CW_EVENT_MASK, &mask);
    {
        std::scoped_lock lock(mutex_);
        births_[window] = Birth{{}, {}, overrideRedirect, false, false, false};
    }
    std::string role = readRole(window);  // gone meanwhile: its destruction follows and removes it
    auto types = readTypes(window);
    std::scoped_lock lock(mutex_);
    if (auto it = births_.find(window); it != births_.end() && !it->second.shown) {
        it->second.role = std::move(role);
        it->second.types = std::move(types);
    }
}

void WindowBirths::handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
        if (e->parent == conn_->root() && e->window != syncWindow_) follow(e->window, e->override_redirect != 0);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window == syncWindow_ && e->atom == syncAtom_) {
            auto seen = conn_->cardinal(syncWindow_, syncAtom_, XCB_ATOM_CARDINAL);
            std::scoped_lock lock(mutex_);
            if (seen && *seen > syncSeen_) syncSeen_ = *seen;
            break;
        }
        if (e->atom != roleAtom_ && e->atom != typeAtom_ && e->atom != XCB_ATOM_WM_TRANSIENT_FOR) break;
        bool reread = false;
        {
            std::scoped_lock lock(mutex_);
            auto it = births_.find(e->window);
            if (it == births_.end()) break;
            if (it->second.shown) it->second.changedSince = true;  // somebody's doing, not the birth's
            else reread = e->atom != XCB_ATOM_WM_TRANSIENT_FOR;
        }
        if (reread) {
            std::string role = e->atom == roleAtom_ ? readRole(e->window) : std::string();
            auto types = e->atom == typeAtom_ ? readTypes(e->window) : std::vector<std::uint32_t>();
            std::scoped_lock lock(mutex_);
            if (auto it = births_.find(e->window); it != births_.end() && !it->second.shown) {
                if (e->atom == roleAtom_) it->second.role = std::move(role);
                else it->second.types = std::move(types);
            }
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
        std::scoped_lock lock(mutex_);
        if (auto it = births_.find(e->window); it != births_.end()) it->second.shown = it->second.mapped = true;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        std::scoped_lock lock(mutex_);
        if (auto it = births_.find(e->window); it != births_.end()) it->second.mapped = false;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        std::scoped_lock lock(mutex_);
        births_.erase(e->window);
        break;
    }
    default: break;
    }
}

}  // namespace morvane::x11
