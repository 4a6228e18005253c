#pragma once

// An X server of the measuring programs' own, with openbox managing its windows, driven as a user drives it
// (clicks and keys through xdotool). Used by the measuring programs of the pages and of a held session.

#include "process_probe.h"
#include "platform/x11/x11_test_support.h"

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::probe {

// One X server of a given size with openbox managing its windows.
class Desk {
public:
    Desk(int width, int height)
        : width_(width), height_(height), xvfb_(std::to_string(width) + "x" + std::to_string(height) + "x24") {
        if (!xvfb_.available()) return;
        conn_ = xcb_connect(xvfb_.display().c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        wm_ = std::make_unique<Launched>(std::vector<std::string>{"/usr/bin/openbox"},
                                         std::vector<std::pair<std::string, std::string>>{{"DISPLAY", xvfb_.display()}},
                                         std::vector<std::string>{}, -1);
        // The window manager is ready once it names its check window on the root and handles requests.
        const double end = monotonicSeconds() + 20;
        while (monotonicSeconds() < end && windows("_NET_SUPPORTING_WM_CHECK").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready_ = !windows("_NET_SUPPORTING_WM_CHECK").empty() &&
                 morvane::test::waitUntilWindowManagerManages(
                     conn_, root_, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    }
    ~Desk() {
        wm_.reset();
        if (conn_) xcb_disconnect(conn_);
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    bool ready() const { return ready_; }
    const std::string& display() const { return xvfb_.display(); }
    pid_t serverPid() const { return xvfb_.pid(); }
    int width() const { return width_; }
    int height() const { return height_; }

    // The managed windows of a process, as the window manager lists them.
    std::vector<xcb_window_t> clientsOf(pid_t pid) {
        std::vector<xcb_window_t> out;
        for (xcb_window_t w : windows("_NET_CLIENT_LIST"))
            if (cardinal(w, "_NET_WM_PID") == std::uint32_t(pid)) out.push_back(w);
        return out;
    }
    // Waits until the process has at least `count` managed windows; the newest, none on a timeout.
    std::optional<xcb_window_t> waitForClients(pid_t pid, std::size_t count, double timeout) {
        const double end = monotonicSeconds() + timeout;
        while (monotonicSeconds() < end) {
            auto list = clientsOf(pid);
            if (list.size() >= count) return list.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(xcb_window_t w) {
        Geometry g;
        auto* r = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        if (!r) return g;
        g.width = r->width, g.height = r->height;
        std::free(r);
        auto* t = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
        if (t) g.x = t->dst_x, g.y = t->dst_y;
        std::free(t);
        return g;
    }

    // A click at a point of a window, then the pointer parked in the screen's bottom-right corner.
    void click(xcb_window_t w, int x, int y) {
        const Geometry g = geometry(w);
        xdotool({"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "sleep", "0.3", "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        park();
    }
    void park() { xdotool({"mousemove", std::to_string(width_ - 1), std::to_string(height_ - 1)}); }
    // Keys as a user types them, to the window that has the focus ("Escape", "alt+F4").
    void key(const std::string& keys) {
        xdotool({"key", keys});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Minimised as a taskbar asks (the window manager unmaps it).
    void minimise(xcb_window_t w) {
        xdotool({"windowminimize", std::to_string(w)});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void shot(const std::string& file) {
        Launched run({"/usr/bin/import", "-window", "root", file}, {{"DISPLAY", display()}}, {}, -1);
        for (int i = 0; i < 500 && run.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        Launched run(args, {{"DISPLAY", display()}}, {}, -1);
        for (int i = 0; i < 250 && run.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    std::vector<xcb_window_t> windows(const char* property) {
        std::vector<xcb_window_t> out;
        auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, root_, atom(property), XCB_ATOM_WINDOW, 0, 1024),
                                         nullptr);
        if (r && r->format == 32) {
            auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }
    std::uint32_t cardinal(xcb_window_t w, const char* property) {
        auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, atom(property), XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::uint32_t v = 0;
        if (r && xcb_get_property_value_length(r) >= 4) std::memcpy(&v, xcb_get_property_value(r), 4);
        std::free(r);
        return v;
    }

    int width_, height_;
    morvane::test::XvfbServer xvfb_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    std::unique_ptr<Launched> wm_;
    bool ready_ = false;
};

}  // namespace morvane::probe
