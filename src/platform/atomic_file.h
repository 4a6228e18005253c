#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace morvane {

// Writes `text` to a new file beside `target`, flushes it to disk and renames it over `target`, so that a
// reader (or a crash at any moment) sees the old file or the new one, never a part. A link planted at
// `target` is replaced, not followed. The folder must exist. The new file gets `mode` exactly (the
// process's umask does not apply). False when any step failed; the old file is then kept.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view text, mode_t mode = 0644);

}  // namespace morvane
