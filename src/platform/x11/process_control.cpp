/*
 * Reads what the kernel's process folder tells of a process, finds the Flatpak application it
 * belongs to, and signals a process once its facts have been checked. The readers take files
 * through readSmallFile and keep nothing between calls, so each answer is as fresh as the call. A
 * process can end, and its id pass to another, between two steps; the start ticks tell the two
 * apart. That is why signalProcess takes a handle on the process first, reads its facts next and
 * signals last, an order that must stay.
 */
#include "platform/x11/process_control.h"

#include "platform/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>
#include <string>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

// Gives a descriptor the caller must close, or -1 with errno set. When the headers lack the call,
// ENOSYS is set by hand, so signalProcess falls back to kill just as it does on a kernel without
// it.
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

// An empty file gives an empty string, while one that cannot be opened or read gives no value. The
// limit stops the reading but is not a failure: the text comes back cut, and can exceed the limit
// by up to one buffer. With 65536 and full reads of 4096, the 17th read ends it at 69632 bytes.
std::optional<std::string> readSmallFile(const fs::path& file, std::size_t limit) {
    // Opened as every file is read: a FIFO a process of the user's shows in its place (a root of its own whose
    // /.flatpak-info is one) is answered at once, never waited on.
    const OpenedFile opened = OpenedFile::open(file);
    if (!opened.ok()) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(opened.descriptor(), buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > limit) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A process can end between the opening and the reading; what was read until then is
        // dropped rather than passed on as whole.
        if (n < 0) return std::nullopt;
        break;
    }
    return text;
}

std::optional<ProcessFacts> readProcessFacts(const fs::path& processRoot, std::int32_t pid, bool owners) {
    if (pid <= 0) return std::nullopt;
    fs::path dir = processRoot / std::to_string(pid);
    auto stat = readSmallFile(dir / "stat", 65536);
    if (!stat) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcessFacts facts;
    // The fields after the name, from the state (field 3) on.
    std::vector<std::string_view> fields;
    std::string_view rest(*stat);
    rest.remove_prefix(close + 1);
    // The fields are views into the text of `stat`, which must outlive them. For "42 (a) b) S 7
    // 42" the rest is " S 7 42", so the state "S" lands at index 0 and the parent 7 at index 1.
    while (!rest.empty() && fields.size() < 52) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        auto end = rest.find(' ');
        if (rest.empty()) break;
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Field 22 is found at index 19, since the list starts at field 3. A field that is absent or
    // not a number through its last character gives no value, and each use below decides whether
    // that matters.
    auto number = [&](std::size_t field) -> std::optional<std::uint64_t> {
        // Field numbers as proc(5) counts them.
        if (field < 3 || field - 3 >= fields.size()) return std::nullopt;
        std::string_view text = fields[field - 3];
        bool negative = !text.empty() && text.front() == '-';
        if (negative) text.remove_prefix(1);
        std::uint64_t v = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
        // Some fields can be negative, such as the foreground group, -1 without a terminal. It
        // wraps to the top of the 64-bit range here, and the cast to 32 bits below makes it -1
        // again.
        return negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(v)) : v;
    };
    auto parent = number(4), group = number(5), session = number(6), start = number(22);
    // Without state, parent, session and start time the process cannot be placed or told from a
    // later one, so there are no facts at all; group, terminal and foreground group fall back to 0
    // instead.
    if (fields.empty() || fields[0].size() != 1 || !parent || !session || !start) return std::nullopt;
    facts.state = fields[0][0];
    facts.parent = static_cast<std::int32_t>(*parent);
    facts.group = static_cast<std::int32_t>(group.value_or(0));
    facts.session = static_cast<std::int32_t>(*session);
    facts.terminal = number(7).value_or(0);
    facts.foregroundGroup = static_cast<std::int32_t>(number(8).value_or(0));
    facts.startTicks = *start;
    // Code, stack, arguments and environment: an exec places them anew (and, with address-space
    // randomisation, elsewhere), while a running program cannot move them without privilege.
    std::uint64_t image = 1469598103934665603ull;
    // Multiplying after each field makes its position count, so the order must stay fixed. The
    // result means something only when compared with another made the same way.
    for (std::size_t field : {26, 27, 28, 48, 49, 50, 51, 52}) {
        image ^= number(field).value_or(0);
        image *= 1099511628211ull;
    }
    facts.image = image;
    if (!owners) return facts;
    // An unreadable status does not fail the call: the facts from stat stand, and the owner and
    // hangup fields keep their initial values.
    if (auto status = readSmallFile(dir / "status", 65536)) {
        auto at = status->find("\nUid:");
        unsigned long real = 0, effective = 0, saved = 0;
        if (at != std::string::npos && std::sscanf(status->c_str() + at + 5, "%lu %lu %lu", &real, &effective, &saved) == 3) {
            unsigned long me = ::getuid();
            // All three ids must match for ownership, the real one alone for having started it.
            // For user 1000, a program run set-id with "1000 0 0" was started by this user but is
            // not owned by them.
            facts.ownedByThisUser = real == me && effective == me && saved == me;
            facts.startedByThisUser = real == me;
        }
        // "SigIgn:" and the ignored signals as a hexadecimal mask, SIGHUP its lowest bit.
        if (auto ignored = status->find("\nSigIgn:"); ignored != std::string::npos) {
            unsigned long long mask = 0;
            if (std::sscanf(status->c_str() + ignored + 8, "%llx", &mask) == 1) facts.ignoresHangup = (mask & (1ull << (SIGHUP - 1))) != 0;
        }
    }
    return facts;
}

