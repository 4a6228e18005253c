#pragma once

#include "platform/run_loop.h"

#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

// What the focus session puts on screen outside the main window: the full-screen focus gate that waits
// for a lane, the floating HUD and the mission-start card. It decides nothing about the session; the
// session engine and the screens tell it what to show. This form keeps what is shown as state; the
// windows themselves come with the focus screens. Main thread only.
class FocusSessionCoordinator {
public:
    static constexpr const char* defaultGateReason = "Choose your focus lane";

    struct Transition {
        std::string mission;
        std::string presetName;
        std::string timeRange;
        std::int64_t duration = 1;  // seconds the card stays, at least 1
    };

    static FocusSessionCoordinator& shared();

    // The gate: shown with a reason until a lane is chosen. Asking again while it shows only raises it;
    // the first reason stays.
    bool isGateShowing() const { return gateReason_.has_value(); }
    const std::optional<std::string>& gateReason() const { return gateReason_; }
    void requireFocusSelection(const std::string& reason = defaultGateReason);
    void dismissFocusSelection();

    // The mission-start card, dismissed by itself after its duration.
    const std::optional<Transition>& transition() const { return transition_; }
    void showScheduledTransition(const std::string& mission, const std::string& presetName,
                                 const std::string& timeRange, std::int64_t duration);
    void dismissScheduledTransition();

    // The HUD: present from showHUD() to dismissHUD(), visible while present and not suppressed.
    bool hasHUD() const { return hasHUD_; }
    bool isHUDVisible() const { return hasHUD_ && !hudSuppressed_; }
    bool isHUDSuppressed() const { return hudSuppressed_; }
    void showHUD();
    void dismissHUD();
    void setHUDSuppressed(bool suppressed);

private:
    std::optional<std::string> gateReason_;
    std::optional<Transition> transition_;
    ScopedTimer transitionDismissal_;
    bool hasHUD_ = false;
    bool hudSuppressed_ = false;
};

}  // namespace morvane
