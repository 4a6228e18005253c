/*
 * Filters each frame's values before the page sees them: show() drops what is not finite and
 * assigns a field only when it differs enough from what is shown, and clear() restores the
 * starting values.
 */
#include "wellbeing/posture/posture_live_feed.h"

#include <cmath>

namespace morvane {

void PostureLiveFeed::show(const std::optional<PostureFrame>& shownFrame, const std::optional<PostureReading>& shownReading,
                           double s, std::optional<double> countdown, double now) {
    // What is not a finite number is not shown: no frame, no reading, the score as it was, no countdown.
    const auto f = shownFrame && shownFrame->finite() ? shownFrame : std::nullopt;
    const auto r = shownReading && shownReading->finite() ? shownReading : std::nullopt;
    if (!std::isfinite(s)) s = score.get();
    if (countdown && !std::isfinite(*countdown)) countdown.reset();
    if (f && f->shoulders) lastShouldersAt = now;
    // A frame without shoulders lowers the flag only once they have been missing for 3 s; no frame
    // at all counts as in view.
    bool inView = !f || now - lastShouldersAt < 3.0;
    if (inView != shouldersInView.get()) shouldersInView = inView;
    if (f != frame.get()) frame = f;
    if (r != reading.get()) reading = r;
    // Measured against the shown score, so slow drift adds up: from 80, 80.3 is held back and 80.6
    // is published.
    if (std::abs(s - score.get()) >= 0.5) score = s;
    // Rounded up before comparing: 12.9 and 12.3 both give 13, so the page is not redrawn for
    // fractions.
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
