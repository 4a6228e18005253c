#include "platform/x11/linux_workspace.h"

#include "platform/browser_builds.h"
#include "platform/x11/process_control.h"
#include "platform/x11/process_endings.h"
#include "platform/x11/process_links.h"
#include "platform/x11/x11_connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

std::optional<std::int32_t> pidOfName(const char* name) {
    if (!name || !*name) return std::nullopt;
    std::int64_t v = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        v = v * 10 + (*p - '0');
        if (v > 0x7fffffff) return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
}

constexpr auto kReconnectSpacing = std::chrono::seconds(5);
constexpr int kMaximumAncestry = 64;
// ICCCM: the state a client asks the window manager for when it wants to be iconified.
constexpr std::uint32_t kIconicState = 3;

// How far the window tree is walked: deeper than any toolkit nests, and more windows than a desktop holds.
constexpr int kMaximumTreeDepth = 1024;
constexpr std::size_t kMaximumWindows = 200000;
// The largest status icon the system tray shows; a bigger window docked in it shows more than a status.
constexpr std::uint16_t kTrayIconSide = 64;
// Smaller windows show nothing (toolkits map such windows for their own ends).
constexpr int kMinimumContentSide = 2;
// What stands for the identifier of a process whose program cannot be read: no desktop-file id nor path.
constexpr const char* kHiddenProgramID = "<hidden program>";

const std::vector<const char*> kAtoms = {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_PID",
                                         "_NET_SUPPORTING_WM_CHECK", "WM_PROTOCOLS", "WM_DELETE_WINDOW",
                                         "WM_CHANGE_STATE"};

