#include "platform/x11/linux_workspace.h"

#include "platform/browser_builds.h"
#include "platform/x11/process_control.h"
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

// How long a process may still turn into another program: until then it is read at every scan.
constexpr double kSettleSeconds = 10;
constexpr auto kReconnectSpacing = std::chrono::seconds(5);
constexpr int kMaximumAncestry = 64;
// ICCCM: the state a client asks the window manager for when it wants to be iconified.
constexpr std::uint32_t kIconicState = 3;

const std::vector<const char*> kAtoms = {"_NET_CLIENT_LIST",          "_NET_ACTIVE_WINDOW",
                                         "_NET_WM_PID",               "_NET_WM_WINDOW_TYPE",
                                         "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                                         "WM_PROTOCOLS",              "WM_DELETE_WINDOW",
                                         "WM_CHANGE_STATE"};

// Programs that set up and serve a sandbox: they run inside an application's scope but are not it.
bool isSandboxMachinery(const std::string& program) {
    return program == "bwrap" || program == "flatpak" || program == "xdg-dbus-proxy" || program == "flatpak-bwrap";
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
    : settings_(std::move(settings)), index_(settings_.applicationFolders), hostName_(hostName()) {}

LinuxWorkspace::~LinuxWorkspace() = default;

// --- Running applications ---

// Whether a path names a file (or folder) of the system's owner that no one else may change.
bool LinuxWorkspace::ownedBySystem(const struct stat& st) const {
    return st.st_uid == settings_.systemOwner && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The program a process runs (`running`, its /proc link, which reaches the file whatever namespace the
// process sees) is the system's when that file is the system owner's, unchangeable by others, and is the
// very file `named` (the path the process shows) names here, in folders that are the system owner's all
// the way up: a copy is the user's, a hard link to a file of another owner cannot be made, and a file
// mounted over a path in a namespace of the user's own is not the file that path names here. A program in
// a Flatpak sandbox names a path inside it ("/app/..."): it is the system's when it is that application's
// file in a system-wide installation.
bool LinuxWorkspace::isSystemProgram(const fs::path& running, const fs::path& named,
                                     const std::optional<std::string>& sandbox) const {
    struct stat file {};
    if (named.empty() || !named.is_absolute() || ::stat(running.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        !ownedBySystem(file))
        return false;
    auto sameFileUnderSystemFolders = [&](const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) return false;
        for (fs::path dir = path.parent_path();; dir = dir.parent_path()) {
            if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedBySystem(st)) return false;
            if (dir == dir.parent_path()) return true;
        }
    };
    if (sandbox) {
        const fs::path inside = named.lexically_normal();
        auto part = inside.begin();
        if (part == inside.end() || *part != "/" || ++part == inside.end() || *part != "app") return false;
        fs::path relative;
        for (++part; part != inside.end(); ++part) relative /= *part;
        for (const fs::path& installation : settings_.flatpakInstallations)
            if (sameFileUnderSystemFolders(installation / "app" / *sandbox / "current" / "active" / "files" / relative))
                return true;
        return false;
    }
    return sameFileUnderSystemFolders(named.lexically_normal());
}

std::optional<LinuxWorkspace::ProcessInfo> LinuxWorkspace::readProcess(std::int32_t pid, double uptime) {
    fs::path dir = settings_.processRoot / std::to_string(pid);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
    auto facts = readProcessFacts(settings_.processRoot, pid);  // gone meanwhile: none
    if (!facts) return std::nullopt;
    static const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    ProcessInfo info;
    info.parent = facts->parent;
    info.session = facts->session;
    info.startTicks = facts->startTicks;
    info.startedAt = static_cast<double>(facts->startTicks) / ticksPerSecond;
    info.checkedAt = uptime;

    std::error_code ec;
    fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string text = exe.string();
        static const std::string deleted = " (deleted)";  // an updated program still running from the old file
        if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
        info.executable = text;
    }
    // A sandboxed application is named by its sandbox, its program's name often saying little: a Flatpak
    // by the application id it runs under (the sandbox's own machinery is no application), a Snap by the
    // package its program comes from.
    std::optional<std::string> sandbox;
    if (!isSandboxMachinery(info.executable.filename().string())) sandbox = flatpakApplicationID(settings_.processRoot, pid);
    if (sandbox)
        if (const DesktopEntry* e = index_.entry(*sandbox + ".desktop")) info.id = e->id;
    info.systemProgram = isSystemProgram(dir / "exe", info.executable, sandbox);
    if (info.id.empty())
        if (const DesktopEntry* e = index_.snapEntry(info.executable)) info.id = e->id;
    if (info.id.empty()) {
        std::string first;
        if (auto cmdline = readSmallFile(dir / "cmdline")) first = std::string(cmdline->c_str());
        if (const DesktopEntry* e = index_.match(info.executable, first)) info.id = e->id;
    }
    // A browser under a name no entry knows (a renamed copy) is a browser all the same.
    if (info.id.empty())
        if (auto family = BrowserBuilds::familyOf(info.executable)) {
            info.id = BrowserBuilds::standInID(*family);
            info.browserBuild = BrowserBuilds::familyName(*family);
        }
    // What was read belongs to the process that was checked only if the id still names it.
    auto again = readProcessFacts(settings_.processRoot, pid);
    if (!again || again->startTicks != info.startTicks) return std::nullopt;
    return info;
}

void LinuxWorkspace::scan() {
    ++processScans_;
    index_.refreshIfChanged();
    if (index_.generation() != indexGeneration_) {
        processes_.clear();
        indexGeneration_ = index_.generation();
    }
    DIR* d = ::opendir(settings_.processRoot.c_str());
    if (!d) {
        processes_.clear();
        return;
    }
    double uptime = 0;
    if (auto text = readSmallFile(settings_.processRoot / "uptime")) uptime = std::atof(text->c_str());
    std::unordered_map<std::int32_t, ProcessInfo> next;
    while (dirent* entry = ::readdir(d)) {
        auto pid = pidOfName(entry->d_name);
        if (!pid) continue;
        // A process is read once, and again while it is young: launchers replace themselves with the
        // application's program (exec) in their first moments, under the same process id. A process
        // that vanishes while it is read is simply not listed.
        auto it = processes_.find(*pid);
        if (it != processes_.end() && it->second.checkedAt - it->second.startedAt >= kSettleSeconds) {
            next.emplace(*pid, std::move(it->second));
        } else if (auto info = readProcess(*pid, uptime)) {
            next.emplace(*pid, std::move(*info));
        }
    }
    ::closedir(d);
    processes_ = std::move(next);
}

std::int32_t LinuxWorkspace::owningApplication(std::int32_t pid, const std::set<std::int32_t>& applications) const {
    auto start = processes_.find(pid);
    bool unmatched = start != processes_.end() && start->second.id.empty();
    for (int depth = 0; pid > 1 && depth < kMaximumAncestry; ++depth) {
        auto it = processes_.find(pid);
        if (applications.count(pid)) {
            if (unmatched && it != processes_.end() && it->second.session != start->second.session) return 0;
            return pid;
        }
        if (it == processes_.end()) break;
        pid = it->second.parent;
    }
    return 0;
}

std::int32_t LinuxWorkspace::unlistedOwner(const ClientWindow& window) const {
    for (std::int32_t pid : {window.serverPid, window.pid}) {
        auto it = processes_.find(pid);
        if (pid > 1 && it != processes_.end() && it->second.id.empty() && !it->second.executable.empty() &&
            pid != ::getpid())
            return pid;
    }
    return 0;
}

RunningApplication LinuxWorkspace::unlistedApplication(std::int32_t pid) const {
    const ProcessInfo& info = processes_.at(pid);
    RunningApplication app;
    app.processIdentifier = pid;
    app.bundleIdentifier = info.executable.filename().string();
    app.localizedName = *app.bundleIdentifier;
    app.executableURL = info.executable;
    app.processStartTime = info.startTicks;
    app.systemProgram = info.systemProgram;
    return app;
}

std::int32_t LinuxWorkspace::owningApplication(const ClientWindow& window,
                                               const std::set<std::int32_t>& applications) const {
    if (window.serverPid > 0)
        if (auto owner = owningApplication(window.serverPid, applications)) return owner;
    return window.pid > 0 ? owningApplication(window.pid, applications) : 0;
}

std::vector<RunningApplication> LinuxWorkspace::listLocked() {
    scan();
    std::vector<RunningApplication> apps;
    for (auto& [pid, info] : processes_) {
        if (info.id.empty()) continue;
        if (auto parent = processes_.find(info.parent); parent != processes_.end() && parent->second.id == info.id)
            continue;  // a helper of the same application
        const DesktopEntry* e = index_.entry(info.id);
        RunningApplication app;
        app.processIdentifier = pid;
        app.bundleIdentifier = info.id;
        app.localizedName = e ? e->name : info.id;
        if (!info.browserBuild.empty())
            app.localizedName = info.executable.filename().string() + " (" + info.browserBuild + ")";
        app.executableURL = info.executable;
        app.activationPolicy = e && e->noDisplay ? ActivationPolicy::accessory : ActivationPolicy::regular;
        if (e) app.bundleURL = e->file.lexically_normal();
        app.processStartTime = info.startTicks;
        app.systemProgram = info.systemProgram;
        apps.push_back(std::move(app));
    }
    std::sort(apps.begin(), apps.end(),
              [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; });

    // With an X server to ask, an application is regular exactly while it has a normal window.
    if (Connection* c = connection()) {
        if (auto windows = clientWindows(*c)) {
            std::set<std::int32_t> pids, regular, unlisted;
            for (auto& a : apps) pids.insert(a.processIdentifier);
            for (auto& w : *windows) {
                if (!w.normal) continue;
                if (auto owner = owningApplication(w, pids)) regular.insert(owner);
                else if (auto program = unlistedOwner(w)) unlisted.insert(program);
            }
            for (auto& a : apps)
                a.activationPolicy =
                    regular.count(a.processIdentifier) ? ActivationPolicy::regular : ActivationPolicy::accessory;
            for (auto pid : unlisted) apps.push_back(unlistedApplication(pid));
            std::sort(apps.begin(), apps.end(),
                      [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; });
        }
    }
    return apps;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
    std::scoped_lock lock(mutex_);
    return listLocked();
}

Connection* LinuxWorkspace::connection() {
    if (conn_ && !conn_->hasError()) return conn_.get();
    auto now = std::chrono::steady_clock::now();
    if (attempted_ && now - lastAttempt_ < kReconnectSpacing) return nullptr;
    attempted_ = true;
    lastAttempt_ = now;
    conn_ = Connection::open(settings_.displayName);
    if (conn_) conn_->preload(kAtoms);
    return conn_.get();
}

std::optional<std::vector<LinuxWorkspace::ClientWindow>> LinuxWorkspace::clientWindows(Connection& c) {
    xcb_connection_t* x = c.raw();
    // The window manager's clients (minimised ones included); without a window manager, the mapped
    // top-level windows that are not menus or tooltips.
    std::vector<std::uint32_t> clients = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (clients.empty()) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, c.root()), nullptr));
        if (!tree) return std::nullopt;
        const xcb_window_t* tops = xcb_query_tree_children(tree.get());
        int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(x, tops[i]));
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(x, cookies[i], nullptr));
            if (!a || a->override_redirect || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            clients.push_back(tops[i]);
        }
    }
    struct Pending {
        std::uint32_t window;
        xcb_get_property_cookie_t pid, type, machine;
    };
    const xcb_atom_t pidAtom = c.atom("_NET_WM_PID"), typeAtom = c.atom("_NET_WM_WINDOW_TYPE");
    std::vector<Pending> pending;
    for (auto w : clients)
        pending.push_back({w, xcb_get_property(x, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(x, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 32),
                           xcb_get_property(x, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 256)});
    const xcb_atom_t normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL"), dialog = c.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    const auto clientProcesses = c.clientProcesses();
    std::vector<ClientWindow> result;
    for (auto& p : pending) {
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(x, p.pid, nullptr));
        Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(x, p.type, nullptr));
        Reply<xcb_get_property_reply_t> machine(xcb_get_property_reply(x, p.machine, nullptr));
        ClientWindow w;
        w.window = p.window;
        auto pids = replyCardinals(pid.get());
        // A process id means something only on the machine the client runs on.
        std::string host = propertyText(machine.get());
        if (!pids.empty() && pids.front() <= 0x7fffffff && (host.empty() || host == hostName_))
            w.pid = static_cast<std::int32_t>(pids.front());
        if (clientProcesses)
            if (auto it = clientProcesses->find(c.clientOf(p.window)); it != clientProcesses->end())
                w.serverPid = it->second;
        auto types = replyCardinals(type.get());
        w.normal = types.empty() || types.front() == normal || types.front() == dialog;
        result.push_back(w);
    }
    return result;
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
    // The window may belong to a helper process: climb to the application that runs it.
    std::set<std::int32_t> pids;
    for (auto& a : apps) pids.insert(a.processIdentifier);
    auto owner = owningApplication(window, pids);
    if (!owner) owner = unlistedOwner(window);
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
        // A program: the application is the one whose entry starts it, the same way a running process is
        // matched, so that rules made from it name what the app blocker sees running.
        if (::access(file.c_str(), X_OK) != 0) return std::nullopt;
        fs::path program = fs::canonical(file, ec);
        if (ec) return std::nullopt;
        DesktopEntryIndex index(settings_.applicationFolders);
        const DesktopEntry* e = index.match(program, {});
        if (!e) return std::nullopt;
        return InstalledApplication{e->id, e->name, e->file.lexically_normal(), e->noDisplay};
    }
    auto e = DesktopEntryIndex::parse(file, DesktopEntryIndex::idOf(file, settings_.applicationFolders));
    if (!e || e->id.empty() || e->id == ".desktop") return std::nullopt;
    return InstalledApplication{e->id, e->name, file, e->noDisplay};
}

