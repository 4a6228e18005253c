#pragma once

// Per-user launch agents in the property-list form: the files are written as literal XML text, atomically,
// and loaded or unloaded with /bin/launchctl through ProcessRunner. On a system without launchctl the
// files are still written and every launchctl call is a failed run, which callers ignore; Linux gets its
// relaunches from systemd user units (platform/systemd_user.h).
//
// Building a file: start from `propertyListHeader`, then the caller's own lines, with every inserted value
// passed through `xmlEscaped`. Writing and launchctl calls block: run them on the owner's serial queue.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::LaunchAgents {

// The XML declaration and the document type of property-list format 1.0, each line ending with a line feed.
inline constexpr std::string_view propertyListHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

inline constexpr const char* launchctlPath = "/bin/launchctl";

// The text with &, <, >, " and ' written as entities, so that it stays one value wherever it is inserted
// (between tags or inside an attribute). Everything else, UTF-8 included, is kept as it is.
std::string xmlEscaped(std::string_view text);

// Paths::launchAgents()/<label>.plist
std::filesystem::path agentPath(std::string_view label);

// Writes the text atomically in UTF-8 with ordinary permissions (0644), creating the folder. False on
// failure; the old file is then left as it was.
bool writePropertyList(const std::filesystem::path& file, std::string_view text);

// Runs `/bin/launchctl <verb> <file>` and waits for it, its output dropped. True when it ran and exited 0;
// a missing launchctl is a failed run.
bool launchctl(std::string_view verb, const std::filesystem::path& file);
inline bool load(const std::filesystem::path& file) { return launchctl("load", file); }
inline bool unload(const std::filesystem::path& file) { return launchctl("unload", file); }

}  // namespace morvane::LaunchAgents
