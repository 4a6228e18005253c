// The Vesk Porn page for the snapshot tool, at the width the main window gives a page and tall enough to
// show every block: off (no owner check; also in the smallest window), temporary with personal domains and a refusal, a local commitment
// still locked with a refused domain (its guardian running), a commitment held by the filter once complete
// (where no guardian runs), one the filter holds without a catalogue and with its record in memory only, and
// one it holds without a personal domain added while it could not read the settings.

#include "design/neon_palette.h"
#include "platform/owner_authentication.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/snapshot.h"
#include "protection/adult/native_website_blocker_service.h"
#include "protection/adult/vesk_porn_store.h"
#include "shell/launch_agents.h"
#include "shell/main_window.h"
#include "shell/vesk_porn_view.h"

namespace morvane {
namespace {

using namespace ui;

constexpr Size veskPageSize{MainWindow::idealSize.width - 221, 1320};
// The page in the smallest window.
constexpr Size veskNarrowSize{MainWindow::minimumSize.width - 221, 1400};
constexpr double kSnapshotDay = 86400;

// An owner check that is there but never asked.
struct SnapshotOwner : OwnerAuthentication {
    bool canAuthenticate() const override { return true; }
    void authenticate(const std::string&, std::function<void(bool)>) override {}
};

struct VeskScene {
    bool ownerCheck = true;
    bool temporary = false;
    std::optional<double> daysLeft;  // a commitment with this many days to go (0 or less: complete)
    bool local = true;
    bool guardian = false;
    std::vector<std::string> domains;
    std::optional<std::string> error;
    std::optional<NativeWebsiteBlockerService::FilterNotice> notice;  // the filter's, for a commitment it holds
    std::optional<VeskPornStore::UntakenDomains> untaken;             // personal domains it holds it without
};

View veskPage(const VeskScene& scene) {
    if (scene.ownerCheck) SharedInstances::install<OwnerAuthentication>(std::make_unique<SnapshotOwner>());
    else SharedInstances::install<OwnerAuthentication>(std::make_unique<UnavailableOwnerAuthentication>());
    auto& store = VeskPornStore::shared();
    const Date now = RunLoop::main().now();
    VeskPornConfiguration c;
    c.customDomains = scene.domains;
    if (scene.daysLeft) {
        c.commitmentDays = 90;
        c.unlockDate = now + *scene.daysLeft * kSnapshotDay;
        c.activatedAt = *c.unlockDate - 90 * kSnapshotDay;
        c.lastObservedDate = now;
    }
    store.configuration = c;
    store.isTemporaryProtectionActive = scene.temporary;
    store.isLocalCommitmentActive = scene.daysLeft && scene.local;
    store.lastError = scene.error;
    store.filterNotice = scene.notice;
    store.untakenDomains = scene.untaken;
    GuardianAgent::shared().isRunning = scene.guardian;
    return View(VeskPornView{})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

const SnapshotPage off("adult.vesk-porn.off", veskPageSize, [](Environment&) { return veskPage({.ownerCheck = false}); });
const SnapshotPage offNarrow("adult.vesk-porn.off.narrow", veskNarrowSize, [](Environment&) { return veskPage({.ownerCheck = false}); });
const SnapshotPage temporary("adult.vesk-porn.temporary", veskPageSize, [](Environment&) {
    return veskPage({.temporary = true, .domains = {"example-adult.net", "forum.example.org"},
                     .error = "This domain is already in your personal list."});
});
const SnapshotPage locked("adult.vesk-porn.locked", veskPageSize, [](Environment&) {
    return veskPage({.daysLeft = 61.5, .guardian = true, .domains = {"example-adult.net"}, .error = "Enter a valid domain, for example example.com."});
});
const SnapshotPage complete("adult.vesk-porn.complete", veskPageSize,
                            [](Environment&) { return veskPage({.daysLeft = -0.01, .local = false}); });
// Before the last scene: the store keeps the last scene's state for the pages drawn after these, and this one,
// recomputed at a later clock reading, would say again why the filter has not taken the domain.
const SnapshotPage filterUntaken("adult.vesk-porn.filter-untaken", veskPageSize, [](Environment&) {
    const Date unlock = RunLoop::main().now() + 40 * kSnapshotDay;
    return veskPage({.daysLeft = 40, .local = false, .guardian = true, .domains = {"added.example", "kept.example"},
                     .notice = NativeWebsiteBlockerService::FilterNotice{unlock, false, false, std::vector<std::string>{}},
                     .untaken = VeskPornStore::UntakenDomains{
                         {"added.example"}, std::nullopt,
                         "morvane-filter cannot read your settings: ~/.config/morvane is writable by other users. Run chmod "
                         "go-w ~/.config/morvane in a terminal to mend it."}});
});
const SnapshotPage filterShort("adult.vesk-porn.filter-without-catalogue", veskPageSize, [](Environment&) {
    const Date unlock = RunLoop::main().now() + 40 * kSnapshotDay;
    return veskPage({.daysLeft = 40, .local = false, .guardian = true,
                     .notice = NativeWebsiteBlockerService::FilterNotice{unlock, true, true}});
});

}  // namespace
}  // namespace morvane