std::optional<fs::path> LinuxWorkspace::urlForApplication(const std::string& bundleID) {
    std::scoped_lock lock(mutex_);
    index_.refreshIfChanged();
    if (const DesktopEntry* e = index_.entry(bundleID)) return e->file.lexically_normal();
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

std::vector<std::uint32_t> LinuxWorkspace::windowsOf(Connection& c, std::int32_t pid) {
    std::vector<std::uint32_t> out;
    auto windows = clientWindows(c);
    if (!windows) return out;
    for (auto& w : *windows)
        if (w.normal && owningApplication(w, {pid}) == pid) out.push_back(w.window);
    return out;
}

bool LinuxWorkspace::hide(const RunningApplication& app) {
    std::scoped_lock lock(mutex_);
    if (!stillTheProcess(app)) return false;
    Connection* c = connection();
    if (!c) return false;
    scan();  // the helpers of the application as they are now
    auto windows = windowsOf(*c, app.processIdentifier);
    for (auto w : windows) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = c->atom("WM_CHANGE_STATE");
        event.data.data32[0] = kIconicState;
        xcb_send_event(c->raw(), 0, c->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c->raw());
    return !windows.empty();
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
    for (auto w : windowsOf(*c, app.processIdentifier)) {
        auto list = c->cardinals(w, protocols, XCB_ATOM_ATOM);
        if (std::find(list.begin(), list.end(), deleteWindow) != list.end()) closable.push_back(w);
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
    for (auto& app : runningApplications())
        seen_[{app.processIdentifier, app.processStartTime}] =
            Seen{app, app.activationPolicy == ActivationPolicy::regular};
    lastNoticeScan_ = RunLoop::main().uptime();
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
    if (!desktopChanged() && now - lastNoticeScan_ < settings_.quietRescanInterval) return;
    lastNoticeScan_ = now;
    std::vector<RunningApplication> launched, ended;
    std::set<Identity> present;
    for (auto& app : runningApplications()) {
        Identity id{app.processIdentifier, app.processStartTime};
        present.insert(id);
        bool regular = app.activationPolicy == ActivationPolicy::regular;
        auto [it, inserted] = seen_.try_emplace(id, Seen{app, false});
        it->second.app = app;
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
