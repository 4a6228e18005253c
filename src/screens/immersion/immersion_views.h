#pragma once

// Immersion mode on screen: the pill that opens it (ImmersionButton, on the timer page), the view its window
// hosts (ImmersionView: stars, the big ring and controls that fade with the pointer), and the window itself
// (ImmersionWindow: frameless, full screen on the display under the pointer).

#include "platform/signal.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "screens/immersion/immersion_presenter.h"

#include <optional>
#include <vector>

namespace morvane {

struct ImmersionButton {
    static constexpr const char* tooltip = "Full screen: just the orb and the time";
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ImmersionButton&, const ImmersionButton&) = default;
};

struct ImmersionView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ImmersionView&, const ImmersionView&) = default;
};

// The display immersion opens on: the first whose frame holds the pointer, else the primary one, else the
// first; none without displays.
std::optional<ui::Screen> immersionScreen(const std::vector<ui::Screen>& screens, ui::Point pointer);

// The window of the mode: borderless over the whole display, black, in the desktop's full-screen mode once
// the presenter asks. Its keys go to the presenter while it has the keyboard focus, and every way it ends
// (leaving full screen, a refused full screen, the window manager's close) reaches the presenter on the
// next turn, so the mode is torn down and the HUD comes back.
class ImmersionWindow final : public ImmersionSurface {
public:
    explicit ImmersionWindow(const ui::Screen& screen);
    ~ImmersionWindow() override;

    bool isFullScreen() const override;
    void toggleFullScreen() override;
    void bringToFront() override;
    void orderOut() override;
    ui::Window& window() { return window_; }

    // Makes the presenter open ImmersionWindows on the display under the pointer.
    static void install();

private:
    ui::Window window_;
    std::vector<Subscription> subscriptions_;
    Lifetime lifetime_;
};

}  // namespace morvane
