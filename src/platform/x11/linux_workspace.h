#pragma once

#include "platform/workspace.h"
#include "platform/x11/desktop_entries.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

namespace morvane::x11 {

class Connection;

// The applications of a Linux desktop: the processes of this user (from /proc) that started from an
// application's desktop entry, named by that entry's desktop-file id. A process whose parent belongs
// to the same application is one of its helpers and is not listed. The frontmost application owns the
// X11 active window (_NET_ACTIVE_WINDOW, _NET_WM_PID; a helper process counts for its application).
class LinuxWorkspace : public Workspace {
public:
    struct Settings {
        std::vector<std::filesystem::path> applicationFolders = DesktopEntryIndex::standardFolders();
        std::filesystem::path processRoot = "/proc";
        std::string displayName;  // empty: $DISPLAY
    };

    LinuxWorkspace();
    explicit LinuxWorkspace(Settings settings);
    ~LinuxWorkspace() override;

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;

private:
    struct ProcessInfo {
        double startedAt = 0;  // seconds since boot
        double checkedAt = 0;  // seconds since boot when it was read
        std::int32_t parent = 0;
        std::string id;  // the desktop-file id, empty when the process is no application's
        std::filesystem::path executable;
    };
    std::optional<ProcessInfo> readProcess(std::int32_t pid, double uptime);
    void scan();

    Settings settings_;
    DesktopEntryIndex index_;
    std::unordered_map<std::int32_t, ProcessInfo> processes_;
    std::uint64_t indexGeneration_ = 0;
    std::unique_ptr<Connection> conn_;
    bool connectionTried_ = false;
};

}  // namespace morvane::x11
