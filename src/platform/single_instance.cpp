#include "platform/single_instance.h"

#include "platform/run_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace morvane {

namespace fs = std::filesystem;

namespace {

// Room for an address handed over by a later launch (a sign-in redirect carries a code and a state).
constexpr std::size_t kMaximumRequest = 4096;
// How often, in seconds, the lock is made sure of: still at its place, and still the lock by what it is.
constexpr double kLockWatch = 2;

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The folder must be ours and closed to others: anyone who could write to it could put a socket of
// their own in our place.
bool preparePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

bool socketAddress(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

// Waits for `fd` to become ready for `events` until the steady-clock `deadline`.
bool waitFor(int fd, short events, double deadline) {
    for (;;) {
        double left = deadline - steadyNow();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Reads one line (without its break) of at most kMaximumRequest bytes before the deadline.
std::optional<std::string> readLine(int fd, double deadline) {
    std::string line;
    char c = 0;
    while (line.size() <= kMaximumRequest) {
        if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A later launch: hands the request to the running instance. The first instance may still be setting
// up its socket, so a missing or refusing socket is tried again until the deadline.
SingleInstance::Outcome deliver(const fs::path& socketPath, const std::string& request, double timeout) {
    sockaddr_un address{};
    if (!socketAddress(socketPath, address)) return SingleInstance::Outcome::failed;
    double deadline = steadyNow() + timeout;
    while (steadyNow() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return SingleInstance::Outcome::failed;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            bool ok = peerIsUs(fd) && writeAll(fd, request + "\n");
            auto reply = ok ? readLine(fd, deadline) : std::nullopt;
            ::close(fd);
            return reply && *reply == "ok" ? SingleInstance::Outcome::delivered : SingleInstance::Outcome::noAnswer;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return SingleInstance::Outcome::noAnswer;
}

}  // namespace

fs::path SingleInstance::socketFor(const fs::path& lockFile, const fs::path& socketFolder) {
    // FNV-1a of the lock's path: the same in every build, short enough for a socket's address.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : lockFile.lexically_normal().string()) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "instance-%08x.sock", static_cast<unsigned>(hash ^ (hash >> 32)));
    return socketFolder / name;
}

SingleInstance::Claim SingleInstance::claim(const fs::path& lockFile, const fs::path& socketFolder,
                                            const std::string& request, double timeout) {
    Claim claim;
    if (request.size() > kMaximumRequest || request.find('\n') != std::string::npos) {
        claim.problem = "the request to a running instance is not one short line";
        return claim;
    }
    const fs::path socketPath = socketFor(lockFile, socketFolder);
    auto reachable = [&]() -> std::string {
        if (!preparePrivateFolder(socketFolder))
            return "the folder " + socketFolder.string() + " is not this user's own and private";
        sockaddr_un address{};
        if (!socketAddress(socketPath, address)) return "the path " + socketPath.string() + " is too long for a socket";
        return {};
    };

    std::error_code lockError;
    auto lock = InstanceLock::acquire(lockFile, &lockError);
    if (!lock) {
        if (lockError != std::errc::operation_would_block) {
            claim.problem = "cannot lock " + lockFile.string() + " (" + lockError.message() + ")";
            return claim;
        }
        // Another instance runs: it is asked over the socket, unless the folder could be anyone's. One that
        // was stopped (SIGSTOP, a frozen control group) could not answer, nor enforce anything: it goes on.
        if (auto running = InstanceLock::runningInstance(lockFile); running && MorvaneProcess::isHeldStill(*running))
            MorvaneProcess::letContinue(*running);
        claim.problem = reachable();
        claim.outcome = claim.problem.empty() ? deliver(socketPath, request, timeout) : Outcome::noAnswer;
        return claim;
    }

    // Ours: whatever socket is there was left by a run that ended without removing it. Without a socket
    // the lock still keeps a second copy out; only a later launch's request cannot reach this one.
    claim.outcome = Outcome::primary;
    claim.problem = reachable();
    int listenFd = -1;
    if (claim.problem.empty()) {
        sockaddr_un address{};
        socketAddress(socketPath, address);
        ::unlink(socketPath.c_str());
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFd, 8) != 0) {
            claim.problem = "cannot listen on " + socketPath.string() + " (" + std::strerror(errno) + ")";
            if (listenFd >= 0) ::close(listenFd);
            ::unlink(socketPath.c_str());
            listenFd = -1;
        }
    }
    claim.instance.reset(new SingleInstance(std::move(lock), listenFd, listenFd >= 0 ? socketPath : fs::path()));
    return claim;
}

SingleInstance::SingleInstance(std::unique_ptr<InstanceLock> lock, int listenFd, fs::path socketPath)
    : lock_(std::move(lock)), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    stopListening();
    // The socket goes before the lock, so it can never remove a socket of the next instance.
    if (listenFd_ >= 0) {
        ::unlink(socketPath_.c_str());
        ::close(listenFd_);
    }
    lock_.reset();
}

void SingleInstance::listen(std::function<void(std::string)> handler) {
    if (thread_.joinable() || ::pipe2(wakeFd_, O_CLOEXEC) != 0) return;
    handler_ = std::make_shared<std::function<void(std::string)>>(std::move(handler));
    thread_ = std::thread([this] { serve(); });
}

void SingleInstance::stopListening() {
    if (thread_.joinable()) {
        char c = 1;
        ssize_t ignored = ::write(wakeFd_[1], &c, 1);
        (void)ignored;
        thread_.join();
    }
    for (int& fd : wakeFd_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    handler_.reset();
}

void SingleInstance::serve() {
    double nextLook = steadyNow() + kLockWatch;
    for (;;) {
        // Without a socket only the lock is looked after (a negative descriptor is passed over by poll).
        pollfd fds[2] = {{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int n = ::poll(fds, 2, static_cast<int>(std::max(0.0, nextLook - steadyNow()) * 1000) + 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[0].revents & POLLIN)) return;
        if (steadyNow() >= nextLook) {
            lock_->keepInPlace();
            nextLook = steadyNow() + kLockWatch;
        }
        if (!(fds[1].revents & POLLIN)) continue;
        int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void SingleInstance::answer(int connection) {
    if (!peerIsUs(connection)) return;
    auto line = readLine(connection, steadyNow() + 1.0);
    if (!line || !writeAll(connection, "ok\n")) return;
    RunLoop::main().post([handler = std::weak_ptr(handler_), request = std::move(*line)] {
        if (auto live = handler.lock()) (*live)(request);
    });
}

}  // namespace morvane
