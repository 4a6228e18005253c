#pragma once

#include "platform/date.h"
#include "platform/json.h"
#include "wellbeing/posture/engine/posture_measurements.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane {

// The calibration of one camera: how the user looks sitting well, and how much each measurement wanders
// while holding still. Stored as a JSON object whose keys are the field names; absent optionals are left out.
struct PostureBaseline {
    static constexpr std::int64_t currentVersion = 5;
    // The displays a calibration is read as made with: 1 to this (beyond, the nearest end).
    static constexpr std::int64_t mostDisplays = 64;

    std::int64_t version = currentVersion;
    std::string cameraID;
    Date createdAt;
    std::int64_t displayCount = 1;
    double eyeDistance = 0;
    double eyeHeight = 0;
    double lowestEyeHeight = 0;
    double eyeRoll = 0;
    std::optional<double> neck;
    std::optional<double> shortestNeck;
    std::optional<double> shoulderTilt;
    double closenessSpread = 0;
    double heightSpread = 0;
    double rollSpread = 0;
    std::optional<double> neckSpread;
    std::optional<double> shoulderTiltSpread;
    std::optional<double> yaw;
    std::optional<double> pitch;
    std::optional<double> glanceYaw;
    std::optional<double> glancePitch;
    std::optional<double> poseSpread;

    Json toJson() const;
    static std::optional<PostureBaseline> fromJson(const Json& j);
    bool operator==(const PostureBaseline&) const = default;
};

// Makes a baseline from the samples of one calibration run.
struct PostureCalibration {
    static constexpr std::size_t minimumFrames = 10;

    struct Sample {
        PostureMetrics metrics;
        bool glancing = false;  // taken while looking at the other display
        bool steady = false;    // taken while holding still, upright
        bool operator==(const Sample&) const = default;
    };

    enum class Failure { notEnoughFrames, moving };
    static std::string_view message(Failure failure);

    using Result = std::variant<PostureBaseline, Failure>;
    static Result baseline(const std::vector<Sample>& samples, const std::string& cameraID,
                           std::int64_t displayCount, Date now);
};

}  // namespace morvane
