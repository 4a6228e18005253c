#pragma once

#include "platform/geometry.h"
#include "platform/run_loop.h"
#include "platform/signal.h"

#include <functional>
#include <memory>
#include <vector>

namespace morvane {

// One black panel over a browser window (a floating, non-activating panel holding BlockCoverView: black
// with the kit's violet mini ring). The desktop's panels come from the factory the view layer installs.
class CoverPanel {
public:
    virtual ~CoverPanel() = default;
    // Back to full opacity (a cover asked for again).
    virtual void setOpaque() = 0;
    // Fades to nothing over 0.25 s, orders itself out and then calls `done` (after which it is released).
    virtual void fadeOut(std::function<void()> done) = 0;
};

// Hides a browser window behind a black panel for about a second while its tab is sent to the block
// page, so that the blocked site is not seen while the address changes. A cover asked for again while it
// shows is held longer; one no longer asked for fades out by itself 1.05 s after the last request.
// Main thread.
class BlockCover {
public:
    // Makes a panel over the frame without taking the keyboard or activating the application; none when
    // there is no display.
    using PanelFactory = std::function<std::unique_ptr<CoverPanel>(const ScreenRect& frame)>;

    static constexpr double minimumSide = 40;  // windows this narrow or low are not covered
    static constexpr double holdSeconds = 1.0;
    static constexpr double liftDelay = 1.05;
    static constexpr double sameWindowTolerance = 4;

    static BlockCover& shared();
    BlockCover() = default;
    virtual ~BlockCover() = default;
    BlockCover(const BlockCover&) = delete;
    BlockCover& operator=(const BlockCover&) = delete;

    void setPanelFactory(PanelFactory factory) { factory_ = std::move(factory); }

    // `frame`: the browser window in global coordinates, as the window list gives it.
    virtual void cover(const ScreenRect& frame);

    // The covers listed now (fading ones are no longer listed), and the panels still fading.
    std::vector<ScreenRect> coveredFrames() const;
    std::size_t fadingCount() const { return fading_.size(); }

private:
    struct Cover {
        ScreenRect frame;
        std::unique_ptr<CoverPanel> panel;
        Date until;
    };
    void lift();

    PanelFactory factory_;
    std::vector<Cover> covers_;
    std::vector<std::unique_ptr<CoverPanel>> fading_;  // never reused: a new request gets a new panel
    std::vector<ScopedTimer> lifts_;
    Lifetime lifetime_;
};

}  // namespace morvane
