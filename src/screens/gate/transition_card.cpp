/*
 * Keeps the card's clock: a one-second tick raises `elapsed`, and the orb's number and arc are
 * both derived from it.
 */
#include "screens/gate/transition_card.h"

#include <algorithm>

namespace morvane {

TransitionCardModel::TransitionCardModel(std::string mission, std::string presetName, std::string timeRange,
                                         std::int64_t duration, bool protectionActive)
    : mission_(std::move(mission)),
      presetName_(std::move(presetName)),
      timeRange_(std::move(timeRange)),
      duration_(duration),
      protectionActive_(protectionActive) {
    // Owned here and cancelled with the card.
    ticker_ = RunLoop::main().repeating(1.0, 0, [this] {
        // Once the duration is reached, nothing is assigned any more, so later ticks publish no
        // change.
        if (elapsed.get() < duration_) elapsed = std::min(elapsed.get() + 1, duration_);
    });
}

std::int64_t TransitionCardModel::count() const { return std::max<std::int64_t>(duration_ - elapsed.get(), 1); }

// With a duration of 5, two ticks give 0.4; a duration of 0 gives 0.
double TransitionCardModel::head() const {
    return std::min(static_cast<double>(elapsed.get()) / static_cast<double>(std::max<std::int64_t>(duration_, 1)), 1.0);
}

}  // namespace morvane
