#pragma once

#include "platform/json.h"

#include <cstdint>
#include <optional>

namespace morvane {

// Decides when to nudge: after poor posture has lasted `delay`, then again only after a good stretch
// re-armed it or, failing that, after `repeatEvery`. Times are seconds on the monotonic clock.
class PostureAlertClock {
public:
    explicit PostureAlertClock(double delay) : delay(delay) {}

    // Feeds one score; true when a nudge is due now.
    bool update(double score, double time);
    // Seconds until the delay of the current poor streak is over; nothing without a poor streak.
    std::optional<double> secondsLeft(double time) const;
    void reset();

    double delay;
    double recovery = 2.5;
    double rearm = 4.0;
    double repeatEvery = 120;
    std::optional<double> poorSince;
    bool armed = true;

private:
    std::optional<double> lastPoorAt_;
    std::optional<double> goodSince_;
    std::optional<double> lastNudgeAt_;
};

// Decides when to veil the screens and how strongly: after low scores have lasted `grace`, until the
// score climbs back over the clear line.
class PostureBlurGauge {
public:
    explicit PostureBlurGauge(double below = 45, double grace = 4.0, double recovery = 1.5, bool isBlurring = false)
        : below(below), grace(grace), recovery(recovery), isBlurring(isBlurring) {}

    // Feeds one score; the veil strength: 0 for none, else 0.4 to 1.
    double update(double score, double time);
    static double clearLine(double below);
    double clearsAt() const { return clearLine(below); }
    void reset();

    double below;
    double grace;
    double recovery;
    bool isBlurring;

private:
    std::optional<double> underSince_;
    std::optional<double> lastUnderAt_;
};

// One day's statistics: seconds watched with a face in view, the upright part of them, nudges shown. Read
// back within what a day holds: the seconds 0 to a day (upright no more than watched), the nudges 0 to one a
// second; beyond, the nearest end.
struct PostureDay {
    static constexpr double daySeconds = 86400;
    static constexpr std::int64_t mostNudges = 86400;

    double tracked = 0;
    double upright = 0;
    std::int64_t nudges = 0;

    // Absent below a minute of tracked time.
    std::optional<double> uprightShare() const;

    Json toJson() const;
    static std::optional<PostureDay> fromJson(const Json& j);
    bool operator==(const PostureDay&) const = default;
};

}  // namespace morvane
