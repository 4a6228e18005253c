/*
 * Reduces the points found in a camera image to a few distances and angles, and steadies them over
 * time. A frame's metrics are meant to pass through the smoother, whose window medians hide single
 * bad detections. The same median underlies the spread that calibration uses to gauge wander.
 * Optional values stay absent when too little supports them, and neck with shoulder tilt, like yaw
 * with pitch, are passed on by the smoother under a shared condition.
 */
#include "wellbeing/posture/engine/posture_measurements.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morvane {

namespace {

// The run (never negative) and rise from the point further left in the image to the one further right.
std::pair<double, double> postureRunAndRise(PosturePoint left, PosturePoint right, double aspect) {
    // x runs over the image width and y over its height; the aspect brings both to image heights.
    // At 4:3, an x of 0.3 becomes 0.4.
    double xl = left.x * aspect;
    double xr = right.x * aspect;
    // Ordering by position keeps the run from going negative, so the angles taken from it stay
    // within -90 to 90 degrees whichever eye or shoulder is passed first.
    if (xl <= xr) return {xr - xl, right.y - left.y};
    return {xl - xr, left.y - right.y};
}

double postureDegrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// `count` reports how many values were present, so the caller can decide whether the median rests
// on enough of them.
std::optional<double> postureMedianOfPresent(const std::vector<std::optional<double>>& values, std::size_t& count) {
    std::vector<double> present;
    for (auto& v : values)
        if (v) present.push_back(*v);
    count = present.size();
    if (present.empty()) return std::nullopt;
    return PostureStats::median(std::move(present));
}

}  // namespace

PostureMetrics PostureFrame::metrics() const {
    PostureMetrics m;
    auto [dx, dy] = postureRunAndRise(leftEye, rightEye, aspect);
    m.eyeDistance = std::hypot(dx, dy);
    m.eyeHeight = (leftEye.y + rightEye.y) * 0.5;
    m.eyeRoll = postureDegrees(std::atan2(dy, dx));
    if (shoulders) {
        auto [sx, sy] = postureRunAndRise(shoulders->left, shoulders->right, aspect);
        double width = std::hypot(sx, sy);
        double midY = (shoulders->left.y + shoulders->right.y) * 0.5;
        // Shoulders narrower than one and a half eye distances, or not below the eyes, are not trusted.
        if (m.eyeDistance * 1.5 < width && midY < m.eyeHeight) {
            // Dividing by the shoulder width makes the neck independent of the distance to the
            // camera: eyes at 0.7, shoulders at 0.4 and a width of 0.6 give 0.5.
            m.neck = (m.eyeHeight - midY) / width;
            m.shoulderTilt = postureDegrees(std::atan2(sy, sx));
        }
    }
    m.yaw = yaw;
    m.pitch = pitch;
    return m;
}

// Absent parts pass. metrics makes no such test itself, so a bad coordinate would carry through
// into its results.
bool PostureFrame::finite() const {
    auto point = [](PosturePoint p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    auto optional = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    return std::isfinite(aspect) && std::isfinite(face.x) && std::isfinite(face.y) && std::isfinite(face.width) &&
           std::isfinite(face.height) && point(leftEye) && point(rightEye) &&
           (!shoulders || (point(shoulders->left) && point(shoulders->right))) && optional(yaw) && optional(pitch);
}

// Sorts its own copy. An even count gives the mean of the middle two, an empty list gives 0.
double PostureStats::median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

// One stray value hardly matters: 1, 2, 3, 4, 10 have the median 3 and deviations 2, 1, 0, 1, 7,
// whose median is 1, so the result is 1.4826.
double PostureStats::spread(const std::vector<double>& values) {
    if (values.size() < 2) return 0;
    double m = median(values);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (double v : values) deviations.push_back(std::abs(v - m));
    return median(std::move(deviations)) * 1.4826;
}

double PostureStats::percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The negated test also sends a p that is not a number to 0, before it can become an index.
    if (!(p > 0)) p = 0;
    if (p > 1) p = 1;
    // Ten values at p = 0.1 give position 0.9, hence a tenth of the smallest plus nine tenths of
    // the second smallest.
    double pos = p * static_cast<double>(values.size() - 1);
    double lo = std::floor(pos);
    double hi = std::ceil(pos);
    double f = pos - lo;
    return (1 - f) * values[static_cast<std::size_t>(lo)] + f * values[static_cast<std::size_t>(hi)];
}

PostureMetrics PostureSmoother::add(const PostureMetrics& metrics, double time) {
    samples.emplace_back(time, metrics);
    // A sample exactly `window` old still counts. The one just added has age 0, so with a window
    // of 0 or more the list is never empty here.
    std::erase_if(samples, [&](const auto& s) { return window < time - s.first; });
    auto n = samples.size();

    std::vector<double> distance, height, roll;
    std::vector<std::optional<double>> neck, tilt, yaw, pitch;
    for (auto& [t, m] : samples) {
        distance.push_back(m.eyeDistance);
        height.push_back(m.eyeHeight);
        roll.push_back(m.eyeRoll);
        neck.push_back(m.neck);
        tilt.push_back(m.shoulderTilt);
        yaw.push_back(m.yaw);
        pitch.push_back(m.pitch);
    }
    PostureMetrics out;
    out.eyeDistance = PostureStats::median(std::move(distance));
    out.eyeHeight = PostureStats::median(std::move(height));
    out.eyeRoll = PostureStats::median(std::move(roll));

    std::size_t neckCount = 0, tiltCount = 0, yawCount = 0, pitchCount = 0;
    auto neckMedian = postureMedianOfPresent(neck, neckCount);
    auto tiltMedian = postureMedianOfPresent(tilt, tiltCount);
    // At least half the window must have a neck: 2 of 4 pass, 2 of 5 don't. The tilt follows the
    // neck's count, since a frame sets both together.
    if (2 * neckCount >= n) {
        out.neck = neckMedian;
        out.shoulderTilt = tiltMedian;
    }
    auto yawMedian = postureMedianOfPresent(yaw, yawCount);
    auto pitchMedian = postureMedianOfPresent(pitch, pitchCount);
    // Both angles or neither, because turnFromUpright can't use one alone.
    if (2 * yawCount >= n && 2 * pitchCount >= n) {
        out.yaw = yawMedian;
        out.pitch = pitchMedian;
    }
    return out;
}

}  // namespace morvane
