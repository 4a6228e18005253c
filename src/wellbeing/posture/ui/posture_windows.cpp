/*
 * Implements the posture panel and desktop interfaces on the platform's Window. Each panel owns
 * one window, which the constructor sets up according to the panel's kind; the other methods pass
 * straight through to it. The desktop object holds no state and asks Window's static functions. A
 * new panel is fully transparent, so a caller has to raise its alpha as well as order it to the
 * front.
 */
#include "wellbeing/posture/ui/posture_windows.h"

#include "platform/ui/timing_curve.h"

namespace morvane {

using namespace ui;

namespace {

class PostureWindowPanel final : public PosturePanel {
public:
    PostureWindowPanel(PostureDesktop::PanelKind kind, const Rect& frame) : window_(WindowStyle::panel, frame) {
        const bool veil = kind == PostureDesktop::PanelKind::veil;
        window_.setTitle("Morvane");
        window_.setLevel(veil ? WindowLevel::screenSaver : WindowLevel::status);
        window_.setBackground(Color::clear());
        window_.setHasShadow(false);
        window_.setCanBecomeKey(false);
        window_.setIgnoresMouseEvents(true);
        window_.setCollectionBehavior(CollectionBehavior::canJoinAllSpaces | CollectionBehavior::stationary |
                                      CollectionBehavior::ignoresCycle | CollectionBehavior::fullScreenAuxiliary);
        // The veil blurs what lies beneath it where the compositor offers that; elsewhere its dim shows alone.
        if (veil) window_.setBlurBehind(true);
        // Lets a caller order the window to the front first and fade it in afterwards, without a
        // flash of full strength.
        window_.setOpacity(0);
    }
    void setContent(View content) override { window_.setContent(std::move(content)); }
    void setFrame(const Rect& frame) override { window_.setFrame(frame); }
    Rect frame() const override { return window_.frame(); }
    double alpha() const override { return window_.opacity(); }
    void setAlpha(double alpha) override { window_.setOpacity(alpha); }
    void animateAlpha(double target, double duration, std::function<void()> done) override {
        // The flag from the window is dropped, so `done` cannot tell a finished animation from one
        // that was replaced. A caller has to check its own state, as the veil does with its level.
        window_.animateOpacity(target, duration, TimingCurve::easeInOut(), [done = std::move(done)](bool) {
            // Calling an empty std::function would throw.
            if (done) done();
        });
    }
    void orderFront() override { window_.show(); }
    void orderOut() override { window_.hide(); }
    bool isVisible() const override { return window_.isVisible(); }

private:
    Window window_;
};

class PostureSystemDesktop final : public PostureDesktop {
public:
    std::vector<Screen> screens() const override { return Window::screens(); }
    std::optional<Screen> mainScreen() const override { return Window::mainScreen(); }
    Point pointerLocation() const override { return Window::pointerLocation(); }
    bool isCompositing() const override { return Window::isCompositingAvailable(); }
    Signal<>& screensChanged() override { return Window::screensChanged(); }
    std::unique_ptr<PosturePanel> makePanel(PanelKind kind, const Rect& frame) override {
        return std::make_unique<PostureWindowPanel>(kind, frame);
    }
};

}  // namespace

// Each call makes a new object; with no state in it, one serves as well as another.
std::shared_ptr<PostureDesktop> PostureDesktop::system() { return std::make_shared<PostureSystemDesktop>(); }

}  // namespace morvane
