#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::x11 {

// The whole of a small file such as /proc/<pid>/stat, up to about `limit` bytes; none when it cannot be read or
// is not a regular file (a FIFO or a device in its place is answered at once).
std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t limit = 1 << 20);

// What /proc says about one process.
struct ProcessFacts {
    char state = 0;                // 'R', 'S', 'Z' ...
    std::int32_t parent = 0;
    std::int32_t group = 0;        // its process group
    std::int32_t session = 0;      // the session (setsid) it runs in
    // Its controlling terminal as the kernel numbers devices (0: none), and that terminal's foreground process
    // group (0 or less: none).
    std::uint64_t terminal = 0;
    std::int32_t foregroundGroup = 0;
    std::uint64_t startTicks = 0;  // clock ticks after boot when it started
    // Where its memory image placed its code, stack, arguments and environment. Only a new program (exec)
    // moves them, under the same process id and start time; all 0 when the process hides them (one that
    // made itself undumpable).
    std::uint64_t image = 0;
    bool ownedByThisUser = false;  // its real, effective and saved user ids are all this process's user
    // Its real user id is this process's user (its effective ids may differ: a program run set-id).
    bool startedByThisUser = false;
    bool ignoresHangup = false;    // it ignores SIGHUP (nohup): a hangup passes it by
};

// Reads the facts of process `pid` below `processRoot` (normally "/proc"); none when it is gone or
// cannot be read. Without `owners`, its status (user ids, ignored signals) is not read: those flags stay false.
std::optional<ProcessFacts> readProcessFacts(const std::filesystem::path& processRoot, std::int32_t pid,
                                             bool owners = true);

// --- Sandboxed applications ---

// The application id of a Flatpak sandbox from its .flatpak-info text: the "name" key of the
// [Application] group. None when there is none or it is no valid application id (a reverse-DNS name
// of letters, digits, "_" and "-", in at least two parts).
std::optional<std::string> flatpakIDFromInfo(std::string_view info);
// The application id from a process's control groups (the text of /proc/<pid>/cgroup), where the
// Flatpak launcher puts each run in a scope "app-flatpak-<id>-<number>.scope" (older launchers:
// "flatpak-<id>-<number>.scope"). None outside such a scope.
std::optional<std::string> flatpakIDFromCgroups(std::string_view cgroups);
// The Flatpak application process `pid` below `processRoot` runs in: from the .flatpak-info at the
// root of its file system view (readable for this user's processes), else from its control groups.
std::optional<std::string> flatpakApplicationID(const std::filesystem::path& processRoot, std::int32_t pid);

enum class SignalOutcome { sent, gone, refused };

// Sends `signal` to process `pid`, but only while it is still the process that started at `startTicks`
// (0: whichever process has the id), belongs wholly to this user, is not this process and is not the
// system's first process. The process is held by a process handle (pidfd) while it is checked and
// signalled, so an id that the system hands to a new process in between can never be hit.
SignalOutcome signalProcess(std::int32_t pid, std::uint64_t startTicks, int signal);

}  // namespace morvane::x11
