/*
 * Turns a version and an optional release notice into the card's texts, icon and address, with one
 * wording for no notice and one for a newer build.
 */
#include "shell/about_summary.h"

namespace morvane {

AboutSummary AboutSummary::make(const std::string& currentVersion, const std::optional<ReleaseNotice>& notice,
                                const std::optional<ReleaseNotice>& preview) {
    // The preview wins even when the checker has a notice too.
    const auto& shown = preview ? preview : notice;
    AboutSummary s;
    s.title = "Morvane " + currentVersion;
    if (!shown) {
        s.icon = "checkmark.circle";
        s.detail = "This is the latest version.";
        return s;
    }
    s.icon = "arrow.down.circle";
    s.iconLit = true;
    s.detail = "Version " + shown->version + " is out. Quit Morvane, then install the new one: your settings stay.";
    s.downloadURL = shown->url;
    return s;
}

}  // namespace morvane
