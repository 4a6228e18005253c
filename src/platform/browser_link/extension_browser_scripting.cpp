#include "platform/browser_link/extension_browser_scripting.h"

#include "platform/atomic_file.h"
#include "platform/browser_link/browser_extension_setup.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/web_address.h"
#include "platform/workspace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace morvane {

namespace fs = std::filesystem;
using namespace browser_link;

namespace {

constexpr int kMaximumAncestry = 32;
// Without a descriptor left to accept with, the socket waits this long before it tries again, rather than
// being woken at once by the same pending connection.
constexpr double kAcceptPause = 0.25;
// How long the pages name a host manifest written again, or a host that was not Morvane's, as the reason a
// browser is not read: its extension connects again within seconds once it is mended.
constexpr double kRecentlyMended = 30;

std::optional<std::int32_t> parentOf(std::int32_t pid, const fs::path& processRoot) {
    std::ifstream in(processRoot / std::to_string(pid) / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
    std::size_t at = close + 4;  // past ") S "
    std::int32_t parent = 0;
    auto [end, ec] = std::from_chars(stat.data() + at, stat.data() + stat.size(), parent);
    if (ec != std::errc() || end == stat.data() + at) return std::nullopt;
    return parent;
}

// The three parts of a tab id as reads report it: "<link>:<window>:<tab>".
std::optional<std::array<std::int64_t, 3>> splitTabID(std::string_view id) {
    std::array<std::int64_t, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto colon = id.find(':');
        std::string_view part = i < 2 ? id.substr(0, colon) : id;
        if (i < 2 && colon == std::string_view::npos) return std::nullopt;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (ec != std::errc() || end != part.data() + part.size() || part.empty() || parts[i] < 0) return std::nullopt;
        if (i < 2) id.remove_prefix(colon + 1);
    }
    return parts;
}


// A moment as the extension and the record read it: whole milliseconds since 1970, the second rounded up;
// 0 for none, noEnd for no end.
std::int64_t awayMoment(Date date) {
    if (date >= Date::distantFuture()) return noEnd;
    const double ms = std::ceil(date.toUnix()) * 1000;
    if (!(ms > 0)) return 0;
    return ms >= double(noEnd) ? noEnd : static_cast<std::int64_t>(ms);
}

// (afterQuit, afterKill): what holds after a Quit holds after a kill too.
using Hold = std::pair<std::int64_t, std::int64_t>;
Hold holdOf(const AwayHold& hold) {
    const auto quit = awayMoment(hold.afterQuit);
    return {quit, std::max(quit, awayMoment(hold.afterKill))};
}

}  // namespace

void ExtensionBrowserScripting::useAsBackEnd(std::function<bool(const std::string&)> isBrowser) {
    BrowserScripting::useBackEnd([isBrowser = std::move(isBrowser)] {
        Settings settings;
        settings.isBrowser = isBrowser;
        return std::make_unique<ExtensionBrowserScripting>(std::move(settings));
    });
}

namespace {

// Whether the process runs the file `program`: the very file, or (for a host that still runs from a file
// an update replaced) the file once at that place.
bool runsProgram(std::int32_t pid, const fs::path& program, const fs::path& processRoot) {
    if (program.empty()) return false;
    fs::path exe = processRoot / std::to_string(pid) / "exe";
    struct stat running {}, file {};
    if (::stat(program.c_str(), &file) != 0) return false;
    if (::stat(exe.c_str(), &running) == 0 && running.st_dev == file.st_dev && running.st_ino == file.st_ino) return true;
    std::error_code ec;
    std::string target = fs::read_symlink(exe, ec).string();
    static const std::string deleted = " (deleted)";
    if (ec || !target.ends_with(deleted)) return false;
    target.resize(target.size() - deleted.size());
    return target == fs::weakly_canonical(program, ec).string() && !ec;
}

}  // namespace

std::optional<ExtensionBrowserScripting::BrowserProcess> ExtensionBrowserScripting::browserOf(
    std::int32_t pid, const fs::path& hostProgram, const std::function<bool(const std::string&)>& isBrowser,
    const fs::path& processRoot) {
    // Any program of the user may connect and say anything: only Morvane's host, which the browsers start
    // for the extension, speaks for one.
    if (!isBrowser) return std::nullopt;
    std::map<std::int32_t, std::string> apps;
    for (auto& app : Workspace::shared().runningApplications())
        if (app.bundleIdentifier) apps[app.processIdentifier] = *app.bundleIdentifier;
    auto current = parentOf(pid, processRoot);
    for (int depth = 0; current && *current > 1 && depth < kMaximumAncestry; ++depth) {
        // The nearest application started the host: a terminal or a script's application is no browser.
        if (auto it = apps.find(*current); it != apps.end()) {
            if (!isBrowser(it->second)) return std::nullopt;
            BrowserProcess browser{it->second, *current, std::nullopt};
            if (!runsProgram(pid, hostProgram, processRoot)) {
                std::error_code ec;
                browser.otherProgram = fs::read_symlink(processRoot / std::to_string(pid) / "exe", ec);
                if (ec) browser.otherProgram = fs::path("a program that cannot be read");
            }
            return browser;
        }
        current = parentOf(*current, processRoot);
    }
    return std::nullopt;
}

ExtensionBrowserScripting::ExtensionBrowserScripting() : ExtensionBrowserScripting(Settings{}) {}

