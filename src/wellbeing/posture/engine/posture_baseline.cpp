/*
 * Condenses one calibration run into the reference values that later readings are compared with,
 * and converts them to and from JSON. The samples are split into overlapping groups: upright ones
 * supply the reference medians, still ones the natural wander, and all of them together the lowest
 * heights seen. The eye distance comes first because later steps divide by it. Shoulder and
 * head-angle values are filled in only when enough upright samples carry them, so users of a
 * baseline must cope with their absence. Too few samples or too much movement yields a failure in
 * place of a baseline.
 */
#include "wellbeing/posture/engine/posture_baseline.h"

#include <algorithm>
#include <cmath>

namespace morvane {

// The keys must stay identical to those in fromJson, which reads them back by name.
Json PostureBaseline::toJson() const {
    return JsonWriter()("version", version)("cameraID", cameraID)("createdAt", createdAt)(
               "displayCount", displayCount)("eyeDistance", eyeDistance)("eyeHeight", eyeHeight)(
               "lowestEyeHeight", lowestEyeHeight)("eyeRoll", eyeRoll)
        .optional("neck", neck)
        .optional("shortestNeck", shortestNeck)
        .optional("shoulderTilt", shoulderTilt)("closenessSpread", closenessSpread)("heightSpread", heightSpread)(
            "rollSpread", rollSpread)
        .optional("neckSpread", neckSpread)
        .optional("shoulderTiltSpread", shoulderTiltSpread)
        .optional("yaw", yaw)
        .optional("pitch", pitch)
        .optional("glanceYaw", glanceYaw)
        .optional("glancePitch", glancePitch)
        .optional("poseSpread", poseSpread)
        .done();
}

// The version is handed on as stored, without comparing it to currentVersion. A missing optional
// is accepted and stays empty.
std::optional<PostureBaseline> PostureBaseline::fromJson(const Json& j) {
    PostureBaseline b;
    JsonReader r(j, DecodeRule::strict);
    r.required("version", b.version)
        .required("cameraID", b.cameraID)
        .requiredWithin("createdAt", b.createdAt, Date::distantPast(), Date::distantFuture())
        .requiredWithin("displayCount", b.displayCount, 1, mostDisplays)
        .required("eyeDistance", b.eyeDistance)
        .required("eyeHeight", b.eyeHeight)
        .required("lowestEyeHeight", b.lowestEyeHeight)
        .required("eyeRoll", b.eyeRoll)
        .optional("neck", b.neck)
        .optional("shortestNeck", b.shortestNeck)
        .optional("shoulderTilt", b.shoulderTilt)
        .required("closenessSpread", b.closenessSpread)
        .required("heightSpread", b.heightSpread)
        .required("rollSpread", b.rollSpread)
        .optional("neckSpread", b.neckSpread)
        .optional("shoulderTiltSpread", b.shoulderTiltSpread)
        .optional("yaw", b.yaw)
        .optional("pitch", b.pitch)
        .optional("glanceYaw", b.glanceYaw)
        .optional("glancePitch", b.glancePitch)
        .optional("poseSpread", b.poseSpread);
    if (!r.ok()) return std::nullopt;
    // Every reading is measured against it: a calibration with a number that is not finite, or without a
    // distance between the eyes to measure by, would turn every reading into one that is not a number.
    auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    // Plain numbers are wrapped as optionals so that one loop can test them all. A new numeric
    // field has to be added to this list as well, or it would be loaded without the test.
    for (const std::optional<double> v :
         {std::optional(b.createdAt.sinceReference()), std::optional(b.eyeDistance),
          std::optional(b.eyeHeight), std::optional(b.lowestEyeHeight), std::optional(b.eyeRoll), b.neck,
          b.shortestNeck, b.shoulderTilt, std::optional(b.closenessSpread), std::optional(b.heightSpread),
          std::optional(b.rollSpread), b.neckSpread, b.shoulderTiltSpread, b.yaw, b.pitch, b.glanceYaw, b.glancePitch,
          b.poseSpread})
        if (!finite(v)) return std::nullopt;
    if (!(b.eyeDistance > 0)) return std::nullopt;
    return b;
}

std::string_view PostureCalibration::message(Failure failure) {
    switch (failure) {
        case Failure::notEnoughFrames:
            return "Your face wasn't clear enough. Face the camera in even light and try again.";
        case Failure::moving:
            return "You moved during calibration. Sit still and upright, then try again.";
    }
    return {};
}

namespace {

using PostureMetricsList = std::vector<const PostureMetrics*>;

// Leaves out absent values, so the result can be shorter than the set. Callers compare the two
// sizes to see how many samples carried the field.
template <class F>
std::vector<double> postureField(const PostureMetricsList& set, F field) {
    std::vector<double> out;
    for (auto* m : set) {
        std::optional<double> v = field(*m);
        if (v) out.push_back(*v);
    }
    return out;
}

// count is at least 60 % of total, on whole numbers.
bool postureAtLeastSixtyPercent(std::size_t count, std::size_t total) { return count * 10 >= total * 6; }

}  // namespace

PostureCalibration::Result PostureCalibration::baseline(const std::vector<Sample>& samples,
                                                         const std::string& cameraID, std::int64_t displayCount,
                                                         Date now) {
    // These hold pointers into `samples`, valid only during this call. A sample is either glancing
    // or upright, but it is in `all` in any case and may be in `still` too.
    PostureMetricsList upright, all, glance, still;
    for (auto& s : samples) {
        all.push_back(&s.metrics);
        if (s.glancing) glance.push_back(&s.metrics);
        else upright.push_back(&s.metrics);
        if (s.steady) still.push_back(&s.metrics);
    }
    // Fewer than six steady samples say too little about wander, so the upright ones stand in for
    // them.
    if (still.size() < 6) still = upright;
    // Past this check the upright medians have at least ten samples behind them, so the 0 that
    // median returns for an empty list can't pass for a measurement.
    if (upright.size() < minimumFrames) return Failure::notEnoughFrames;

    PostureBaseline b;
    b.eyeDistance = PostureStats::median(postureField(upright, [](auto& m) { return std::optional(m.eyeDistance); }));
    if (!(b.eyeDistance > 0)) return Failure::notEnoughFrames;

    std::vector<double> logRatios;
    // Logarithms make nearer and farther count alike: twice the distance gives about +0.69, half
    // of it about -0.69. PostureEvaluator::read measures closeness on the same scale.
    for (auto* m : still) logRatios.push_back(std::log(m->eyeDistance / b.eyeDistance));
    double closeness = PostureStats::spread(logRatios);
    // A spread of 0.08 is a wander of roughly 8 % in eye distance. The negated comparison also
    // turns away a result that is not a number.
    if (!(closeness < 0.08)) return Failure::moving;
    b.closenessSpread = closeness;

    auto eyeHeight = [](auto& m) { return std::optional(m.eyeHeight); };
    b.eyeHeight = PostureStats::median(postureField(upright, eyeHeight));
    // The tenth percentile includes glances, during which the eyes may sit lower without any
    // slouching. The minimum keeps it from ending up above the upright median.
    b.lowestEyeHeight = std::min(b.eyeHeight, PostureStats::percentile(postureField(all, eyeHeight), 0.1));

    auto neck = [](auto& m) { return m.neck; };
    auto tilt = [](auto& m) { return m.shoulderTilt; };
    auto necks = postureField(upright, neck);
    // With 10 upright samples, 6 necks are enough (60 >= 60) and 5 are not (50 < 60). Below the
    // share, all neck and shoulder fields stay absent and the evaluator skips those two checks.
    if (postureAtLeastSixtyPercent(necks.size(), upright.size())) {
        b.neck = PostureStats::median(necks);
        b.shortestNeck = std::min(*b.neck, PostureStats::percentile(postureField(all, neck), 0.1));
        b.shoulderTilt = PostureStats::median(postureField(upright, tilt));
        auto stillNecks = postureField(still, neck);
        auto& neckSource = stillNecks.size() >= 6 ? stillNecks : necks;
        std::vector<double> ratios;
        // Ratios to the median neck match the evaluator, which judges a neck by the share it has
        // shortened.
        for (double v : neckSource) ratios.push_back(v / *b.neck);
        b.neckSpread = PostureStats::spread(ratios);
        auto stillTilts = postureField(still, tilt);
        b.shoulderTiltSpread =
            PostureStats::spread(stillTilts.size() >= 6 ? stillTilts : postureField(upright, tilt));
    }

    // Takes yaw and pitch only as a pair, so both lists have equal length and the size of the
    // first speaks for both.
    auto poses = [](const PostureMetricsList& set) {
        std::pair<std::vector<double>, std::vector<double>> out;
        for (auto* m : set) {
            if (m->yaw && m->pitch) {
                out.first.push_back(*m->yaw);
                out.second.push_back(*m->pitch);
            }
        }
        return out;
    };
    auto [yaws, pitches] = poses(upright);
    if (postureAtLeastSixtyPercent(yaws.size(), upright.size())) {
        b.yaw = PostureStats::median(yaws);
        b.pitch = PostureStats::median(pitches);
        auto stillPoses = poses(still);
        auto& spreadYaws = stillPoses.first.size() >= 6 ? stillPoses.first : yaws;
        auto& spreadPitches = stillPoses.first.size() >= 6 ? stillPoses.second : pitches;
        // One figure serves both axes, so the less steady of the two sets it.
        b.poseSpread = std::max(PostureStats::spread(spreadYaws), PostureStats::spread(spreadPitches));

        auto [glanceYaws, glancePitches] = poses(glance);
        if (glanceYaws.size() > 4) {
            double gy = PostureStats::median(glanceYaws);
            double gp = PostureStats::median(glancePitches);
            // A glance direction counts only if it is clearly apart from upright. Medians 5
            // degrees away in yaw and 3 in pitch give a distance of 5.8, so both fields stay
            // absent and facesThisScreen uses its fixed limit instead.
            if (std::hypot(gy - *b.yaw, gp - *b.pitch) >= 6.0) {
                b.glanceYaw = gy;
                b.glancePitch = gp;
            }
        }
    }

    b.eyeRoll = PostureStats::median(postureField(upright, [](auto& m) { return std::optional(m.eyeRoll); }));
    // Expressed in eye distances, the unit in which the evaluator measures a drop.
    b.heightSpread = PostureStats::spread(postureField(still, eyeHeight)) / b.eyeDistance;
    b.rollSpread = PostureStats::spread(postureField(still, [](auto& m) { return std::optional(m.eyeRoll); }));
    b.version = PostureBaseline::currentVersion;
    b.cameraID = cameraID;
    b.displayCount = displayCount;
    b.createdAt = now;
    return b;
}

}  // namespace morvane
