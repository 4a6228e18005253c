#pragma once

#include "platform/geometry.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane::x11 {

// Whether a Wayland compositor answers on the socket this session names (WAYLAND_DISPLAY, under
// XDG_RUNTIME_DIR unless it is a path; "wayland-0" where only XDG_SESSION_TYPE says "wayland"). Known by
// the socket taking a connection, not by the variables alone: a name set where no compositor runs is no
// Wayland session.
bool waylandCompositorAnswers();

// The toolkit's platforms to try, in order, for this process's environment (its QT_QPA_PLATFORM value):
// what the user asked for, else what the session calls for (Wayland's, then X's, where the session says
// Wayland; X's elsewhere), then always the offscreen one, so that a display that cannot be reached starts
// Morvane without windows instead of ending it. Only "offscreen" without any display at all.
std::string toolkitPlatforms();

// One connection to an X server with its interned atoms. Usable from any thread (xcb is thread-safe;
// the atom cache is locked).
class Connection {
public:
    // Connects to `displayName`, or to $DISPLAY when it is empty. None when there is no X server to use:
    // no display name, a Wayland session without an explicit display name, or a failed connection.
    static std::unique_ptr<Connection> open(const std::string& displayName = {});
    // The same, with why there is none: a clause for a sentence ("no X display is set"), empty when connected.
    struct Attempt {
        std::unique_ptr<Connection> connection;
        std::string problem;
    };
    static Attempt attempt(const std::string& displayName = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* raw() const { return conn_; }
    xcb_window_t root() const { return root_; }
    bool hasError() const { return xcb_connection_has_error(conn_) != 0; }
    const std::string& displayName() const { return displayName_; }

    xcb_atom_t atom(const char* name);
    // Interns several atoms in one round trip.
    void preload(const std::vector<const char*>& names);

    // Property readers. Each waits for its reply; pipeline with the cookie forms where many are needed.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // The process of every local client as the X server knows it from the client's socket (X-Resource
    // 1.2), keyed by the client's part of the resource ids it creates (see `clientOf`). Unlike a window's
    // _NET_WM_PID, which the client writes itself, this is the system's own answer and is given in the
    // server's process namespace, so it also names clients that run in a sandbox of their own. None
    // when the server lacks the extension; clients it cannot tell (remote ones) are left out.
    std::optional<std::map<std::uint32_t, std::int32_t>> clientProcesses();
    // The client part of a resource id (a window's, for example).
    std::uint32_t clientOf(std::uint32_t resource) const;

private:
    Connection(xcb_connection_t* conn, xcb_window_t root, std::string displayName);
    xcb_connection_t* conn_;
    xcb_window_t root_;
    std::string displayName_;
    std::mutex atomsMutex_;
    std::map<std::string, xcb_atom_t> atoms_;
    std::mutex resourceMutex_;
    std::optional<bool> hasClientProcesses_;  // whether the server offers X-Resource 1.2; unknown until asked
};

// The 32-bit values of a property reply of format 32; empty for anything else.
std::vector<std::uint32_t> replyCardinals(xcb_get_property_reply_t* reply);

// Frees an xcb reply.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace morvane::x11
