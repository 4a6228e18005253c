#pragma once

#include "platform/date.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"
#include "rules/scroll/prompt/scroll_prompt_view.h"
#include "rules/scroll/scroll_prompt_presenter.h"

#include <memory>
#include <vector>

namespace morvane {

// The scroll guard's question on screen: a panel over the browser window in use that floats above ordinary
// windows, never takes the keyboard focus nor activates the application, and takes the first click on a
// button at once. It fades in over 0.28 s on the first show and follows the window on later ones, fades out
// over 0.2 s on hide, and after a quit keeps its dimmed layer for 1.5 s (ignoring show and hide meanwhile)
// before it fades out. The panel is made on the first show and kept for the life of the prompt. Without a
// compositor there is no blur and no fade: the panel shows and goes at once. Main thread.
class ScrollPrompt final : public ScrollPromptPresenter {
public:
    static constexpr double fadeIn = 0.28;
    static constexpr double fadeOut = 0.2;
    static constexpr double settleTime = 1.5;
    static constexpr double minimumFrame = 40;  // a window frame no larger than this is not covered

    // `fades`: whether opacity changes show (a compositor draws the windows).
    explicit ScrollPrompt(bool fades = defaultFades());
    ~ScrollPrompt() override;
    ScrollPrompt(const ScrollPrompt&) = delete;
    ScrollPrompt& operator=(const ScrollPrompt&) = delete;

    void show(const ScrollGuard::Prompt& question, std::optional<ScreenRect> frame, std::int64_t breakMinutes,
              std::function<void()> keep, std::function<void()> quit) override;
    void hide() override;
    void settle() override;

    // The panel (none before the first show), its card's model, and whether it is or is fading in.
    const ui::Window* panel() const { return panel_.get(); }
    ScrollPromptModel& model() { return *model_; }
    bool isShown() const { return shown_; }

    // Where the panel goes: the window's frame as given (already top-left like the panel's own), or the
    // whole screen under the pointer (else the primary one) for a frame not larger than 40 points both ways.
    static std::optional<ui::Rect> targetFrame(std::optional<ScreenRect> frame, const std::vector<ui::Screen>& screens,
                                               ui::Point pointer);

private:
    static bool defaultFades();
    static std::unique_ptr<ui::Window> makePanel(ScrollPromptModel& model);

    std::unique_ptr<ScrollPromptModel> model_;
    std::unique_ptr<ui::Window> panel_;
    bool shown_ = false;
    bool fades_;
    Date settledUntil_ = Date::distantPast();
    ScopedTimer settleTimer_;
    Lifetime lifetime_;
};

}  // namespace morvane