// Two processes that are one application: the same program under the same names.
bool sameApplication(const ProcessIdentity& a, const ProcessIdentity& b) {
    if (a.hidden || b.hidden || a.naming != b.naming || a.systemProgram != b.systemProgram) return false;
    return a.ids.empty() ? !a.program.empty() && a.program == b.program : a.ids == b.ids;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string propertyText(xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8) return {};
    auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    int length = xcb_get_property_value_length(reply);
    std::string text(data, data + std::max(length, 0));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

LinuxWorkspace::LinuxWorkspace() : LinuxWorkspace(Settings{}) {}

LinuxWorkspace::LinuxWorkspace(Settings settings)
    : settings_(std::move(settings)),
      identities_(ProgramIdentities::Settings{.applicationFolders = settings_.applicationFolders,
                                              .processRoot = settings_.processRoot,
                                              .systemOwner = settings_.systemOwner,
                                              .flatpakInstallations = settings_.flatpakInstallations,
                                              .underSystemControl = settings_.underSystemControl}),
      hostName_(hostName()) {}

LinuxWorkspace::~LinuxWorkspace() = default;

// --- Running applications ---

void LinuxWorkspace::scan() {
    ++processScans_;
    if (identities_.refreshIfChanged()) processes_.clear();
    DIR* d = ::opendir(settings_.processRoot.c_str());
    if (!d) {
        processes_.clear();
        return;
    }
    const uid_t me = ::getuid();
    std::unordered_map<std::int32_t, ProcessInfo> next;
    while (dirent* entry = ::readdir(d)) {
        auto pid = pidOfName(entry->d_name);
        if (!pid) continue;
        const fs::path dir = settings_.processRoot / entry->d_name;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        // A process is read when it is new and again whenever it starts another program (exec, which
        // launchers do in their first moments), under the same id and start time: never only once settled.
        // A process that vanishes while it is read is simply not listed.
        auto facts = readProcessFacts(settings_.processRoot, *pid, false);
        if (!facts) continue;
        auto known = processes_.find(*pid);
        if (known != processes_.end() && known->second.startTicks == facts->startTicks &&
            known->second.image == facts->image && !known->second.who.unsettled) {
            known->second.parent = facts->parent;
            known->second.seenBefore = true;
            next.emplace(*pid, std::move(known->second));
            continue;
        }
        ProcessInfo info{facts->startTicks, facts->image, facts->parent, identities_.identify(*pid)};
        if (info.who.gone) continue;
        // What was read belongs to the program that was checked only if it still runs.
        auto again = readProcessFacts(settings_.processRoot, *pid, false);
        if (!again || again->startTicks != info.startTicks || again->image != info.image) continue;
        next.emplace(*pid, std::move(info));
    }
    ::closedir(d);
    processes_ = std::move(next);
}

std::int32_t LinuxWorkspace::applicationOf(std::int32_t pid) {
    if (pid <= 1 || pid == ::getpid()) return 0;
    auto it = processes_.find(pid);
    if (it == processes_.end()) {
        // One of this user's processes whose folder the scan does not read: the system gives it to the
        // administrator when the process made itself undumpable or runs a program set-id. Its program
        // cannot be read, but its windows are this user's all the same.
        auto facts = readProcessFacts(settings_.processRoot, pid);
        if (!facts || !facts->startedByThisUser || facts->state == 'Z') return 0;
        ProcessInfo info{facts->startTicks, facts->image, facts->parent, identities_.identify(pid)};
        if (info.who.gone) return 0;
        it = processes_.emplace(pid, std::move(info)).first;
    }
    // A helper runs its application's own program under the same names.
    for (int depth = 0; depth < kMaximumAncestry; ++depth) {
        auto parent = processes_.find(it->second.parent);
        if (parent == processes_.end() || parent->first <= 1 || !sameApplication(parent->second.who, it->second.who))
            break;
        it = parent;
    }
    return it->first;
}

RunningApplication LinuxWorkspace::record(std::int32_t pid, const ProcessInfo& info) const {
    const ProcessIdentity& who = info.who;
    RunningApplication app;
    app.processIdentifier = pid;
    app.processStartTime = info.startTicks;
    app.executableURL = who.program;
    app.systemProgram = who.systemProgram;
    app.naming = who.naming;
    app.browserBuild = !who.browserFamily.empty();
    app.changedIdentity = who.changedIdentity;
    app.thisApplication = who.thisApplication;
    app.runsInTerminal = who.terminalProgram;
    if (who.ids.empty()) {
        app.naming = ProgramNaming::unlisted;
        app.bundleIdentifier = who.hidden ? std::string(kHiddenProgramID) : who.program.string();
        app.localizedName = who.hidden ? (who.thisApplication ? "another instance of this application" : "a program that hides itself")
                                       : who.program.filename().string();
        app.bundleIdentifiers = {*app.bundleIdentifier};
        return app;
    }
    app.bundleIdentifier = who.ids.front();
    app.bundleIdentifiers = who.ids;
    const DesktopEntry* shown = identities_.namingEntry(who.ids.front());
    app.localizedName = shown ? shown->name : who.ids.front();
    if (shown) app.bundleURL = shown->file.lexically_normal();
    if (!shown && app.browserBuild) app.localizedName = who.program.filename().string() + " (" + who.browserFamily + ")";
    // Without a window to go by, it is regular unless every entry naming it is kept out of menus.
    bool hidden = true;
    for (auto& id : who.ids)
        if (const DesktopEntry* e = identities_.namingEntry(id); !e || !e->noDisplay) hidden = false;
    app.activationPolicy = hidden ? ActivationPolicy::accessory : ActivationPolicy::regular;
    return app;
}

Connection* LinuxWorkspace::connection() {
    if (conn_ && !conn_->hasError()) return conn_.get();
    auto now = std::chrono::steady_clock::now();
    if (attempted_ && now - lastAttempt_ < kReconnectSpacing) return nullptr;
    attempted_ = true;
    lastAttempt_ = now;
    conn_ = Connection::open(settings_.displayName);
    if (conn_) conn_->preload(kAtoms);
    if (listening_) {
        // A new connection is told nothing until it asks.
        watchedWindows_.reset();
        if (conn_) {
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(conn_->raw(), conn_->root(), XCB_CW_EVENT_MASK, &mask);
            watchedWindows_.emplace();
        }
    }
    return conn_.get();
}

// Every window that shows content, wherever it sits in the tree: the window manager's clients (minimised
// ones included); every other viewable top-level window bigger than a speck, override-redirect ones too,
// whatever type it claims; and every mapped window of one client inside a window of another (one embedded
// with XEmbed or `xterm -into`, or reparented into another application's window by a tool), which is its own
// client's however the window it sits in is judged. Not the frames the window manager puts around its
// clients, nor the status icons docked in the system tray.
std::optional<std::vector<LinuxWorkspace::ClientWindow>> LinuxWorkspace::contentWindows(Connection& c, const ClientProcesses& clients,
                                                                                      bool& complete) {
    xcb_connection_t* x = c.raw();
    const std::vector<std::uint32_t> managed = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);

    // The whole tree, a level at a time (one round trip each): every window with its parent.
    std::map<std::uint32_t, std::uint32_t> parentOf;
    std::vector<std::uint32_t> tops, nested;
    std::vector<std::uint32_t> level = {c.root()};
    for (int depth = 0; !level.empty() && depth < kMaximumTreeDepth && parentOf.size() < kMaximumWindows; ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(level.size());
        for (auto w : level) cookies.push_back(xcb_query_tree(x, w));
        std::vector<std::uint32_t> below;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, cookies[i], nullptr));
            if (!tree) {
                if (depth == 0) return std::nullopt;
                continue;  // destroyed meanwhile
            }
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int count = xcb_query_tree_children_length(tree.get());
            for (int k = 0; k < count; ++k) {
                parentOf[children[k]] = level[i];
                below.push_back(children[k]);
                (depth == 0 ? tops : nested).push_back(children[k]);
            }
        }
        level = std::move(below);
    }
    complete = level.empty();
    if (watchedWindows_) {
        // Heard from when windows come, go or change anywhere in the tree, so that a window made inside
        // another application's is noticed as soon as one made at the top.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::set<std::uint32_t> now;
        for (auto& [w, parent] : parentOf) {
            now.insert(w);
            if (!watchedWindows_->count(w)) xcb_change_window_attributes(x, w, XCB_CW_EVENT_MASK, &mask);
        }
        *watchedWindows_ = std::move(now);
    }

    // The frames: the top-level windows that hold a managed client.
    std::set<std::uint32_t> frames;
    for (auto w : managed) {
        std::uint32_t top = w;
        for (auto it = parentOf.find(top); it != parentOf.end() && it->second != c.root(); it = parentOf.find(top))
            top = it->second;
        if (top != w) frames.insert(top);
    }
    // The system tray: the status icons docked in it are no windows of their applications.
    std::uint32_t tray = XCB_WINDOW_NONE;
    {
        int screen = 0;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(x)); it.rem; xcb_screen_next(&it), ++screen)
            if (it.data->root == c.root()) break;
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, c.atom(name.c_str())), nullptr));
        if (owner) tray = owner->owner;
    }
    // The tray docks its icons in windows of its own, not always in the window that holds the selection.
    auto inTray = [&](std::uint32_t w) {
        for (auto it = parentOf.find(w); tray != XCB_WINDOW_NONE && it != parentOf.end(); it = parentOf.find(it->second))
            if (it->second != c.root() && c.clientOf(it->second) == c.clientOf(tray)) return true;
        return false;
    };

    // A status icon is docked through XEmbed, which it says on its window (_XEMBED_INFO).
    auto isStatusIcon = [&](std::uint32_t w) {
        return !c.cardinals(w, c.atom("_XEMBED_INFO"), c.atom("_XEMBED_INFO")).empty();
    };

    std::set<std::uint32_t> chosen(managed.begin(), managed.end()), redirected, embedded;
    std::vector<std::uint32_t> windows = managed;
    // Candidates: the top-level windows, and the windows whose client is not their parent's.
    std::vector<std::uint32_t> candidates;
    for (auto w : tops)
        if (!frames.count(w) && !chosen.count(w)) candidates.push_back(w);
    const std::size_t topCount = candidates.size();
    for (auto w : nested)
        if (!chosen.count(w) && c.clientOf(w) != c.clientOf(parentOf[w])) candidates.push_back(w);
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    cookies.reserve(candidates.size());
    for (auto w : candidates) cookies.emplace_back(xcb_get_window_attributes(x, w), xcb_get_geometry(x, w));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(x, cookies[i].first, nullptr));
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x, cookies[i].second, nullptr));
        const bool top = i < topCount;
        // A top-level window shows while it is viewable; one inside another's shows whenever that one does.
        if (!a || !g || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY || g->width < kMinimumContentSide ||
            g->height < kMinimumContentSide || (top ? a->map_state != XCB_MAP_STATE_VIEWABLE : a->map_state == XCB_MAP_STATE_UNMAPPED))
            continue;
        const std::uint32_t w = candidates[i];
        if (!top && g->width <= kTrayIconSide && g->height <= kTrayIconSide && inTray(w) && isStatusIcon(w)) continue;
        chosen.insert(w);
        windows.push_back(w);
        if (a->override_redirect && top) redirected.insert(w);
        if (!top) embedded.insert(w);
    }

    struct Pending {
        std::uint32_t window;
        xcb_get_property_cookie_t pid, machine;
    };
    const xcb_atom_t pidAtom = c.atom("_NET_WM_PID");
    std::vector<Pending> pending;
    for (auto w : windows)
        pending.push_back({w, xcb_get_property(x, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(x, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 256)});
    std::vector<ClientWindow> result;
    for (auto& p : pending) {
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(x, p.pid, nullptr));
        Reply<xcb_get_property_reply_t> machine(xcb_get_property_reply(x, p.machine, nullptr));
        ClientWindow w;
        w.window = p.window;
        w.overrideRedirect = redirected.count(p.window) > 0;
        w.embedded = embedded.count(p.window) > 0;
        auto pids = replyCardinals(pid.get());
        // A process id means something only on the machine the client runs on.
        std::string host = propertyText(machine.get());
        if (!pids.empty() && pids.front() <= 0x7fffffff && (host.empty() || host == hostName_))
            w.pid = static_cast<std::int32_t>(pids.front());
        if (clients)
            if (auto it = clients->find(c.clientOf(p.window)); it != clients->end()) w.serverPid = it->second;
        result.push_back(w);
    }
    return result;
}

