#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Writes `text` to a new file beside `target`, flushes it to disk and renames it over `target`, so that a
// reader (or a crash at any moment) sees the old file or the new one, never a part. A link planted at
// `target` is replaced, not followed. The folder must exist. The new file gets `mode` exactly (the
// process's umask does not apply). False when any step failed; the old file is then kept, and `failure`,
// when given, says which step failed and why ("writing it: No space left on device (errno 28)").
bool writeFileAtomically(const std::filesystem::path& target, std::string_view text, mode_t mode = 0644,
                         std::string* failure = nullptr);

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

// Reads a regular file of at most `limit` bytes, links followed. A missing file (or folder) is `missing`;
// anything else that keeps it from being read whole is `unreadable`: no permission, a folder, a FIFO or a
// device (never opened for reading in a way that could block, never read without end), a file over the
// limit, a read error.
FileRead readWholeFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace morvane
