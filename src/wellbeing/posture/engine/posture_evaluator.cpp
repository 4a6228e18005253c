/*
 * Scores one set of measurements by how far it departs from the calibrated baseline. Each kind of
 * departure gets a tolerance derived from the wander seen during calibration, and what exceeds it
 * becomes a weighted severity from 0 to 1. The worst severity alone sets the score; the others are
 * not added to it. Head direction is worked out first, since it decides which eye height to
 * compare with and whether head tilt counts at all.
 */
#include "wellbeing/posture/engine/posture_evaluator.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace morvane {

std::string title(PostureSensitivity sensitivity) {
    std::string raw(toRaw(sensitivity));
    // toupper is undefined for negative values other than EOF, hence the detour through unsigned
    // char.
    raw[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(raw[0])));
    return raw;
}

// Scales both the tolerance and the span beyond it, so a strict setting reacts earlier and also
// climbs to full severity faster.
double toleranceScale(PostureSensitivity sensitivity) {
    switch (sensitivity) {
        case PostureSensitivity::relaxed: return 1.35;
        case PostureSensitivity::balanced: return 1.0;
        case PostureSensitivity::strict: return 0.75;
    }
    return 1.0;
}

std::string_view title(PostureIssue issue) {
    switch (issue) {
        case PostureIssue::leaningIn: return "Leaning in";
        case PostureIssue::sinking: return "Sinking";
        case PostureIssue::headForward: return "Head forward";
        case PostureIssue::headTilt: return "Head tilted";
        case PostureIssue::sideLean: return "Leaning sideways";
    }
    return {};
}

std::string_view cue(PostureIssue issue) {
    switch (issue) {
        case PostureIssue::leaningIn: return "You're leaning in. Sit back and let the screen come to you.";
        case PostureIssue::sinking: return "You're sinking into the chair. Sit tall from the top of your head.";
        case PostureIssue::headForward:
            return "Your head is drifting forward. Bring your ears back over your shoulders.";
        case PostureIssue::headTilt: return "Your head is tilted. Level it out.";
        case PostureIssue::sideLean: return "You're leaning to one side. Even out your shoulders.";
    }
    return {};
}

bool PostureReading::finite() const {
    auto optional = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    return std::isfinite(score) && std::isfinite(closeness) && std::isfinite(drop) && std::isfinite(tilt) &&
           optional(neckShortening) && optional(sideLean);
}

double PostureEvaluator::angleDifference(double a, double b) {
    // fmod leaves a value between -360 and 360, so a single correction is enough: 179 minus -179
    // is 358, which becomes -2.
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

double PostureEvaluator::tolerance(double value, double floor, double ceiling) {
    return std::min(ceiling, std::max(floor, value));
}

double PostureEvaluator::severity(double value, double tolerance, double span) {
    // The lower bound on the span prevents a division by zero.
    double s = (value - tolerance) / std::max(span, 0.0001);
    if (!(s > 0)) return 0;  // also not a number
    return std::min(s, 1.0);
}

std::optional<double> PostureEvaluator::turnFromUpright(const PostureMetrics& m, const PostureBaseline& b) {
    if (!m.yaw || !m.pitch || !b.yaw || !b.pitch) return std::nullopt;
    return std::hypot(angleDifference(*m.yaw, *b.yaw), angleDifference(*m.pitch, *b.pitch));
}

bool PostureEvaluator::facesThisScreen(const PostureMetrics& m, const PostureBaseline& b) {
    auto toUpright = turnFromUpright(m, b);
    // Without head angles the answer is no, which makes read compare with the more lenient lowest
    // eye height.
    if (!toUpright) return false;
    if (b.glanceYaw && b.glancePitch) {
        double toGlance =
            std::hypot(angleDifference(*m.yaw, *b.glanceYaw), angleDifference(*m.pitch, *b.glancePitch));
        // Three times the calibrated wander, but at least 8 degrees: a poseSpread of 4 gives 12,
        // one of 2 gives 8. Beyond the limit, a head still closer to upright than to the glance
        // direction counts as facing this screen.
        double limit = (b.poseSpread && 3 * *b.poseSpread >= 8) ? 3 * *b.poseSpread : 8.0;
        return *toUpright <= limit || *toUpright <= toGlance;
    }
    return *toUpright <= 20;
}

PostureReading PostureEvaluator::read(const PostureMetrics& m) const {
    const auto& b = baseline;
    double k = toleranceScale(sensitivity);
    PostureReading r;

    // Positive when nearer than calibrated. Sitting further back gives a negative value, which
    // severity turns into 0.
    double c = std::log(m.eyeDistance / b.eyeDistance);
    bool faces = facesThisScreen(m, b);
    double reference = faces ? b.eyeHeight : b.lowestEyeHeight;
    r.drop = (reference - m.eyeHeight) / b.eyeDistance;
    r.tilt = std::abs(angleDifference(m.eyeRoll, b.eyeRoll));
    // The shortest calibrated neck is preferred, so a length already seen during calibration is
    // seldom held against the user.
    auto referenceNeck = b.shortestNeck ? b.shortestNeck : b.neck;
    if (m.neck && referenceNeck) r.neckShortening = 1 - *m.neck / *referenceNeck;
    if (m.shoulderTilt && b.shoulderTilt) r.sideLean = std::abs(angleDifference(*m.shoulderTilt, *b.shoulderTilt));
    auto turn = turnFromUpright(m, b);

    // Balanced, with a closeness tolerance of 0.07 and a span of 0.18, a value of 0.16 gives (0.16
    // - 0.07) / 0.18 = 0.5, a score of 50. Strict shrinks these to 0.0525 and 0.135, giving about
    // 0.8 and a score near 20.
    auto weighted = [k](double weight, double value, double baseTolerance, double baseSpan) {
        return weight * severity(value, k * baseTolerance, k * baseSpan);
    };
    struct Scored {
        PostureIssue issue;
        double severity;
    };
    // The weights cap each issue: head tilt at 0.7 can't pull the score below 30. A head turned
    // more than 15 degrees from upright gets no tilt severity.
    std::vector<Scored> scored{
        {PostureIssue::leaningIn, weighted(1.0, c, tolerance(3 * b.closenessSpread, 0.07, 0.12), 0.18)},
        {PostureIssue::sinking, weighted(0.95, r.drop, tolerance(3 * b.heightSpread, faces ? 0.45 : 0.35, 0.7), 0.9)},
        {PostureIssue::headTilt,
         (turn && *turn > 15) ? 0.0 : weighted(0.7, r.tilt, tolerance(3 * b.rollSpread, 9, 14), 14)},
    };
    if (r.neckShortening) {
        double base = b.neckSpread ? tolerance(3 * *b.neckSpread, 0.1, 0.2) : 0.1;
        scored.push_back({PostureIssue::headForward, weighted(0.95, *r.neckShortening, base, 0.25)});
    }
    if (r.sideLean) {
        double base = b.shoulderTiltSpread ? tolerance(3 * *b.shoulderTiltSpread, 5, 9) : 5;
        scored.push_back({PostureIssue::sideLean, weighted(0.7, *r.sideLean, base, 10)});
    }
    // On a tie the earlier entry wins, because only a strictly greater severity replaces it.
    Scored worst = scored.front();
    for (auto& s : scored)
        if (s.severity > worst.severity) worst = s;

    r.score = (1 - worst.severity) * 100;
    if (r.score < 80) r.issue = worst.issue;
    // Undoes the logarithm: eyes 1.1 times as far apart as calibrated read as 0.1.
    r.closeness = std::exp(c) - 1;
    return r;
}

}  // namespace morvane
