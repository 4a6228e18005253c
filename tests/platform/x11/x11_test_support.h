#pragma once

// An X server of the test's own (Xvfb, started with -displayfd so that it picks a free display) and a
// small X client that makes windows and plays the window manager's part where a test needs one.

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_probe_waits.h"

#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

class XvfbServer {
public:
    // `screen` is the one screen's width x height x depth.
    explicit XvfbServer(const std::string& screen = "1920x1080x24") {
        const char* program = "/usr/bin/Xvfb";
        if (::access(program, X_OK) != 0) return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int fd = ::dup(fds[1]);  // without close-on-exec
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::string fdText = std::to_string(fd);
            ::execl(program, "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                    "-noreset", "-extension", "GLX", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string text;
        pollfd p{fds[0], POLLIN, 0};
        const int deadline = int(std::chrono::milliseconds(x11StateDeadline).count());
        while (text.find('\n') == std::string::npos && ::poll(&p, 1, deadline) > 0) {
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (text.find('\n') != std::string::npos) display_ = ":" + text.substr(0, text.find('\n'));
    }
    ~XvfbServer() {
        if (pid_ <= 0) return;
        // The server holds nothing worth an orderly shutdown, which takes it over a second: end it at once
        // and remove what it leaves behind.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        if (!display_.empty()) {
            std::string number = display_.substr(1);
            ::unlink(("/tmp/.X" + number + "-lock").c_str());
            ::unlink(("/tmp/.X11-unix/X" + number).c_str());
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool available() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // The server's process (measuring programs read its share of the CPU).
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// One X client. Each instance is its own connection, as separate applications would be.
class XClient {
public:
    explicit XClient(const std::string& display) : conn_(x11::Connection::open(display)) {}
    bool ok() const { return conn_ != nullptr; }
    x11::Connection& conn() { return *conn_; }
    xcb_connection_t* raw() { return conn_->raw(); }
    xcb_window_t root() { return conn_->root(); }

    xcb_window_t window(int x, int y, int w, int h, std::uint32_t pid = 0, bool overrideRedirect = false,
                        xcb_window_t parent = XCB_WINDOW_NONE) {
        xcb_window_t id = xcb_generate_id(raw());
        std::uint32_t values[] = {overrideRedirect ? 1u : 0u};
        xcb_create_window(raw(), XCB_COPY_FROM_PARENT, id, parent == XCB_WINDOW_NONE ? root() : parent,
                          std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        if (pid) setCardinals(id, "_NET_WM_PID", XCB_ATOM_CARDINAL, {pid});
        return id;
    }
    void map(xcb_window_t w) { xcb_map_window(raw(), w); sync(); }
    void unmap(xcb_window_t w) { xcb_unmap_window(raw(), w); sync(); }
    void raise(xcb_window_t w) {
        std::uint32_t mode = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(raw(), w, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        sync();
    }
    void move(xcb_window_t w, int x, int y) {
        std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
        xcb_configure_window(raw(), w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        sync();
    }
    void resize(xcb_window_t w, int width, int height) {
        std::uint32_t values[] = {std::uint32_t(width), std::uint32_t(height)};
        xcb_configure_window(raw(), w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        sync();
    }
    void setCardinals(xcb_window_t w, const char* property, xcb_atom_t type, std::vector<std::uint32_t> values) {
        xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, w, conn_->atom(property), type, 32,
                            std::uint32_t(values.size()), values.data());
        sync();
    }
    void setAtoms(xcb_window_t w, const char* property, std::vector<const char*> names) {
        std::vector<std::uint32_t> atoms;
        for (auto* n : names) atoms.push_back(conn_->atom(n));
        setCardinals(w, property, XCB_ATOM_ATOM, atoms);
    }
    void role(xcb_window_t w, std::string_view text) {
        xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, w, conn_->atom("WM_WINDOW_ROLE"), XCB_ATOM_STRING, 8,
                            std::uint32_t(text.size()), text.data());
        sync();
    }
    void setTitle(xcb_window_t w, const std::string& title) {
        xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(title.size()), title.data());
        sync();
    }
    // Moves window `w` (anybody's) inside `parent`, as `xdotool windowreparent` does.
    void reparent(xcb_window_t w, xcb_window_t parent, int x = 0, int y = 0) {
        xcb_reparent_window(raw(), w, parent, std::int16_t(x), std::int16_t(y));
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(raw(), xcb_get_input_focus(raw()), nullptr)); }
    // Holds the server for this client alone: every other client's requests wait until it lets go (their
    // events are still made), as a busy application's burst outruns a slow client.
    void grab() { xcb_grab_server(raw()); sync(); }
    void ungrab() { xcb_ungrab_server(raw()); sync(); }
    // A mapped top-level window that names process `pid` as its own (_NET_WM_PID); none while there is none.
    std::optional<xcb_window_t> windowOf(std::uint32_t pid) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(raw(), xcb_query_tree(raw(), root()), nullptr), &std::free);
        if (!tree) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
                xcb_get_window_attributes_reply(raw(), xcb_get_window_attributes(raw(), children[i]), nullptr), &std::free);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                conn_->cardinal(children[i], conn_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL) == pid)
                return children[i];
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<x11::Connection> conn_;
};

// Defines a RandR monitor as any client may (`xrandr --setmonitor`, no root needed), replacing one of the
// same name. With the screen's first output it stands in place of the monitor the server made for that
// output (`xrandr --setmonitor S 16/4x16/4+0+0 screen`); without it, it comes beside. True when the server
// took it.
inline bool setMonitor(xcb_connection_t* c, xcb_window_t root, const std::string& name, int x, int y, int width,
                       int height, bool primary, bool withOutput) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    auto* resources = xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr);
    if (!randr || !randr->present || !resources) {
        std::free(resources);
        return false;
    }
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs_length(resources) > 0
                                          ? xcb_randr_get_screen_resources_current_outputs(resources)[0]
                                          : XCB_NONE;
    std::free(resources);
    if (withOutput && output == XCB_NONE) return false;
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    // Sent as written: libxcb's own SetMonitor request miscounts its length.
    struct {
        std::uint8_t major, minor;
        std::uint16_t length;
        xcb_window_t window;
        xcb_randr_monitor_info_t info;
        xcb_randr_output_t output;
    } request{};
    request.major = randr->major_opcode;
    request.minor = XCB_RANDR_SET_MONITOR;
    request.window = root;
    request.info.name = atom->atom;
    std::free(atom);
    request.info.primary = primary;
    request.info.nOutput = withOutput ? 1 : 0;
    request.info.x = std::int16_t(x);
    request.info.y = std::int16_t(y);
    request.info.width = std::uint16_t(width);
    request.info.height = std::uint16_t(height);
    request.info.width_in_millimeters = std::uint32_t(width * 254 / 960);
    request.info.height_in_millimeters = std::uint32_t(height * 254 / 960);
    request.output = output;
    request.length = std::uint16_t((sizeof request - (withOutput ? 0 : sizeof output)) / 4);
    iovec parts[3];  // libxcb writes into the two before the request
    parts[2].iov_base = &request;
    parts[2].iov_len = std::size_t(request.length) * 4;
    xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 0};
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED | XCB_REQUEST_RAW, &parts[2], &protocol);
    xcb_generic_error_t* error = xcb_request_check(c, {sequence});
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

