#pragma once

// The user ids a user may take beside their own: the subordinate ranges /etc/subuid gives them, which
// newuidmap (installed with rootless container tools) lets them map in a user namespace of theirs. A program
// run under such an id (`unshare --map-auto`, a rootless container on the host's network) opens its sockets
// as that id, not as the user, and is the user's all the same.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace morvane {

struct UidRange {
    uid_t first = 0, last = 0;
    bool operator==(const UidRange&) const = default;
};

// The ranges of `text` (lines "owner:first:count") whose owner is `name` or `uid` written as a number, in
// the order written. Lines that do not read as a range are passed over; a count of 0 gives nothing.
std::vector<UidRange> subordinateRanges(std::string_view text, std::string_view name, uid_t uid);

// The user's ranges in `file` (the owner their passwd name or their id); none when the file is missing;
// nothing when it could not be read (the ranges known before stand then).
std::optional<std::vector<UidRange>> readSubordinateRanges(uid_t uid, const std::filesystem::path& file = "/etc/subuid");

}  // namespace morvane
