#pragma once

// The desktop windows of the focus session, as the coordinator asks for them: a full-screen gate on every
// screen above everything (the interactive one taking the keyboard, the ambient ones ignoring the
// pointer), the floating HUD that never takes the focus, and the mission card on every screen.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/window.h"
#include "session/focus_session_coordinator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class TransitionCardModel;

class FocusWindows final : public FocusSessionCoordinator::WindowHost {
public:
    // Installs itself as the coordinator's window host until it goes.
    explicit FocusWindows(FocusSessionCoordinator& coordinator);
    ~FocusWindows() override;
    FocusWindows(const FocusWindows&) = delete;
    FocusWindows& operator=(const FocusWindows&) = delete;

    void showGate(const std::string& reason) override;
    void raiseGate() override;
    void dismissGate() override;
    void showTransition(const FocusSessionCoordinator::Transition& transition) override;
    void dismissTransition() override;
    void showHUD(bool visible) override;
    void setHUDVisible(bool visible) override;
    void dismissHUD() override;

    struct Gate {
        ui::Screen screen;
        bool interactive = false;
        std::unique_ptr<ui::Window> window;
    };
    // In the order of the screens when the gate went up; screens plugged in later are added at the end.
    const std::vector<Gate>& gates() const { return gates_; }
    ui::Window* interactiveGate() const;
    ui::Window* hud() const { return hud_.get(); }
    std::vector<const ui::Window*> transitionWindows() const;

    // Follows the screens (the desktop's own changes come here by themselves): the HUD goes back to its
    // kept place within the main display, and while the gate shows a screen plugged in gets an ambient
    // gate, the gate of a screen that went goes with it, and when that was the interactive one the gate
    // comes up afresh with the task field under the pointer.
    void screensChanged(const std::vector<ui::Screen>& screens);

private:
    void openGate(const ui::Screen& screen, bool interactive);
    void openGates(const std::vector<ui::Screen>& screens, ui::Point pointer);
    void closeGates();
    void retire(std::unique_ptr<ui::Window> window);
    // The HUD's frame: its size, at the kept place held within the main display's visible frame.
    std::optional<ui::Rect> hudPlace() const;
    void placeHUD();
    // Whether a frame lies wholly on one of the screens.
    static bool onSomeScreen(const ui::Rect& frame);
    // A gate that another program moved or resized covers its screen again.
    void coverScreen(ui::Window* window, const ui::Rect& frame);

    FocusSessionCoordinator& coordinator_;
    bool gateShowing_ = false;
    std::string reason_;
    std::vector<Gate> gates_;
    std::uint64_t focusBefore_ = 0;  // the window that had the keyboard before the gate took it
    struct Card {
        std::unique_ptr<TransitionCardModel> model;
        std::unique_ptr<ui::Window> window;
    };
    std::vector<Card> cards_;
    std::unique_ptr<ui::Window> hud_;
    std::optional<ui::Rect> hudRefusedAt_;  // the frame the window manager answered the last placement with
    Subscription hudMoves_, screens_;
    std::vector<Subscription> gateExposure_;
    std::vector<std::unique_ptr<ui::Window>> retired_;  // hidden, released on the next turn
    Lifetime lifetime_;
};

}  // namespace morvane
