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
#include <string>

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

// Reads a regular file of at most `limit` bytes. A missing file (or folder) is `missing`; anything else that
// keeps it from being read whole is `unreadable`: no permission, a folder, a FIFO or a device (never opened
// for reading in a way that could block, never read without end), a file over the limit, a read error, and
// what `checks` rule out (a link, a file of another user).
inline FileRead readWholeFile(const std::filesystem::path& file, std::size_t limit, FileChecks checks = {}) {
    using namespace whole_file_detail;
    // Not blocking: a FIFO put in the file's place opens at once instead of waiting for a writer.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (checks.followLinks ? 0 : O_NOFOLLOW);
    int fd = ::open(file.c_str(), flags);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) return {};
        if (error == ELOOP && !checks.followLinks) return unreadable(0, "it is a link");
        return unreadable(error, errnoText(error));
    }
    struct stat st {};
    FileRead out;
    if (::fstat(fd, &st) != 0) {
        out = unreadable(errno, errnoText(errno));
    } else if (!S_ISREG(st.st_mode)) {
        out = unreadable(0, S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
    } else if (checks.ownedByUser && st.st_uid != ::getuid()) {
        out = unreadable(0, "it is another user's");
    } else if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        out = unreadable(0, "it is larger than " + std::to_string(limit) + " bytes");
    } else {
        out.status = FileRead::Status::read;
        out.text.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                out.text.append(buffer, static_cast<std::size_t>(n));
                // A file that grows while it is read is held to the same limit.
                if (out.text.size() > limit) {
                    out = unreadable(0, "it is larger than " + std::to_string(limit) + " bytes");
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) out = unreadable(errno, errnoText(errno));
            break;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace morvane
