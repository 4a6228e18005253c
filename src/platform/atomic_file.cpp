#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace morvane {

namespace fs = std::filesystem;

namespace {
std::string errnoText(int error) { return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")"; }
}  // namespace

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
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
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
    ok = (::close(fd) == 0 || failed("closing it")) && ok;
    if (ok && ::rename(pattern.c_str(), target.c_str()) != 0) ok = failed("putting it in place");
    if (!ok) {
        ::unlink(pattern.c_str());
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

namespace {

FileRead unreadableFile(int error, std::string problem) {
    FileRead r;
    r.status = FileRead::Status::unreadable;
    r.error = error;
    r.problem = std::move(problem);
    return r;
}

}  // namespace

FileRead readWholeFile(const fs::path& file, std::size_t limit) {
    // Not blocking: a FIFO put in the file's place opens at once instead of waiting for a writer.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) return {};
        return unreadableFile(error, errnoText(error));
    }
    struct stat st {};
    FileRead out;
    if (::fstat(fd, &st) != 0) {
        out = unreadableFile(errno, errnoText(errno));
    } else if (!S_ISREG(st.st_mode)) {
        out = unreadableFile(0, S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
    } else if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        out = unreadableFile(0, "it is larger than " + std::to_string(limit) + " bytes");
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
                    out = unreadableFile(0, "it is larger than " + std::to_string(limit) + " bytes");
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) out = unreadableFile(errno, errnoText(errno));
            break;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace morvane
