#pragma once

#include "platform/json.h"
#include "wellbeing/posture/engine/posture_baseline.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

enum class PostureSensitivity { relaxed, balanced, strict };

template <>
struct EnumCases<PostureSensitivity> {
    static constexpr std::array cases{
        std::pair{PostureSensitivity::relaxed, std::string_view("relaxed")},
        std::pair{PostureSensitivity::balanced, std::string_view("balanced")},
        std::pair{PostureSensitivity::strict, std::string_view("strict")},
    };
};

inline constexpr std::array<PostureSensitivity, 3> allPostureSensitivities{
    PostureSensitivity::relaxed, PostureSensitivity::balanced, PostureSensitivity::strict};
std::string title(PostureSensitivity sensitivity);  // "Relaxed", "Balanced", "Strict"
double toleranceScale(PostureSensitivity sensitivity);

enum class PostureIssue { leaningIn, sinking, headForward, headTilt, sideLean };

template <>
struct EnumCases<PostureIssue> {
    static constexpr std::array cases{
        std::pair{PostureIssue::leaningIn, std::string_view("leaningIn")},
        std::pair{PostureIssue::sinking, std::string_view("sinking")},
        std::pair{PostureIssue::headForward, std::string_view("headForward")},
        std::pair{PostureIssue::headTilt, std::string_view("headTilt")},
        std::pair{PostureIssue::sideLean, std::string_view("sideLean")},
    };
};

inline constexpr std::array<PostureIssue, 5> allPostureIssues{PostureIssue::leaningIn, PostureIssue::sinking,
                                                              PostureIssue::headForward, PostureIssue::headTilt,
                                                              PostureIssue::sideLean};
std::string_view title(PostureIssue issue);
std::string_view cue(PostureIssue issue);  // the text of a nudge and of the blur veil

// One evaluation of smoothed measurements against a baseline.
struct PostureReading {
    static constexpr double poorBelow = 60;
    static constexpr double goodFrom = 75;

    double score = 100;
    std::optional<PostureIssue> issue;  // only below 80
    double closeness = 0;
    double drop = 0;
    double tilt = 0;
    std::optional<double> neckShortening;
    std::optional<double> sideLean;
    // Whether every number of it is a finite number: one that is not is never scored, counted or shown.
    bool finite() const;
    bool operator==(const PostureReading&) const = default;
};

// Scores measurements from 0 to 100 against the calibration of the camera in use.
struct PostureEvaluator {
    PostureBaseline baseline;
    PostureSensitivity sensitivity = PostureSensitivity::balanced;

    PostureReading read(const PostureMetrics& m) const;

    static bool facesThisScreen(const PostureMetrics& m, const PostureBaseline& b);
    static std::optional<double> turnFromUpright(const PostureMetrics& m, const PostureBaseline& b);
    static double angleDifference(double a, double b);  // a - b wrapped into -180...180
    static double tolerance(double value, double floor, double ceiling);
    static double severity(double value, double tolerance, double span);
};

}  // namespace morvane
