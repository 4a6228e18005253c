#pragma once

// A running instance of the application keeps one file locked (Paths::instanceLock()), so that a later
// launch, the guardian and the schedule watchdog can tell whether it runs. The lock is an advisory flock: it
// ends with the process, however the process ends, and its descriptor is never handed to a child.
//
// A lock tells who runs only together with its holder: any program of the user's can lock the same file
// (`flock instance.lock sleep infinity`). So the holder is looked up (the kernel's table of locks names the
// process that took it) and taken for the application only when it is the application by what it runs
// (MorvaneProcess). A lock held by anything else is never obeyed: a fresh lock file takes its place.
//
// The lock is known by what it is: a plain file of the user's, with no other name, at its place. It is
// never reached through a link (a link in a folder of another XDG_CONFIG_HOME to the real home's lock would
// let a Morvane without the real home's promises hold it), and anything else at its place (a link, a
// folder, a fifo, a file the user cannot open, one with a second name) is taken for a lock another program
// holds: set aside, a fresh file made. A folder its owner closed to themself is opened to them again; one
// that cannot hold the lock at all (a file in its place, a read-only file system) leaves it to a stand-in
// place in the runtime folder (Paths::runtime()), named after the lock's path, which every look at the lock
// sees too.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace morvane {

// Which process is the application, known by what it is rather than by a name any program can take.
namespace MorvaneProcess {
// Whether `pid` runs the application's program: the very file this process runs (also one replaced on disk
// since, at the same path), or a copy of it (the same build id). A process whose program cannot be looked at
// because it keeps its memory from the user (not dumpable, as the application keeps itself) counts when it
// runs as this user alone, with every id the user's. A process that is gone is not.
bool isMorvane(pid_t pid);
// Whether the process is stopped (SIGSTOP, a terminal's ^Z) or frozen in its control group.
bool isHeldStill(pid_t pid);
// Lets a stopped or frozen process go on: SIGCONT, and its control group thawed where the user may thaw it.
// True when it runs afterwards.
bool letContinue(pid_t pid);
// The build id of an ELF program file (the linker's note), as hexadecimal text; none without one.
std::optional<std::string> buildID(const std::filesystem::path& program);
// For a helper program that asks after the application (QuickCheck): the application's program file takes
// the place of this process's own in isMorvane() (an empty path gives it back). Call before any other thread
// runs.
void countAsApplication(const std::filesystem::path& program);
}  // namespace MorvaneProcess

class InstanceLock {
public:
    // Takes the lock on `file`, creating it and its folder when missing, for as long as the result lives.
    // A file that cannot be written (a read-only home) is locked all the same when it exists. When another
    // process holds it: nothing when that process is the application (`error` then holds EWOULDBLOCK);
    // otherwise a fresh file is put in its place and locked, so that whatever held the old one keeps a lock
    // on a file nobody asks about. Nothing when the file cannot be opened (why, in `error`).
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file, std::error_code* error = nullptr);
    // The process that holds the lock on `file` now, as the kernel names it; none when it is not held (or its
    // holder cannot be seen from here). The file is never created.
    static std::optional<pid_t> holder(const std::filesystem::path& file);
    // The running application: the holder of the lock, when it is the application. This is how the
    // guardian, the schedule watchdog and a later launch know that it runs.
    static std::optional<pid_t> runningInstance(const std::filesystem::path& file);
    // Whether some holder has the lock now, whatever it is. A missing file is not held; the file is never
    // created.
    static bool isHeld(const std::filesystem::path& file);

    // Makes sure the lock is still at its place and still the lock by what it is: a holder whose file was
    // moved, linked elsewhere or replaced takes a fresh lock at the place (letting go of the old file, so
    // that nothing is taken for this instance under another name). False when the place is held by another
    // instance of the application now. The running instance calls this every few seconds.
    bool keepInPlace();

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    InstanceLock(int fd, std::filesystem::path file, std::filesystem::path place)
        : fd_(fd), file_(std::move(file)), place_(std::move(place)) {}
    int fd_;
    std::filesystem::path file_;   // the lock asked for
    std::filesystem::path place_;  // where it is held: the file, or its stand-in
};

}  // namespace morvane
