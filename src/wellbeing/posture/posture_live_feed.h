#pragma once

#include "platform/signal.h"
#include "wellbeing/posture/engine/posture_evaluator.h"
#include "wellbeing/posture/engine/posture_measurements.h"

#include <optional>

namespace morvane {

// The per-frame values the Posture Guard page draws from; it publishes only real changes. Main thread.
class PostureLiveFeed : public ObservableObject {
public:
    explicit PostureLiveFeed(double lastShouldersAt) : lastShouldersAt(lastShouldersAt) {}

    Published<std::optional<PostureFrame>> frame{this};
    Published<std::optional<PostureReading>> reading{this};
    Published<double> score{this, 100};
    Published<std::optional<double>> secondsToNudge{this};
    Published<bool> shouldersInView{this, true};
    double lastShouldersAt;

    // `now`: the monotonic time of the call. A frame, reading, score or countdown with a number that is not
    // finite is shown as none (the score stays).
    void show(const std::optional<PostureFrame>& frame, const std::optional<PostureReading>& reading, double score,
              std::optional<double> secondsToNudge, double now);
    void clear(double now);
};

}  // namespace morvane
