/*
 * Records each page by address as it is constructed, so a page must outlive the list's use.
 */
#include "platform/ui/snapshot.h"

#include "platform/ui/view.h"

namespace morvane::ui {

namespace {
std::vector<const SnapshotPage*>& registry() {
    // Built on first use, so it is ready for static registrars in any order.
    static std::vector<const SnapshotPage*> pages;
    return pages;
}
}  // namespace

SnapshotPage::SnapshotPage(std::string n, Size s, Builder b, Interaction i)
    : name(std::move(n)), size(s), build(std::move(b)), interact(std::move(i)) {
    registry().push_back(this);
}

const std::vector<const SnapshotPage*>& SnapshotPage::all() { return registry(); }

}  // namespace morvane::ui
