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
    return it->second.birth;
}

std::map<std::uint32_t, WindowBirths::Birth> WindowBirths::living() const {
    std::scoped_lock lock(mutex_);
    std::map<std::uint32_t, Birth> out;
    for (auto& [window, followed] : births_) out.emplace(window, followed.birth);
    return out;
}

bool WindowBirths::caughtUp(double seconds) const {
    if (!watching()) return false;
    std::uint32_t ask;
    {
        std::scoped_lock lock(mutex_);
        if (ended_) return false;
        ask = ++syncAsked_;
    }
    // The server orders this change after every request it has taken so far; its notice reaches the watch
    // after the notices of all of them.
    xcb_connection_t* x = conn_->raw();
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, syncWindow_, syncAtom_, XCB_ATOM_CARDINAL, 32, 1, &ask);
    xcb_flush(x);
    std::unique_lock lock(mutex_);
    synced_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return syncSeen_ >= ask || ended_; });
    return syncSeen_ >= ask;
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
        if (conn_->hasError()) break;  // the server went away: nothing more will be born
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    }
    std::scoped_lock lock(mutex_);
    ended_ = true;
    synced_.notify_all();
}

std::string WindowBirths::roleOf(xcb_get_property_reply_t* reply) const {
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

void WindowBirths::follow(xcb_window_t window, bool overrideRedirect) {
    xcb_connection_t* x = conn_->raw();
    // Its property changes and its mapping from now on; then whether it is mapped already, and what was
    // set before (read after that: unmapped then, a change between the reading and the mapping comes
    // before the mapping's notice, and a change after the mapping says whether the reading holds it).
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, window, XCB_CW_EVENT_MASK, &mask);
    auto attributes = xcb_get_window_attributes(x, window);
    auto role = xcb_get_property(x, 0, window, roleAtom_, XCB_ATOM_STRING, 0, 64);
    auto types = xcb_get_property(x, 0, window, typeAtom_, XCB_ATOM_ATOM, 0, 64);
    Reply<xcb_get_window_attributes_reply_t> attributesReply(xcb_get_window_attributes_reply(x, attributes, nullptr));
    Reply<xcb_get_property_reply_t> roleReply(xcb_get_property_reply(x, role, nullptr));
    Reply<xcb_get_property_reply_t> typesReply(xcb_get_property_reply(x, types, nullptr));
    if (!attributesReply) return;  // gone meanwhile
    Followed followed;
    followed.birth.role = roleOf(roleReply.get());
    followed.birth.types = replyCardinals(typesReply.get());
    followed.birth.overrideRedirect = overrideRedirect;
    // Mapped already (its mapping may be told yet, or was before the watch followed it): it is known by
    // what it had when first seen.
    followed.birth.shown = followed.birth.mapped = attributesReply->map_state != XCB_MAP_STATE_UNMAPPED;
    followed.roleReadAt = role.sequence;
    followed.typesReadAt = types.sequence;
    std::scoped_lock lock(mutex_);
    births_[window] = std::move(followed);
}

void WindowBirths::reread(xcb_window_t window, xcb_atom_t atom, std::uint32_t changedAt) {
    {
        std::scoped_lock lock(mutex_);
        auto it = births_.find(window);
        if (it == births_.end()) return;
        Followed& f = it->second;
        const std::uint32_t readAt = atom == roleAtom_ ? f.roleReadAt : f.typesReadAt;
        // Each notice carries the sequence of the watch's last request the server had taken when the
        // change happened: one taken before the last reading is in that reading.
        if (changedAt < readAt) {
            // Once the window was shown, a change the reading holds came after its mapping: what the
            // window had then is lost.
            if (f.birth.shown) f.birth.known = false;
            return;
        }
        if (f.birth.shown) {
            f.birth.changedSince = true;  // somebody's doing, not the birth's
            return;
        }
    }
    xcb_connection_t* x = conn_->raw();
    auto cookie = xcb_get_property(x, 0, window, atom, atom == roleAtom_ ? XCB_ATOM_STRING : XCB_ATOM_ATOM, 0, 64);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x, cookie, nullptr));
    std::scoped_lock lock(mutex_);
    auto it = births_.find(window);
    if (it == births_.end()) return;
    Followed& f = it->second;
    // Read after its mapping perhaps (its notice comes next): the reading is its birth's unless a change
    // came between the two, which its own notice then tells.
    if (atom == roleAtom_) {
        f.birth.role = roleOf(reply.get());
        f.roleReadAt = cookie.sequence;
    } else {
        f.birth.types = replyCardinals(reply.get());
        f.typesReadAt = cookie.sequence;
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
            synced_.notify_all();
            break;
        }
        if (e->atom == roleAtom_ || e->atom == typeAtom_) {
            reread(e->window, e->atom, event->full_sequence);
        } else if (e->atom == XCB_ATOM_WM_TRANSIENT_FOR) {
            std::scoped_lock lock(mutex_);
            if (auto it = births_.find(e->window); it != births_.end() && it->second.birth.shown)
                it->second.birth.changedSince = true;
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
        std::scoped_lock lock(mutex_);
        if (auto it = births_.find(e->window); it != births_.end()) it->second.birth.shown = it->second.birth.mapped = true;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        std::scoped_lock lock(mutex_);
        if (auto it = births_.find(e->window); it != births_.end()) it->second.birth.mapped = false;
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
