/*
 * Turns timed posture scores into a nudge decision and a veil strength, and holds one day's totals
 * with their JSON form. Both deciders remember when low scores began and were last seen, then
 * measure those moments against the time given with the next score, so their state moves on only
 * when they are fed. A short recovery leaves a running streak intact in both.
 */
#include "wellbeing/posture/engine/posture_alerts.h"

#include <algorithm>

namespace morvane {

namespace {
// Scores from 60 up to 75 are neither poor nor good: they let a poor streak lapse but also break a
// good stretch.
constexpr double alertPoorBelow = 60;
constexpr double alertGoodFrom = 75;
}  // namespace

bool PostureAlertClock::update(double score, double t) {
    if (score < alertPoorBelow) {
        goodSince_.reset();
        if (!poorSince) poorSince = t;
        lastPoorAt_ = t;
    } else {
        if (score >= alertGoodFrom) {
            if (!goodSince_) goodSince_ = t;
            if (rearm <= t - *goodSince_) armed = true;
        } else {
            goodSince_.reset();
        }
        // A break shorter than `recovery` keeps the streak: with the last poor score at 10 s, a 70
        // at 12 s changes nothing, while one at 12.5 s ends it.
        if (lastPoorAt_ && recovery <= t - *lastPoorAt_) poorSince.reset();
    }
    if (!poorSince) return false;
    if (t - *poorSince < delay) return false;
    if (lastNudgeAt_ && !armed && t - *lastNudgeAt_ < repeatEvery) return false;
    armed = false;
    lastNudgeAt_ = t;
    // Restarting the streak here makes the next nudge wait a full `delay` again.
    poorSince = t;
    return true;
}

std::optional<double> PostureAlertClock::secondsLeft(double t) const {
    if (!poorSince) return std::nullopt;
    return std::max(0.0, delay - (t - *poorSince));
}

// The time of the last nudge stays, but being armed lets the next one through without waiting for
// `repeatEvery`.
void PostureAlertClock::reset() {
    poorSince.reset();
    lastPoorAt_.reset();
    goodSince_.reset();
    armed = true;
}

double PostureBlurGauge::update(double score, double t) {
    if (score < below) {
        if (!underSince_) underSince_ = t;
        lastUnderAt_ = t;
        if (!isBlurring) {
            if (t - *underSince_ < grace) return 0;
            isBlurring = true;
        }
    } else if (!isBlurring) {
        if (lastUnderAt_ && recovery <= t - *lastUnderAt_) underSince_.reset();
        if (!underSince_) return 0;
        if (t - *underSince_ < grace) return 0;
        isBlurring = true;
    }
    if (score >= clearsAt()) {
        underSince_.reset();
        lastUnderAt_.reset();
        isBlurring = false;
        return 0;
    }
    // With `below` at 45, scores from 45 up to the clear line at 60 give 0.4, 27.5 gives 0.7, and
    // 10 or less gives 1.
    return 0.4 + 0.6 * std::clamp((below - score) / std::max(below - 10, 5.0), 0.0, 1.0);
}

double PostureBlurGauge::clearLine(double below) { return std::max(below + 10, 60.0); }

void PostureBlurGauge::reset() {
    underSince_.reset();
    lastUnderAt_.reset();
    isBlurring = false;
}

std::optional<double> PostureDay::uprightShare() const {
    // This limit also keeps the division from meeting a zero.
    if (tracked < 60) return std::nullopt;
    return upright / tracked;
}

Json PostureDay::toJson() const {
    return JsonWriter()("tracked", tracked)("upright", upright)("nudges", nudges).done();
}

std::optional<PostureDay> PostureDay::fromJson(const Json& j) {
    PostureDay d;
    JsonReader r(j, DecodeRule::strict);
    r.requiredWithin("tracked", d.tracked, 0.0, daySeconds).requiredWithin("upright", d.upright, 0.0, daySeconds);
    r.requiredWithin("nudges", d.nudges, std::int64_t{0}, mostNudges);
    if (!r.ok()) return std::nullopt;
    if (d.upright > d.tracked) {
        d.upright = d.tracked;  // no more of the day upright than was watched
        OutOfRangeCount::note();
    }
    return d;
}

}  // namespace morvane
