#pragma once

// The scroll guard's question card (ScrollPromptView) on its dimmed layer, and the model it reads: the
// question, the break it names and the two answers the buttons run.

#include "platform/signal.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "rules/scroll/scroll_guard.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvane {

class ScrollPromptModel : public ObservableObject {
public:
    // The question on the card; none takes the card away and leaves the dimmed layer.
    Published<std::optional<ScrollGuard::Prompt>> question{this};
    Published<std::int64_t> breakMinutes{this, 30};
    // Run by "Keep scrolling" and "Quit this website"; each press reads the latest.
    std::function<void()> keep = [] {};
    std::function<void()> quit = [] {};
};

// The card's texts.
namespace ScrollPromptText {
inline constexpr const char* caps = "SCROLL GUARD";
inline constexpr const char* nudge = "You should stop this scroll.";
inline constexpr const char* keep = "Keep scrolling";
inline constexpr const char* quit = "Quit this website";
// "You've been here 7 minutes." ("minute" for exactly 1).
std::string headline(std::int64_t minutes);
// "Quitting closes reddit.com for 30 min."
std::string footnote(const std::string& domain, std::int64_t breakMinutes);
}  // namespace ScrollPromptText

// Black at 60 % over the whole panel, rounded 12 points, and while there is a question the card in its
// middle: the ring, the caps label, the headline, the nudge, the two answers (side by side when they fit
// the card, else stacked, "Keep scrolling" first) and what quitting does. Reads the model from the
// environment.
struct ScrollPromptView {
    static constexpr double cornerRadius = 12;
    static constexpr double cardMaxWidth = 560;
    static constexpr double cardMargin = 28;

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ScrollPromptView&, const ScrollPromptView&) = default;
};

}  // namespace morvane
