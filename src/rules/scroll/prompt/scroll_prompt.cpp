/*
 * Places the question panel over the target window and moves it between hidden, shown and
 * settling. shown_ records the wanted state and flips before any fade starts, so a fade that ends
 * late can tell whether it still applies. settledUntil_ locks both show() and hide() after
 * settle(), whose timer then calls hide() to finish. The panel displays what the model holds, so
 * show() and settle() change the card by assigning to the model.
 */
#include "rules/scroll/prompt/scroll_prompt.h"

#include "design/neon_focus.h"
#include "platform/ui/timing_curve.h"

namespace morvane {

using namespace ui;

ScrollPrompt::ScrollPrompt(bool fades) : model_(std::make_unique<ScrollPromptModel>()), fades_(fades) {}

ScrollPrompt::~ScrollPrompt() {
    if (panel_) panel_->close();
}

bool ScrollPrompt::defaultFades() { return Window::isCompositingAvailable(); }

std::optional<Rect> ScrollPrompt::targetFrame(std::optional<ScreenRect> frame, const std::vector<Screen>& screens,
                                              Point pointer) {
    if (screens.empty()) return std::nullopt;
    // Both sides must exceed the minimum: a 1200 by 40 frame fails and the panel covers a whole
    // screen instead.
    if (frame && frame->absWidth() > minimumFrame && frame->absHeight() > minimumFrame)
        return Rect{frame->minX(), frame->minY(), frame->absWidth(), frame->absHeight()};
    for (auto& s : screens)
        if (s.frame.contains(pointer)) return s.frame;
    for (auto& s : screens)
        if (s.isPrimary) return s.frame;
    return screens.front().frame;
}

std::unique_ptr<Window> ScrollPrompt::makePanel(ScrollPromptModel& model) {
    auto panel = std::make_unique<Window>(WindowStyle::panel, Rect{0, 0, 800, 600});
    panel->setTitle("Morvane");
    panel->setLevel(WindowLevel::floating);
    panel->setBackground(Color::clear());
    panel->setHasShadow(false);
    panel->setCanBecomeKey(false);
    panel->setCollectionBehavior(CollectionBehavior::stationary | CollectionBehavior::ignoresCycle |
                                 CollectionBehavior::fullScreenAuxiliary);
    panel->setBlurBehind(true);
    panel->environment().provide(model);
    panel->setContent(neonFocusRings(ScrollPromptView{}));
    return panel;
}

void ScrollPrompt::show(const ScrollGuard::Prompt& question, std::optional<ScreenRect> frame, std::int64_t breakMinutes,
                        std::function<void()> keep, std::function<void()> quit) {
    if (RunLoop::main().now() < settledUntil_) return;
    auto target = targetFrame(frame, Window::screens(), Window::pointerLocation());
    if (!target) return;
    // The answers are replaced on each accepted show, even when the card is already up, because a
    // press runs whatever the model holds then.
    model_->keep = std::move(keep);
    model_->quit = std::move(quit);
    // Only real differences reach the card, so that an unchanged question draws nothing.
    if (model_->question.get() != question) model_->question = question;
    if (model_->breakMinutes.get() != breakMinutes) model_->breakMinutes = breakMinutes;
    if (!panel_) panel_ = makePanel(*model_);
    if (panel_->frame() != *target) panel_->setFrame(*target);
    // Already up or fading in: the new text and frame are applied above, and returning here keeps
    // the fade from starting over.
    if (shown_) return;
    shown_ = true;
    if (!fades_) {
        panel_->setOpacity(1);
        panel_->show();
        return;
    }
    // Fully transparent before it is shown, otherwise the panel would flash at its previous
    // opacity before the fade.
    panel_->setOpacity(0);
    panel_->show();
    panel_->animateOpacity(1, fadeIn, TimingCurve::easeInOut());
}

void ScrollPrompt::hide() {
    if (!shown_ || RunLoop::main().now() < settledUntil_ || !panel_) return;
    shown_ = false;
    // Shared by both paths below. The question is cleared only once the panel is hidden, so the
    // card stays whole during the fade.
    auto finish = lifetime_.guard([this](bool) {
        // A show that came meanwhile keeps the panel.
        if (shown_) return;
        panel_->hide();
        model_->question = std::nullopt;
    });
    if (!fades_) {
        finish(true);
        return;
    }
    panel_->animateOpacity(0, fadeOut, TimingCurve::easeInOut(), [finish](bool finished) mutable {
        // Back on the main loop's own turn before the panel is touched.
        RunLoop::main().post([finish, finished]() mutable { finish(finished); });
    });
}

void ScrollPrompt::settle() {
    if (!shown_) return;
    model_->question = std::nullopt;
    settledUntil_ = RunLoop::main().now() + settleTime;
    // The extra 0.02 s puts the timer past the lock: settling at 100 s locks until 101.5 and fires
    // at 101.52. A timer firing before the lock ended would have its hide() ignored and leave the
    // dimmed layer up.
    settleTimer_ = RunLoop::main().after(settleTime + 0.02, lifetime_.guard([this] { hide(); }));
}

}  // namespace morvane
