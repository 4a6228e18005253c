/*
 * Puts a dimming sheet over the displays and takes it away again, driven by a single level. set()
 * stores that level in level_ and writes text and dimming to the one model that every panel's view
 * points to; a change between zero and non-zero also fades the panels. Panels are built when first
 * needed and kept while hidden, until screensChanged() discards them. Fade completions and display
 * changes come back later through the run loop, so each reads level_ again before it acts.
 */
#include "wellbeing/posture/ui/posture_veil.h"

#include "design/neon_mini_ring.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "platform/run_loop.h"
#include "platform/ui/animation.h"
#include "wellbeing/posture/engine/posture_evaluator.h"

#include <cmath>

namespace morvane {

using namespace ui;

PostureVeilModel::PostureVeilModel() { message.set(std::string(cue(PostureIssue::sinking))); }

View PostureVeilView::body() const {
    return ZStack({
        View(Color::black(model->dim.get())),
        VStack(18, HAlign::center,
               {
                   NeonMiniRing{0.25, NeonPalette::amber, 58, std::nullopt},
                   Text("Sit up.").font(Font::system(34, Weight::semibold)).tracking(-0.8).foreground(NeonInk::bright),
                   Text(model->message.get())
                       .font(Font::system(16))
                       .foreground(neonHex(0xD9D4E2))
                       .multilineTextAlignment(TextAlignment::center)
                       .frame(FlexFrame{.maxWidth = 560})
                       .fixedSize(false, true),
                   neonCaps("THE SCREEN CLEARS AS SOON AS YOU DO", 10, 1.8, NeonPalette::amber.label).padding(Edges::top, 6),
               }),
    });
}

DesktopPostureVeil::DesktopPostureVeil(std::shared_ptr<PostureDesktop> desktop) : desktop_(std::move(desktop)) {
    // The posted task can run after the veil is gone. It carries only a weak pointer, which no
    // longer locks once alive_ is destroyed, so `this` is left alone then.
    std::weak_ptr<bool> alive = alive_;
    screensSubscription_ = desktop_->screensChanged().subscribe([this, alive] {
        RunLoop::main().post([this, alive] {
            if (alive.lock()) screensChanged();
        });
    });
}

DesktopPostureVeil::~DesktopPostureVeil() { *alive_ = false; }

void DesktopPostureVeil::set(double level, const std::string& message) {
    // A level that is not a number passes the clamp and is then ignored by the dead band.
    double target = level;
    if (level <= 0) target = 0;
    else if (level > 1) target = 1;
    // Done ahead of the dead band, so a new text shows even when the level hardly moves; an empty
    // one keeps the old text.
    if (!message.empty() && message != model_.message.get()) model_.message = message;

    const double previous = level_;
    // Measured from the last level taken, so small steps add up: after 0.50, a 0.505 is dropped,
    // but 0.511 then passes.
    if (!(std::abs(target - previous) > 0.01)) return;
    level_ = target;

    double alpha = 0;
    if (target > 0) {
        // Level 0.5 gives a dim of 0.42. At 0 the dim is left as it was, so the sheet keeps its
        // shade while it fades out.
        withAnimation(Animation::easeInOut(dimGlide), [&] { model_.dim = dimFor(target); });
        if (previous != 0) return;  // already up: only the dimming changes
        // Without compositing nothing is shown; the level is kept for a later display change.
        if (!desktop_->isCompositing()) return;
        if (panels_.empty()) buildPanels();
        for (auto& panel : panels_) panel->orderFront();  // still fully transparent
        alpha = 1;
    }

    std::vector<PosturePanel*> fading;
    for (auto& panel : panels_) fading.push_back(panel.get());
    std::weak_ptr<bool> alive = alive_;
    for (PosturePanel* panel : fading) {
        panel->animateAlpha(alpha, target > 0 ? fadeIn : fadeOut, [this, alive, panel] {
            RunLoop::main().post([this, alive, panel] {
                // A fade-out whose veil came back on leaves the panel up.
                if (!alive.lock() || level_ != 0) return;
                // The pointer is only compared, not followed, until it is found here: a display
                // change may have destroyed the panel during its fade.
                for (auto& p : panels_)
                    if (p.get() == panel) p->orderOut();
            });
        });
    }
}

void DesktopPostureVeil::buildPanels() {
    for (const Screen& screen : desktop_->screens()) {
        auto panel = desktop_->makePanel(PostureDesktop::PanelKind::veil, screen.frame);
        panel->setAlpha(0);
        panel->setContent(PostureVeilView{&model_});
        panel->setFrame(screen.frame);
        panels_.push_back(std::move(panel));
    }
}

void DesktopPostureVeil::screensChanged() {
    for (auto& panel : panels_) panel->orderOut();
    panels_.clear();
    // At level 0 the list stays empty, and the next rise builds panels for the new displays.
    if (level_ <= 0 || !desktop_->isCompositing()) return;
    buildPanels();
    for (auto& panel : panels_) {
        // The veil was already up, so the new panels skip the fade.
        panel->setAlpha(1);
        panel->orderFront();
    }
}

}  // namespace morvane
