#include "platform/x11/x11_connection.h"

#include <xcb/res.h>

#include <cstdlib>
#include <cstring>

namespace morvane::x11 {

namespace {

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::strcmp(type, "wayland") == 0) return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& displayName) {
    std::string name = displayName;
    if (name.empty()) {
        // Under Wayland the X server (if any) sees only the X clients, so its window list would be a
        // misleading part of the screen: such a session has no window list at all.
        if (isWaylandSession()) return nullptr;
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return nullptr;
        name = env;
    }
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(name.c_str(), &screenNumber);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(conn, it.data->root, name));
}

Connection::Connection(xcb_connection_t* conn, xcb_window_t root, std::string displayName)
    : conn_(conn), root_(root), displayName_(std::move(displayName)) {}

Connection::~Connection() { xcb_disconnect(conn_); }

xcb_atom_t Connection::atom(const char* name) {
    {
        std::scoped_lock lock(atomsMutex_);
        if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    }
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr));
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::scoped_lock lock(atomsMutex_);
    atoms_[name] = a;
    return a;
}

void Connection::preload(const std::vector<const char*>& names) {
    std::vector<std::pair<const char*, xcb_intern_atom_cookie_t>> cookies;
    for (const char* n : names)
        cookies.emplace_back(n, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(n)), n));
    std::scoped_lock lock(atomsMutex_);
    for (auto& [n, c] : cookies) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, c, nullptr));
        atoms_[n] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
}

std::vector<std::uint32_t> replyCardinals(xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    int count = xcb_get_property_value_length(reply) / 4;
    return std::vector<std::uint32_t>(data, data + std::max(count, 0));
}

std::vector<std::uint32_t> Connection::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, 1 << 16);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn_, cookie, nullptr));
    return replyCardinals(reply.get());
}

std::optional<std::uint32_t> Connection::cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto values = cardinals(window, property, type);
    if (values.empty()) return std::nullopt;
    return values.front();
}

}  // namespace morvane::x11

namespace morvane::x11 {

std::uint32_t Connection::clientOf(std::uint32_t resource) const {
    return resource & ~xcb_get_setup(conn_)->resource_id_mask;
}

std::optional<std::map<std::uint32_t, std::int32_t>> Connection::clientProcesses() {
    std::scoped_lock lock(resourceMutex_);
    if (!hasClientProcesses_) {
        hasClientProcesses_ = false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_res_id);
        if (ext && ext->present) {
            // The client's version (1.2) first, as the extension asks.
            Reply<xcb_res_query_version_reply_t> reply(
                xcb_res_query_version_reply(conn_, xcb_res_query_version(conn_, 1, 2), nullptr));
            if (reply)
                hasClientProcesses_ = reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2);
        }
    }
    if (!*hasClientProcesses_) return std::nullopt;

    // One request entry: every client (0), asking for its process id.
    xcb_res_client_id_spec_t every{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(conn_, xcb_res_query_client_ids(conn_, 1, &every), nullptr));
    if (!reply) return std::nullopt;
    std::map<std::uint32_t, std::int32_t> out;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
        const xcb_res_client_id_value_t* value = it.data;
        // A value opens with the client and the kind of id it answers with.
        const auto& answered = *reinterpret_cast<const xcb_res_client_id_spec_t*>(value);
        if (answered.mask != XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID || xcb_res_client_id_value_value_length(value) != 1)
            continue;
        std::uint32_t pid = *xcb_res_client_id_value_value(value);
        if (pid > 0 && pid <= 0x7fffffff) out[answered.client] = static_cast<std::int32_t>(pid);
    }
    return out;
}

}  // namespace morvane::x11