namespace {

// Accepts ASCII letters, digits, '_', '-' and dots, with at least one dot, none at either end and
// no two together: "org.example.App" passes, "app" and "org..App" do not.
bool isApplicationID(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.back() == '.') return false;
    bool dotted = false;
    char previous = 0;
    for (char ch : id) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                  ch == '-' || ch == '.';
        if (!ok || (ch == '.' && previous == '.')) return false;
        dotted = dotted || ch == '.';
        previous = ch;
    }
    return dotted;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> flatpakIDFromInfo(std::string_view info) {
    bool inApplication = false;
    while (!info.empty()) {
        auto end = info.find('\n');
        std::string_view line = trimmed(info.substr(0, end));
        info = end == std::string_view::npos ? std::string_view() : info.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inApplication = line == "[Application]";
            continue;
        }
        auto eq = line.find('=');
        if (!inApplication || eq == std::string_view::npos || trimmed(line.substr(0, eq)) != "name") continue;
        std::string_view id = trimmed(line.substr(eq + 1));
        // The first name in the section settles it: when it is no valid id, later lines are not
        // tried.
        if (!isApplicationID(id)) return std::nullopt;
        return std::string(id);
    }
    return std::nullopt;
}

std::optional<std::string> flatpakIDFromCgroups(std::string_view cgroups) {
    while (!cgroups.empty()) {
        auto end = cgroups.find('\n');
        std::string_view line = cgroups.substr(0, end);
        cgroups = end == std::string_view::npos ? std::string_view() : cgroups.substr(end + 1);
        // "hierarchy:controllers:path"; the scope is the path's last part.
        auto slash = line.rfind('/');
        if (slash == std::string_view::npos) continue;
        std::string_view unit = line.substr(slash + 1);
        for (std::string_view prefix : {"app-flatpak-", "flatpak-"}) {
            if (!unit.starts_with(prefix) || !unit.ends_with(".scope")) continue;
            // The 6 is the length of ".scope". No prefix contains a dot, so prefix and suffix
            // cannot overlap and the subtraction cannot wrap.
            std::string_view rest = unit.substr(prefix.size(), unit.size() - prefix.size() - 6);
            // The id, "-", and the number of the run.
            auto dash = rest.rfind('-');
            // The last dash is taken because an id may hold dashes itself:
            // "app-flatpak-org.example.my-app-1234.scope" gives "org.example.my-app" and 1234.
            if (dash == std::string_view::npos || dash + 1 == rest.size()) continue;
            std::string_view number = rest.substr(dash + 1), id = rest.substr(0, dash);
            if (number.find_first_not_of("0123456789") != std::string_view::npos || !isApplicationID(id)) continue;
            return std::string(id);
        }
    }
    return std::nullopt;
}

std::optional<std::string> flatpakApplicationID(const fs::path& processRoot, std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    fs::path dir = processRoot / std::to_string(pid);
    // The information file as seen from the process's own root comes first; the cgroup's scope
    // name is asked when that file is unreadable or yields no id.
    if (auto info = readSmallFile(dir / "root/.flatpak-info", 65536))
        if (auto id = flatpakIDFromInfo(*info)) return id;
    if (auto cgroups = readSmallFile(dir / "cgroup", 65536)) return flatpakIDFromCgroups(*cgroups);
    return std::nullopt;
}

SignalOutcome signalProcess(std::int32_t pid, std::uint64_t startTicks, int signal) {
    // To kill, 0 and negative ids mean process groups or every process it may reach, so they must
    // not get past here; process 1 and this process are refused as well.
    if (pid <= 1 || pid == ::getpid()) return SignalOutcome::refused;
    // Here `sent` means only that the signal may go out. An ended process not yet reaped counts as
    // gone, though its id still exists, and startTicks of 0 skips the comparison of start times.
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
        // EPERM is treated like ENOSYS, since a sandbox's system call filter can answer so for a
        // call it blocks. Another error, such as having no descriptor left, refuses the signal.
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
    // The process may still end after the check; the handle then answers ESRCH, reported as gone,
    // and a new holder of the id is not touched.
    if (outcome == SignalOutcome::sent && pidfdSendSignal(pidfd, signal) != 0)
        outcome = errno == ESRCH ? SignalOutcome::gone : SignalOutcome::refused;
    ::close(pidfd);
    return outcome;
}

}  // namespace morvane::x11
