#pragma once

#include "platform/x11/x11_connection.h"

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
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
// owner. What a window says it is now is therefore what anybody made it; what its application set by the
// time it first showed the window is the application's own (every toolkit sets a window's role and type
// after creating it and before mapping it). This watches the server on a connection and a thread of its own
// from the moment it is made: every window created at the top level is followed from its creation, and the
// role and type it had when first mapped, whether it bypassed the window manager then, and whether it is
// mapped now are kept for as long as it exists. A later change of its role, type or transient-for is
// noted, never taken for what the window is. A window that was there before the watch began has no
// record: nothing tells who set what on it.
//
// The watch reads a window's properties when it learns of the window, and again at every change before
// its first mapping; the server orders each reading among the changes and the mapping (the sequence of the
// watch's own requests each event carries), so a reading is known to have come before the mapping, or to
// have come after it with no change between the two. A window the watch reaches only once it is mapped
// (the watch's thread was slow) is known by what it had when first seen; one changed between its mapping
// and the watch's reading has no role or type known from its birth (`known` is false).
class WindowBirths {
public:
    struct Birth {
        std::string role;               // WM_WINDOW_ROLE as its application set it before showing it
        std::vector<std::uint32_t> types;  // _NET_WM_WINDOW_TYPE likewise (atoms)
        bool overrideRedirect = false;  // made to bypass the window manager when it was created
        bool shown = false;             // mapped at least once
        bool mapped = false;            // mapped now
        bool changedSince = false;      // its role, type or transient-for changed once it was shown
        // Its role and type are those it had when first mapped. False where somebody changed them between
        // that mapping and the watch's reading: the window is then known only by what it says.
        bool known = true;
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
    // Waits until every request made to the server before this call, by any client, has been seen by the
    // watch: a window made before it has its record. False when the watch has stopped, or did not catch up
    // within `seconds`.
    bool caughtUp(double seconds = 10) const;

private:
    // What the watch knows of a followed window beyond its record: the sequence of its own request that
    // last read the role and the type (the server orders each change and the mapping against them).
    struct Followed {
        Birth birth;
        std::uint32_t roleReadAt = 0, typesReadAt = 0;
    };
    void run();
    void handle(xcb_generic_event_t* event);
    void follow(xcb_window_t window, bool overrideRedirect);
    void reread(xcb_window_t window, xcb_atom_t atom, std::uint32_t changedAt);
    std::string roleOf(xcb_get_property_reply_t* reply) const;

    std::unique_ptr<Connection> conn_;
    xcb_atom_t roleAtom_ = XCB_ATOM_NONE, typeAtom_ = XCB_ATOM_NONE, syncAtom_ = XCB_ATOM_NONE;
    xcb_window_t syncWindow_ = XCB_WINDOW_NONE;  // a window of the watch's own, for caughtUp
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // everything below
    mutable std::condition_variable synced_;
    std::map<std::uint32_t, Followed> births_;
    std::uint32_t syncSeen_ = 0;
    mutable std::uint32_t syncAsked_ = 0;
    bool ended_ = false;  // the thread stopped watching (the server went away)
    std::thread thread_;
};

}  // namespace morvane::x11
