#include "platform/x11/linux_workspace.h"

#include "platform/x11/x11_connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

// The whole of a small file such as /proc/<pid>/stat; none when it cannot be read.
std::optional<std::string> readSmallFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > (1 << 20)) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        break;
    }
    ::close(fd);
    return text;
}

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

}  // namespace

LinuxWorkspace::LinuxWorkspace() : LinuxWorkspace(Settings{}) {}

LinuxWorkspace::LinuxWorkspace(Settings settings)
    : settings_(std::move(settings)), index_(settings_.applicationFolders) {}

LinuxWorkspace::~LinuxWorkspace() = default;

std::optional<LinuxWorkspace::ProcessInfo> LinuxWorkspace::readProcess(std::int32_t pid, double uptime) {
    fs::path dir = settings_.processRoot / std::to_string(pid);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
    auto stat = readSmallFile(dir / "stat");
    if (!stat) return std::nullopt;
    ProcessInfo info;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    int parent = 0;
    unsigned long long startTicks = 0;
    if (std::sscanf(stat->c_str() + close + 1,
                    " %c %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &state, &parent,
                    &startTicks) != 3)
        return std::nullopt;
    static const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    info.parent = parent;
    info.startedAt = static_cast<double>(startTicks) / ticksPerSecond;
    info.checkedAt = uptime;

    std::error_code ec;
    fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string text = exe.string();
        static const std::string deleted = " (deleted)";  // an updated program still running from the old file
        if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
        info.executable = text;
    }
    std::string first;
    if (auto cmdline = readSmallFile(dir / "cmdline")) first = std::string(cmdline->c_str());
    if (const DesktopEntry* e = index_.match(info.executable, first)) info.id = e->id;
    return info;
}

void LinuxWorkspace::scan() {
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
        // application's program (exec) in their first moments, under the same process id.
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

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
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
        app.executableURL = info.executable;
        app.activationPolicy = e && e->noDisplay ? ActivationPolicy::accessory : ActivationPolicy::regular;
        apps.push_back(std::move(app));
    }
    std::sort(apps.begin(), apps.end(),
              [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; });
    return apps;
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() {
    if (!conn_ && !connectionTried_) {
        connectionTried_ = true;
        conn_ = Connection::open(settings_.displayName);
    }
    if (!conn_ || conn_->hasError()) return std::nullopt;
    auto active = conn_->cardinal(conn_->root(), conn_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
    auto pid = conn_->cardinal(*active, conn_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid) return std::nullopt;
    auto apps = runningApplications();
    // The window may belong to a helper process: climb to the application that runs it.
    std::int32_t p = static_cast<std::int32_t>(*pid);
    for (int depth = 0; p > 1 && depth < 64; ++depth) {
        for (auto& app : apps)
            if (app.processIdentifier == p) return app;
        auto it = processes_.find(p);
        if (it == processes_.end()) break;
        p = it->second.parent;
    }
    return std::nullopt;
}

}  // namespace morvane::x11
