// The Creator Gate page for the snapshot tool, at the width the main window gives a page: switched off,
// open while OBS records, closed with OBS unreachable and a failed redirect run, and the whole column.

#include "design/neon_palette.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "rules/creator/creator_gate_service.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/creator/obs_web_socket_service.h"
#include "shell/creator_gate_view.h"
#include "shell/main_window.h"

namespace morvane {
namespace {

using namespace ui;

constexpr Size creatorPageSize{MainWindow::idealSize.width - 221, MainWindow::idealSize.height};

struct CreatorScene {
    bool enabled = false;
    bool identified = false;
    bool recording = false;
    bool unlocked = false;
    std::optional<std::string> lastError;
    std::optional<std::string> redirectError;
};

// The state is set on the objects as they publish it, without saving anything.
View creatorPage(const CreatorScene& scene) {
    auto& store = CreatorGateStore::shared();
    store.isEnabled = scene.enabled;
    store.gatedSites = {CreatorGateSite{Uuid::random(), "x.com"}, CreatorGateSite{Uuid::random(), "youtube.com"}};
    auto& obs = OBSWebSocketService::shared();
    obs.isConnected = scene.identified;
    obs.isIdentified = scene.identified;
    obs.isRecording = scene.recording;
    obs.isStreaming = false;
    obs.lastError = scene.lastError;
    auto& gate = CreatorGateService::shared();
    gate.isGateUnlocked = scene.unlocked;
    gate.lastRedirectError = scene.redirectError;
    return View(CreatorGateView{})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

const SnapshotPage creatorOff("rules.creator-gate.off", creatorPageSize, [](Environment&) {
    return creatorPage({.redirectError = "Google Chrome: timed out."});
});

const SnapshotPage creatorOpen("rules.creator-gate.open", creatorPageSize, [](Environment&) {
    return creatorPage({.enabled = true, .identified = true, .recording = true, .unlocked = true});
});

const SnapshotPage creatorClosed("rules.creator-gate.closed", creatorPageSize, [](Environment&) {
    return creatorPage({.enabled = true,
                        .lastError = "OBS connection failed: Connection refused",
                        .redirectError = CreatorGateService::unreachableText(
                            "Chromium", "the Morvane extension is not connected (it is not added to this browser, or "
                                        "it is switched off on the browser's extensions page)")});
});

// The whole column, down to the gated sites, with the entry row open.
const SnapshotPage creatorSites(
    "rules.creator-gate.sites", {creatorPageSize.width, 1500},
    [](Environment&) { return creatorPage({.enabled = true}); },
    [](Harness& h) { h.click(h.get("Text", "Add site")); });

}  // namespace
}  // namespace morvane
