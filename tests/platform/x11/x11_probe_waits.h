#pragma once

// Waits of the X11 probes (programs a test runs under its own Xvfb) for the state they check, never for a
// time: a window manager that runs, a window that is viewable or holds the input focus, and a round trip
// through the window manager, after which it has handled everything that reached it before. Plain xcb, so
// that any probe can use it beside its own toolkit.

#include "fakes/peer_deadline.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace morvane::test {

// How long a wait may last before the state it waits for counts as never coming (peer_deadline.h).
inline constexpr std::chrono::seconds x11StateDeadline = peerDeadline;

// Runs `pump` (the caller's own event loop, which may have to answer meanwhile) until `done` or the deadline.
inline bool waitForX11State(const std::function<bool()>& done, const std::function<void()>& pump) {
    const auto end = std::chrono::steady_clock::now() + x11StateDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump();
    }
    return true;
}

inline xcb_atom_t x11Atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether a window manager announces itself on the root window (_NET_SUPPORTING_WM_CHECK).
inline bool windowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = x11Atom(c, "_NET_SUPPORTING_WM_CHECK");
    auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = p && xcb_get_property_value_length(p) > 0;
    std::free(p);
    return runs;
}

// Mapped with every ancestor: under a window manager, once it has framed the window and shown the frame.
inline bool isViewable(xcb_connection_t* c, xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
}

inline xcb_window_t inputFocus(xcb_connection_t* c) {
    auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(r);
    return focus;
}

// Asks the window manager for the frame extents a window of our own would get (_NET_REQUEST_FRAME_EXTENTS)
// and waits for its answer. It handles its events in order, so once it has answered it has also handled
// every event that reached it before the request: a click, a window's mapping. False when no answer came.
inline bool roundTripThroughWindowManager(xcb_connection_t* c, xcb_window_t root, const std::function<void()>& pump) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // A window of a known type: the manager estimates the frame of that type.
    const xcb_atom_t normal = x11Atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x11Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &normal);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = w;
    request.type = x11Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
    const xcb_atom_t extents = x11Atom(c, "_NET_FRAME_EXTENTS");
    const bool answered = waitForX11State(
        [&] {
            auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
            const bool there = p && xcb_get_property_value_length(p) > 0;
            std::free(p);
            return there;
        },
        pump);
    xcb_destroy_window(c, w);
    xcb_flush(c);
    return answered;
}

// Waits until the window manager handles requests, not only announces itself: a probe window of our own is
// mapped and waited for until the manager has framed it and lists it (_NET_CLIENT_LIST), then destroyed and
// waited out of the list. A manager that has just set _NET_SUPPORTING_WM_CHECK may still be starting, and a
// map request that reaches it then can lie unhandled until some other request comes: the probe is mapped
// again every quarter of a second until it is framed, which is that other request. Clients a test starts
// afterwards are managed as a user's would be. False when the manager never handled the probe.
inline bool waitUntilWindowManagerManages(xcb_connection_t* c, xcb_window_t root, const std::function<void()>& pump) {
    const xcb_atom_t clientList = x11Atom(c, "_NET_CLIENT_LIST");
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto listed = [&] {
        auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr);
        bool found = false;
        if (p && p->format == 32) {
            auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(p));
            const int n = xcb_get_property_value_length(p) / 4;
            for (int i = 0; i < n && !found; ++i) found = ids[i] == probe;
        }
        std::free(p);
        return found;
    };
    auto framed = [&] {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
        const bool inFrame = tree && tree->parent != root;
        std::free(tree);
        return inFrame;
    };
    auto lastMap = std::chrono::steady_clock::time_point{};
    const bool managed = waitForX11State(
        [&] {
            if (framed() && listed()) return true;
            if (std::chrono::steady_clock::now() - lastMap >= std::chrono::milliseconds(250)) {
                xcb_map_window(c, probe);
                xcb_flush(c);
                lastMap = std::chrono::steady_clock::now();
            }
            return false;
        },
        pump);
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return managed && waitForX11State([&] { return !listed(); }, pump);
}

}  // namespace morvane::test
