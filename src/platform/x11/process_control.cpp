#include "platform/x11/process_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSendSignal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    (void)pidfd;
    (void)signal;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

std::optional<std::string> readSmallFile(const fs::path& file, std::size_t limit) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > limit) break;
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

std::optional<ProcessFacts> readProcessFacts(const fs::path& processRoot, std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    fs::path dir = processRoot / std::to_string(pid);
    auto stat = readSmallFile(dir / "stat", 65536);
    if (!stat) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcessFacts facts;
    int parent = 0;
    unsigned long long start = 0;
    if (std::sscanf(stat->c_str() + close + 1,
                    " %c %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &facts.state,
                    &parent, &start) != 3)
        return std::nullopt;
    facts.parent = parent;
    facts.startTicks = start;
    if (auto status = readSmallFile(dir / "status", 65536)) {
        auto at = status->find("\nUid:");
        unsigned long real = 0, effective = 0, saved = 0;
        if (at != std::string::npos && std::sscanf(status->c_str() + at + 5, "%lu %lu %lu", &real, &effective, &saved) == 3) {
            unsigned long me = ::getuid();
            facts.ownedByThisUser = real == me && effective == me && saved == me;
        }
    }
    return facts;
}

SignalOutcome signalProcess(std::int32_t pid, std::uint64_t startTicks, int signal) {
    if (pid <= 1 || pid == ::getpid()) return SignalOutcome::refused;
    auto verified = [&]() -> SignalOutcome {
        auto facts = readProcessFacts("/proc", pid);
        if (!facts || facts->state == 'Z' || facts->state == 'X') return SignalOutcome::gone;
        if (startTicks != 0 && facts->startTicks != startTicks) return SignalOutcome::gone;  // another process now
        if (!facts->ownedByThisUser) return SignalOutcome::refused;
        return SignalOutcome::sent;
    };

    int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        if (errno == ESRCH) return SignalOutcome::gone;
        if (errno != ENOSYS && errno != EPERM) return SignalOutcome::refused;
        // No process handles on this system: check and signal as close together as the system allows.
        auto outcome = verified();
        if (outcome != SignalOutcome::sent) return outcome;
        if (::kill(pid, signal) == 0) return SignalOutcome::sent;
        return errno == ESRCH ? SignalOutcome::gone : SignalOutcome::refused;
    }
    // The handle names the process that had the id when it was opened; checked after opening, the facts
    // are that process's own, and the signal can reach no other.
    auto outcome = verified();
    if (outcome == SignalOutcome::sent && pidfdSendSignal(pidfd, signal) != 0)
        outcome = errno == ESRCH ? SignalOutcome::gone : SignalOutcome::refused;
    ::close(pidfd);
    return outcome;
}

}  // namespace morvane::x11