// Removes a monitor a client defined (`xrandr --delmonitor`): the server's own comes back for its output.
inline bool deleteMonitor(xcb_connection_t* c, xcb_window_t root, const std::string& name) {
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_randr_delete_monitor_checked(c, root, atom->atom));
    std::free(atom);
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

// Divides the server's one screen into `count` displays `width` points wide side by side, the first the
// primary, as RandR monitors: what a desktop with several monitors reports. The first takes the screen's
// output, so that no monitor of the whole screen is reported beside them. True when the server took them.
inline bool splitIntoMonitors(XClient& x, int count, int width, int height) {
    bool ok = true;
    for (int i = 0; i < count && ok; ++i)
        ok = setMonitor(x.raw(), x.root(), "MONITOR-" + std::to_string(i + 1), i * width, 0, width, height, i == 0, i == 0);
    return ok;
}

// A window manager (Openbox) on an X server of the test's own, running until the object goes. Available
// once it handles requests (waitUntilWindowManagerManages): a client the test starts afterwards is managed.
class OpenboxWindowManager {
public:
    explicit OpenboxWindowManager(const std::string& display) {
        const char* program = "/usr/bin/openbox";
        if (::access(program, X_OK) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execl(program, "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        XClient x(display);
        if (!x.ok()) return;
        // A running manager names a window of its own on the root (_NET_SUPPORTING_WM_CHECK).
        const xcb_atom_t check = x.conn().atom("_NET_SUPPORTING_WM_CHECK");
        auto pause = [] { ::usleep(20'000); };
        ready_ = waitForX11State([&] { return !x.conn().cardinals(x.root(), check, XCB_ATOM_WINDOW).empty(); }, pause) &&
                 waitUntilWindowManagerManages(x.raw(), x.root(), pause);
    }
    ~OpenboxWindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    OpenboxWindowManager(const OpenboxWindowManager&) = delete;
    OpenboxWindowManager& operator=(const OpenboxWindowManager&) = delete;

    bool available() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace morvane::test
