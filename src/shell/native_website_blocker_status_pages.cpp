// The content filter's status view for the snapshot tool, one page per availability, in the width of the
// Settings page's cards: unknown, ready with a payload, permission required with its error, missing and failed.

#include "design/neon_palette.h"
#include "platform/ui/snapshot.h"
#include "shell/main_window.h"
#include "shell/native_website_blocker_status_view.h"

namespace morvane {
namespace {

using namespace ui;

// The width follows the main window's ideal width, 1100 - 221 - 56 = 823 points, so changing
// idealSize resizes all five pages below.
constexpr Size statusPageSize{MainWindow::idealSize.width - 221 - 56, 260};

View statusPage(NativeBlockerStatus status) {
    // The modifiers wrap from the inside out: the padding insets the view, the frame then grows to
    // the page with the view held at its top, and the background comes last so that it covers the
    // whole page.
    return View(NativeWebsiteBlockerStatusView{std::move(status)})
        .padding(Edges::horizontal, 16)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

// Sets the availability alone; the other fields keep their defaults until a page fills them in.
NativeBlockerStatus statusWith(NativeBlockerAvailability availability) {
    NativeBlockerStatus s;
    s.availability = std::move(availability);
    return s;
}

// A default-constructed status stands for the unknown state, so this page changes if those
// defaults do.
const SnapshotPage unknownPage("adult.filter-status.unknown", statusPageSize,
                               [](Environment&) { return statusPage(NativeBlockerStatus()); });
const SnapshotPage readyPage("adult.filter-status.ready", statusPageSize, [](Environment&) {
    NativeBlockerStatus s = statusWith(NativeBlockerAvailability::ready());
    s.isEnabledInPreferences = true;
    s.sessionType = "vesk-porn";
    // Forty distinct names, personal-domain-1.example to personal-domain-40.example, show the view
    // with a long list.
    for (int i = 1; i <= 40; ++i) s.blockedDomains.push_back("personal-domain-" + std::to_string(i) + ".example");
    return statusPage(s);
});
const SnapshotPage permissionPage("adult.filter-status.permission", statusPageSize, [](Environment&) {
    // One text goes into both the availability and the last error, so the view is given the same
    // message twice.
    const std::string refusal = "An administrator's approval is needed to switch the content filter on.";
    NativeBlockerStatus s = statusWith(NativeBlockerAvailability::permissionRequired(refusal));
    s.lastErrorDescription = refusal;
    s.sessionType = "focus";
    s.blockedDomains = {"news.example", "video.example"};
    return statusPage(s);
});
const SnapshotPage missingPage("adult.filter-status.missing", statusPageSize, [](Environment&) {
    return statusPage(statusWith(NativeBlockerAvailability::requiresExtensionTarget()));
});
const SnapshotPage failedPage("adult.filter-status.failed", statusPageSize, [](Environment&) {
    // The reason travels inside the availability, apart from the last error emptied below.
    NativeBlockerStatus s = statusWith(NativeBlockerAvailability::failed("The content filter stopped answering."));
    s.lastErrorDescription = "";  // an empty error shows no line
    return statusPage(s);
});

}  // namespace
}  // namespace morvane
