/*
 * Reads one file below a home, walking down to it one component at a time. Each folder is opened
 * relative to the descriptor of the one above and checked through its own descriptor, so a name
 * exchanged after the check changes nothing. The file itself is checked in the same way, then read
 * under the size limit. The first failure ends the walk with a UserFileProblem, which describe()
 * puts into words.
 */
#include "protection/filter/service/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace morvane {

namespace {

// Closes a descriptor when it goes out of scope.
struct UserFileDescriptor {
    int fd = -1;
    explicit UserFileDescriptor(int d) : fd(d) {}
    UserFileDescriptor(const UserFileDescriptor&) = delete;
    UserFileDescriptor& operator=(const UserFileDescriptor&) = delete;
    ~UserFileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

UserFileProblem openFailure(int error) {
    switch (error) {
        case ENOENT: return UserFileProblem::missing;
        case ELOOP: return UserFileProblem::link;
        case ENOTDIR: return UserFileProblem::notRegular;
        default: return UserFileProblem::unreadable;
    }
}

// Why an entry of a folder could not be opened as what was asked for.
UserFileProblem entryFailure(int folder, const char* name, int error) {
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, as for a plain file,
    // so the entry is looked at again to tell the two apart. This only picks the reason; the entry
    // stays refused.
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return UserFileProblem::link;
    return openFailure(error);
}

UserFileProblem ownershipProblem(const struct stat& st, uid_t owner) {
    if (st.st_uid != owner) return UserFileProblem::wrongOwner;
    if (st.st_mode & S_IWOTH) return UserFileProblem::openToOthers;
    return UserFileProblem::none;
}

}  // namespace

// The texts follow "is" or "are" in UserFilterSource's messages, as in "the catalogue is too
// large".
std::string_view describe(UserFileProblem problem) {
    switch (problem) {
        case UserFileProblem::none: return "readable";
        case UserFileProblem::missing: return "missing";
        case UserFileProblem::link: return "a symbolic link";
        case UserFileProblem::notRegular: return "not a regular file";
        case UserFileProblem::wrongOwner: return "not owned by the user";
        case UserFileProblem::openToOthers: return "writable by other users";
        case UserFileProblem::tooLarge: return "too large";
        case UserFileProblem::unreadable: return "unreadable";
    }
    return "unreadable";
}

UserFiles::Read UserFiles::read(const std::filesystem::path& relative, std::size_t sizeLimit,
                                const Read::Identity* unchangedFrom) const {
    Read out;
    // A refusal during the reading can carry part of the text, so callers must look at ok() first.
    auto fail = [&out](UserFileProblem p) {
        out.problem = p;
        return std::move(out);
    };

    UserFileDescriptor dir(::open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail(openFailure(errno));
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) return fail(UserFileProblem::unreadable);
    if (auto p = ownershipProblem(st, owner_); p != UserFileProblem::none) return fail(p);

    std::vector<std::string> parts;
    for (const auto& part : relative) {
        auto name = part.string();
        // openat would leave the home on ".." and ignore the folder's descriptor for an absolute
        // path. A trailing slash gives an empty last name and is refused too.
        if (name.empty() || name == "." || name == ".." || name == "/") return fail(UserFileProblem::unreadable);
        parts.push_back(std::move(name));
    }
    if (parts.empty()) return fail(UserFileProblem::notRegular);

    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(entryFailure(dir.fd, parts[i].c_str(), errno));
        UserFileDescriptor folder(next);
        if (::fstat(folder.fd, &st) != 0) return fail(UserFileProblem::unreadable);
        if (auto p = ownershipProblem(st, owner_); p != UserFileProblem::none) return fail(p);
        // The folder above is now in `folder` and is closed at the end of this round.
        std::swap(dir.fd, folder.fd);
    }

    // O_NONBLOCK keeps a FIFO put in the file's place from holding the reader; it is refused below.
    UserFileDescriptor file(::openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return fail(entryFailure(dir.fd, parts.back().c_str(), errno));
    if (::fstat(file.fd, &st) != 0) return fail(UserFileProblem::unreadable);
    if (!S_ISREG(st.st_mode)) return fail(UserFileProblem::notRegular);
    if (auto p = ownershipProblem(st, owner_); p != UserFileProblem::none) return fail(p);
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > sizeLimit) return fail(UserFileProblem::tooLarge);
    // Taken before the bytes are read, so that a rewrite during the reading shows as a different
    // identity at the next call.
    out.identity = {st.st_dev, st.st_ino, st.st_size,
                    static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    // This succeeds with no text, as an empty file does; the caller tells them apart by comparing
    // identities.
    if (unchangedFrom && *unchangedFrom == out.identity) return out;

    // The size may change while the file is read: read up to one byte past the limit to notice growth.
    out.text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    for (;;) {
        if (used == out.text.size()) {
            if (used > sizeLimit) return fail(UserFileProblem::tooLarge);
            // A full buffer does not prove the end of the file, so it grows until a read returns
            // 0. With a limit of 1000 and a file of 10 bytes, it goes from 10 to 1001; if all 1001
            // fill up, the file is too large.
            out.text.resize(std::min(sizeLimit + 1, std::max<std::size_t>(used * 2, 4096)));
            if (used == out.text.size()) return fail(UserFileProblem::tooLarge);
        }
        ssize_t n = ::read(file.fd, out.text.data() + used, out.text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(UserFileProblem::unreadable);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > sizeLimit) return fail(UserFileProblem::tooLarge);
    // Cuts off the zero bytes that resize added beyond what was read.
    out.text.resize(used);
    return out;
}

}  // namespace morvane
