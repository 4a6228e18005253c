#include "session/focus_session_coordinator.h"

#include "platform/shared_instances.h"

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

}  // namespace morvane
