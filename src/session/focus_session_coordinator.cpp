/*
 * Keeps the state of the focus gate, the mission-start card and the HUD, and passes each change to
 * the window host when one is installed. Gate and card each own a timer on the main run loop: one
 * repeats to raise the gate, the other fires once to take the card down. The dismissals cancel the
 * timer and clear the state before calling the host, and do nothing further when nothing was
 * showing.
 */
#include "session/focus_session_coordinator.h"

#include "platform/preferences.h"
#include "platform/shared_instances.h"

#include <algorithm>
#include <cmath>

namespace morvane {

FocusSessionCoordinator& FocusSessionCoordinator::shared() { return SharedInstances::get<FocusSessionCoordinator>(); }

FocusSessionCoordinator::~FocusSessionCoordinator() = default;

void FocusSessionCoordinator::requireFocusSelection(const std::string& reason) {
    if (gateReason_) {  // already showing: raised again, the reason kept
        if (host_) host_->raiseGate();
        return;
    }
    gateReason_ = reason;
    if (host_) {
        host_->showGate(reason);
        host_->raiseGate();
    }
    // Owned here and cancelled with the coordinator, so `this` cannot dangle.
    gateRaise_ = RunLoop::main().repeating(gateRaiseInterval, 0, [this] {
        if (host_) host_->raiseGate();
    });
    // Emitted last, so listeners find the reason set and the repeating raise already running; a
    // repeated request returns earlier and emits nothing.
    gateChanged_.emit();
}

void FocusSessionCoordinator::dismissFocusSelection() {
    gateRaise_.cancel();
    const bool wasShowing = gateReason_.has_value();
    gateReason_.reset();
    if (wasShowing && host_) host_->dismissGate();
    if (wasShowing) gateChanged_.emit();
}

void FocusSessionCoordinator::showScheduledTransition(const std::string& mission, const std::string& presetName,
                                                      const std::string& timeRange, std::int64_t duration,
                                                      bool protectionActive) {
    // Cancels the earlier card's timer, which would otherwise take the new card down too soon.
    dismissScheduledTransition();
    // A duration of 0 or -5 becomes 1, and the card is given the same value the timer uses.
    std::int64_t seconds = duration < 1 ? 1 : duration;
    transition_ = Transition{mission, presetName, timeRange, seconds, protectionActive};
    if (host_) host_->showTransition(*transition_);
    // The timer belongs to this object and is cancelled with it, so `this` cannot dangle.
    transitionDismissal_ = RunLoop::main().after(static_cast<double>(seconds), [this] { dismissScheduledTransition(); });
}

void FocusSessionCoordinator::dismissScheduledTransition() {
    transitionDismissal_.cancel();
    const bool wasShowing = transition_.has_value();
    transition_.reset();
    if (wasShowing && host_) host_->dismissTransition();
}

void FocusSessionCoordinator::showHUD() {
    hasHUD_ = true;
    // A suppressed HUD is still handed to the host, as present but hidden, so lifting the
    // suppression only has to change its visibility.
    if (host_) host_->showHUD(!hudSuppressed_);
}

void FocusSessionCoordinator::dismissHUD() {
    const bool had = hasHUD_;
    hasHUD_ = false;
    if (had && host_) host_->dismissHUD();
}

void FocusSessionCoordinator::setHUDSuppressed(bool suppressed) {
    // Kept even with no HUD present, so one shown later starts out hidden.
    hudSuppressed_ = suppressed;
    if (hasHUD_ && host_) host_->setHUDVisible(!suppressed);
}

std::optional<std::size_t> FocusSessionCoordinator::interactiveScreen(const std::vector<ScreenRect>& screens,
                                                                      ScreenPoint pointer,
                                                                      std::optional<std::size_t> mainScreen) {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i].contains(pointer)) return i;
    // An index past the end of the list is ignored: main display 2 with two screens falls through
    // to screen 0.
    if (mainScreen && *mainScreen < screens.size()) return mainScreen;
    if (!screens.empty()) return 0;
    return std::nullopt;
}

ScreenPoint FocusSessionCoordinator::clampHUDOrigin(ScreenPoint p, const ScreenRect& v) {
    // The upper bound comes last, so on a frame too small for the panel and its margins it wins.
    p.x = std::min(std::max(p.x, v.minX() + 10), v.maxX() - hudWidth - 10);
    // For a frame from 0,0 to 1920,1080, x is held between 10 and 1370 and y between 10 and 1012.
    p.y = std::min(std::max(p.y, v.minY() + 10), v.maxY() - hudHeight - 10);
    return p;
}

ScreenPoint FocusSessionCoordinator::hudOrigin(const ScreenRect& v) const {
    auto& prefs = Preferences::standard();
    // A stored coordinate that is not a finite number is none: the default place.
    auto coordinate = [&](const char* key, double fallback) {
        auto stored = prefs.number(key);
        return stored && std::isfinite(*stored) ? *stored : fallback;
    };
    // Each coordinate falls back separately. With nothing stored, a frame from 0 to 1920 gives x =
    // 960 - 270 = 690.
    ScreenPoint p{coordinate(hudXKey, (v.minX() + v.maxX()) / 2 - hudWidth / 2), coordinate(hudYKey, v.minY() + 18)};
    return clampHUDOrigin(p, v);
}

void FocusSessionCoordinator::hudDidMove(ScreenPoint origin) {
    auto& prefs = Preferences::standard();
    // Stored as given, without clamping; the limits are applied on reading, against the frame in
    // use then.
    prefs.set(hudXKey, origin.x);
    prefs.set(hudYKey, origin.y);
}

}  // namespace morvane