ExtensionBrowserScripting::ExtensionBrowserScripting(Settings settings) : settings_(std::move(settings)) {
    if (settings_.hostProgram.empty()) settings_.hostProgram = BrowserExtensionSetup::Settings::standard().hostProgram;
    // Without a word from the application: the browsers the host manifests are written for.
    if (!settings_.isBrowser)
        settings_.isBrowser = [](const std::string& id) { return BrowserExtensionSetup().manifestFor(id).has_value(); };
    if (!settings_.identify)
        settings_.identify = [program = settings_.hostProgram, isBrowser = settings_.isBrowser](std::int32_t pid) {
            return browserOf(pid, program, isBrowser);
        };
    if (!settings_.hostManifest) {
        settings_.hostManifest = [](const std::string& bundleID) { return BrowserExtensionSetup().manifestFor(bundleID); };
        settings_.writeHostManifests = [] { return BrowserExtensionSetup().prepare().written; };
    }
    if (!settings_.holdsRealHome)
        settings_.holdsRealHome = [] { return InstanceLock::runningInstance(Paths::realHomeInstanceLock()) == ::getpid(); };
    if (!settings_.clock)
        settings_.clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (!settings_.date) settings_.date = [] { return RunLoop::main().now(); };
    if (settings_.awayRecord) {
        recordQueue_ = std::make_unique<SerialQueue>("com.morvane.browser-link.record");
        // What the last run left to hold while it was away holds on until this launch's orders are in place,
        // so that a promise the guardian brings Morvane back for is not let in while it starts.
        // After a Quit (the last run took its socket away), only what a promise that refuses Quit names, whatever a
        // record it could not write at its end still says.
        auto read = readAwayRecordFile(*settings_.awayRecord);
        std::vector<AwayGroup> groups;
        AwayRecordReader reader;
        reader.afterQuit = !settings_.socket || !socketRemains(*settings_.socket);
        reader.group = [&](std::int64_t afterQuit, std::int64_t afterKill) { groups.push_back({afterQuit, afterKill, {}, {}}); };
        reader.lane = [&] { groups.back().allowed.emplace(); };
        reader.domain = [&](const std::string& d, bool allowed) { (allowed ? *groups.back().allowed : groups.back().blocked).push_back(d); };
        if (read.ok() && readAwayRecord(read.text, reader)) {
            const std::int64_t now = awayMoment(settings_.date());
            for (auto& g : groups)
                if (g.afterKill > now) lastRun_.push_back(std::move(g));
        }
        if (!lastRun_.empty()) putInForce(joinedParts());
    }
    // A socket that cannot be opened now is tried again while the application runs.
    openSocket();
    if (!settings_.socket) return;
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

ExtensionBrowserScripting::~ExtensionBrowserScripting() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    answered_.notify_all();
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& link : links_) ::close(link->fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    removeSocket();
}


double ExtensionBrowserScripting::now() const { return settings_.clock(); }

namespace {

// The process listening on the socket `fd` is connected to, by the credentials the kernel keeps of the
// listener, never by anything it says; none when the kernel names none.
std::optional<pid_t> listenerOf(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return std::nullopt;
    return peer.pid;
}

// The socket's folder of this user's, the user's alone again: closed to others they let in, and opened again to
// its owner where they took away their own right to write in it (the socket must be made, and removed, there).
void keepPrivate(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) != 0700)
        ::chmod(folder.c_str(), 0700);
}

}  // namespace

bool ExtensionBrowserScripting::openSocket() {
    if (!settings_.socket) return false;
    auto fail = [this](std::string problem) {
        std::scoped_lock lock(mutex_);
        if (problem != problem_) log_.error(problem);
        problem_ = std::move(problem);
        return false;
    };
    const fs::path& path = *settings_.socket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return fail("browser tabs cannot be read: the socket path is too long: " + path.string());
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);

    // The socket's folder belongs to this user alone; one that is not (another user's) is said.
    fs::path folder = path.parent_path();
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    // Something of this user's in the folder's place (a link, a file) gives way to the folder, kept beside it.
    if (struct stat st {}; ::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && moveAside(folder))
        log_.error("something stood in the place of the browsers' socket folder " + folder.string() + "; it is moved to " +
                   folder.string() + ".moved-aside");
    ::mkdir(folder.c_str(), 0700);
    keepPrivate(folder);
    if (!isPrivateFolder(folder))
        return fail("browser tabs cannot be read: " + folder.string() + " is not a private folder of this user");

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("browser tabs cannot be read: no socket can be made: ") + std::strerror(errno));
    // A socket left by an earlier run is replaced, and so is one another program listens on; one that
    // answers for this program belongs to a running instance (of another preferences folder).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN) {
        // Known as the application by what it runs (MorvaneProcess), as the instance lock knows it: the
        // application keeps its program from other processes' sight.
        const auto listener = listenerOf(fd);
        if (listener && MorvaneProcess::isMorvane(*listener)) {
            if (!settings_.holdsRealHome || !settings_.holdsRealHome()) {
                ::close(fd);
                return fail("browser tabs are read by another running instance of Morvane");
            }
            log_.error("another instance of Morvane, of other folders than the user's own, listened on the browsers' socket " +
                       path.string() + "; it is taken back");
        } else {
            log_.error("a program other than Morvane listened on the browsers' socket " + path.string() + "; it is taken back");
        }
        ::close(fd);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(std::string("browser tabs cannot be read: no socket can be made: ") + std::strerror(errno));
    }
    ::unlink(path.c_str());
    struct stat bound {};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 || ::lstat(path.c_str(), &bound) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(std::string("browser tabs cannot be read: the extension's socket cannot be opened: ") + std::strerror(error));
    }
    const int old = listenFd_.exchange(fd);
    if (old >= 0) ::close(old);
    else if (openedAt_ < 0) openedAt_ = now();  // the hosts of running browsers find it from now on
    socketNode_ = {bound.st_dev, bound.st_ino};
    ownsSocket_ = true;
    std::scoped_lock lock(mutex_);
    if (!problem_.empty()) log_.notice("the browsers' socket is open again at " + path.string());
    problem_.clear();
    return true;
}

