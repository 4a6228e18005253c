#pragma once

#include "platform/date.h"
#include "platform/signal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The version file of the product's web site: the newest build and where to get it.
struct ReleaseNotice {
    std::string version;  // shown to the user
    std::int64_t build = 0;
    std::string url;      // the download page

    // All three keys are required: a missing one, a value of another type or a "url" that is no address
    // makes the file unreadable.
    static std::optional<ReleaseNotice> fromJson(std::string_view text);
    bool operator==(const ReleaseNotice&) const = default;
};

namespace UpdateRules {
// The version file, on the product's own site.
inline constexpr std::string_view feed = "https://morvane.app/version.json";
inline constexpr std::string_view productHost = "morvane.app";
inline constexpr double recheckEvery = 86400;
// The notice when it offers a build newer than `currentBuild`, downloaded over https from the product's
// own host (scheme and host compared exactly); none otherwise.
std::optional<ReleaseNotice> news(const ReleaseNotice& notice, std::int64_t currentBuild);
}  // namespace UpdateRules

// Asks the product's site, at most once a day per running process, whether a newer build exists; the About
// section shows what it found. Nothing is downloaded or installed. Every failure is silent. Main thread.
class UpdateChecker : public ObservableObject {
public:
    static constexpr const char* bundleIdentifier = "com.morvane.app";
    static constexpr double timeout = 10;
    static constexpr std::size_t maximumFileSize = 64 * 1024;

    static UpdateChecker& shared();

    // The newer build on offer; none until a check finds one, and again after a check that finds none.
    Published<std::optional<ReleaseNotice>> available{this};

    // The running version ("dev" when the bundle has none) and build (the largest integer when the
    // bundle's build is not a decimal number, so that such a build is never offered an update).
    static std::string currentVersion();
    static std::int64_t currentBuild();

    // Sends the request unless this build is not the product's (another bundle identifier) or the last
    // check went out less than a day ago. A last check dated in the future (the clock was set back)
    // counts as due, so a clock change cannot stop the checks. Returns at once.
    void check();

private:
    std::optional<Date> lastCheck_;
    Lifetime lifetime_;
};

}  // namespace morvane
