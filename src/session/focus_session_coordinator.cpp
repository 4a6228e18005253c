#include "session/focus_session_coordinator.h"

#include "platform/preferences.h"
#include "platform/shared_instances.h"

#include <algorithm>

namespace morvane {

FocusSessionCoordinator& FocusSessionCoordinator::shared() { return SharedInstances::get<FocusSessionCoordinator>(); }

void FocusSessionCoordinator::requireFocusSelection(const std::string& reason) {
    if (gateReason_) return;  // already showing: raised again, the reason kept
    gateReason_ = reason;
}

void FocusSessionCoordinator::dismissFocusSelection() { gateReason_.reset(); }

void FocusSessionCoordinator::showScheduledTransition(const std::string& mission, const std::string& presetName,
                                                      const std::string& timeRange, std::int64_t duration) {
    dismissScheduledTransition();
    std::int64_t seconds = duration < 1 ? 1 : duration;
    transition_ = Transition{mission, presetName, timeRange, seconds};
    // The timer belongs to this object and is cancelled with it, so `this` cannot dangle.
    transitionDismissal_ = RunLoop::main().after(static_cast<double>(seconds), [this] { dismissScheduledTransition(); });
}

void FocusSessionCoordinator::dismissScheduledTransition() {
    transitionDismissal_.cancel();
    transition_.reset();
}

void FocusSessionCoordinator::showHUD() { hasHUD_ = true; }

void FocusSessionCoordinator::dismissHUD() { hasHUD_ = false; }

void FocusSessionCoordinator::setHUDSuppressed(bool suppressed) { hudSuppressed_ = suppressed; }

std::optional<std::size_t> FocusSessionCoordinator::interactiveScreen(const std::vector<ScreenRect>& screens,
                                                                      ScreenPoint pointer,
                                                                      std::optional<std::size_t> mainScreen) {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i].contains(pointer)) return i;
    if (mainScreen && *mainScreen < screens.size()) return mainScreen;
    if (!screens.empty()) return 0;
    return std::nullopt;
}

ScreenPoint FocusSessionCoordinator::clampHUDOrigin(ScreenPoint p, const ScreenRect& v) {
    // The upper bound comes last, so on a frame too small for the panel and its margins it wins.
    p.x = std::min(std::max(p.x, v.minX() + 10), v.maxX() - hudWidth - 10);
    p.y = std::min(std::max(p.y, v.minY() + 10), v.maxY() - hudHeight - 10);
    return p;
}

ScreenPoint FocusSessionCoordinator::hudOrigin(const ScreenRect& v) const {
    auto& prefs = Preferences::standard();
    ScreenPoint p{prefs.number(hudXKey).value_or((v.minX() + v.maxX()) / 2 - hudWidth / 2),
                  prefs.number(hudYKey).value_or(v.minY() + 18)};
    return clampHUDOrigin(p, v);
}

void FocusSessionCoordinator::hudDidMove(ScreenPoint origin) {
    auto& prefs = Preferences::standard();
    prefs.set(hudXKey, origin.x);
    prefs.set(hudYKey, origin.y);
}

}  // namespace morvane