std::int32_t LinuxWorkspace::windowProcess(const ClientWindow& window) {
    // The server's answer comes from the client's socket; the window's own word is anybody's to write (a
    // sandboxed client writes an id of its own namespace there; an impostor, another application's).
    return window.serverPid > 0 ? window.serverPid : window.pid;
}

// The clients that hold the display's window manager and compositing selections, or the window
// manager's check window.
std::set<std::int32_t> LinuxWorkspace::desktopProcesses(Connection& c, const ClientProcesses& clients) {
    std::set<std::int32_t> out;
    if (!clients) return out;
    int screen = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.raw())); it.rem; xcb_screen_next(&it), ++screen)
        if (it.data->root == c.root()) break;
    std::vector<std::uint32_t> owners;
    const std::string manager = "WM_S" + std::to_string(screen), compositor = "_NET_WM_CM_S" + std::to_string(screen);
    auto managerCookie = xcb_get_selection_owner(c.raw(), c.atom(manager.c_str()));
    auto compositorCookie = xcb_get_selection_owner(c.raw(), c.atom(compositor.c_str()));
    for (auto cookie : {managerCookie, compositorCookie}) {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c.raw(), cookie, nullptr));
        if (owner && owner->owner != XCB_WINDOW_NONE) owners.push_back(owner->owner);
    }
    const xcb_atom_t check = c.atom("_NET_SUPPORTING_WM_CHECK");
    if (auto window = c.cardinal(c.root(), check, XCB_ATOM_WINDOW))
        if (c.cardinal(*window, check, XCB_ATOM_WINDOW) == window) owners.push_back(*window);
    for (auto w : owners)
        if (auto it = clients->find(c.clientOf(w)); it != clients->end()) out.insert(it->second);
    return out;
}

