#pragma once

// A running instance of the application keeps one file locked (Paths::instanceLock()), so that helpers
// started beside it (the schedule watchdog) can tell whether it runs without looking at process names.
// The lock is an advisory flock: it ends with the process, however the process ends.

#include <filesystem>
#include <memory>
#include <system_error>

namespace morvane {

class InstanceLock {
public:
    // Takes the lock on `file`, creating it and its folder when missing, for as long as the result lives.
    // A file that cannot be written (a read-only home) is locked all the same when it exists. Nothing when
    // another holder has it (`error` then holds EWOULDBLOCK) or the file cannot be opened (why, in `error`).
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file, std::error_code* error = nullptr);
    // Whether some holder has the lock now. A missing file is not held; the file is never created.
    static bool isHeld(const std::filesystem::path& file);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace morvane
