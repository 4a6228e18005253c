#pragma once

#include "platform/x11/x11_connection.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvane::x11 {

// What applications themselves made of their top-level windows, seen as it happened.
//
// Any X client may change any window's properties: one xprop command gives a window another role, type or
// owner. What a window says it is now is therefore what anybody made it; what its application set before
// it first showed the window is the application's own. This watches the server on a connection and a
// thread of its own from the moment it is made: every window created at the top level is followed from
// its creation, and the role it had when first mapped, whether it bypassed the window manager then, and
// whether it is mapped now are kept for as long as it exists. A later change of its role, type or
// transient-for is noted, never taken for what the window is. A window that was there before the watch
// began has no record: nothing tells who set what on it.
class WindowBirths {
public:
    struct Birth {
        std::string role;               // WM_WINDOW_ROLE as its application set it before showing it
        std::vector<std::uint32_t> types;  // _NET_WM_WINDOW_TYPE likewise (atoms)
        bool overrideRedirect = false;  // made to bypass the window manager when it was created
        bool shown = false;             // mapped at least once
        bool mapped = false;            // mapped now
        bool changedSince = false;      // its role, type or transient-for changed once it was shown
        friend bool operator==(const Birth&, const Birth&) = default;
    };

    // Starts watching the server named (DISPLAY when empty); `watching()` says whether it could.
    explicit WindowBirths(const std::string& displayName = {});
    ~WindowBirths();
    WindowBirths(const WindowBirths&) = delete;
    WindowBirths& operator=(const WindowBirths&) = delete;

    bool watching() const { return thread_.joinable(); }
    // The record of a window; none for a window created before the watch began, or already gone.
    std::optional<Birth> birth(std::uint32_t window) const;
    // Every window followed since its creation that still exists.
    std::map<std::uint32_t, Birth> living() const;
    // Waits until every request made to the server before this call has been seen by the watch (tests).
    bool caughtUp(double seconds = 10) const;

private:
    void run();
    void handle(xcb_generic_event_t* event);
    void follow(xcb_window_t window, bool overrideRedirect);
    std::string readRole(xcb_window_t window);
    std::vector<std::uint32_t> readTypes(xcb_window_t window);

    std::unique_ptr<Connection> conn_;
    xcb_atom_t roleAtom_ = XCB_ATOM_NONE, typeAtom_ = XCB_ATOM_NONE, syncAtom_ = XCB_ATOM_NONE;
    xcb_window_t syncWindow_ = XCB_WINDOW_NONE;  // a window of the watch's own, for caughtUp
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // everything below
    std::map<std::uint32_t, Birth> births_;
    std::uint32_t syncSeen_ = 0;
    mutable std::uint32_t syncAsked_ = 0;
    std::thread thread_;
};

}  // namespace morvane::x11
