#pragma once

#include "platform/geometry.h"
#include "rules/scroll/scroll_guard.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace morvane {

// The scroll guard's question on screen, as its service drives it: shown over the browser window in use on
// every poll while the question is due, hidden otherwise, and settled after the user quit the site. The
// panel itself (ScrollPrompt) is drawn above this library; the application hands one to the service.
class ScrollPromptPresenter {
public:
    virtual ~ScrollPromptPresenter() = default;

    // Puts the question over `frame` (the browser window's frame in global coordinates, top-left origin;
    // none or too small: the screen under the pointer). A repeated show follows the window and the texts.
    virtual void show(const ScrollGuard::Prompt& question, std::optional<ScreenRect> frame, std::int64_t breakMinutes,
                      std::function<void()> keep, std::function<void()> quit) = 0;
    virtual void hide() = 0;
    // After a quit: the question goes, the dimmed panel stays a moment while the tab is sent away, then fades.
    virtual void settle() = 0;
};

}  // namespace morvane