// The socket must stay where the hosts look for it, in a folder of this user's alone: one removed or
// replaced (by a file, another socket) is made again, and a folder opened to others is closed again.
// Looked at every `socketWatch` seconds by the socket's thread; one not open yet is tried again.
void ExtensionBrowserScripting::watchSocket() {
    if (!settings_.socket) return;
    std::scoped_lock socketLock(socketMutex_);
    if (socketRemoved_) return;  // the application ends
    const fs::path folder = settings_.socket->parent_path();
    keepPrivate(folder);
    if (listenFd_ >= 0) {
        struct stat st {};
        const bool intact = ::lstat(settings_.socket->c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                            std::pair{st.st_dev, st.st_ino} == socketNode_ && isPrivateFolder(folder);
        if (intact) {
            std::scoped_lock lock(mutex_);
            if (!problem_.empty()) log_.notice("the browsers' socket is open again at " + settings_.socket->string());
            problem_.clear();
            return;
        }
        log_.error("the browsers' socket " + settings_.socket->string() + " was removed or replaced; it is made again");
        ownsSocket_ = false;
    }
    openSocket();
}

void ExtensionBrowserScripting::removeSocket() {
    std::scoped_lock lock(socketMutex_);
    socketRemoved_ = true;
    if (!ownsSocket_) return;
    ownsSocket_ = false;
    // Only the socket this made: whatever stands there now may be another's.
    struct stat st {};
    if (::lstat(settings_.socket->c_str(), &st) != 0 || std::pair{st.st_dev, st.st_ino} != socketNode_) return;
    keepPrivate(settings_.socket->parent_path());
    if (::unlink(settings_.socket->c_str()) != 0) {
        const int error = errno;
        log_.error("the browsers' socket " + settings_.socket->string() + " could not be removed (" + std::strerror(error) +
                   "): a browser started while Morvane is away takes it for a Morvane that was killed");
    }
}

std::optional<std::string> ExtensionBrowserScripting::linkProblem() {
    {
        std::scoped_lock lock(mutex_);
        if (!problem_.empty()) return problem_;
    }
    if (!settings_.socket) return "browser tabs cannot be read: there is no place for the browsers' socket";
    std::error_code ec;
    if (!fs::is_regular_file(settings_.hostProgram, ec))
        return "browser tabs cannot be read: the browser host program is missing (" + settings_.hostProgram.string() + ")";
    return std::nullopt;
}

void ExtensionBrowserScripting::wake() {
    if (wakeFd_ < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void ExtensionBrowserScripting::serve() {
    std::vector<pollfd> fds;
    using Steady = std::chrono::steady_clock;
    const auto watch = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(settings_.socketWatch));
    auto nextWatch = Steady::now() + watch;
    for (;;) {
        fds.clear();
        if (Steady::now() >= nextWatch) {
            watchSocket();
            nextWatch = Steady::now() + watch;
        }
        int timeout = closeSilentLinks();
        const int untilWatch = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextWatch - Steady::now()).count());
        timeout = timeout < 0 ? std::max(1, untilWatch) : std::min(timeout, std::max(1, untilWatch));
        bool paused = acceptPausedUntil_ >= 0 && now() < acceptPausedUntil_;
        if (paused) {
            int pause = std::max(1, static_cast<int>((acceptPausedUntil_ - now()) * 1000));
            timeout = timeout < 0 ? pause : std::min(timeout, pause);
        }
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({paused ? -1 : listenFd_.load(), POLLIN, 0});
        {
            std::scoped_lock lock(mutex_);
            if (stopping_) return;
            for (auto& link : links_)
                fds.push_back({link->fd, static_cast<short>(POLLIN | (link->outgoing.empty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
        }
        // Only this thread adds or removes links, so the list matches `fds` until accept() below.
        std::vector<std::size_t> closing;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Link& link = *links_[i - 2];
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = receive(link);
            if (keep && (fds[i].revents & POLLOUT)) keep = flush(link);
            if (keep) {
                std::scoped_lock lock(mutex_);
                if (link.overflowed) {
                    log_.error("the extension of " + link.bundleID.value_or("an unknown browser") +
                               " stopped reading; its link is closed");
                    keep = false;
                }
            }
            if (!keep) closing.push_back(i - 2);
        }
        if (!closing.empty()) {
            std::scoped_lock lock(mutex_);
            for (auto it = closing.rbegin(); it != closing.rend(); ++it)
                closeLink(*it, "the extension of " + links_[*it]->bundleID.value_or("an unknown browser") + " left");
        }
        // Commands queued by other threads since the last turn (flush takes the lock itself).
        for (auto& link : links_) flush(*link);
        sent_.notify_all();
        if (fds[1].revents & POLLIN) accept();
    }
}

void ExtensionBrowserScripting::accept() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, the connection stays pending and the socket would stay readable: wait.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptPausedUntil_ = now() + kAcceptPause;
                if (!std::exchange(refusedLogged_, true))
                    log_.error(std::string("browser hosts cannot connect for now: ") + std::strerror(errno));
            }
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            ::close(fd);  // only this user's processes may speak for a browser
            continue;
        }
        std::scoped_lock lock(mutex_);
        if (links_.size() >= settings_.maximumLinks) {
            // A browser's host must get in: the place of the quietest connection that speaks for no browser
            // goes to the newcomer, one that never said anything first.
            const double at = now();
            std::optional<std::size_t> quietest;
            std::pair<bool, double> quietestKey;  // (spoke, when last heard or connected)
            for (std::size_t i = 0; i < links_.size(); ++i) {
                const Link& l = *links_[i];
                if (speaksForABrowser(l, at)) continue;
                std::pair<bool, double> key{l.heardAt >= 0, l.heardAt >= 0 ? l.heardAt : l.connectedAt};
                if (!quietest || key < quietestKey) {
                    quietest = i;
                    quietestKey = key;
                }
            }
            if (!quietest) {
                ::close(fd);
                refusedAt_ = at;
                if (!std::exchange(refusedLogged_, true))
                    log_.error("more browser hosts connected than browsers run; further connections are closed");
                continue;
            }
            if (!std::exchange(evictedLogged_, true))
                log_.notice("the browser link is full; connections that speak for no browser give their places to new ones");
            closeLink(*quietest, "a quiet connection gave its place to a new one");
        }
        auto link = std::make_unique<Link>();
        link->fd = fd;
        link->hostPid = peer.pid;
        link->serial = nextSerial_++;
        link->connectedAt = now();
        log_.debug("an extension connected");
        // Its tabs as they are now, which answer every request for them made so far.
        queue(*link, AppCommand{AppCommand::list, 0, 0, {}, listSerial_});
        links_.push_back(std::move(link));
    }
}

