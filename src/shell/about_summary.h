#pragma once

#include "shell/update_checker.h"

#include <optional>
#include <string>

namespace morvane {

// What the About card of the Settings page shows: the running version, and the newer build the update
// check found, with the address its Download button opens.
struct AboutSummary {
    std::string icon;      // a system symbol name
    bool iconLit = false;  // drawn in the palette's core colour with its glow
    std::string title;     // "Morvane 1.0.0"
    std::string detail;
    std::optional<std::string> downloadURL;  // the Download button, only with a notice

    // `preview` (design previews) is shown instead of the checker's notice when given.
    static AboutSummary make(const std::string& currentVersion, const std::optional<ReleaseNotice>& notice,
                             const std::optional<ReleaseNotice>& preview = std::nullopt);
    bool operator==(const AboutSummary&) const = default;
};

}  // namespace morvane