std::optional<LinuxWorkspace::Census> LinuxWorkspace::census(Connection& c) {
    const ClientProcesses clients = c.clientProcesses();
    Census out;
    auto windows = contentWindows(c, clients, out.complete);
    if (!windows) return std::nullopt;
    for (auto& w : *windows)
        if (auto app = applicationOf(windowProcess(w))) out.byApplication[app].push_back(w);
    // A window is also the program's that talks through its client, where the client relays for others (a
    // relay between a program and the server, a nested X server): the server knows only the relay.
    std::vector<std::int32_t> ours;
    for (auto& [pid, info] : processes_) ours.push_back(pid);
    ProcessLinks links(settings_.processRoot, std::move(ours));
    std::erase_if(talkers_, [this](const auto& t) { return !processes_.count(t.first); });
    std::map<std::int32_t, std::set<std::int32_t>> relayed;
    for (auto& w : *windows) {
        const std::int32_t client = windowProcess(w);
        auto [it, added] = relayed.try_emplace(client);
        if (added) it->second = relayedApplications(links, client);
        for (auto app : it->second) {
            out.relays[app].insert(client);
            auto& shown = out.byApplication[app];
            if (std::none_of(shown.begin(), shown.end(), [&](const ClientWindow& o) { return o.window == w.window; }))
                shown.push_back(w);
        }
    }
    for (auto pid : desktopProcesses(c, clients))
        if (auto app = applicationOf(pid)) out.desktop.insert(app);
    return out;
}

const std::set<std::int32_t>& LinuxWorkspace::talkersOf(ProcessLinks& links, std::int32_t relay) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t start = processes_.count(relay) ? processes_.at(relay).startTicks : 0;
    auto [it, added] = talkers_.try_emplace(relay);
    if (added || it->second.startTicks != start ||
        now - it->second.readAt > std::chrono::duration<double>(settings_.quietRescanInterval)) {
        it->second = Talkers{start, now, links.clientsOf(relay)};
    }
    return it->second.pids;
}

std::set<std::int32_t> LinuxWorkspace::relayedApplications(ProcessLinks& links, std::int32_t client) {
    std::set<std::int32_t> out;
    const std::int32_t own = applicationOf(client);
    if (!own) return out;
    std::set<std::int32_t> visited = {client};
    std::vector<std::int32_t> relays = {client};
    // A few relays in a row are as many as anyone chains.
    for (int depth = 0; depth < 4 && !relays.empty(); ++depth) {
        std::vector<std::int32_t> next;
        for (auto relay : relays)
            for (auto talker : talkersOf(links, relay)) {
                if (!visited.insert(talker).second) continue;
                const std::int32_t app = applicationOf(talker);
                if (!app || app == own) continue;
                // A program an entry names is the one behind; one none names may be a relay in turn.
                if (!processes_.at(app).who.ids.empty()) out.insert(app);
                else next.push_back(talker);
            }
        relays = std::move(next);
    }
    return out;
}

std::set<std::int32_t> LinuxWorkspace::terminalHosts(ProcessLinks& links, std::int32_t pid,
                                                     const std::map<std::int32_t, std::vector<ClientWindow>>& windowed) {
    std::set<std::int32_t> out, visited = {pid};
    std::set<std::uint32_t> seen;
    auto terminals = links.terminalsOf(pid);
    for (int depth = 0; depth < 4 && !terminals.empty(); ++depth) {
        std::set<std::uint32_t> next;
        for (auto terminal : terminals) {
            if (!seen.insert(terminal).second) continue;
            for (auto master : links.mastersOf(terminal)) {
                if (!visited.insert(master).second) continue;
                const std::int32_t app = applicationOf(master);
                if (!app || app == pid) continue;
                if (windowed.count(app)) {
                    out.insert(app);
                    continue;
                }
                // What shows no window of its own (a multiplexer's server) is shown by its clients, on
                // terminals of their own (tmux's first client talks to its server over a pair of sockets), and on
                // the terminals it holds open itself (GNU screen's server writes to its attached client's).
                for (auto t : links.terminalsHeldOpenBy(master)) next.insert(t);
                for (auto client : links.peersOf(master))
                    if (visited.insert(client).second)
                        for (auto t : links.terminalsOf(client)) next.insert(t);
            }
        }
        terminals = std::move(next);
    }
    return out;
}

