#include "wellbeing/posture/posture_live_feed.h"

#include <cmath>

namespace morvane {

void PostureLiveFeed::show(const std::optional<PostureFrame>& f, const std::optional<PostureReading>& r, double s,
                           std::optional<double> countdown, double now) {
    if (f && f->shoulders) lastShouldersAt = now;
    bool inView = !f || now - lastShouldersAt < 3.0;
    if (inView != shouldersInView.get()) shouldersInView = inView;
    if (f != frame.get()) frame = f;
    if (r != reading.get()) reading = r;
    if (std::abs(s - score.get()) >= 0.5) score = s;
    if (countdown) countdown = std::ceil(*countdown);
    if (countdown != secondsToNudge.get()) secondsToNudge = countdown;
}

void PostureLiveFeed::clear(double now) {
    frame = std::nullopt;
    reading = std::nullopt;
    score = 100;
    secondsToNudge = std::nullopt;
    shouldersInView = true;
    lastShouldersAt = now;
}

}  // namespace morvane