int ExtensionBrowserScripting::closeSilentLinks() {
    std::scoped_lock lock(mutex_);
    const double at = now();
    double next = -1;
    for (std::size_t i = links_.size(); i-- > 0;) {
        const Link& link = *links_[i];
        if (link.identified) continue;
        double left = link.connectedAt + settings_.identifyWithin - at;
        if (left <= 0) {
            if (!std::exchange(silentLogged_, true))
                log_.notice("a connection to the browser link said nothing in its first seconds and was closed");
            closeLink(i, "a connection that said nothing was closed");
            continue;
        }
        if (next < 0 || left < next) next = left;
    }
    if (next < 0) return -1;
    return static_cast<int>(std::clamp(std::ceil(next * 1000), 1.0, 60000.0));
}

void ExtensionBrowserScripting::closeLink(std::size_t index, std::string_view why) {
    Link& link = *links_[index];
    log_.debug(why);
    // Its browser quit or let its extension go: the tabs it was moving are no longer shown there.
    for (auto& move : moves_)
        if (move->link == link.serial) move->answered = true;
    answered_.notify_all();
    ::close(link.fd);
    links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool ExtensionBrowserScripting::speaksForABrowser(const Link& link, double at) const {
    // An open link that fell silent is a busy browser's for a while; a link that let go is closed.
    return link.bundleID && link.heardAt >= 0 && at - link.heardAt <= std::max(settings_.readableFor, settings_.busyFor);
}

// Which browser started the host: asked once per connection, at its first message, so that a connection
// costs no look through the running processes until it has something to say.
void ExtensionBrowserScripting::identify(Link& link) {
    if (link.identified) return;
    auto browser = settings_.identify(link.hostPid);
    std::scoped_lock lock(mutex_);
    link.identified = true;
    if (browser && browser->otherProgram) {
        // A browser's host, but not Morvane's: left open it would keep the extension from ever starting
        // Morvane's own, and the browser unread. Closed, the extension connects again at once, through the
        // manifest Morvane keeps whole.
        link.refused = true;
        const bool again = refused_.count(browser->bundleID) > 0;
        refused_[browser->bundleID] = Refused{now(), *browser->otherProgram};
        if (!again)
            log_.error(browser->bundleID + " started " + browser->otherProgram->string() +
                       " as its Morvane host, which is not this Morvane's (" + settings_.hostProgram.string() +
                       "); its link is closed so that the browser starts this one");
    } else if (browser) {
        link.bundleID = std::move(browser->bundleID);
        link.browserPid = browser->pid;
        // Its extension keeps the rules it was last given, from any earlier run: it gets those in force now,
        // none at all included.
        queueFrames(link);
        log_.debug("an extension speaks for " + *link.bundleID);
    } else if (!std::exchange(strangerLogged_, true)) {
        log_.notice("a program that is not the Morvane host started by a browser connected to the browser link; "
                    "it speaks for no browser");
    }
}

bool ExtensionBrowserScripting::receive(Link& link) {
    char buffer[64 * 1024];
    std::vector<std::string> frames;
    // A few buffers a turn: a host that writes without pause would otherwise keep this loop (and the
    // frames it gathers) growing for as long as it writes. What is left is read at the next turn.
    for (int turn = 0; turn < 4; ++turn) {
        ssize_t n = ::recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        if (!link.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), frames)) {
            log_.error("an extension sent a message over the size limit");
            return false;
        }
    }
    if (frames.empty()) return true;
    {
        std::scoped_lock lock(mutex_);
        link.heardAt = now();
    }
    identify(link);
    if (link.refused) return false;
    for (auto& payload : frames) {
        std::string why;
        auto message = parseExtensionMessage(payload, &why);
        if (!message) {
            log_.debug("dropped a message from an extension: " + why);
            continue;
        }
        handle(link, *message);
    }
    return true;
}

