#pragma once

#include "platform/signal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// How an application takes part in the desktop: regular ones appear in the launcher and the window
// switcher; accessory ones (no launcher entry of their own) do not.
enum class ActivationPolicy { regular, accessory, prohibited };

// One running application. On Linux the bundle identifier is the XDG desktop-file id of the entry
// the process was matched to (for example "org.mozilla.firefox.desktop").
struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::string localizedName;
    std::filesystem::path executableURL;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The desktop's applications. Main thread.
class Workspace {
public:
    static Workspace& shared();
    virtual ~Workspace() = default;

    // Every running application, one entry per application process (helpers of an application that
    // run under it are not listed separately).
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // The application that owns the active window; none when no application is active or it is unknown.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;

    // Told on the main thread when an application started or ended. A back end that cannot watch
    // launches leaves them silent.
    Signal<const RunningApplication&>& didLaunchApplication() { return didLaunch_; }
    Signal<const RunningApplication&>& didTerminateApplication() { return didTerminate_; }

protected:
    Signal<const RunningApplication&> didLaunch_;
    Signal<const RunningApplication&> didTerminate_;
};

}  // namespace morvane
