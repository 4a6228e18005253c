#pragma once

// Reads the files of one user's home as untrusted input, for a program that runs as root on that user's
// behalf. Every component below the home must be a folder or file owned by the user and not writable by
// others; the file must be a regular one of at most the given size. A symbolic link on the way (a settings
// folder a dotfile manager links elsewhere) is followed only to a place of the user's alone: every part of
// the path it leads along is the user's or root's, writable by nobody else (a folder of root's must also be
// one the user may pass through), and the file at its end is the user's. So the user can point the reader
// only at what they could have put in place of the link themselves, never at another user's or the system's
// files, nor at a place someone else can change.
//
// The same reader, run by the application as the user, tells whether the filter will be able to read what
// the application writes (see NativeWebsiteBlockerService::filterCannotRead).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

enum class UserFileProblem { none, missing, link, notRegular, wrongOwner, openToOthers, tooLarge, unreadable };

std::string_view describe(UserFileProblem problem);

class UserFiles {
public:
    // The most links followed on one path, as the kernel allows.
    static constexpr int linkLimit = 40;

    // A symbolic link the reader did not follow (the problem is then `link`): where it is (below the home,
    // or an absolute path where it lay outside it), what it points to, and why the place it leads to was
    // refused: wrongOwner (another user's), openToOthers (writable by someone else), unreadable (a folder
    // of root's the user may not pass through) or link (links that lead round in a loop).
    struct RefusedLink {
        std::filesystem::path at;
        std::string target;
        UserFileProblem why = UserFileProblem::link;
        bool operator==(const RefusedLink&) const = default;
    };

    // What stands at a path: its content, or the reason it was refused, and an identity that changes when
    // the file is replaced or rewritten.
    struct Read {
        UserFileProblem problem = UserFileProblem::none;
        std::string text;
        struct Identity {
            dev_t device = 0;
            ino_t inode = 0;
            off_t size = 0;
            long long modifiedNanoseconds = 0;
            bool operator==(const Identity&) const = default;
        } identity;
        std::optional<RefusedLink> refusedLink;
        // The part of the path that was refused: below the home ("." for the home itself), absolute where a
        // link led outside it; empty where no one part was (a link, or a read that failed midway).
        std::filesystem::path refusedAt;

        bool ok() const { return problem == UserFileProblem::none; }
    };

    UserFiles(std::filesystem::path home, uid_t owner) : home_(std::move(home)), owner_(owner) {}

    const std::filesystem::path& home() const { return home_; }
    uid_t owner() const { return owner_; }

    // Reads home/relative (a relative path without "." or ".." components). When `unchangedFrom` is given
    // and the file still has that identity, the text is not read again and comes back empty.
    Read read(const std::filesystem::path& relative, std::size_t sizeLimit,
              const Read::Identity* unchangedFrom = nullptr) const;
    // Reaches the folder home/relative as read() reaches a file: its identity (device and inode), or why it
    // was refused. Nothing is read.
    Read folder(const std::filesystem::path& relative) const;

private:
    // Opens home/relative (a folder when `wantFolder`), following the links the rules above allow; the
    // descriptor, or -1 with the problem in `out`.
    int open(const std::filesystem::path& relative, bool wantFolder, Read& out) const;

    std::filesystem::path home_;
    uid_t owner_;
};

}  // namespace morvane
