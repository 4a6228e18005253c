// A small X client that stands for a desktop application in the app blocker's tests. It shows one
// normal window that names its process (_NET_WM_PID, WM_CLIENT_MACHINE) and accepts WM_DELETE_WINDOW,
// and quits when that window is closed.
//
//   --ignore-close   keeps running when its window is asked to close
//   --ignore-term    ignores SIGTERM
//   --no-window      makes no window at all (a tray resident or an agent)
//   --wm-pid N       writes N as its process id, as a client in a sandbox of its own would
//   --override-redirect   its window is override-redirect (no window manager frames or lists it)
//   --type NAME      its window claims the type _NET_WM_WINDOW_TYPE_NAME (UTILITY, NOTIFICATION ...)
//   --hold NAME      holds the selection NAME (WM_S0, _NET_WM_CM_S0: the display's window manager, compositor)
//   --helper-window  shows no window itself but starts its own program again as a helper that shows one
//   --into ID        makes its window inside window ID (another client's), as `xterm -into` does
//   --size WxH       the size of its window (200x100)
//   --xembed         says on its window that it is docked through XEmbed (_XEMBED_INFO), as a status icon does
//   --terminal PROGRAM ARGS...   (last) runs PROGRAM on a pseudo-terminal whose other side it holds, as a
//                    terminal emulator does, and ends when that ends (`xterm -e`)
//   --keys TEXT      (before --terminal) types TEXT into that terminal once PROGRAM runs, as its user would
//   --relay PORT     shows nothing: relays each connection taken on 127.0.0.1:PORT to the X server, as
//                    `socat TCP-LISTEN:PORT,fork UNIX-CONNECT:/tmp/.X11-unix/X<n>` does

#include <xcb/xcb.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Relays each connection taken on 127.0.0.1:`port` to the X server of $DISPLAY (":N"), both ways, until
// either side ends.
int relay(int port) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 8) != 0) return 4;
    ::signal(SIGCHLD, SIG_IGN);
    int program = -1;
    // Each connection in a process of its own, as `socat ... fork` does.
    for (;;) {
        program = ::accept(listener, nullptr, nullptr);
        if (program < 0) return 4;
        if (::fork() == 0) break;
        ::close(program);
    }
    ::close(listener);
    const char* display = std::getenv("DISPLAY");
    if (program < 0 || !display || display[0] != ':') return 4;
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X" + std::string(display + 1);
    path = path.substr(0, path.find('.', 16));
    std::strncpy(server.sun_path, path.c_str(), sizeof server.sun_path - 1);
    int x = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(x, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return 4;
    pollfd ends[2] = {{program, POLLIN, 0}, {x, POLLIN, 0}};
    char buffer[1 << 16];
    for (;;) {
        if (::poll(ends, 2, -1) < 0) return 4;
        for (int i = 0; i < 2; ++i) {
            if (!(ends[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
            if (n <= 0) return 0;
            for (ssize_t sent = 0; sent < n;) {
                ssize_t w = ::write(ends[1 - i].fd, buffer + sent, static_cast<std::size_t>(n - sent));
                if (w <= 0) return 0;
                sent += w;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool ignoreClose = false, noWindow = false, overrideRedirect = false, xembed = false;
    std::string type, hold;
    xcb_window_t into = XCB_WINDOW_NONE;
    std::uint16_t width = 200, height = 100;
    std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    char** command = nullptr;
    std::string keys;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--relay" && i + 1 < argc) return relay(std::atoi(argv[i + 1]));
        if (arg == "--terminal" && i + 1 < argc) {
            command = argv + i + 1;
            break;
        }
        if (arg == "--keys" && i + 1 < argc) keys = argv[++i];
        else if (arg == "--wm-pid" && i + 1 < argc) pid = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--type" && i + 1 < argc) type = argv[++i];
        else if (arg == "--hold" && i + 1 < argc) hold = argv[++i];
        else if (arg == "--override-redirect") overrideRedirect = true;
        else if (arg == "--xembed") xembed = true;
        else if (arg == "--into" && i + 1 < argc) into = static_cast<xcb_window_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (arg == "--size" && i + 1 < argc) {
            char* end = nullptr;
            width = static_cast<std::uint16_t>(std::strtoul(argv[++i], &end, 10));
            if (end && *end == 'x') height = static_cast<std::uint16_t>(std::strtoul(end + 1, nullptr, 10));
        }
        else if (arg == "--helper-window") {
            noWindow = true;
            if (::fork() == 0) {
                ::execl("/proc/self/exe", argv[0], static_cast<char*>(nullptr));
                ::_exit(127);
            }
        }
        else if (arg == "--ignore-close") ignoreClose = true;
        else if (arg == "--ignore-term") ::signal(SIGTERM, SIG_IGN);
        else if (arg == "--no-window") noWindow = true;
    }
    int master = -1;
    pid_t child = -1;
    if (command) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 5;
        const std::string terminal = ::ptsname(master);
        const winsize size{24, 80, 0, 0};  // a terminal of the usual size, which full-screen programs read
        ::ioctl(master, TIOCSWINSZ, &size);
        child = ::fork();
        if (child == 0) {
            // A session of its own whose controlling terminal is the new one, as a terminal emulator starts it.
            ::setsid();
            int slave = ::open(terminal.c_str(), O_RDWR);
            if (slave < 0) ::_exit(126);
            for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
            ::close(master);
            ::execv(command[0], command);
            ::_exit(127);
        }
        for (std::size_t sent = 0; sent < keys.size();) {
            ssize_t n = ::write(master, keys.data() + sent, keys.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) return 2;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return 2;
    xcb_screen_t* screen = it.data;

    xcb_atom_t protocols = intern(c, "WM_PROTOCOLS"), deleteWindow = intern(c, "WM_DELETE_WINDOW");
    if (!noWindow) {
        xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t redirect = overrideRedirect ? 1 : 0;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, into != XCB_WINDOW_NONE ? into : screen->root, 10, 10, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &redirect);
        if (!type.empty()) {
            xcb_atom_t value = intern(c, ("_NET_WM_WINDOW_TYPE_" + type).c_str());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &value);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        char host[HOST_NAME_MAX + 1] = {};
        ::gethostname(host, sizeof host - 1);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(std::strlen(host)), host);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
        if (xembed) {
            const std::uint32_t info[] = {0, 1};  // version 0, mapped
            const xcb_atom_t atom = intern(c, "_XEMBED_INFO");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom, atom, 32, 2, info);
        }
        xcb_map_window(c, w);
    }
    if (!hold.empty()) {
        xcb_window_t holder = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, holder, screen->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, holder, intern(c, hold.c_str()), XCB_CURRENT_TIME);
    }
    xcb_flush(c);

    pollfd p[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {master, POLLIN, 0}};
    for (;;) {
        if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == child) {  // what it ran has ended
            xcb_disconnect(c);
            return 0;
        }
        if (master >= 0 && (p[1].revents & POLLIN)) {
            char ignored[4096];
            if (::read(master, ignored, sizeof ignored) < 0) p[1].fd = -1;
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            bool close = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                         reinterpret_cast<xcb_client_message_event_t*>(e)->type == protocols &&
                         reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == deleteWindow;
            std::free(e);
            if (close && !ignoreClose) {
                xcb_disconnect(c);
                return 0;
            }
        }
        if (xcb_connection_has_error(c)) return 3;
        ::poll(p, master >= 0 ? 2 : 1, master >= 0 ? 100 : 1000);
    }
}
