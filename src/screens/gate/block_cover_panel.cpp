/*
 * Builds the black panel that covers a given screen rectangle, and fades it out on request. The
 * factory makes one window per call, shown from its constructor, and the caller owns it through
 * the returned pointer. A fade ends by hiding the window and then posting the caller's callback to
 * the main run loop, so that the owner can release the panel there.
 */
#include "screens/gate/block_cover_panel.h"

#include "design/neon_mini_ring.h"
#include "design/neon_palette.h"
#include "platform/run_loop.h"
#include "platform/ui/window.h"

#include <memory>

namespace morvane {

using namespace ui;

View BlockCoverView::body() const {
    return ZStack({View(NeonInk::void_), NeonMiniRing{0.25, NeonPalette::violet, 46, std::nullopt}});
}

namespace {

class CoverWindow final : public CoverPanel {
public:
    explicit CoverWindow(const ScreenRect& frame)
        : window_(WindowStyle::panel, Rect{frame.minX(), frame.minY(), frame.absWidth(), frame.absHeight()}) {
        window_.setTitle("Morvane");
        window_.setLevel(WindowLevel::floating);
        window_.setCollectionBehavior(CollectionBehavior::stationary | CollectionBehavior::ignoresCycle |
                                      CollectionBehavior::fullScreenAuxiliary);
        window_.setBackground(Color::black());
        window_.setHasShadow(false);
        window_.setCanBecomeKey(false);
        window_.setContent(BlockCoverView{});
        window_.show();
    }
    // Also interrupts a running fade, whose callback then sees finished as false and neither hides
    // the window nor calls done.
    void setOpaque() override { window_.setOpacity(1); }
    void fadeOut(std::function<void()> done) override {
        // The callback captures this, so the panel has to stay alive until the animation has
        // ended.
        window_.animateOpacity(0, 0.25, TimingCurve::easeInOut(), [this, done = std::move(done)](bool finished) {
            if (!finished) return;  // taken over (made opaque again): it stays
            window_.hide();
            // Releasing the panel releases this window, which is inside its own animation step now.
            if (done) RunLoop::main().post(std::move(done));
        });
    }
    const Window& window() const { return window_; }

private:
    Window window_;
};

}  // namespace

BlockCover::PanelFactory blockCoverPanels() {
    return [](const ScreenRect& frame) -> std::unique_ptr<CoverPanel> {
        // Callers must expect a null panel here.
        if (Window::screens().empty()) return nullptr;
        return std::make_unique<CoverWindow>(frame);
    };
}

}  // namespace morvane
