/*
 * Opens and reads files below one user's home, judging each part of the path by the descriptor it
 * was opened as. open() walks down from the home one name at a time; read() and folder() both
 * start with it, and a failure leaves its reason in the Read they return. Until a symbolic link is
 * met, ownershipProblem() judges the parts; from the first link on, linkedPartProblem() does, also
 * for the names of the wanted path that follow it. read() then checks the size, notes the identity
 * and takes the bytes.
 */
#include "protection/filter/user_files.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor when it goes out of scope.
struct UserFileDescriptor {
    int fd = -1;
    explicit UserFileDescriptor(int d) : fd(d) {}
    // A copy would close the same number twice, the second time perhaps a descriptor opened since.
    UserFileDescriptor(const UserFileDescriptor&) = delete;
    UserFileDescriptor& operator=(const UserFileDescriptor&) = delete;
    ~UserFileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    void reset(int d) {
        if (fd >= 0) ::close(fd);
        fd = d;
    }
    // Hands the descriptor to the caller, who must close it; the -1 left behind keeps the
    // destructor from doing so.
    int release() { return std::exchange(fd, -1); }
};

UserFileProblem openFailure(int error) {
    switch (error) {
        case ENOENT: return UserFileProblem::missing;
        case ELOOP: return UserFileProblem::link;
        case ENOTDIR: return UserFileProblem::notRegular;
        default: return UserFileProblem::unreadable;
    }
}

// Write access for the group is let pass here: a file of mode 0664 is accepted, one of 0666 is
// not. The owner is tested first, so another user's 0666 file is reported as wrongOwner.
UserFileProblem ownershipProblem(const struct stat& st, uid_t owner) {
    if (st.st_uid != owner) return UserFileProblem::wrongOwner;
    if (st.st_mode & S_IWOTH) return UserFileProblem::openToOthers;
    return UserFileProblem::none;
}

// Whether the group `gid` is the owner's alone: their own primary group, listing nobody else.
bool isPrivateGroup(gid_t gid, uid_t owner) {
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* user = nullptr;
    // A lookup that finds no entry may return 0 with a null result, so both are tested. A failed
    // lookup counts as not private, which gets a group-writable part refused.
    if (::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &user) != 0 || !user || user->pw_gid != gid) return false;
    const std::string name = user->pw_name ? user->pw_name : "";
    std::vector<char> groupBuffer(65536);
    struct group gr {};
    struct group* group = nullptr;
    if (::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &group) != 0 || !group) return false;
    for (char** member = group->gr_mem; member && *member; ++member)
        if (name != *member) return false;
    return true;
}

// A part of the place a symbolic link leads to: the user's or root's, writable by nobody else, and (a folder
// of root's) one the user may pass through themselves.
UserFileProblem linkedPartProblem(const struct stat& st, uid_t owner, bool isFolder) {
    // Root may own a folder on the way but not the file at the end. Root's 0755 folder passes; its
    // 0750 one is unreadable, even if the reader itself could enter it; its 1777 one is refused,
    // as the sticky bit is not considered. The user's own 0775 folder passes only when its group
    // is private.
    if (st.st_uid != owner && !(isFolder && st.st_uid == 0)) return UserFileProblem::wrongOwner;
    if (st.st_mode & S_IWOTH) return UserFileProblem::openToOthers;
    if ((st.st_mode & S_IWGRP) && !(st.st_uid == owner && isPrivateGroup(st.st_gid, owner))) return UserFileProblem::openToOthers;
    if (st.st_uid != owner && !(st.st_mode & S_IXOTH)) return UserFileProblem::unreadable;
    return UserFileProblem::none;
}

std::optional<std::string> linkText(int folder, const char* name) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
    // readlinkat cuts a long target short without an error, so a full buffer is taken for a cut
    // target and refused.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string_view describe(UserFileProblem problem) {
    switch (problem) {
        case UserFileProblem::none: return "readable";
        case UserFileProblem::missing: return "missing";
        case UserFileProblem::link: return "a symbolic link to a place that is not the user's alone";
        case UserFileProblem::notRegular: return "not a regular file";
        case UserFileProblem::wrongOwner: return "not owned by the user";
        case UserFileProblem::openToOthers: return "writable by other users";
        case UserFileProblem::tooLarge: return "too large";
        case UserFileProblem::unreadable: return "unreadable";
    }
    return "unreadable";
}

