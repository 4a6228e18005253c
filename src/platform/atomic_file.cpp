#include "platform/atomic_file.h"

#include "platform/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace morvane {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) { return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")"; }

const Logger& filesLog() {
    static const Logger logger("com.morvane.app", "Files");
    return logger;
}

// The temporary files of earlier writes of one target (".<name>.XXXXXX") that no writer holds: a writer
// locks its own from the moment it is made until it is renamed into place, so one that can be locked was left
// by a writer that was killed or crashed.
void removeLeftovers(const fs::path& folder, const std::string& prefix) {
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {}, named {};
        // Still the same file under that name once it is locked: nobody else's write is taken away.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            ::unlinkat(dfd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// A new temporary file beside the target, locked for as long as this write goes on; -1 with errno set when
// none can be made.
int makeLockedTemporary(std::string& name, const std::string& pattern) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = pattern;
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        // Another writer's sweep may have taken it in the moment before the lock: made again then.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool moveAside(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    fs::path aside = path;
    aside += ".moved-aside";
    std::error_code ec;
    fs::remove_all(aside, ec);
    return ::rename(path.c_str(), aside.c_str()) == 0;
}

bool writeFileAtomically(const fs::path& target, std::string_view text, mode_t mode, std::string* failure) {
    fs::path folder = target.parent_path();
    std::string step;
    int error = 0;
    auto failed = [&](const char* what) {
        if (step.empty()) {
            step = what;
            error = errno;
        }
        return false;
    };

    // A unique name in the same folder: the rename stays on one file system, and two writers never share
    // a temporary file.
    const std::string prefix = "." + target.filename().string() + ".";
    removeLeftovers(folder, prefix);
    std::string temporary;
    int fd = makeLockedTemporary(temporary, (folder / (prefix + "XXXXXX")).string());
    if (fd < 0) {
        if (failure) *failure = "making a temporary file beside it: " + errnoText(errno);
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 || failed("setting its mode");
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = n < 0 ? failed("writing it") : (errno = EIO, failed("writing it"));
    }
    ok = ok && (::fsync(fd) == 0 || failed("flushing it to disk"));
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        // A folder in the file's place is kept beside it, and the file put in its place.
        struct stat st {};
        const int code = errno;
        if ((code == EISDIR || code == ENOTEMPTY || code == EEXIST) && ::lstat(target.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && moveAside(target)) {
            filesLog().error("a folder stood in the place of " + target.string() + "; it is moved to " + target.string() +
                             ".moved-aside");
            if (::rename(temporary.c_str(), target.c_str()) != 0) ok = failed("putting it in place");
        } else {
            errno = code;
            ok = failed("putting it in place");
        }
    }
    if (!ok) ::unlink(temporary.c_str());
    // Closed, and its lock let go, only once it is in place or gone (what it holds is on disk already).
    ::close(fd);
    if (!ok) {
        if (failure) *failure = step + ": " + errnoText(error);
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace morvane