void ExtensionBrowserScripting::handle(Link& link, const ExtensionMessage& message) {
    std::function<void()> tell;
    {
        std::scoped_lock lock(mutex_);
        if (link.bundleID) lastHeard_[*link.bundleID] = now();
        switch (message.kind) {
        case ExtensionMessage::Kind::ping: queue(link, AppCommand{AppCommand::pong}); break;
        case ExtensionMessage::Kind::tabs:
            link.windows = message.windows;
            link.listAnswered = std::max(link.listAnswered, std::min(message.serial, listSerial_));
            if (message.privateAllowed) link.privateAllowed = message.privateAllowed;
            if (link.bundleID && onReport_) tell = [f = onReport_, id = *link.bundleID] { f(id); };
            break;
        case ExtensionMessage::Kind::frames:
            if (message.serial <= framesSerial_) {
                link.framesApplied = message.reason.empty() ? message.serial : link.framesApplied;
                link.framesRefused = message.reason;
                if (!message.reason.empty())
                    log_.error(link.bundleID.value_or("a browser") + " refused the frame rules: " + message.reason);
            }
            break;
        case ExtensionMessage::Kind::shown:
        case ExtensionMessage::Kind::failed: {
            bool shown = message.kind == ExtensionMessage::Kind::shown;
            bool waited = false;
            for (auto& move : moves_) {
                if (move->answered || move->link != link.serial || move->tab != message.tab) continue;
                move->answered = waited = true;
                if (!shown) move->failure = message.reason;
            }
            if (waited) answered_.notify_all();
            if (shown && link.bundleID && onShown_) tell = [f = onShown_, id = *link.bundleID, tab = message.tab] { f(id, tab); };
            break;
        }
        }
    }
    if (tell) tell();
}

void ExtensionBrowserScripting::queue(Link& link, const AppCommand& command) {
    if (link.overflowed) return;
    std::string bytes = frame(encode(command));
    if (link.outgoing.size() + bytes.size() > settings_.maximumQueued) {
        link.overflowed = true;
        link.outgoing.clear();
        wake();
        return;
    }
    link.outgoing += bytes;
}

