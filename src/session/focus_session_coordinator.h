#pragma once

#include "platform/geometry.h"
#include "platform/run_loop.h"
#include "platform/signal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// What the focus session puts on screen outside the main window: the full-screen focus gate that waits
// for a lane, the floating HUD and the mission-start card. It decides nothing about the session; the
// session engine and the screens tell it what to show. It keeps what is shown as state and hands the
// windows to its window host, which the focus screens install; without a host (the engine's tests, a run
// without a display) only the state changes. Main thread only.
class FocusSessionCoordinator {
public:
    static constexpr const char* defaultGateReason = "Choose your focus lane";
    static constexpr double gateRaiseInterval = 1.0;  // seconds between the gate's re-raises

    struct Transition {
        std::string mission;
        std::string presetName;
        std::string timeRange;
        std::int64_t duration = 1;  // seconds the card stays, at least 1
        // Whether the mission's block keeps something out as it starts: only then does the card say its
        // protection is active.
        bool protectionActive = true;
    };

    // The desktop side: the windows themselves, one call per change of what shows.
    class WindowHost {
    public:
        virtual ~WindowHost() = default;
        // A gate on every screen: the interactive one on the screen under the pointer, ambient ones on
        // the others.
        virtual void showGate(const std::string& reason) = 0;
        // Every gate in front again, the interactive one holding the keyboard.
        virtual void raiseGate() = 0;
        virtual void dismissGate() = 0;
        virtual void showTransition(const Transition& transition) = 0;
        virtual void dismissTransition() = 0;
        // Creates the HUD when it has none, places it and shows it when `visible`.
        virtual void showHUD(bool visible) = 0;
        virtual void setHUDVisible(bool visible) = 0;
        virtual void dismissHUD() = 0;
    };

    static FocusSessionCoordinator& shared();
    ~FocusSessionCoordinator();

    // The host stays installed until another (or none) replaces it; it must outlive its installation.
    void setWindowHost(WindowHost* host) { host_ = host; }
    WindowHost* windowHost() const { return host_; }

    // The gate: shown with a reason until a lane is chosen. Asking again while it shows only raises it;
    // the first reason stays. While it shows it is raised again every second.
    bool isGateShowing() const { return gateReason_.has_value(); }
    const std::optional<std::string>& gateReason() const { return gateReason_; }
    // Told when the gate comes up and when it goes down.
    Signal<>& gateChanged() { return gateChanged_; }
    void requireFocusSelection(const std::string& reason = defaultGateReason);
    void dismissFocusSelection();

    // The mission-start card, dismissed by itself after its duration.
    const std::optional<Transition>& transition() const { return transition_; }
    void showScheduledTransition(const std::string& mission, const std::string& presetName,
                                 const std::string& timeRange, std::int64_t duration, bool protectionActive = true);
    void dismissScheduledTransition();

    // The HUD: present from showHUD() to dismissHUD(), visible while present and not suppressed.
    bool hasHUD() const { return hasHUD_; }
    bool isHUDVisible() const { return hasHUD_ && !hudSuppressed_; }
    bool isHUDSuppressed() const { return hudSuppressed_; }
    void showHUD();
    void dismissHUD();
    void setHUDSuppressed(bool suppressed);

    // --- Where the windows go (the desktop windows follow these) -----------------------------------------
    // The gate's interactive display: the first whose frame holds the pointer, else the main display, else
    // the first; none without displays. Only that display's gate takes pointer and keyboard input; the
    // ambient gates on the others ignore both.
    static std::optional<std::size_t> interactiveScreen(const std::vector<ScreenRect>& screens, ScreenPoint pointer,
                                                        std::optional<std::size_t> mainScreen);

    // The HUD panel: 540 × 58 points. Its place is kept in the preferences (global points, origin at the
    // top left of the desktop) and comes back on the next launch, held 10 points inside the main display's
    // visible frame; without a stored place it is centred 18 points below the frame's top.
    static constexpr double hudWidth = 540, hudHeight = 58;
    static constexpr const char* hudXKey = "vx_focus_hud_x";
    static constexpr const char* hudYKey = "vx_focus_hud_y";
    static ScreenPoint clampHUDOrigin(ScreenPoint origin, const ScreenRect& visibleFrame);
    ScreenPoint hudOrigin(const ScreenRect& visibleFrame) const;
    // Every move of the panel after its first placement (a drag, or a placement that moved it).
    void hudDidMove(ScreenPoint origin);

private:
    WindowHost* host_ = nullptr;
    std::optional<std::string> gateReason_;
    Signal<> gateChanged_;
    ScopedTimer gateRaise_;
    std::optional<Transition> transition_;
    ScopedTimer transitionDismissal_;
    bool hasHUD_ = false;
    bool hudSuppressed_ = false;
};

}  // namespace morvane
