/*
 * Turns X property and window notices into accessibility events for the processes being observed.
 * The first observe() opens a connection and makes a Reader, whose thread waits for notices, maps
 * windows to process ids and posts events to the main loop. There the Registry passes each event
 * to the callbacks registered for that process. The two sides share the registry only through weak
 * pointers, locked on the main loop, so an event still queued when the watcher goes is dropped.
 */
#include "platform/x11/x11_accessibility_watcher.h"

#include "platform/run_loop.h"
#include "platform/x11/x11_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

namespace morvane::x11 {

// The observations, on the main thread.
struct X11AccessibilityWatcher::Registry {
    struct Entry {
        std::int32_t pid;
        std::function<void(AccessibilityEvent)> onEvent;
    };
    // Keyed by observation, not by process, so several observations of one pid live side by side
    // and end separately.
    std::map<std::uint64_t, Entry> entries;
    std::uint64_t nextId = 0;

    void dispatch(std::int32_t pid, AccessibilityEvent event) {
        // The callbacks are copied out first, because one of them may end or add an observation,
        // which changes the map and would upset a loop still walking it.
        std::vector<std::function<void(AccessibilityEvent)>> targets;
        for (auto& [id, e] : entries)
            if (e.pid == pid) targets.push_back(e.onEvent);
        for (auto& fn : targets) fn(event);
    }
};

namespace {

// Ends its registration when destroyed. It may outlive the watcher: the expired registry then
// tells it there is nothing left to remove.
class Observation : public AccessibilityObservation {
public:
    Observation(std::weak_ptr<void> registry, std::function<void(std::uint64_t)> remove, std::uint64_t id)
        : registry_(std::move(registry)), remove_(std::move(remove)), id_(id) {}
    ~Observation() override {
        if (!registry_.expired()) remove_(id_);
    }

private:
    std::weak_ptr<void> registry_;
    std::function<void(std::uint64_t)> remove_;
    std::uint64_t id_;
};

}  // namespace

// Reads the server's notices on its own thread and hands (pid, event) pairs to the main loop.
class X11AccessibilityWatcher::Reader {
public:
    Reader(std::unique_ptr<Connection> conn, std::weak_ptr<Registry> registry)
        : conn_(std::move(conn)), registry_(std::move(registry)), loop_(RunLoop::main()) {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Fetches all four atoms in one go, so the atom() calls below answer from the cache.
        conn_->preload({"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_NAME"});
        clientList_ = conn_->atom("_NET_CLIENT_LIST");
        activeWindow_ = conn_->atom("_NET_ACTIVE_WINDOW");
        pidAtom_ = conn_->atom("_NET_WM_PID");
        netName_ = conn_->atom("_NET_WM_NAME");
        // Property changes on the root tell of the client list and the active window; substructure
        // notices tell of top-level windows being mapped and destroyed. The mask is set before the
        // first scan, so a window that appears during the scan still causes a notice.
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_->raw(), conn_->root(), XCB_CW_EVENT_MASK, &mask);
        // Windows already open are recorded but not reported as created. This runs before the
        // thread starts, so the scan has the window table to itself.
        rescan(false);
        xcb_flush(conn_->raw());
        thread_ = std::thread([this] { run(); });
    }

    // The write wakes poll(), and the join comes before the descriptor is closed and the
    // connection destroyed, since the thread uses both until it returns.
    ~Reader() {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(stopFd_, &one, sizeof one);
        (void)ignored;
        if (thread_.joinable()) thread_.join();
        ::close(stopFd_);
    }

private:
    void run() {
        int xfd = xcb_get_file_descriptor(conn_->raw());
        for (;;) {
            // Waiting for a reply can also read events off the socket into xcb's own queue, where
            // poll() would not see them. The queue is therefore emptied before the thread sleeps.
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn_->raw())) {
                handle(event);
                std::free(event);
            }
            xcb_flush(conn_->raw());
            if (conn_->hasError()) return;
            // Waits without a time limit for either the server or the stop signal. An interrupted
            // wait just goes round again.
            pollfd fds[2] = {{xfd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit only marks an event sent by another client, so it is masked off before the
        // type is compared.
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (e->window == conn_->root()) {
                if (e->atom == clientList_) rescan(true);
                else if (e->atom == activeWindow_) activeChanged();
            } else if (e->atom == XCB_ATOM_WM_NAME || e->atom == netName_) {
                if (auto it = known_.find(e->window); it != known_.end() && it->second > 0)
                    post(it->second, AccessibilityEvent::titleChanged);
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            // Without a window manager the top-level windows are the clients themselves.
            if (!hasClientList_) rescan(true);
            break;
        case XCB_DESTROY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            // The server may give a destroyed window's id to a later window, which must then count
            // as new.
            known_.erase(e->window);
            break;
        }
        // Errors from requests sent without waiting, such as selecting events on a window already
        // gone, arrive here as type 0 and are dropped.
        default:
            break;
        }
    }