// Each name is opened relative to the descriptor of the folder before it, and fstat looks at what
// was opened, so the object checked is the one walked into or returned, even if names are moved
// meanwhile.
int UserFiles::open(const fs::path& relative, bool wantFolder, Read& out) const {
    auto fail = [&out](UserFileProblem p) {
        out.problem = p;
        return -1;
    };
    auto failAt = [&out, &fail](UserFileProblem p, const fs::path& part) {
        out.refusedAt = part;
        return fail(p);
    };
    UserFileDescriptor dir(::open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return failAt(openFailure(errno), ".");
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) return fail(UserFileProblem::unreadable);
    if (auto p = ownershipProblem(st, owner_); p != UserFileProblem::none) return failAt(p, ".");

    // The names still to walk; a link puts its target's in front of them.
    std::deque<std::string> parts;
    for (const auto& part : relative) {
        auto name = part.string();
        if (name.empty() || name == "." || name == ".." || name == "/") return fail(UserFileProblem::unreadable);
        parts.push_back(std::move(name));
    }
    if (parts.empty()) {
        if (!wantFolder) return fail(UserFileProblem::notRegular);
        return dir.release();
    }

    fs::path at;                         // where the walk stands, for what is said of a refused link
    std::optional<RefusedLink> through;  // the last link followed: what is reached from here on is its place
    int links = 0;
    auto refuseLink = [&](UserFileProblem why) {
        out.refusedLink = through;
        if (out.refusedLink) out.refusedLink->why = why;
        return fail(UserFileProblem::link);
    };
    while (!parts.empty()) {
        const std::string name = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        // Link targets may hold these, as "dots/" ends in an empty name: the walk stays in its
        // folder, which cannot serve when a file is wanted.
        if (name.empty() || name == ".") {
            if (last && !wantFolder) return fail(UserFileProblem::notRegular);
            continue;
        }
        const bool asFolder = !last || wantFolder;
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
        // O_NONBLOCK keeps a FIFO put in the file's place from holding the reader; it is refused below.
        flags |= asFolder ? O_DIRECTORY : O_NONBLOCK;
        const int next = ::openat(dir.fd, name.c_str(), flags);
        if (next < 0) {
            const int error = errno;
            struct stat entry {};
            // The error alone does not tell a link: with O_DIRECTORY and O_NOFOLLOW, Linux reports
            // one as ENOTDIR, like a plain file. So the entry itself is looked at.
            if (name == ".." || ::fstatat(dir.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(entry.st_mode)) {
                // Past a link, a name that does not exist is still reported as missing, so a
                // dangling link reads like an absent file; other errors of openat are put down to
                // the link.
                if (through && error != ENOENT) return refuseLink(openFailure(error));
                return failAt(openFailure(error), at / name);
            }
            // A symbolic link: followed, its target's names walked in its place.
            const auto target = linkText(dir.fd, name.c_str());
            if (!target) return fail(UserFileProblem::unreadable);
            through = RefusedLink{at / name, *target, UserFileProblem::link};
            // The 41st link is refused, which also ends a walk round a loop.
            if (++links > linkLimit) return refuseLink(UserFileProblem::link);
            const fs::path targetPath(*target);
            std::vector<std::string> names;
            for (const auto& part : targetPath.relative_path()) names.push_back(part.string());
            // With "a/b" wanted and "a" linking to "/x/y", the names left go from "b" to "x", "y",
            // "b". A relative target is walked from the folder holding the link, which dir still
            // has open.
            parts.insert(parts.begin(), names.begin(), names.end());
            if (targetPath.is_absolute()) {
                dir.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (dir.fd < 0) return fail(UserFileProblem::unreadable);
                if (::fstat(dir.fd, &st) != 0) return fail(UserFileProblem::unreadable);
                if (auto p = linkedPartProblem(st, owner_, true); p != UserFileProblem::none) return refuseLink(p);
                at = "/";
            }
            if (parts.empty() && !wantFolder) return fail(UserFileProblem::notRegular);
            continue;
        }
        UserFileDescriptor opened(next);
        if (::fstat(opened.fd, &st) != 0) return fail(UserFileProblem::unreadable);
        if (!asFolder && !S_ISREG(st.st_mode)) return failAt(UserFileProblem::notRegular, at / name);
        if (through) {
            if (auto p = linkedPartProblem(st, owner_, asFolder); p != UserFileProblem::none) return refuseLink(p);
        } else if (auto p = ownershipProblem(st, owner_); p != UserFileProblem::none) {
            return failAt(p, at / name);
        }
        at = name == ".." ? at.parent_path() : at / name;
        dir.reset(opened.release());
    }
    return dir.release();
}

UserFiles::Read UserFiles::folder(const fs::path& relative) const {
    Read out;
    UserFileDescriptor opened(open(relative, true, out));
    if (opened.fd < 0) return out;
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0) {
        out.problem = UserFileProblem::unreadable;
        return out;
    }
    // Size and time stay 0, so that adding or removing entries does not change the folder's
    // identity.
    out.identity = {st.st_dev, st.st_ino, 0, 0};
    return out;
}

UserFiles::Read UserFiles::read(const fs::path& relative, std::size_t sizeLimit, const Read::Identity* unchangedFrom) const {
    Read out;
    auto fail = [&out](UserFileProblem p) {
        out.problem = p;
        out.text.clear();
        return std::move(out);
    };
    UserFileDescriptor file(open(relative, false, out));
    if (file.fd < 0) return out;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(UserFileProblem::unreadable);
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > sizeLimit) return fail(UserFileProblem::tooLarge);
    // Taken before the bytes are read: a write during the read that changes size or time makes the
    // identity differ at the next call, so the file is read again.
    out.identity = {st.st_dev, st.st_ino, st.st_size,
                    static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    // The result is ok() with empty text, as for an empty file; comparing identities tells the two
    // apart.
    if (unchangedFrom && *unchangedFrom == out.identity) return out;

    // The size may change while the file is read: read up to one byte past the limit to notice growth.
    out.text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    for (;;) {
        if (used == out.text.size()) {
            if (used > sizeLimit) return fail(UserFileProblem::tooLarge);
            // A file of 8000 bytes under a limit of 10000 fills its buffer, which then grows to
            // 10001; the next read returns 0 and ends the loop. Had the file grown past the limit
            // meanwhile, the byte numbered 10001 would show it.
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
    out.text.resize(used);
    return out;
}

}  // namespace morvane
