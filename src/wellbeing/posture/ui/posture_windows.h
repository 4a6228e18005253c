#pragma once

#include "platform/signal.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvane {

// One borderless posture panel: click-through, never focused, on every desktop. Main thread.
class PosturePanel {
public:
    virtual ~PosturePanel() = default;
    virtual void setContent(ui::View content) = 0;
    virtual void setFrame(const ui::Rect& frame) = 0;
    virtual ui::Rect frame() const = 0;
    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    // Animates the alpha, ease in and out; `done` runs when the animation ends or another one takes over.
    virtual void animateAlpha(double target, double duration, std::function<void()> done) = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};

// What the veil and the nudge ask of the desktop: its displays, the pointer and their panels.
class PostureDesktop {
public:
    enum class PanelKind {
        veil,   // covers one display, above every window (the window manager is bypassed)
        nudge,  // a small pill that stays on top
    };
    virtual ~PostureDesktop() = default;
    virtual std::vector<ui::Screen> screens() const = 0;
    virtual std::optional<ui::Screen> mainScreen() const = 0;
    virtual ui::Point pointerLocation() const = 0;
    // Translucent windows show as such only under a compositing manager; without one a full-screen veil
    // would black out the display.
    virtual bool isCompositing() const = 0;
    virtual Signal<>& screensChanged() = 0;
    virtual std::unique_ptr<PosturePanel> makePanel(PanelKind kind, const ui::Rect& frame) = 0;

    // The desktop of the UI layer's windows.
    static std::shared_ptr<PostureDesktop> system();
};

}  // namespace morvane