    xcb_window_t currentActive() {
        auto v = conn_->cardinals(conn_->root(), activeWindow_, XCB_ATOM_WINDOW);
        return v.empty() ? xcb_window_t(XCB_WINDOW_NONE) : v.front();
    }

    // Falls back to asking the server, since a window can become active before a scan has recorded
    // it. Zero means no known owner, and callers post nothing for it.
    std::int32_t pidOf(xcb_window_t w) {
        if (w == XCB_WINDOW_NONE) return 0;
        if (auto it = known_.find(w); it != known_.end()) return it->second;
        auto pid = conn_->cardinal(w, pidAtom_, XCB_ATOM_CARDINAL);
        return pid ? static_cast<std::int32_t>(*pid) : 0;
    }

    void activeChanged() {
        std::int32_t pid = pidOf(currentActive());
        if (pid > 0) post(pid, AccessibilityEvent::focusedWindowChanged);
    }

    // Takes the current client windows, watching the property changes of each; windows new since the
    // last scan are reported as created.
    void rescan(bool reportNew) {
        xcb_connection_t* x = conn_->raw();
        std::vector<xcb_window_t> windows;
        for (auto w : conn_->cardinals(conn_->root(), clientList_, XCB_ATOM_WINDOW)) windows.push_back(w);
        // An empty list is treated like a missing one: the root's children stand in for it, and
        // map notices start further scans until a list appears.
        hasClientList_ = !windows.empty();
        if (!hasClientList_) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, conn_->root()), nullptr));
            if (tree) {
                auto* children = xcb_query_tree_children(tree.get());
                windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
            }
        }
        // All the pid requests go out before the first reply is read, so many new windows cost
        // about one round trip instead of one each.
        std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> fresh;
        for (auto w : windows)
            if (!known_.count(w)) fresh.emplace_back(w, xcb_get_property(x, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1));
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // The table is rebuilt from the current windows, so closed ones drop out. With windows 1
        // and 2 known and 2 and 3 now listed, 2 keeps its stored pid, 3 is looked up, and only 3
        // can be reported.
        std::unordered_map<xcb_window_t, std::int32_t> next;
        for (auto w : windows)
            if (auto it = known_.find(w); it != known_.end()) next[w] = it->second;
        std::vector<std::int32_t> created;
        for (auto& [w, cookie] : fresh) {
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x, cookie, nullptr));
            auto values = replyCardinals(reply.get());
            std::int32_t pid = values.empty() ? 0 : static_cast<std::int32_t>(values.front());
            next[w] = pid;
            // This is only queued here; the input-focus request below waits for an answer, by
            // which time the server has handled it.
            xcb_change_window_attributes(x, w, XCB_CW_EVENT_MASK, &mask);
            if (reportNew && pid > 0) created.push_back(pid);
        }
        known_ = std::move(next);
        // The new windows' title changes are watched before anyone hears of the windows.
        std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        for (auto pid : created) post(pid, AccessibilityEvent::windowCreated);
    }

    void post(std::int32_t pid, AccessibilityEvent event) {
        loop_.post([registry = registry_, pid, event] {
            if (auto r = registry.lock()) r->dispatch(pid, event);
        });
    }

    std::unique_ptr<Connection> conn_;
    std::weak_ptr<Registry> registry_;
    RunLoop& loop_;
    int stopFd_ = -1;
    xcb_atom_t clientList_ = 0, activeWindow_ = 0, pidAtom_ = 0, netName_ = 0;
    // This and the window table are filled by the constructor's scan and afterwards used by the
    // reader thread alone, so they need no lock.
    bool hasClientList_ = false;
    std::unordered_map<xcb_window_t, std::int32_t> known_;  // client window -> owner pid (0 when unknown)
    std::thread thread_;
};

X11AccessibilityWatcher::X11AccessibilityWatcher(std::string displayName)
    : displayName_(std::move(displayName)), registry_(std::make_shared<Registry>()) {}

X11AccessibilityWatcher::~X11AccessibilityWatcher() { reader_.reset(); }

std::unique_ptr<AccessibilityObservation> X11AccessibilityWatcher::observe(
    std::int32_t pid, std::function<void(AccessibilityEvent)> onEvent) {
    // A failed open leaves no reader behind, so the next call tries again. Once made, the reader
    // serves all later observations and stays until the watcher is destroyed.
    if (!reader_) {
        auto conn = Connection::open(displayName_);
        if (!conn) return nullptr;
        reader_ = std::make_unique<Reader>(std::move(conn), registry_);
    }
    auto id = ++registry_->nextId;
    registry_->entries[id] = {pid, std::move(onEvent)};
    std::weak_ptr<Registry> weak = registry_;
    return std::make_unique<Observation>(
        std::weak_ptr<void>(registry_), [weak](std::uint64_t i) {
            if (auto r = weak.lock()) r->entries.erase(i);
        },
        id);
}

}  // namespace morvane::x11
