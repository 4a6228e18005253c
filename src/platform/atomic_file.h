#pragma once

#include "platform/whole_file.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Writes `text` to a new file beside `target`, flushes it to disk and renames it over `target`, so that a
// reader (or a crash at any moment) sees the old file or the new one, never a part. Whatever stands at
// `target` gives way: a link, a FIFO or a device is replaced, not followed, and a folder of the user's is
// moved aside (moveAside(), said in the log). The temporary files earlier writes of `target` left behind (a
// writer killed before its rename) are removed: a writer holds a lock on its own until it is in place. The
// folder must exist. The new file gets `mode` exactly (the process's umask does not apply). False when any
// step failed; the old file is then kept, and `failure`, when given, says which step failed and why
// ("writing it: No space left on device (errno 28)").
bool writeFileAtomically(const std::filesystem::path& target, std::string_view text, mode_t mode = 0644,
                         std::string* failure = nullptr);

// Keeps what stands at `path` beside it as "<name>.moved-aside", in place of an earlier one there, so that
// something else can be put at `path`; only a thing of the user's. Whether it was moved.
bool moveAside(const std::filesystem::path& path);

}  // namespace morvane