std::vector<RunningApplication> LinuxWorkspace::listLocked() {
    scan();
    // A program no entry names may be running another program (an emulator, a debugging runner, a copy of
    // the dynamic loader): by the time it shows a window, or was seen at an earlier look, it has that program
    // in memory, and it is that program beside the runner's code.
    auto readMemory = [this](std::int32_t pid, ProcessInfo& info) {
        if (info.memoryRead || !info.who.ids.empty() || info.who.hidden) return false;
        info.memoryRead = true;
        auto ids = identities_.programsMappedBy(pid);
        if (ids.empty()) return false;
        info.who.terminalProgram = identities_.startsInTerminal(ids);
        info.who.ids = std::move(ids);
        info.who.naming = ProgramNaming::copy;
        info.who.systemProgram = false;
        return true;
    };
    for (auto& [pid, info] : processes_)
        if (info.seenBefore) readMemory(pid, info);
    std::map<std::int32_t, RunningApplication> apps;
    for (auto& [pid, info] : processes_)
        if (!info.who.ids.empty() && applicationOf(pid) == pid) apps.emplace(pid, record(pid, info));
    // With an X server to ask, an application is regular exactly while it has a window that shows content,
    // and a program no entry names is an application while it has one.
    if (Connection* c = connection())
        if (auto windows = census(*c)) {
            // A window the walk did not reach may be anyone's: then an application without a window seen keeps
            // the reading it has without an X server.
            // A program that runs inside a terminal shows in the terminal's window, not in one of its own.
            if (windows->complete)
                for (auto& [pid, app] : apps)
                    if (!app.runsInTerminal)
                        app.activationPolicy = windows->byApplication.count(pid) ? ActivationPolicy::regular : ActivationPolicy::accessory;
            for (auto& [pid, owned] : windows->byApplication) {
                ProcessInfo& info = processes_.at(pid);
                auto [it, added] = apps.try_emplace(pid);
                if (readMemory(pid, info)) added = true;
                if (added) it->second = record(pid, info);
                it->second.activationPolicy = ActivationPolicy::regular;
            }
            for (auto pid : windows->desktop)
                if (auto it = apps.find(pid); it != apps.end()) it->second.sessionWindowManager = true;
            for (auto& [pid, relays] : windows->relays)
                if (auto it = apps.find(pid); it != apps.end()) it->second.windowRelays.assign(relays.begin(), relays.end());
            // Which terminal shows each program that runs inside one: looked for only while one runs.
            std::vector<std::int32_t> inTerminals, ours;
            for (auto& [pid, app] : apps)
                if (app.runsInTerminal && app.activationPolicy == ActivationPolicy::regular) inTerminals.push_back(pid);
            if (!inTerminals.empty()) {
                for (auto& [pid, info] : processes_) ours.push_back(pid);
                ProcessLinks links(settings_.processRoot, std::move(ours));
                for (auto pid : inTerminals) {
                    auto hosts = terminalHosts(links, pid, windows->byApplication);
                    // A terminal run set-id (rxvt-unicode is set-group-id utmp) keeps its files from its user, so
                    // what it holds cannot be read: it is the one that started the session of the terminal the
                    // program runs on, as a terminal emulator starts it.
                    if (hosts.empty())
                        if (auto session = readProcessFacts(settings_.processRoot, pid, false))
                            if (auto leader = readProcessFacts(settings_.processRoot, session->session, false))
                                if (auto parent = applicationOf(leader->parent); parent && processes_.at(parent).who.hidden &&
                                    processes_.at(parent).who.changedIdentity && windows->byApplication.count(parent))
                                    hosts.insert(parent);
                    for (auto host : hosts) {
                        auto it = apps.find(host);
                        const ProcessIdentity& who = processes_.at(host).who;
                        if (it != apps.end() && (who.terminalEmulator || (who.hidden && who.changedIdentity)))
                            it->second.terminalApplications.push_back(apps.at(pid));
                    }
                }
            }
        }
    std::vector<RunningApplication> out;
    out.reserve(apps.size());
    for (auto& [pid, app] : apps) out.push_back(std::move(app));
    return out;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
    std::scoped_lock lock(mutex_);
    return listLocked();
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() {
    std::scoped_lock lock(mutex_);
    return frontmostLocked(listLocked());
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplicationAmong(const std::vector<RunningApplication>& running) {
    std::scoped_lock lock(mutex_);
    if (processScans_ == 0) return frontmostLocked(listLocked());
    return frontmostLocked(running);
}

std::optional<RunningApplication> LinuxWorkspace::frontmostLocked(const std::vector<RunningApplication>& apps) {
    Connection* c = connection();
    if (!c) return std::nullopt;
    auto active = c->cardinal(c->root(), c->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
    ClientWindow window;
    window.window = *active;
    auto pid = c->cardinal(*active, c->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (pid && *pid <= 0x7fffffff) window.pid = static_cast<std::int32_t>(*pid);
    if (auto clients = c->clientProcesses())
        if (auto it = clients->find(c->clientOf(*active)); it != clients->end()) window.serverPid = it->second;
    // The window may belong to a helper process: its application is the one that runs it.
    const std::int32_t owner = applicationOf(windowProcess(window));
    for (auto& a : apps)
        if (owner && a.processIdentifier == owner) return a;
    return std::nullopt;
}

// --- Installed applications ---

std::vector<InstalledApplication> LinuxWorkspace::installedApplications() {
    // A fresh index of its own: this may run on any thread, and is meant to be called rarely.
    DesktopEntryIndex index(settings_.applicationFolders);
    std::vector<InstalledApplication> apps;
    for (auto& e : index.entries()) apps.push_back({e.id, e.name, e.file.lexically_normal(), e.noDisplay});
    return apps;
}

std::optional<InstalledApplication> LinuxWorkspace::installedApplication(const fs::path& url) {
    fs::path file = url.lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    if (file.extension() != ".desktop") {
        // A program: the application a process running it would be, so that rules made from it name what
        // the app blocker sees running.
        if (::access(file.c_str(), X_OK) != 0) return std::nullopt;
        ProgramIdentities identities(ProgramIdentities::Settings{.applicationFolders = settings_.applicationFolders,
                                                                 .processRoot = settings_.processRoot,
                                                                 .systemOwner = settings_.systemOwner,
                                                                 .flatpakInstallations = settings_.flatpakInstallations,
                                                                 .underSystemControl = settings_.underSystemControl});
        auto who = identities.identifyFile(file);
        for (auto& id : who.ids)
            if (const DesktopEntry* e = identities.entries().entry(id))
                return InstalledApplication{e->id, e->name, e->file.lexically_normal(), e->noDisplay};
        return std::nullopt;
    }
    auto e = DesktopEntryIndex::parse(file, DesktopEntryIndex::idOf(file, settings_.applicationFolders));
    if (!e || e->id.empty() || e->id == ".desktop") return std::nullopt;
    return InstalledApplication{e->id, e->name, file, e->noDisplay};
}

std::optional<fs::path> LinuxWorkspace::urlForApplication(const std::string& bundleID) {
    std::scoped_lock lock(mutex_);
    identities_.refreshIfChanged();
    if (const DesktopEntry* e = identities_.entries().entry(bundleID)) return e->file.lexically_normal();
    return std::nullopt;
}

std::optional<fs::path> LinuxWorkspace::iconForFile(const fs::path& path) {
    if (path.extension() != ".desktop") return std::nullopt;
    auto e = DesktopEntryIndex::parse(path, path.filename().string());
    if (!e) return std::nullopt;
    return DesktopEntryIndex::iconFile(e->icon, settings_.dataFolders);
}

// --- Requests ---

bool LinuxWorkspace::stillTheProcess(const RunningApplication& app) {
    if (app.processIdentifier <= 1 || app.processIdentifier == ::getpid()) return false;
    auto facts = readProcessFacts("/proc", app.processIdentifier);
    if (!facts || facts->state == 'Z' || facts->state == 'X' || !facts->ownedByThisUser) return false;
    return app.processStartTime == 0 || facts->startTicks == app.processStartTime;
}

std::vector<LinuxWorkspace::ClientWindow> LinuxWorkspace::windowsOf(Connection& c, std::int32_t pid) {
    auto windows = census(c);
    if (!windows) return {};
    auto it = windows->byApplication.find(pid);
    return it == windows->byApplication.end() ? std::vector<ClientWindow>{} : it->second;
}

bool LinuxWorkspace::hide(const RunningApplication& app) {
    std::scoped_lock lock(mutex_);
    if (!stillTheProcess(app)) return false;
    Connection* c = connection();
    if (!c) return false;
    scan();  // the helpers of the application as they are now
    auto windows = windowsOf(*c, app.processIdentifier);
    // No window manager iconifies these.
    std::erase_if(windows, [](const ClientWindow& w) { return w.overrideRedirect || w.embedded; });
    for (auto& w : windows) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w.window;
        event.type = c->atom("WM_CHANGE_STATE");
        event.data.data32[0] = kIconicState;
        xcb_send_event(c->raw(), 0, c->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c->raw());
    return !windows.empty();
}

bool LinuxWorkspace::isHidden(const RunningApplication& app) {
    std::scoped_lock lock(mutex_);
    if (!stillTheProcess(app)) return true;
    Connection* c = connection();
    if (!c) return false;
    const auto clients = c->clientProcesses();
    const xcb_atom_t pidAtom = c->atom("_NET_WM_PID"), stateAtom = c->atom("WM_STATE");
    for (auto w : c->cardinals(c->root(), c->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        ClientWindow window;
        window.window = w;
        if (auto pid = c->cardinal(w, pidAtom, XCB_ATOM_CARDINAL); pid && *pid <= 0x7fffffff) window.pid = static_cast<std::int32_t>(*pid);
        if (clients)
            if (auto it = clients->find(c->clientOf(w)); it != clients->end()) window.serverPid = it->second;
        if (applicationOf(windowProcess(window)) != app.processIdentifier) continue;
        // ICCCM: WM_STATE's first value is the state the window manager keeps the window in.
        auto state = c->cardinals(w, stateAtom, stateAtom);
        if (state.empty() || state.front() != kIconicState) return false;
    }
    return true;
}

bool LinuxWorkspace::terminate(const RunningApplication& app) {
    std::scoped_lock lock(mutex_);
    if (!stillTheProcess(app)) return false;
    std::erase_if(asked_, [](const Identity& id) {
        auto facts = readProcessFacts("/proc", id.first);
        return !facts || (id.second != 0 && facts->startTicks != id.second);
    });
    Identity identity{app.processIdentifier, app.processStartTime};
    if (asked_.insert(identity).second)
        return signalProcess(app.processIdentifier, app.processStartTime, SIGTERM) == SignalOutcome::sent;

    // Asked before. A second SIGTERM is no second question: the Chromium browsers take only the first as a
    // request to quit and die at once on the next. Close its windows instead, as the user would.
    Connection* c = connection();
    if (!c) return false;
    scan();
    // Only the windows that say they can be closed this way; the others would be cut off.
    const xcb_atom_t protocols = c->atom("WM_PROTOCOLS"), deleteWindow = c->atom("WM_DELETE_WINDOW");
    std::vector<std::uint32_t> closable;
    for (auto& w : windowsOf(*c, app.processIdentifier)) {
        auto list = c->cardinals(w.window, protocols, XCB_ATOM_ATOM);
        if (std::find(list.begin(), list.end(), deleteWindow) != list.end()) closable.push_back(w.window);
    }
    for (auto w : closable) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c->raw(), 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c->raw());
    return !closable.empty();
}

bool LinuxWorkspace::forceTerminate(const RunningApplication& app) {
    return signalProcess(app.processIdentifier, app.processStartTime, SIGKILL) == SignalOutcome::sent;
}

EndingReach LinuxWorkspace::prepareToEnd(const RunningApplication& app, const std::function<bool(const RunningApplication&)>& keep) {
    std::scoped_lock lock(mutex_);
    EndingReach reach;
    if (!stillTheProcess(app)) return reach;
    const std::int32_t target = app.processIdentifier;
    auto places = readProcessPlaces(settings_.processRoot);
    auto self = places.find(target);
    if (self == places.end()) return reach;
    ProcessLinks links(settings_.processRoot, {});
    // The terminals it shows: those whose master side it holds; for a program that keeps its files from its user
    // (a terminal run set-id), those of the sessions it started, as a terminal emulator starts its shells.
    std::set<std::uint32_t> shown;
    if (auto held = links.mastersHeldBy(target)) shown = std::move(*held);
    else
        for (auto& [pid, p] : places)
            if (p.parent == target && pid == p.session && p.terminal) shown.insert(*p.terminal);
    // What its end may reach: what runs on those terminals, in the session it leads, and its children (whose groups
    // it may orphan). Without any, nothing more is looked at.
    std::set<std::int32_t> near;
    for (auto& [pid, p] : places)
        if (pid != target && ((p.terminal && shown.count(*p.terminal)) || p.parent == target ||
                              (self->second.session == target && p.session == target)))
            near.insert(pid);
    if (near.empty()) return reach;
    std::set<std::int32_t> sessions = {self->second.session};
    for (auto pid : near) sessions.insert(places.at(pid).session);
    readProcessOwners(settings_.processRoot, places, sessions);

    std::map<std::int32_t, KeptProcess> kept;
    std::map<std::int32_t, RunningApplication> keptApps;
    for (auto& other : listLocked()) {
        const std::int32_t pid = other.processIdentifier;
        if (pid == target || !keep(other)) continue;
        KeptProcess k;
        k.needsTerminal = other.runsInTerminal;
        if (k.needsTerminal) k.terminals = links.terminalsOf(pid);
        const bool onShown = std::any_of(k.terminals.begin(), k.terminals.end(), [&](std::uint32_t t) { return shown.count(t) > 0; });
        if (!near.count(pid) && !(k.needsTerminal && onShown)) continue;
        kept.emplace(pid, std::move(k));
        keptApps.emplace(pid, other);
    }
    const EndingPlan plan = planEnding(places, target, shown, kept);
    reach.sessions = plan.sessions;
    for (auto& [pid, how] : plan.unavoidable) reach.holding.push_back({keptApps.at(pid), how});
    if (!reach.holding.empty()) return reach;
    // A signal goes only to the very process planned for (its start time), and SIGKILL is settled when it is sent:
    // a shell ended so passes nothing on, even before it is gone.
    for (auto pid : plan.resume) signalProcess(pid, places.at(pid).startTicks, SIGCONT);
    for (auto pid : plan.endFirst) signalProcess(pid, places.at(pid).startTicks, SIGKILL);
    for (auto pid : plan.spared) reach.spared.push_back(keptApps.at(pid));
    reach.backgroundJobs = plan.backgroundJobs;
    return reach;
}

bool LinuxWorkspace::openURL(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    // xdg-open may run the browser itself and wait for it: it runs in a session of its own, started by a
    // child that ends at once, so that nobody waits for it and it leaves no zombie behind.
    std::string program = "/usr/bin/xdg-open", name = "xdg-open", address = url;
    if (::access(program.c_str(), X_OK) != 0) return false;
    char* argv[] = {name.data(), address.data(), nullptr};
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
            }
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool LinuxWorkspace::isTerminated(const RunningApplication& app) {
    auto facts = readProcessFacts(settings_.processRoot, app.processIdentifier);
    if (!facts || facts->state == 'Z' || facts->state == 'X') return true;
    return app.processStartTime != 0 && facts->startTicks != app.processStartTime;
}

// --- Notices ---

void LinuxWorkspace::noticesObservedChanged() {
    if (noticesObserved() == noticeTimer_.isActive()) return;
    if (!noticesObserved()) {
        noticeTimer_.cancel();
        seen_.clear();
        listenToDesktop(false);
        return;
    }
    // Heard from before the first listing, so that no change after it goes unnoticed.
    listenToDesktop(true);
    seen_.clear();
    const auto running = runningApplications();
    std::scoped_lock lock(mutex_);
    for (auto& app : running) {
        auto info = processes_.find(app.processIdentifier);
        seen_[{app.processIdentifier, app.processStartTime}] =
            Seen{app, info != processes_.end() ? info->second.image : 0, app.activationPolicy == ActivationPolicy::regular};
    }
    lastNoticeScan_ = RunLoop::main().uptime();
    if (auto loads = readSmallFile(settings_.processRoot / "loadavg", 256)) lastProcessMade_ = loads->substr(loads->find_last_of(' ') + 1);
    noticeTimer_ = RunLoop::main().repeating(settings_.noticeInterval, settings_.noticeInterval / 4, [this] { poll(); });
}

bool LinuxWorkspace::listenToDesktop(bool listen) {
    std::scoped_lock lock(mutex_);
    Connection* c = listen || listening_ ? connection() : nullptr;
    if (!c) {
        listening_ = false;
        return false;
    }
    const std::uint32_t mask = listen ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0;
    xcb_change_window_attributes(c->raw(), c->root(), XCB_CW_EVENT_MASK, &mask);
    if (!listen && watchedWindows_) {
        const std::uint32_t none = 0;
        for (auto w : *watchedWindows_) xcb_change_window_attributes(c->raw(), w, XCB_CW_EVENT_MASK, &none);
    }
    if (listen) watchedWindows_.emplace();
    else watchedWindows_.reset();
    xcb_flush(c->raw());
    listening_ = listen;
    if (!listen)
        while (auto* e = xcb_poll_for_event(c->raw())) std::free(e);
    return listen;
}

bool LinuxWorkspace::desktopChanged() {
    std::scoped_lock lock(mutex_);
    if (!listening_) return true;
    Connection* c = conn_ && !conn_->hasError() ? conn_.get() : nullptr;
    if (!c) {
        // The connection broke: a new one (when the server is back) has to be asked to tell again.
        listening_ = false;
        listenToDesktop(true);
        return true;
    }
    bool changed = false;
    const xcb_atom_t clients = c->atom("_NET_CLIENT_LIST");
    while (auto* e = xcb_poll_for_event(c->raw())) {
        switch (e->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY:
            if (reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == clients) changed = true;
            break;
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:  // a speck grown into a window
        case XCB_REPARENT_NOTIFY: changed = true; break;
        default: break;
        }
        std::free(e);
    }
    return changed;
}

void LinuxWorkspace::poll() {
    // Looked at when the desktop's windows changed, and now and then for what ends without a window.
    const double now = RunLoop::main().uptime();
    // A program started inside a terminal that is open already changes no window: the kernel's newest
    // process id says that a process was made since the last look.
    std::string made;
    if (auto loads = readSmallFile(settings_.processRoot / "loadavg", 256)) made = loads->substr(loads->find_last_of(' ') + 1);
    const bool newProcess = made != lastProcessMade_;
    lastProcessMade_ = made;
    if (!desktopChanged() && !newProcess && now - lastNoticeScan_ < settings_.quietRescanInterval) return;
    lastNoticeScan_ = now;
    std::vector<RunningApplication> launched, ended;
    std::set<Identity> present;
    const auto running = runningApplications();
    std::map<std::int32_t, std::uint64_t> images;
    {
        std::scoped_lock lock(mutex_);
        for (auto& app : running)
            if (auto info = processes_.find(app.processIdentifier); info != processes_.end())
                images[app.processIdentifier] = info->second.image;
    }
    for (auto& app : running) {
        Identity id{app.processIdentifier, app.processStartTime};
        present.insert(id);
        bool regular = app.activationPolicy == ActivationPolicy::regular;
        const std::uint64_t image = images[app.processIdentifier];
        auto [it, inserted] = seen_.try_emplace(id, Seen{app, image, false});
        // A process that started another program is another application, to be judged afresh, and so is one
        // that started its own program anew (a browser restarting itself once a profile is chosen in its
        // profile manager); so is a terminal whose programs running inside it changed.
        auto inside = [](const RunningApplication& a) {
            std::vector<std::pair<std::int32_t, std::uint64_t>> out;
            for (auto& t : a.terminalApplications) out.emplace_back(t.processIdentifier, t.processStartTime);
            return out;
        };
        if (it->second.app.executableURL != app.executableURL || it->second.app.bundleIdentifiers != app.bundleIdentifiers ||
            it->second.image != image || inside(it->second.app) != inside(app))
            it->second.announced = false;
        it->second.app = app;
        it->second.image = image;
        if (regular && !it->second.announced) {
            it->second.announced = true;
            launched.push_back(app);
        }
    }
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        ended.push_back(it->second.app);
        it = seen_.erase(it);
    }
    // Observers may act on the applications, or stop watching, while they are told.
    for (auto& app : ended) didTerminate_.emit(app);
    for (auto& app : launched) didLaunch_.emit(app);
}

}  // namespace morvane::x11
