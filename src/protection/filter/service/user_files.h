#pragma once

// Reads the files of one user's home as untrusted input, for a program that runs as root on that user's
// behalf. Every component below the home must be a real folder or file (a symbolic link anywhere is refused,
// so that the user cannot point the reader at another user's or the system's files), owned by the user and
// not writable by others; the file must be a regular one of at most the given size.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

enum class UserFileProblem { none, missing, link, notRegular, wrongOwner, openToOthers, tooLarge, unreadable };

std::string_view describe(UserFileProblem problem);

class UserFiles {
public:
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

        bool ok() const { return problem == UserFileProblem::none; }
    };

    UserFiles(std::filesystem::path home, uid_t owner) : home_(std::move(home)), owner_(owner) {}

    const std::filesystem::path& home() const { return home_; }
    uid_t owner() const { return owner_; }

    // Reads home/relative (a relative path without "." or ".." components). When `unchangedFrom` is given
    // and the file still has that identity, the text is not read again and comes back empty.
    Read read(const std::filesystem::path& relative, std::size_t sizeLimit,
              const Read::Identity* unchangedFrom = nullptr) const;

private:
    std::filesystem::path home_;
    uid_t owner_;
};

}  // namespace morvane