bool ExtensionBrowserScripting::flush(Link& link) {
    std::scoped_lock lock(mutex_);
    while (!link.outgoing.empty()) {
        ssize_t n = ::send(link.fd, link.outgoing.data(), link.outgoing.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        link.outgoing.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// --- Requests ---

std::optional<std::string> ExtensionBrowserScripting::run(const std::string&) { return std::nullopt; }

std::optional<std::string> ExtensionBrowserScripting::tabLines(const std::vector<std::string>& bundleIDs, bool shown) {
    std::scoped_lock lock(mutex_);
    double at = now();
    std::string out;
    for (std::size_t k = 0; k < bundleIDs.size(); ++k) {
        std::int64_t index = 0;
        for (auto& link : links_) {
            // A busy browser's last report stands until it speaks again.
            if (link->bundleID != bundleIDs[k] || !speaksForABrowser(*link, at)) continue;
            for (auto& window : link->windows) {
                ++index;  // minimised windows keep their place in the browser's order
                // Its place, for the engine to find the window the window server shows it in. A window the
                // browser calls minimised is read among the shown ones too, so marked: the browser takes its
                // state list's word (anybody can write "hidden" into it), and the engine leaves it out only
                // where no window on screen shows it. Its tabs are among the hidden ones as well.
                std::string box;
                if (auto& b = window.bounds)
                    box = std::to_string(b->left) + ' ' + std::to_string(b->top) + ' ' +
                          std::to_string(b->left + b->width) + ' ' + std::to_string(b->top + b->height);
                // The active tab, and beside it every other pane of its split view: each is on screen unless
                // the window is minimised.
                auto found = std::ranges::find_if(window.tabs, [](const TabInfo& t) { return t.active; });
                const TabInfo* active = found == window.tabs.end() ? nullptr : &*found;
                if (!active && shown) continue;
                const auto split = active ? active->split : std::nullopt;
                for (auto& tab : window.tabs) {
                    const bool front = active && (&tab == active || (split && tab.split == split));
                    if (shown ? !front : front && !window.minimized) continue;
                    out += std::to_string(k) + '\t' + std::to_string(link->serial) + ':' + std::to_string(window.id) +
                           ':' + std::to_string(tab.id) + '\t' + std::to_string(index) + '\t' + box + '\t' + tab.url +
                           (window.minimized ? "\tminimized\n" : "\n");
                }
            }
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> ExtensionBrowserScripting::readTabs(const std::vector<std::string>& bundleIDs,
                                                                const std::string&) {
    return tabLines(bundleIDs, true);
}

std::optional<std::string> ExtensionBrowserScripting::readTabsBehind(const std::vector<std::string>& bundleIDs) {
    return tabLines(bundleIDs, false);
}

std::optional<std::string> ExtensionBrowserScripting::frontAddress(const std::string&, const std::string&) {
    return std::nullopt;  // every read reports every window already
}

void ExtensionBrowserScripting::show(const std::string& bundleID, const std::string& tabID, const std::string& url,
                                     const std::string&) {
    auto parts = splitTabID(tabID);
    if (!parts || !isBlockPageAddress(url)) return;
    {
        std::scoped_lock lock(mutex_);
        for (auto& link : links_)
            if (static_cast<std::int64_t>(link->serial) == (*parts)[0] && link->bundleID == bundleID)
                queue(*link, AppCommand{AppCommand::show, (*parts)[1], (*parts)[2], url});
    }
    wake();
}

ScriptRun ExtensionBrowserScripting::redirect(const std::string& bundleID, const std::vector<TabRedirect>& redirects,
                                              const std::string&) {
    if (!canRead(bundleID)) return {ScriptRun::Status::unreachable, {}};
    std::vector<std::shared_ptr<Move>> moves;
    {
        std::scoped_lock lock(mutex_);
        for (auto& link : links_) {
            if (link->bundleID != bundleID) continue;
            for (auto& window : link->windows)
                for (auto& tab : window.tabs) {
                    if (isBlockPageAddress(tab.url)) continue;  // on the block page or the wall already
                    for (auto& r : redirects) {
                        if (!isBlockPageAddress(r.url) || !r.covers(tab.url)) continue;
                        queue(*link, AppCommand{AppCommand::show, window.id, tab.id, r.url});
                        moves.push_back(std::make_shared<Move>(Move{link->serial, tab.id, WebAddress::httpHost(tab.url).value_or("")}));
                        break;
                    }
                }
        }
        moves_.insert(moves_.end(), moves.begin(), moves.end());
    }
    wake();
    if (moves.empty()) return {};

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(settings_.confirmWithin);
    std::unique_lock lock(mutex_);
    answered_.wait_until(lock, deadline, [&] {
        return stopping_ || std::ranges::all_of(moves, [](auto& m) { return m->answered; });
    });
    std::erase_if(moves_, [&](auto& m) { return std::ranges::find(moves, m) != moves.end(); });

    // "a tab on example.com did not move: it stayed on example.com." for each, the first few.
    constexpr std::size_t kListed = 3;
    std::string detail;
    std::size_t failed = 0;
    for (auto& move : moves) {
        if (move->answered && !move->failure) continue;
        if (++failed > kListed) continue;
        std::string why = !move->answered ? "no answer from the browser extension"
                          : move->failure->empty() ? "the browser refused it" : *move->failure;
        while (!why.empty() && why.back() == '.') why.pop_back();
        if (!detail.empty()) detail += ' ';
        detail += "a tab on " + (move->host.empty() ? std::string("a gated site") : move->host) + " did not move: " + why + ".";
    }
    if (failed == 0) return {};
    if (failed > kListed) detail += " " + std::to_string(failed - kListed) + " more did not move either.";
    return {ScriptRun::Status::failed, detail};
}

bool ExtensionBrowserScripting::canRead(const std::string& bundleID) {
    std::scoped_lock lock(mutex_);
    const double at = now();
    for (auto& link : links_)
        if (link->bundleID == bundleID && speaksForABrowser(*link, at)) return true;
    // A link that just let go (an extension starting again) comes back within a moment.
    auto heard = lastHeard_.find(bundleID);
    return heard != lastHeard_.end() && at - heard->second <= settings_.readableFor;
}

bool ExtensionBrowserScripting::readabilityKnown() {
    return !isListening() || now() - openedAt_ >= settings_.settleTime;
}

std::optional<std::vector<BrowserScripting::ReadWindows>> ExtensionBrowserScripting::readWindows() {
    std::scoped_lock lock(mutex_);
    const double at = now();
    std::vector<ReadWindows> out;
    for (auto& link : links_) {
        if (!speaksForABrowser(*link, at)) continue;
        auto same = std::ranges::find_if(out, [&](const ReadWindows& r) {
            return r.pid == link->browserPid && r.bundleID == *link->bundleID;
        });
        if (same == out.end()) {
            out.push_back({*link->bundleID, link->browserPid, 0, std::nullopt});
            out.back().answers = link->listAnswered;
            same = out.end() - 1;
        }
        // Every link of the process must have answered for its report to hold the process's every window.
        same->answers = std::min(same->answers, link->listAnswered);
        same->windows += link->windows.size();
        for (auto& window : link->windows) {
            std::optional<ScreenRect> place;
            if (auto& b = window.bounds) place = ScreenRect{double(b->left), double(b->top), double(b->width), double(b->height)};
            same->places.push_back(place);
        }
        if (at - link->heardAt > settings_.readableFor) same->busy = true;
        // One extension in the process that may not go into private windows leaves them unread.
        if (link->privateAllowed) same->privateAllowed = same->privateAllowed.value_or(true) && *link->privateAllowed;
    }
    return out;
}

std::int64_t ExtensionBrowserScripting::askForWindows() {
    std::scoped_lock lock(mutex_);
    const std::int64_t serial = ++listSerial_;
    for (auto& link : links_) queue(*link, AppCommand{AppCommand::list, 0, 0, {}, serial});
    return serial;
}

// --- Frames ---


std::vector<AwayGroup> ExtensionBrowserScripting::joinedParts() const {
    // A site any part names stays out as long as the part that holds it longest; what a lane lets in is what
    // every lane lets in, for as long as the shortest of them holds (one part gives a lane: the session's).
    std::map<std::string, Hold> blocked;
    std::optional<std::set<std::string>> allowed;
    Hold laneHold{noEnd, noEnd};
    auto block = [&](const std::string& domain, Hold hold) {
        if (!isFrameRuleDomain(domain)) return;
        auto [it, fresh] = blocked.emplace(domain, hold);
        if (!fresh) it->second = {std::max(it->second.first, hold.first), std::max(it->second.second, hold.second)};
    };
    auto lane = [&](const std::vector<std::string>& list, Hold hold) {
        std::set<std::string> mine;
        for (auto& d : list)
            if (isFrameRuleDomain(d)) mine.insert(d);
        if (!allowed) allowed = std::move(mine);
        else std::erase_if(*allowed, [&](const std::string& d) { return !mine.count(d); });
        laneHold = {std::min(laneHold.first, hold.first), std::min(laneHold.second, hold.second)};
    };
    for (auto& [name, part] : frameParts_) {
        const Hold hold = holdOf(part.hold);
        for (auto& d : part.blocked) {
            auto apart = part.heldApart.find(d);
            block(d, apart == part.heldApart.end() ? hold : holdOf(apart->second));
        }
        if (part.allowedOnly) lane(*part.allowedOnly, hold);
    }
    if (!ordersInPlace_)
        for (auto& g : lastRun_) {
            for (auto& d : g.blocked) block(d, {g.afterQuit, g.afterKill});
            if (g.allowed) lane(*g.allowed, {g.afterQuit, g.afterKill});
        }
    std::map<Hold, AwayGroup> byHold;
    auto groupFor = [&](Hold hold) -> AwayGroup& {
        auto& g = byHold[hold];
        g.afterQuit = hold.first;
        g.afterKill = hold.second;
        return g;
    };
    for (auto& [d, hold] : blocked) groupFor(hold).blocked.push_back(d);
    if (allowed) groupFor(laneHold).allowed = std::vector<std::string>(allowed->begin(), allowed->end());
    std::vector<AwayGroup> out;
    for (auto& [hold, g] : byHold) out.push_back(std::move(g));
    return out;
}

bool ExtensionBrowserScripting::putInForce(std::vector<AwayGroup> groups) {
    if (groups == frames_ && framesSerial_ > 0) return false;
    frames_ = std::move(groups);
    ++framesSerial_;
    for (auto& link : links_)
        if (link->bundleID) queueFrames(*link);
    wake();
    return true;
}

void ExtensionBrowserScripting::setFrameBlocks(const std::string& source, FrameBlocks blocks) {
    {
        std::scoped_lock lock(mutex_);
        // The orders lifted as the application ends do not lift what a promise names.
        if (ending_) return;
        if (blocks.empty()) frameParts_.erase(source);
        else frameParts_[source] = std::move(blocks);
        if (!putInForce(joinedParts())) return;
    }
    keepRecord();
}

void ExtensionBrowserScripting::ordersInPlace() {
    {
        std::scoped_lock lock(mutex_);
        if (ending_ || ordersInPlace_) return;
        ordersInPlace_ = true;
        lastRun_.clear();
        putInForce(joinedParts());
    }
    // From here on the record is what the launch enforces, whatever the last run left there.
    keepRecord();
}

void ExtensionBrowserScripting::applicationEnds() {
    const std::int64_t now = awayMoment(settings_.date());
    std::unique_lock lock(mutex_);
    if (ending_) return;
    ending_ = true;
    // Only what a promise that refuses Quit names, to that promise's end.
    std::vector<AwayGroup> held;
    for (auto g : frames_) {
        if (g.afterQuit <= now) continue;
        g.afterKill = g.afterQuit;
        held.push_back(std::move(g));
    }
    putInForce(std::move(held));
    lock.unlock();
    keepRecord();
    if (recordQueue_) recordQueue_->drain();
    lock.lock();
    // The hosts of the extensions that are reached now get it before their links close: the ones that do not
    // (or a browser started later) hear it from the record.
    sent_.wait_for(lock, std::chrono::seconds(1), [this] {
        return stopping_ || std::ranges::all_of(links_, [](auto& link) { return link->outgoing.empty() || link->overflowed; });
    });
    lock.unlock();
    // A host started from now on finds no socket: its browser keeps what a promise names, whatever the record
    // could be written. The links open now hold until the end.
    removeSocket();
}

void ExtensionBrowserScripting::keepRecord() {
    if (!settings_.awayRecord || !recordQueue_) return;
    {
        std::scoped_lock lock(mutex_, recordMutex_);
        recordWanted_ = std::make_shared<const std::vector<AwayGroup>>(frames_);
    }
    // Each write takes the latest rules: one queued behind another that wrote them already writes nothing.
    recordQueue_->async([this] {
        std::shared_ptr<const std::vector<AwayGroup>> groups;
        {
            std::scoped_lock lock(recordMutex_);
            groups = std::exchange(recordWanted_, nullptr);
        }
        if (!groups) return;
        std::error_code ec;
        fs::create_directories(settings_.awayRecord->parent_path(), ec);
        std::string failure;
        const bool written = writeFileAtomically(*settings_.awayRecord, awayRecordText(*groups), 0600, &failure);
        std::scoped_lock lock(recordMutex_);
        if (!written && !std::exchange(recordFailed_, true))
            log_.error("the record of what the browsers keep out while Morvane is away could not be written (" +
                       Paths::shown(*settings_.awayRecord) + ": " + failure +
                       "); until it is, a browser started after Morvane was killed goes by the record written before, and after a "
                       "Quit by what a promise names");
        if (written) recordFailed_ = false;
    });
}

void ExtensionBrowserScripting::queueFrames(Link& link) {
    // Parts that each stay well under the 1 MiB a browser takes from its host in one message; each group's
    // in parts of its own, its lane (a short list) whole in its first.
    constexpr std::size_t kPartBytes = 800 * 1024;
    AppCommand part{AppCommand::frames};
    part.serial = framesSerial_;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const AwayGroup& g = frames_[i];
        part.group = static_cast<std::int64_t>(i);
        part.afterQuit = g.afterQuit;
        part.afterKill = g.afterKill;
        part.allowed = g.allowed;
        part.blocked.clear();
        std::size_t bytes = 0;
        for (auto& d : g.blocked) {
            if (bytes + d.size() + 3 > kPartBytes || part.blocked.size() >= maximumFrameDomains) {
                part.more = true;
                queue(link, part);
                part.blocked.clear();
                part.allowed.reset();
                bytes = 0;
            }
            part.blocked.push_back(d);
            bytes += d.size() + 3;
        }
        part.more = i + 1 < frames_.size();
        queue(link, part);
    }
    if (frames_.empty()) queue(link, part);  // none in force: the rules it kept go
}

std::int64_t ExtensionBrowserScripting::framesSerial() const {
    std::scoped_lock lock(mutex_);
    return framesSerial_;
}

std::vector<AwayGroup> ExtensionBrowserScripting::frameGroups() const {
    std::scoped_lock lock(mutex_);
    return frames_;
}

std::vector<ExtensionBrowserScripting::FramesState> ExtensionBrowserScripting::framesStates() const {
    std::scoped_lock lock(mutex_);
    std::vector<FramesState> out;
    for (auto& link : links_) out.push_back({link->bundleID, link->framesApplied, link->framesRefused});
    return out;
}

// --- Why a browser cannot be read ---

std::string ExtensionBrowserScripting::whyUnreadable(const std::string& bundleID) {
    if (!isListening()) return "Morvane could not open its link to the browsers (see its log)";
    if (canRead(bundleID)) return {};
    const double at = now();
    {
        std::scoped_lock lock(mutex_);
        for (auto& link : links_)
            if (link->bundleID == bundleID) return "its Morvane extension stopped answering";
        if (refusedAt_ >= 0 && at - refusedAt_ <= 2 * settings_.identifyWithin)
            return "the browser link is full, so its Morvane extension could not connect";
    }
    {
        std::scoped_lock lock(mutex_);
        if (auto r = refused_.find(bundleID); r != refused_.end() && at - r->second.at <= kRecentlyMended)
            return "its link to Morvane started " + r->second.program.string() +
                   ", which is not this Morvane's host (another build's, or one an edited manifest named); "
                   "Morvane closed it so that the browser starts its own, and the extension connects within a few "
                   "seconds";
    }
    if (settings_.hostManifest) {
        if (auto manifest = settings_.hostManifest(bundleID)) {
            std::error_code ec;
            {
                std::scoped_lock lock(mutex_);
                if (auto w = manifestsRewritten_.find(*manifest); w != manifestsRewritten_.end() && at - w->second <= kRecentlyMended)
                    return "its link to Morvane (" + manifest->string() +
                           ") was removed or changed; it is written again, and the extension connects within a few seconds";
            }
            if (!fs::exists(*manifest, ec)) {
                // The browsers start the host only through it: write it again, as every start-up does.
                bool writing = false;
                {
                    std::scoped_lock lock(mutex_);
                    if (manifestsWrittenAt_ < 0 || at - manifestsWrittenAt_ >= settings_.identifyWithin) {
                        manifestsWrittenAt_ = at;
                        writing = true;
                    }
                }
                if (writing && settings_.writeHostManifests) noteRewritten(settings_.writeHostManifests());
                if (!fs::exists(*manifest, ec))
                    return "its link to Morvane (" + manifest->string() + ") is missing and cannot be written again";
                return "its link to Morvane (" + manifest->string() +
                       ") was missing; it is written again, and the extension connects within a few seconds";
            }
        }
    }
    return "the Morvane extension is not connected (it is not added to this browser, or it is switched off on "
           "the browser's extensions page)";
}

void ExtensionBrowserScripting::keepLinkInPlace() {
    if (settings_.writeHostManifests) noteRewritten(settings_.writeHostManifests());
}

void ExtensionBrowserScripting::noteRewritten(const std::vector<fs::path>& written) {
    if (written.empty()) return;
    std::scoped_lock lock(mutex_);
    const double at = now();
    for (auto& file : written) {
        manifestsRewritten_[file] = at;
        log_.error("the browsers' host manifest " + file.string() + " was missing or changed; it is written again");
    }
}

std::optional<double> ExtensionBrowserScripting::quietFor(const std::string& bundleID) const {
    std::scoped_lock lock(mutex_);
    std::optional<double> quiet;
    const double at = now();
    for (auto& link : links_)
        if (link->bundleID == bundleID && link->heardAt >= 0) quiet = std::min(quiet.value_or(at - link->heardAt), at - link->heardAt);
    return quiet;
}

std::vector<std::optional<std::string>> ExtensionBrowserScripting::connectedBrowsers() const {
    std::scoped_lock lock(mutex_);
    std::vector<std::optional<std::string>> out;
    for (auto& link : links_) out.push_back(link->bundleID);
    return out;
}

void ExtensionBrowserScripting::setOnReport(std::function<void(const std::string&)> onReport) {
    std::scoped_lock lock(mutex_);
    onReport_ = std::move(onReport);
}

void ExtensionBrowserScripting::setOnShown(std::function<void(const std::string&, std::int64_t)> onShown) {
    std::scoped_lock lock(mutex_);
    onShown_ = std::move(onShown);
}

}  // namespace morvane
