#pragma once

// Immersion mode: the running timer alone, full screen, on one display. The presenter opens, re-activates
// and tears down the window and keeps the floating HUD suppressed for exactly as long as the window exists.
// The window itself (a frameless window in the desktop's full-screen mode hosting ImmersionView) is made
// by the factory the view layer installs; the presenter only drives it through ImmersionSurface.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/key_event.h"

#include <cstdint>

#include <functional>
#include <memory>

namespace morvane {

// The immersion window as the presenter drives it.
class ImmersionSurface {
public:
    virtual ~ImmersionSurface() = default;
    virtual bool isFullScreen() const = 0;
    // Asks the desktop to enter or leave full screen; the window reports the result back to the presenter
    // (windowDidExitFullScreen, windowDidFailToEnterFullScreen).
    virtual void toggleFullScreen() = 0;
    // Activates the application and makes the window key and frontmost.
    virtual void bringToFront() = 0;
    // Hides the window and releases its content.
    virtual void orderOut() = 0;
};

class ImmersionPresenter {
public:
    // Makes the window on the display of the application's key window (else the main, else the first
    // display), or gives nothing when there is no display.
    using SurfaceFactory = std::function<std::unique_ptr<ImmersionSurface>()>;

    static ImmersionPresenter& shared();

    void setSurfaceFactory(SurfaceFactory factory) { factory_ = std::move(factory); }
    bool isShowing() const { return surface_ != nullptr; }
    ImmersionSurface* surface() const { return surface_.get(); }

    // Opens the mode, or brings the open window forward (also what reopening the application does while
    // the mode shows). Full screen is asked for on the next turn of the main queue.
    void show();
    // Leaves the mode: out of full screen first (the teardown follows the desktop's report, or comes
    // `exitReportWait` seconds later without one), or at once.
    void dismiss();
    static constexpr double exitReportWait = 1.0;
    // Space: pause or resume, except while a hardcore phase runs.
    static void toggleTimer();

    // What the window reports.
    void windowDidExitFullScreen() { tearDown(); }
    void windowDidFailToEnterFullScreen() { tearDown(); }
    // Closed by the window manager (its close button, Alt+F4): torn down at once, so the HUD comes back.
    void windowWillClose() { tearDown(); }

    // The window's keys: Space without Shift, Control, Alt or Super toggles; Escape (with any modifiers)
    // and Ctrl+W (the key "w" itself, not Ctrl+Shift+W) leave. True when the key was taken.
    bool handleKey(const ui::KeyEvent& event);

private:
    void tearDown();

    SurfaceFactory factory_;
    std::unique_ptr<ImmersionSurface> surface_;
    std::uint64_t generation_ = 0;  // tells a queued full-screen request whether its window still stands
    ScopedTimer exitFallback_;
    Lifetime lifetime_;
};

}  // namespace morvane
