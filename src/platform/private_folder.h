#pragma once

// Folders of this user alone, where the application's sockets live. Header-only: the browsers' host, which
// has nothing else of the platform layer, needs them too.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace morvane {

// A folder of this user alone: owned by the user, not a link, no access for anybody else.
inline bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The login session's runtime folder, /run/user/<uid>, when the system made one of this user's alone; else
// empty. Found from the uid, not from XDG_RUNTIME_DIR, so that the application and the hosts a browser starts
// find the same one whatever either was started with.
inline std::filesystem::path loginRuntimeFolder() {
    auto folder = std::filesystem::path("/run/user") / std::to_string(::getuid());
    return isPrivateFolder(folder) ? folder : std::filesystem::path();
}

}  // namespace morvane
