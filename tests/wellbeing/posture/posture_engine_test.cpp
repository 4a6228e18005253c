// The posture measuring engine: measurements of a frame, robust statistics, the smoothing window, the
// calibration math with its JSON form, the evaluator's scoring, and the alert clock, blur gauge and day.

#include "platform/json.h"
#include "wellbeing/posture/engine/posture_alerts.h"
#include "wellbeing/posture/engine/posture_baseline.h"
#include "wellbeing/posture/engine/posture_evaluator.h"
#include "wellbeing/posture/engine/posture_measurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace morvane;

namespace {

// The result carries two eyes, no shoulders and no head angles until a test adds them. Widths are
// scaled by aspect before use and heights are not, so the default of 1 lets a test read distances
// straight from the coordinates.
PostureFrame eyesAt(PosturePoint left, PosturePoint right, double aspect = 1) {
    PostureFrame f;
    f.aspect = aspect;
    f.leftEye = left;
    f.rightEye = right;
    return f;
}

// ---- Measurements

TEST(PostureMeasurementsTest, EyeMeasurementsDoNotDependOnWhichEyeIsLabelledLeft) {
    // Across, the eyes are 0.15 * 1.5 = 0.225 apart and in height 0.08, so the roll is about 19.6
    // degrees. Swapping the two points must not flip its sign, which stays positive while the eye
    // with the larger x is the higher one.
    auto a = eyesAt({0.4, 0.5}, {0.55, 0.58}, 1.5).metrics();
    auto b = eyesAt({0.55, 0.58}, {0.4, 0.5}, 1.5).metrics();
    EXPECT_DOUBLE_EQ(a.eyeDistance, b.eyeDistance);
    EXPECT_DOUBLE_EQ(a.eyeHeight, b.eyeHeight);
    EXPECT_DOUBLE_EQ(a.eyeRoll, b.eyeRoll);
    EXPECT_GT(a.eyeRoll, 0);

    // Level eyes 0.1 apart in a frame twice as wide as high are 0.1 * 2 = 0.2 apart.
    auto wide = eyesAt({0.4, 0.5}, {0.5, 0.5}, 2).metrics();
    EXPECT_NEAR(wide.eyeDistance, 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(wide.eyeRoll, 0);

    // With both eyes at the same x, position across can't settle their order. The sign then
    // follows the order given: 90 when the second eye is higher, -90 when it is lower.
    EXPECT_DOUBLE_EQ(eyesAt({0.5, 0.4}, {0.5, 0.6}).metrics().eyeRoll, 90);
    EXPECT_DOUBLE_EQ(eyesAt({0.5, 0.6}, {0.5, 0.4}).metrics().eyeRoll, -90);
}

TEST(PostureMeasurementsTest, ShouldersAreTrustedOnlyWhenWideEnoughAndBelowTheEyes) {
    // Eyes 0.1 apart at height 0.6: shoulders must be wider than 0.15 and lower than 0.6.
    struct Case {
        PosturePoint left, right;
        bool trusted;
    };
    const Case cases[] = {
        {{0.3, 0.3}, {0.7, 0.3}, true},
        {{0.425, 0.3}, {0.575, 0.3}, false},  // exactly 1.5 eye distances wide
        {{0.3, 0.6}, {0.7, 0.6}, false},      // midpoint at eye height
        {{0.3, 0.7}, {0.7, 0.7}, false},
    };
    for (auto& c : cases) {
        auto f = eyesAt({0.45, 0.6}, {0.55, 0.6});
        f.shoulders = PostureFrame::Shoulders{c.left, c.right};
        f.yaw = 3;
        auto m = f.metrics();
        // Neck and shoulder tilt come from the same shoulder pair, so they are both present or
        // both absent.
        EXPECT_EQ(m.neck.has_value(), c.trusted) << c.left.x << "," << c.left.y;
        EXPECT_EQ(m.shoulderTilt.has_value(), c.trusted);
        // Rejected shoulders leave the head angles alone: yaw passes through in each case, and
        // pitch stays unset because the frame has none.
        EXPECT_EQ(m.yaw, 3);
        EXPECT_FALSE(m.pitch);
    }
    auto f = eyesAt({0.45, 0.6}, {0.55, 0.6});
    f.shoulders = PostureFrame::Shoulders{{0.3, 0.3}, {0.7, 0.3}};
    // Neck length is the height from the eyes to the shoulders' midpoint over the shoulder width:
    // (0.6 - 0.3) / (0.7 - 0.3) = 0.75. Being a ratio, it holds when the whole figure grows or
    // shrinks in the frame.
    EXPECT_NEAR(*f.metrics().neck, 0.3 / 0.4, 1e-12);
    EXPECT_NEAR(*f.metrics().shoulderTilt, 0, 1e-12);
}

TEST(PostureStatsTest, MedianSpreadAndPercentile) {
    EXPECT_EQ(PostureStats::median({}), 0);
    EXPECT_EQ(PostureStats::median({3}), 3);
    // An even count averages the middle pair of the sorted values: 1, 2, 4, 5 gives (2 + 4) / 2 =
    // 3.
    EXPECT_EQ(PostureStats::median({1, 5, 2, 4}), 3);
    EXPECT_EQ(PostureStats::spread({7}), 0);
    // The median is 3 and the distances from it are 2, 1, 0, 1 and 97, whose median is 1. Scaled
    // by 1.4826 this estimates a standard deviation, and the outlier 100 pulls no harder than a 5
    // would.
    EXPECT_DOUBLE_EQ(PostureStats::spread({1, 2, 3, 4, 100}), 1.4826);
    // Percentiles interpolate between neighbours: 0.1 of the way from 10 to 20 is 11. Fractions
    // outside 0 to 1 are clamped to the largest or smallest value, and an empty list gives 0.
    EXPECT_DOUBLE_EQ(PostureStats::percentile({10, 20}, 0.1), 11);
    EXPECT_EQ(PostureStats::percentile({20, 10, 30}, 1.5), 30);
    EXPECT_EQ(PostureStats::percentile({20, 10, 30}, -1), 10);
    EXPECT_EQ(PostureStats::percentile({}, 0.5), 0);
}

PostureMetrics metricsWith(double distance, std::optional<double> neck = {}, std::optional<double> yaw = {},
                           std::optional<double> pitch = {}) {
    PostureMetrics m;
    m.eyeDistance = distance;
    m.eyeHeight = 0.5;
    m.neck = neck;
    // Tilt is set exactly when neck is, matching how measured frames carry the two together.
    m.shoulderTilt = neck ? std::optional(1.0) : std::nullopt;
    m.yaw = yaw;
    m.pitch = pitch;
    return m;
}

TEST(PostureSmootherTest, KeepsSamplesExactlyOneWindowOld) {
    PostureSmoother s;
    s.add(metricsWith(1), 0);
    s.add(metricsWith(2), 1);
    // At 1.6 the sample from time 0 still counts, so the median of 1, 2, 3 is 2. At 1.7 it is
    // dropped before the median of 2, 3, 10 is taken, which is why the size stays at 3.
    EXPECT_EQ(s.add(metricsWith(3), 1.6).eyeDistance, 2);
    EXPECT_EQ(s.samples.size(), 3u);
    EXPECT_EQ(s.add(metricsWith(10), 1.7).eyeDistance, 3);
    EXPECT_EQ(s.samples.size(), 3u);
}

TEST(PostureSmootherTest, OptionalMeasurementsNeedHalfTheWindow) {
    PostureSmoother s;
    s.add(metricsWith(1, 0.5), 0);
    s.add(metricsWith(1), 0.1);
    s.add(metricsWith(1, 0.7), 0.2);
    EXPECT_TRUE(s.add(metricsWith(1), 0.3).neck);  // two of four

    PostureSmoother t;
    t.add(metricsWith(1, 0.5), 0);
    t.add(metricsWith(1), 0.1);
    EXPECT_FALSE(t.add(metricsWith(1), 0.2).neck);  // one of three

    // Yaw is in all three samples, but pitch is in too few. The two are given out as a pair, so
    // the missing pitch withholds yaw as well.
    PostureSmoother poses;
    poses.add(metricsWith(1, {}, 5, 1), 0);
    poses.add(metricsWith(1, {}, 5), 0.1);
    auto m = poses.add(metricsWith(1, {}, 5), 0.2);  // pitch in one of three
    EXPECT_FALSE(m.yaw);
    EXPECT_FALSE(m.pitch);

    poses.reset();
    auto single = metricsWith(0.3, 0.6, 4, 2);
    // A lone sample is its own median and fills the whole window, so it must come back unchanged,
    // optional values included.
    EXPECT_EQ(poses.add(single, 5), single);
}

// ---- Calibration

PostureCalibration::Sample sample(double distance, bool glancing = false, bool steady = false,
                                  std::optional<double> neck = {}, std::optional<double> yaw = {},
                                  std::optional<double> pitch = {}, double height = 0.5) {
    PostureMetrics m = metricsWith(distance, neck, yaw, pitch);
    // Set after metricsWith, which fixes the height at 0.5.
    m.eyeHeight = height;
    return {m, glancing, steady};
}

// A failed calibration is recorded against the running test and an empty baseline is returned, so
// std::get can't throw and the remaining checks still run.
PostureBaseline calibrated(const std::vector<PostureCalibration::Sample>& samples, std::int64_t displays = 1) {
    auto result = PostureCalibration::baseline(samples, "cam", displays, Date(1000));
    EXPECT_TRUE(std::holds_alternative<PostureBaseline>(result));
    return std::holds_alternative<PostureBaseline>(result) ? std::get<PostureBaseline>(result) : PostureBaseline{};
}

TEST(PostureCalibrationTest, FailuresInTheirOrder) {
    // Fourteen samples, but the five glances don't count towards the ten upright ones required.
    // The single upright sample added below turns the failure into a baseline.
    std::vector<PostureCalibration::Sample> samples(9, sample(0.2));
    samples.insert(samples.end(), 5, sample(0.2, true));
    EXPECT_EQ(std::get<PostureCalibration::Failure>(PostureCalibration::baseline(samples, "c", 1, Date())),
              PostureCalibration::Failure::notEnoughFrames);
    samples.push_back(sample(0.2));
    EXPECT_TRUE(std::holds_alternative<PostureBaseline>(PostureCalibration::baseline(samples, "c", 1, Date())));

    // Twelve samples are enough by count. What fails is the median eye distance of 0, which can't
    // serve as the base of a ratio or a logarithm.
    std::vector<PostureCalibration::Sample> zero(12, sample(0));
    zero[3] = sample(5);  // the median stays 0
    EXPECT_EQ(std::get<PostureCalibration::Failure>(PostureCalibration::baseline(zero, "c", 1, Date())),
              PostureCalibration::Failure::notEnoughFrames);
    EXPECT_EQ(PostureCalibration::message(PostureCalibration::Failure::moving),
              "You moved during calibration. Sit still and upright, then try again.");
}

TEST(PostureCalibrationTest, MovementIsMeasuredOnTheLogOfEyeDistance) {
    // Half the samples at ratio e^d, half at e^-d, one at 1: the spread is d * 1.4826.
    auto run = [](double spreadWanted) {
        // Five samples lie above the middle one and five below, so the median is 1. Ten of the
        // eleven logs are d away from its log, which makes the median deviation d; dividing by
        // 1.4826 here cancels the factor that spread applies.
        double d = spreadWanted / 1.4826;
        std::vector<PostureCalibration::Sample> s;
        for (int i = 0; i < 5; ++i) s.push_back(sample(std::exp(d)));
        for (int i = 0; i < 5; ++i) s.push_back(sample(std::exp(-d)));
        s.push_back(sample(1));
        return PostureCalibration::baseline(s, "c", 1, Date());
    };
    // The two runs straddle the movement limit of 0.08. The one that passes also reports its
    // spread unchanged in the baseline.
    EXPECT_EQ(std::get<PostureCalibration::Failure>(run(0.0801)), PostureCalibration::Failure::moving);
    EXPECT_NEAR(std::get<PostureBaseline>(run(0.0799)).closenessSpread, 0.0799, 1e-9);
}

TEST(PostureCalibrationTest, StillSamplesNeedSixToBeUsed) {
    auto heights = [](int steady) {
        std::vector<PostureCalibration::Sample> s;
        // The first six samples share height 0.5 and the rest climb from 0.6 to 0.85. Over all
        // twelve the median is 0.55 and the median deviation 0.05, so a spread above zero shows
        // that the unsteady samples were included.
        for (int i = 0; i < 12; ++i) s.push_back(sample(0.2, false, i < steady, {}, {}, {}, i < 6 ? 0.5 : 0.3 + i * 0.05));
        return calibrated(s).heightSpread;
    };
    EXPECT_EQ(heights(6), 0);    // the six steady ones all sit at 0.5
    EXPECT_GT(heights(5), 0);    // five are too few: every upright sample counts
}

TEST(PostureCalibrationTest, NeckPoseAndGlanceGroups) {
    std::vector<PostureCalibration::Sample> s;
    // Six of the ten samples carry a neck, just enough for the baseline to keep one.
    for (int i = 0; i < 10; ++i) s.push_back(sample(0.2, false, true, i < 6 ? std::optional(0.8) : std::nullopt, 0, 0));
    auto b = calibrated(s);
    EXPECT_EQ(b.neck, 0.8);
    EXPECT_EQ(b.shortestNeck, 0.8);
    EXPECT_EQ(b.neckSpread, 0);
    EXPECT_EQ(b.yaw, 0);
    EXPECT_EQ(b.poseSpread, 0);
    EXPECT_FALSE(b.glanceYaw);

    // This removes the sixth neck. Exactly half is too few here, although half is enough for the
    // smoother, and all shoulder values then stay unset together.
    s[5] = sample(0.2, false, true, {}, 0, 0);  // necks in 5 of 10
    b = calibrated(s);
    EXPECT_FALSE(b.neck || b.shortestNeck || b.shoulderTilt || b.neckSpread || b.shoulderTiltSpread);

    // Works on a copy of s, so the glances of one call don't pile up in the next. Two displays are
    // passed because the glance describes looking at another screen.
    auto glance = [&](double yaw) {
        auto all = s;
        for (int i = 0; i < 5; ++i) all.push_back(sample(0.2, true, false, {}, yaw, 0));
        return calibrated(all, 2);
    };
    // A glance must lie at least 6 degrees from the upright pose at yaw 0 to be stored; nearer
    // ones can't be told apart from it.
    EXPECT_FALSE(glance(5.9).glanceYaw);
    EXPECT_EQ(glance(6.0).glanceYaw, 6.0);
    EXPECT_EQ(glance(6.0).glancePitch, 0);
}

TEST(PostureCalibrationTest, LowestValuesNeverExceedTheMedians) {
    std::vector<PostureCalibration::Sample> s;
    for (int i = 0; i < 10; ++i) s.push_back(sample(0.2, false, true, 0.8, {}, {}, 0.5));
    s.push_back(sample(0.2, true, false, 0.9, {}, {}, 0.9));
    auto b = calibrated(s);
    EXPECT_EQ(b.lowestEyeHeight, 0.5);
    EXPECT_EQ(b.shortestNeck, 0.8);
    // The upright samples all stay at height 0.5 and neck 0.8. Lower results can therefore come
    // only from these glances, which shows that glancing samples feed the lowest values though
    // they don't feed the medians.
    for (int i = 0; i < 5; ++i) s.push_back(sample(0.2, true, false, 0.4, {}, {}, 0.3));
    b = calibrated(s);
    EXPECT_LT(b.lowestEyeHeight, 0.5);
    EXPECT_LT(*b.shortestNeck, 0.8);
}

TEST(PostureBaselineTest, JsonRoundTripAndStrictKeys) {
    std::vector<PostureCalibration::Sample> s;
    // Slightly different distances give a closeness spread that isn't zero, so the round trip has
    // to preserve a fractional value too.
    for (int i = 0; i < 10; ++i) s.push_back(sample(0.2 + i * 0.001, false, true, 0.8, 1, 2));
    auto b = calibrated(s);
    Json j = b.toJson();
    // An unset optional value is left out of the JSON, not written as null.
    EXPECT_FALSE(j.contains("glanceYaw"));
    EXPECT_DOUBLE_EQ(j["createdAt"].get<double>(), 1000);
    EXPECT_EQ(PostureBaseline::fromJson(j), b);

    // The keys differ in strictness: a missing required key rejects the whole baseline, a missing
    // or null optional one just stays unset, and an optional one of the wrong type rejects the
    // baseline again.
    Json noRoll = j;
    noRoll.erase("eyeRoll");
    EXPECT_FALSE(PostureBaseline::fromJson(noRoll));
    Json noPose = j;
    noPose.erase("poseSpread");
    EXPECT_FALSE(PostureBaseline::fromJson(noPose)->poseSpread);
    Json nullNeck = j;
    nullNeck["neck"] = nullptr;
    EXPECT_FALSE(PostureBaseline::fromJson(nullNeck)->neck);
    Json badNeck = j;
    badNeck["neck"] = "long";
    EXPECT_FALSE(PostureBaseline::fromJson(badNeck));
    Json fractionalVersion = j;
    fractionalVersion["version"] = 5.5;
    EXPECT_FALSE(PostureBaseline::fromJson(fractionalVersion));
    // One every reading would come out of as no number: no distance between the eyes, or a number beyond
    // any (a stored file's 1e999).
    for (auto [key, value] : {std::pair{"eyeDistance", 0.0}, {"eyeDistance", -0.1},
                              {"eyeHeight", std::numeric_limits<double>::infinity()},
                              {"yaw", -std::numeric_limits<double>::infinity()}}) {
        Json impossible = j;
        impossible[key] = value;
        EXPECT_FALSE(PostureBaseline::fromJson(impossible)) << key << " " << value;
    }
    // The same limit starting from text. If the parser refuses 1e999, the null Json from value_or
    // goes in instead; both routes must end without a baseline.
    EXPECT_FALSE(PostureBaseline::fromJson(parseJson(R"({"version":5,"cameraID":"c","createdAt":0,"displayCount":1,)"
                                                     R"("eyeDistance":1e999,"eyeHeight":0.5,"lowestEyeHeight":0.4,)"
                                                     R"("eyeRoll":0,"closenessSpread":0,"heightSpread":0,"rollSpread":0})")
                                               .value_or(Json())));
}

// ---- Evaluator

PostureBaseline evaluatorBaseline() {
    PostureBaseline b;
    b.cameraID = "cam";
    b.eyeDistance = 0.2;
    b.eyeHeight = 0.6;
    // Drops are measured in eye distances, so with an eye distance of 0.2 this lies 0.5 below the
    // usual height of 0.6.
    b.lowestEyeHeight = 0.5;
    // Not zero, so a tilt taken from level instead of from the calibrated roll would show up as a
    // wrong score.
    b.eyeRoll = 2;
    b.yaw = 0;
    b.pitch = 0;
    b.poseSpread = 1;
    return b;
}

// Neck and shoulder tilt are left unset, so only closeness, drop and head tilt can lower the score
// until a test adds more.
PostureMetrics asCalibrated(const PostureBaseline& b) {
    PostureMetrics m;
    m.eyeDistance = b.eyeDistance;
    m.eyeHeight = b.eyeHeight;
    m.eyeRoll = b.eyeRoll;
    m.yaw = b.yaw;
    m.pitch = b.pitch;
    return m;
}

TEST(PostureEvaluatorTest, ScoresAgainstTheBaseline) {
    auto b = evaluatorBaseline();
    PostureEvaluator e{b, PostureSensitivity::balanced};
    auto r = e.read(asCalibrated(b));
    EXPECT_EQ(r.score, 100);
    EXPECT_FALSE(r.issue);
    EXPECT_EQ(r.closeness, 0);
    EXPECT_EQ(r.drop, 0);
    EXPECT_EQ(r.tilt, 0);

    auto close = asCalibrated(b);
    // Closeness is reported as 0.3 / 0.2 - 1 = 0.5 but scored on its logarithm, ln 1.5 = 0.405.
    // That is beyond the 0.07 tolerance plus the 0.18 span, so severity is capped at 1 and the
    // score is 0.
    close.eyeDistance = 0.3;
    r = e.read(close);
    EXPECT_EQ(r.score, 0);
    EXPECT_EQ(r.issue, PostureIssue::leaningIn);
    EXPECT_NEAR(r.closeness, 0.5, 1e-12);

    e.baseline.heightSpread = 0.1;
    auto sunk = asCalibrated(b);
    // A drop of 0.9 eye distances is 0.45 past the 0.45 tolerance, half of the 0.9 span. Sinking
    // is weighted 0.95, so it costs 47.5 points.
    sunk.eyeHeight = 0.6 - 0.9 * 0.2;
    r = e.read(sunk);
    EXPECT_NEAR(r.drop, 0.9, 1e-12);
    EXPECT_NEAR(r.score, 52.5, 1e-9);
    EXPECT_EQ(r.issue, PostureIssue::sinking);

    e.baseline.rollSpread = 2;
    auto tilted = asCalibrated(b);
    // The tilt is 16 degrees from the calibrated 2. Past the 9 degree tolerance that leaves 7 of a
    // 14 degree span, and the weight of 0.7 turns the half into 35 points.
    tilted.eyeRoll = 18;
    r = e.read(tilted);
    EXPECT_NEAR(r.score, 65, 1e-9);
    EXPECT_EQ(r.issue, PostureIssue::headTilt);
    // Turning the head changes how the eye line appears, so at this yaw tilt is not scored and the
    // same roll costs nothing.
    tilted.yaw = 20;
    EXPECT_EQ(e.read(tilted).score, 100);
}

TEST(PostureEvaluatorTest, SensitivityScalesToleranceAndSpan) {
    auto b = evaluatorBaseline();
    auto m = asCalibrated(b);
    m.eyeDistance = 0.2 * std::exp(0.1);
    // Balanced: (0.1 - 0.07) / 0.18; strict: (0.1 - 0.0525) / 0.135; relaxed: below 0.0945 tolerance.
    EXPECT_NEAR((PostureEvaluator{b, PostureSensitivity::balanced}.read(m).score), 100 - 100 * 0.03 / 0.18, 1e-9);
    // Strict multiplies both tolerance and span by 0.75 and relaxed by 1.35, giving scores of
    // about 64.8 and 97.7 against 83.3 for balanced. The extra parentheses are needed because the
    // macro would split its arguments at the comma inside the braces.
    EXPECT_NEAR((PostureEvaluator{b, PostureSensitivity::strict}.read(m).score), 100 - 100 * 0.0475 / 0.135, 1e-9);
    EXPECT_NEAR((PostureEvaluator{b, PostureSensitivity::relaxed}.read(m).score), 100 - 100 * 0.0055 / 0.243, 1e-9);
}

TEST(PostureEvaluatorTest, IssueBelowEightyAndTiesGoToTheEarlierIssue) {
    auto b = evaluatorBaseline();
    PostureEvaluator e{b, PostureSensitivity::balanced};
    auto m = asCalibrated(b);
    // Only the score is checked here, because rounding in exp and log may land it on either side
    // of 80. The next reading, at severity 0.2001, is clearly below and must name an issue.
    m.eyeDistance = 0.2 * std::exp(0.07 + 0.2 * 0.18);  // severity 0.2: score exactly 80
    auto r = e.read(m);
    EXPECT_NEAR(r.score, 80, 1e-9);
    m.eyeDistance = 0.2 * std::exp(0.07 + 0.2001 * 0.18);
    EXPECT_EQ(e.read(m).issue, PostureIssue::leaningIn);

    // leaningIn severity 0.5 and sinking 0.95 * x = 0.5.
    m.eyeDistance = 0.2 * std::exp(0.07 + 0.5 * 0.18);
    // A drop of about 0.924 eye distances has severity 0.526, and 0.526 * 0.95 = 0.5 matches
    // leaning in.
    m.eyeHeight = 0.6 - (0.45 + 0.9 * 0.5 / 0.95) * 0.2;
    r = e.read(m);
    EXPECT_EQ(r.issue, PostureIssue::leaningIn);
}

TEST(PostureEvaluatorTest, WithoutHeadAnglesTheDropIsFromTheLowestHeight) {
    auto b = evaluatorBaseline();
    auto m = asCalibrated(b);
    // Losing yaw alone is enough to switch the reference height, even though pitch is still there.
    m.yaw.reset();
    // From the usual height of 0.6 the same position would read as a drop of 0.86, not 0.36.
    m.eyeHeight = 0.5 - 0.36 * 0.2;  // 0.36 eye distances below the lowest height: 0.01 over the 0.35 floor
    // 1.4 degrees past tolerance is a tenth of the 14 degree span, or 7 points after weighting.
    // The worst issue alone sets the score, so the small drop takes nothing more off.
    m.eyeRoll = 2 + 9 + 1.4;          // tilt always scored without angles
    auto r = PostureEvaluator{b, PostureSensitivity::balanced}.read(m);
    EXPECT_NEAR(r.drop, 0.36, 1e-9);
    EXPECT_NEAR(r.score, 100 - 70 * 0.1, 1e-9);
    EXPECT_EQ(r.issue, std::nullopt);
}

TEST(PostureEvaluatorTest, FacingThisScreen) {
    auto b = evaluatorBaseline();
    auto pose = [](double yaw, double pitch) {
        PostureMetrics m;
        m.yaw = yaw;
        m.pitch = pitch;
        return m;
    };
    EXPECT_TRUE(PostureEvaluator::facesThisScreen(pose(20, 0), b));
    EXPECT_FALSE(PostureEvaluator::facesThisScreen(pose(20.1, 0), b));
    EXPECT_FALSE(PostureEvaluator::facesThisScreen(PostureMetrics{}, b));
    // With a glance pose stored, the nearer pose wins. At yaw 14.9 the distances are 14.9 and
    // 15.1; at 15.1 they swap.
    b.glanceYaw = 30;
    b.glancePitch = 0;
    EXPECT_TRUE(PostureEvaluator::facesThisScreen(pose(14.9, 0), b));   // nearer upright
    EXPECT_FALSE(PostureEvaluator::facesThisScreen(pose(15.1, 0), b));  // nearer the glance
    // Yaw 8 is only 2 degrees from this glance, yet closeness to upright takes precedence within
    // the limit. A pose spread of 4 widens that limit, so 11 passes as well.
    b.glanceYaw = 10;
    EXPECT_TRUE(PostureEvaluator::facesThisScreen(pose(8, 0), b));       // within 8 degrees
    b.poseSpread = 4;                                                     // limit 12
    EXPECT_TRUE(PostureEvaluator::facesThisScreen(pose(11, 0), b));
}

TEST(PostureEvaluatorTest, BuildingBlocks) {
    // Differences wrap to the short way round: 350 - 10 = 340 becomes -20, and -170 - 30 = -200
    // becomes 160.
    EXPECT_EQ(PostureEvaluator::angleDifference(350, 10), -20);
    EXPECT_EQ(PostureEvaluator::angleDifference(-170, 30), 160);
    EXPECT_EQ(PostureEvaluator::angleDifference(190, 0), -170);
    // The last argument is a ceiling that wins even over a larger minimum, as the second call
    // shows with 0.3 against 0.2.
    EXPECT_EQ(PostureEvaluator::tolerance(0.5, 0.1, 0.2), 0.2);
    EXPECT_EQ(PostureEvaluator::tolerance(0.1, 0.3, 0.2), 0.2);
    EXPECT_EQ(PostureEvaluator::severity(1, 2, 0), 0);
    // A zero span makes severity a step from 0 to 1 and avoids a division by zero. A value that is
    // not a number scores 0, so it can't raise an issue.
    EXPECT_EQ(PostureEvaluator::severity(3, 2, 0), 1);
    EXPECT_EQ(PostureEvaluator::severity(NAN, 2, 1), 0);
    EXPECT_EQ(title(PostureSensitivity::balanced), "Balanced");
    EXPECT_EQ(fromRaw<PostureSensitivity>(std::string_view("loose")), std::nullopt);
    EXPECT_EQ(title(PostureIssue::sideLean), "Leaning sideways");
}

// ---- Alert clock, blur gauge, day

TEST(PostureAlertClockTest, NudgesAfterTheDelayThenEveryRepeat) {
    PostureAlertClock clock(20);
    std::vector<double> nudges;
    for (int i = 0; i <= 1100; ++i) {
        // Quarter seconds are exact in binary, so these times can be compared with ==.
        double t = i * 0.25;
        if (clock.update(50, t)) nudges.push_back(t);
        if (t == 0) {
            EXPECT_EQ(clock.secondsLeft(t), 20);
        } else if (t == 30) {
            // The countdown starts over at the nudge at 20, so ten seconds later it shows 10. By
            // 100 it has run out, but the next nudge still waits until 140, 120 seconds after the
            // last.
            EXPECT_EQ(clock.secondsLeft(t), 10);
        } else if (t == 100) {
            EXPECT_EQ(clock.secondsLeft(t), 0);
        }
    }
    EXPECT_EQ(nudges, (std::vector<double>{20, 140, 260}));
}

TEST(PostureAlertClockTest, ShortBreaksKeepTheStreakAndGoodStretchesRearm) {
    auto firstNudge = [](double breakLength) {
        PostureAlertClock clock(20);
        double t = 0;
        for (; t < 5; t += 0.25) clock.update(50, t);
        // A score of 70 is not bad enough to extend the streak. After a break of 2 the streak
        // still counts from 0 and nudges at 20; after a break of 3 it starts afresh.
        for (double end = t + breakLength; t < end; t += 0.25) clock.update(70, t);
        for (; t < 60; t += 0.25)
            if (clock.update(50, t)) return t;
        return -1.0;
    };
    EXPECT_EQ(firstNudge(2), 20);
    EXPECT_EQ(firstNudge(3), 28);  // the streak ended; the next began at t = 8

    auto afterGood = [](double goodLength) {
        PostureAlertClock clock(20);
        double t = 0;
        // Running through t = 20 includes the first nudge, so what follows depends on whether the
        // good stretch clears the repeat wait.
        for (; t <= 20; t += 0.25) clock.update(50, t);
        for (double end = t + goodLength; t < end; t += 0.25) clock.update(75, t);
        double start = t;
        for (; t < 200; t += 0.25)
            if (clock.update(50, t)) return t - start;
        return -1.0;
    };
    // The longer stretch spans 4 seconds from its first update to its last, and a full delay then
    // suffices. The shorter spans 3.5 and leaves the repeat wait in force.
    EXPECT_EQ(afterGood(4.25), 20);
    EXPECT_GT(afterGood(3.75), 20);

    PostureAlertClock clock(20);
    double t = 0;
    // 59.99 still counts as bad. The loop stops on the nudge itself, before t advances.
    for (; !clock.update(59.99, t); t += 0.25) {}
    // Reset must forget the last nudge as well as the streak, or the next one would wait for the
    // repeat interval instead of 20 seconds.
    clock.reset();
    double start = t + 0.25;
    for (t = start; !clock.update(50, t); t += 0.25) {}
    EXPECT_EQ(t - start, 20);
}

TEST(PostureBlurGaugeTest, StartsAfterGraceAndLiftsAtTheClearLine) {
    PostureBlurGauge gauge;
    double t = 0;
    for (; t < 4; t += 0.25) EXPECT_EQ(gauge.update(30, t), 0);
    // Blur starts at 0.4 and grows with the distance below the threshold of 45: (45 - 30) / (45 -
    // 10) = 15 / 35, for about 0.657 in all.
    EXPECT_NEAR(gauge.update(30, 4), 0.4 + 0.6 * 15 / 35, 1e-12);
    // 50 is above the threshold but below the clear line of 60, so the blur stays on at its
    // minimum. The gap between the two lines prevents flicker around a single value.
    EXPECT_EQ(gauge.update(50, 4.25), 0.4);
    EXPECT_GT(gauge.update(59.9, 4.5), 0);
    EXPECT_EQ(gauge.update(60, 4.75), 0);
    EXPECT_FALSE(gauge.isBlurring);

    // The clear line lies 10 above the threshold but no lower than 60.
    EXPECT_EQ(PostureBlurGauge::clearLine(70), 80);
    EXPECT_EQ(PostureBlurGauge::clearLine(20), 60);
    PostureBlurGauge low(20, 0);
    EXPECT_NEAR(low.update(15, 0), 0.4 + 0.6 * 5.0 / 10, 1e-12);
    // The span 12 - 10 = 2 would be too steep, so it is held at 5 or more.
    PostureBlurGauge lowest(12, 0);
    EXPECT_NEAR(lowest.update(10, 0), 0.4 + 0.6 * 2.0 / 5, 1e-12);
}

TEST(PostureBlurGaugeTest, ALowStreakEndsOnlyAfterTheRecoveryGap) {
    PostureBlurGauge gauge;
    for (double t = 0; t <= 3; t += 0.25) gauge.update(30, t);
    double t = 3.25;
    for (; t < 4; t += 0.25) EXPECT_EQ(gauge.update(50, t), 0);
    // The short recovery did not break the streak begun at 0, so blur starts once the 4 second
    // grace is over, though the current score is above the threshold.
    EXPECT_EQ(gauge.update(50, 4), 0.4);

    PostureBlurGauge broken;
    for (double u = 0; u <= 1; u += 0.25) broken.update(30, u);
    // Here the better score lasts long enough to end the streak before the grace is over, so
    // nothing starts at 4 or later.
    for (double u = 1.25; u < 6; u += 0.25) EXPECT_EQ(broken.update(50, u), 0);
    EXPECT_FALSE(broken.isBlurring);
}

TEST(PostureDayTest, ShareAndStrictJson) {
    // Under 60 tracked seconds there is no share, which also rules out dividing by zero. From
    // there it is upright over tracked: 90 / 120 = 0.75.
    EXPECT_FALSE(PostureDay(59.9, 50, 0).uprightShare());
    EXPECT_TRUE(PostureDay(60, 50, 0).uprightShare());
    EXPECT_EQ(PostureDay(120, 90, 0).uprightShare(), 0.75);
    PostureDay day{120.5, 90, 3};
    EXPECT_EQ(PostureDay::fromJson(day.toJson()), day);
    EXPECT_TRUE(day.toJson()["nudges"].is_number_integer());
    // All three keys are required and nudges must be a whole number, while an unknown key such as
    // x is ignored.
    EXPECT_FALSE(PostureDay::fromJson(Json{{"tracked", 1}, {"upright", 1}}));
    EXPECT_FALSE(PostureDay::fromJson(Json{{"tracked", 1}, {"upright", 1}, {"nudges", 1.5}}));
    EXPECT_EQ(PostureDay::fromJson(Json{{"tracked", 1}, {"upright", 1}, {"nudges", 2}, {"x", "y"}}),
              (PostureDay{1, 1, 2}));
}

}  // namespace
