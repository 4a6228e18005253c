/*
 * Simulates the desktop and its fading panels in memory, with time taken from the main run loop. A
 * fade is stored as start, target and start time; its alpha is computed when asked for, and a
 * timer settles it at the target. The desktop gives each panel to its caller and keeps a plain
 * pointer plus a shared flag that the panel's destructor clears, so panels can be counted after
 * some are gone.
 */
#pragma once

#include "platform/run_loop.h"
#include "wellbeing/posture/ui/posture_windows.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace morvane::test {

// A posture panel on the virtual clock: an alpha animation moves linearly and ends after its duration; a new
// animation or setAlpha takes over, running the old completion at once, as the UI layer's windows do.
class FakePosturePanel final : public PosturePanel {
public:
    FakePosturePanel(PostureDesktop::PanelKind kind, ui::Rect frame) : kind(kind), frame_(frame) {}
    ~FakePosturePanel() override { *alive = false; }

    void setContent(ui::View) override { ++contentSets; }
    void setFrame(const ui::Rect& frame) override { frame_ = frame; }
    ui::Rect frame() const override { return frame_; }
    double alpha() const override {
        if (!animation_) return alpha_;
        // A fade from 1 to 0 over 0.4 s, read 0.1 s in, gives t = 0.25 and alpha 0.75; the clamp
        // stops a late reading from overshooting the target.
        const double t = std::clamp((RunLoop::main().uptime() - animation_->start) / animation_->duration, 0.0, 1.0);
        return animation_->from + (animation_->to - animation_->from) * t;
    }
    void setAlpha(double alpha) override {
        takeOver();
        alpha_ = alpha;
    }
    void animateAlpha(double target, double duration, std::function<void()> done) override {
        // Read before takeOver, whose completion may itself change the alpha; the new fade then
        // still starts from the level shown when it was asked for.
        const double from = alpha();
        takeOver();
        alpha_ = from;
        animation_ = Animation{from, target, RunLoop::main().uptime(), duration, std::move(done)};
        ++animations;
        lastDuration = duration;
        timer_ = RunLoop::main().after(duration, [this] {
            auto a = std::move(*animation_);
            // Cleared before the completion runs, so that alpha() already gives the target there
            // and a fade started by the completion is not wiped.
            animation_.reset();
            alpha_ = a.to;
            if (a.done) a.done();
        });
    }
    void orderFront() override { visible_ = true; }
    void orderOut() override { visible_ = false; }
    bool isVisible() const override { return visible_; }

    PostureDesktop::PanelKind kind;
    int contentSets = 0;
    int animations = 0;
    double lastDuration = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

private:
    struct Animation {
        double from, to, start, duration;
        std::function<void()> done;
    };
    void takeOver() {
        // Cancelled first, or the old fade's timer could fire later and end the fade that replaced
        // it.
        timer_.cancel();
        if (!animation_) return;
        // Freezes the level reached so far; this has to come before the reset, since alpha() needs
        // the running animation to compute it.
        alpha_ = alpha();
        auto done = std::move(animation_->done);
        animation_.reset();
        if (done) done();
    }
    ui::Rect frame_;
    double alpha_ = 1;
    bool visible_ = false;
    std::optional<Animation> animation_;
    ScopedTimer timer_;
};

// Displays, pointer and compositing as a test sets them; it keeps every panel it made.
class FakePostureDesktop final : public PostureDesktop {
public:
    std::vector<ui::Screen> screens() const override { return screenList; }
    std::optional<ui::Screen> mainScreen() const override {
        if (screenList.empty()) return std::nullopt;
        return screenList.front();
    }
    ui::Point pointerLocation() const override { return pointer; }
    bool isCompositing() const override { return compositing; }
    Signal<>& screensChanged() override { return changed; }
    std::unique_ptr<PosturePanel> makePanel(PanelKind kind, const ui::Rect& frame) override {
        auto panel = std::make_unique<FakePosturePanel>(kind, frame);
        made.push_back(panel.get());
        alive.push_back(panel->alive);
        return panel;
    }
    // Panels made so far that still exist.
    int livePanels() const {
        return static_cast<int>(std::count_if(alive.begin(), alive.end(), [](auto& a) { return *a; }));
    }

    // The displays lie side by side: the second begins at x 1920, where the first ends, and the
    // pointer at 400,400 is on the first.
    std::vector<ui::Screen> screenList{
        {"DP-1", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1, true},
        {"HDMI-1", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1, false},
    };
    ui::Point pointer{400, 400};
    bool compositing = true;
    Signal<> changed;
    std::vector<FakePosturePanel*> made;  // valid while alive
    // Same order as made: alive[i] tells whether made[i] may still be dereferenced.
    std::vector<std::shared_ptr<bool>> alive;
};

}  // namespace morvane::test
