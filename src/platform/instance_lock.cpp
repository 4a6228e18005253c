#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace morvane {

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file, std::error_code* error) {
    auto fail = [error](int code) {
        if (error) *error = std::error_code(code, std::generic_category());
        return nullptr;
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Close-on-exec, so that programs this instance starts do not hold its lock after it ends. A lock
    // needs no write access: a file that is there but cannot be written is opened for reading.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        const int cannotWrite = errno;
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) errno = cannotWrite;  // missing, and it cannot be made
    }
    if (fd < 0) return fail(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (error) error->clear();
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

bool InstanceLock::isHeld(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also lets go of the lock this test may have taken
    return held;
}

InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace morvane
