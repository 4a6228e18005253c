#pragma once

// Reading a kept file one way: never waiting on what stands in its place, only a regular file, bounded.
// Header-only: the browsers' host, which has nothing else of the platform layer, reads its record so too.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

namespace morvane {

// A whole file as read by readWholeFile(): its text, or why there is none. A file that is there but cannot
// be read is not a missing one: whoever reads it keeps its hands off it (does not write over it), since
// its owner may still need what it holds.
struct FileRead {
    enum class Status { read, missing, unreadable };
    Status status = Status::missing;
    std::string text;
    int error = 0;        // unreadable: the errno of the failed step, or 0 when the file is the wrong kind or size
    std::string problem;  // unreadable: why, for a log line or a message ("Permission denied (errno 13)")

    bool ok() const { return status == Status::read; }
};

// What else a file must be to be read. A file only this program writes, always by renaming a new one into
// place, is never a link and always the user's: a link there, or a file of another user, is not its.
struct FileChecks {
    bool followLinks = true;
    bool ownedByUser = false;
};

namespace whole_file_detail {
inline std::string errnoText(int error) { return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")"; }
inline FileRead unreadable(int error, std::string problem) {
    FileRead r;
    r.status = FileRead::Status::unreadable;
    r.error = error;
    r.problem = std::move(problem);
    return r;
}
}  // namespace whole_file_detail

// A file opened for reading the one way readWholeFile() opens it, for a reader that takes only parts of it (a
// program's headers) or streams it: never waiting on what stands in its place (a FIFO opens at once instead of
// waiting for a writer), only a regular file, and what `checks` ask. Closed when it goes.
class OpenedFile {
public:
    static OpenedFile open(const std::filesystem::path& file, FileChecks checks = {}) {
        using namespace whole_file_detail;
        OpenedFile out;
        int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (checks.followLinks ? 0 : O_NOFOLLOW);
        int fd = ::open(file.c_str(), flags);
        if (fd < 0) {
            int error = errno;
            if (error == ENOENT) return out;
            if (error == ELOOP && !checks.followLinks) out.failure_ = unreadable(0, "it is a link");
            else out.failure_ = unreadable(error, errnoText(error));
            return out;
        }
        if (::fstat(fd, &out.info_) != 0) out.failure_ = unreadable(errno, errnoText(errno));
        else if (!S_ISREG(out.info_.st_mode)) out.failure_ = unreadable(0, S_ISDIR(out.info_.st_mode) ? "it is a folder" : "it is not a regular file");
        else if (checks.ownedByUser && out.info_.st_uid != ::getuid()) out.failure_ = unreadable(0, "it is another user's");
        else out.fd_ = std::exchange(fd, -1);
        if (fd >= 0) ::close(fd);
        return out;
    }

    OpenedFile() = default;
    OpenedFile(OpenedFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), info_(other.info_), failure_(std::move(other.failure_)) {}
    OpenedFile& operator=(OpenedFile&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
            info_ = other.info_;
            failure_ = std::move(other.failure_);
        }
        return *this;
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool ok() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // The file as it was opened (its size, its owner, its identity).
    const struct stat& info() const { return info_; }
    // Why it is not open: `missing`, or `unreadable` and why, as readWholeFile() says it.
    const FileRead& failure() const { return failure_; }

    // Hands the descriptor over (to a FILE*, say): closing it is then the caller's.
    int release() { return std::exchange(fd_, -1); }

    // Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
    bool readAt(std::uint64_t offset, void* into, std::size_t size) const {
        auto* at = static_cast<char*>(into);
        while (size > 0) {
            if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
            ssize_t n = ::pread(fd_, at, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    struct stat info_ {};
    FileRead failure_;
};

// Reads a regular file of at most `limit` bytes. A missing file (or folder) is `missing`; anything else that
// keeps it from being read whole is `unreadable`: no permission, a folder, a FIFO or a device (never opened
// for reading in a way that could block, never read without end), a file over the limit, a read error, and
// what `checks` rule out (a link, a file of another user).
inline FileRead readWholeFile(const std::filesystem::path& file, std::size_t limit, FileChecks checks = {}) {
    using namespace whole_file_detail;
    const OpenedFile opened = OpenedFile::open(file, checks);
    if (!opened.ok()) return opened.failure();
    const struct stat& st = opened.info();
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return unreadable(0, "it is larger than " + std::to_string(limit) + " bytes");
    FileRead out;
    out.status = FileRead::Status::read;
    out.text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(opened.descriptor(), buffer, sizeof buffer);
        if (n > 0) {
            out.text.append(buffer, static_cast<std::size_t>(n));
            // A file that grows while it is read is held to the same limit.
            if (out.text.size() > limit) return unreadable(0, "it is larger than " + std::to_string(limit) + " bytes");
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(errno, errnoText(errno));
        return out;
    }
}

}  // namespace morvane
