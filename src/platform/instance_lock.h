#pragma once

// A running instance of the application keeps one file locked (Paths::instanceLock()), so that helpers
// started beside it (the schedule watchdog) can tell whether it runs without looking at process names.
// The lock is an advisory flock: it ends with the process, however the process ends.

#include <filesystem>
#include <memory>

namespace morvane {

class InstanceLock {
public:
    // Takes the lock on `file`, creating it and its folder when missing, for as long as the result lives.
    // Nothing when another holder has it or the file cannot be opened.
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file);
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
