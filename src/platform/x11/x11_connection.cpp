/*
 * Opens and wraps an xcb connection, and works out from the environment which display system the
 * session uses. Connection::attempt() either hands back an owned connection or a sentence saying
 * why there is none. An open connection answers property reads, keeps the atoms it has looked up,
 * and can map X clients to process ids. The atom cache and the process query each have a mutex of
 * their own.
 */
#include "platform/x11/x11_connection.h"

#include <xcb/res.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace morvane::x11 {

// Connects to the compositor's socket rather than trusting the variables, which may be set with
// nothing listening. With WAYLAND_DISPLAY "wayland-1" and XDG_RUNTIME_DIR "/run/user/1000" it
// tries "/run/user/1000/wayland-1"; an absolute name is used as it stands.
bool waylandCompositorAnswers() {
    std::string name;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) name = wayland;
    else if (const char* type = std::getenv("XDG_SESSION_TYPE"); type && std::strcmp(type, "wayland") == 0)
        name = "wayland-0";
    else return false;
    if (name.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        name = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave room for a closing zero, which the zeroed structure supplies.
    if (name.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

std::string toolkitPlatforms() {
    auto variable = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    auto lower = [](std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    constexpr const char* fallback = "offscreen";
    if (std::string asked = variable("QT_QPA_PLATFORM"); !asked.empty()) {
        // Looks for the fallback as a whole entry of the list. "xcb;offscreen" is returned
        // unchanged, while "xcb" becomes "xcb;offscreen". After the last entry, end is the text's
        // size, so start passes it and the loop ends.
        for (std::size_t start = 0; start <= asked.size();) {
            std::size_t end = std::min(asked.find(';', start), asked.size());
            if (asked.compare(start, end - start, fallback) == 0) return asked;
            start = end + 1;
        }
        return asked + ";" + fallback;
    }
    // With neither display named there is nothing to try before the fallback.
    if (variable("DISPLAY").empty() && variable("WAYLAND_DISPLAY").empty()) return fallback;
    // As the toolkit itself chooses: a Wayland session starts on Wayland where the toolkit can, except
    // under GNOME, whose compositor draws no window frames.
    const bool gnome = lower(variable("XDG_CURRENT_DESKTOP")).find("gnome") != std::string::npos ||
                       lower(variable("XDG_SESSION_DESKTOP")).find("gnome") != std::string::npos;
    if (variable("XDG_SESSION_TYPE") == "wayland" && !gnome) return std::string("wayland;xcb;") + fallback;
    return std::string("xcb;") + fallback;
}

std::unique_ptr<Connection> Connection::open(const std::string& displayName) {
    return attempt(displayName).connection;
}

// A name given by the caller skips both the Wayland check and $DISPLAY; these matter only when the
// choice is left to the session.
Connection::Attempt Connection::attempt(const std::string& displayName) {
    std::string name = displayName;
    if (name.empty()) {
        // Under Wayland the X server (if any) sees only the X clients, so its window list would be a
        // misleading part of the screen: such a session has no window list at all.
        if (waylandCompositorAnswers()) return {nullptr, "this session's windows are drawn by a Wayland compositor"};
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return {nullptr, "no X display is set"};
        name = env;
    }
    // The name as a page may show it: printable, and short.
    std::string shown;
    // Only the message uses this shortened form; the connection is made with the full name. Bytes
    // outside ASCII become '?', and a name of 70 characters shows its first 64 and "...".
    for (char c : name.substr(0, 64)) shown += c >= 0x20 && c < 0x7f ? c : '?';
    if (name.size() > 64) shown += "...";
    const std::string unreachable = "the X display \"" + shown + "\" cannot be reached";
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(name.c_str(), &screenNumber);
    // xcb_connect reports failure through an object in an error state, which has to be released
    // like a working connection.
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return {nullptr, unreachable};
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // The display name may pick a screen: ":0.1" gives number 1, so the iterator moves on once. A
    // number beyond the server's screens runs the iterator out and counts as unreachable.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return {nullptr, unreachable};
    }
    return {std::unique_ptr<Connection>(new Connection(conn, it.data->root, name)), {}};
}

Connection::Connection(xcb_connection_t* conn, xcb_window_t root, std::string displayName)
    : conn_(conn), root_(root), displayName_(std::move(displayName)) {}

Connection::~Connection() { xcb_disconnect(conn_); }

// The lock is not held while waiting for the server. Two threads may thus ask for the same name at
// once, but the server gives both the same atom, so the second store changes nothing. A failed
// request is stored as XCB_ATOM_NONE and not repeated.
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

// Sends every request before reading a reply, so the whole list costs about one round trip. The
// replies are read under the lock, so atom() calls on other threads wait until the cache is
// filled.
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
    // The length is in bytes, so 12 bytes give three values.
    int count = xcb_get_property_value_length(reply) / 4;
    return std::vector<std::uint32_t>(data, data + std::max(count, 0));
}

// Reads at most 65536 values; anything beyond that is left out. A missing property and one of
// another type both come back as an empty list.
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

// Clears the bits a client picks for itself, leaving the part that is the same for all its
// resources. With a mask of 0x1fffff, 0x2400007 gives 0x2400000.
std::uint32_t Connection::clientOf(std::uint32_t resource) const {
    return resource & ~xcb_get_setup(conn_)->resource_id_mask;
}

// Nothing means the server cannot answer or the request failed; an empty map means it answered
// without a usable process id.
std::optional<std::map<std::uint32_t, std::int32_t>> Connection::clientProcesses() {
    std::scoped_lock lock(resourceMutex_);
    // Unset until the first call, which settles it for the life of the connection, so the version
    // is asked for once at most.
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
        // Answers of another kind, or not exactly one 32-bit word long, are passed over, because
        // the read below takes just one word.
        if (answered.mask != XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID || xcb_res_client_id_value_value_length(value) != 1)
            continue;
        std::uint32_t pid = *xcb_res_client_id_value_value(value);
        // Zero names no process, and a larger number would turn negative in the signed type.
        if (pid > 0 && pid <= 0x7fffffff) out[answered.client] = static_cast<std::int32_t>(pid);
    }
    return out;
}

}  // namespace morvane::x11
