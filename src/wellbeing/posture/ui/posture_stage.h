#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"
#include "wellbeing/posture/posture_guard_service.h"
#include "wellbeing/posture/ui/posture_preview.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The right-hand column while watching: the score ring, the verdict and cue, the nudge countdown, the
// measurements behind the score and the buttons to stop or calibrate again. It draws the live feed.
struct PostureScoreSide {
    PostureLiveFeed* live = nullptr;
    std::optional<double> blurLine;
    std::function<void()> stop;
    std::function<void()> recalibrate;

    struct Metric {
        std::string label;
        std::string value;
        bool highlighted = false;
        bool operator==(const Metric&) const = default;
    };
    // The measurement rows of a reading, `highlight` marking the row of that issue.
    static std::vector<Metric> metrics(const PostureReading& reading, std::optional<PostureIssue> highlight);
    // A signed percentage of a fraction: "+13%", "0%", "−13%" (with U+2212).
    static std::string percent(double fraction);
    // The title and the cue for a reading, or for none yet.
    static std::string title(const std::optional<PostureReading>& reading);
    static std::string cueText(const std::optional<PostureReading>& reading);

    ui::View body(ui::Environment& env) const;
};

// The central plate of the Posture Guard page: the camera panel on the left and, on the right, a message
// per phase, the calibration steps or the score side.
struct PostureStage {
    struct State {
        PostureGuardService::Phase phase;
        bool hasBaseline = false;
        std::optional<PostureGuardService::CalibrationStep> step;
        double progress = 0;
        std::optional<std::string> error;
        bool hasOtherScreen = false;
        std::optional<double> blurLine;
        bool operator==(const State&) const = default;
    };
    struct Actions {
        std::function<void()> start;
        std::function<void()> stop;
        std::function<void()> calibrate;
        std::function<void()> cancel;
        std::function<void()> openSettings;
    };
    // What the side column says in a phase other than watching and calibrating.
    struct Message {
        std::string title;
        std::string text;
    };

    static constexpr double sideWidth = 250;

    State state;
    PostureLiveFeed* live = nullptr;
    PosturePreviewLayer* preview = nullptr;
    bool previewFlipped = true;
    double cameraAspect = 4.0 / 3.0;
    Actions actions;
    double width = 0;  // of the plate, as the page lays it out
    // Whether the face reader can see shoulders at all: without a body model the shoulders note, which asks
    // the user to move, would show for good.
    bool seesShoulders = true;

    // Teal from 75, amber below 60, violet between and for a score that is not a number.
    static const NeonPalette& palette(double score);
    static Message message(const State& state);
    // The calibration's steps, the one shown and its 1-based number.
    static std::vector<PostureGuardService::CalibrationStep> steps(bool hasOtherScreen);
    static std::pair<PostureGuardService::CalibrationStep, int> currentStep(const State& state);
    static std::string stepCounter(int n, int m);

    // The live feed goes into the environment of the content, which observes it from there.
    ui::View body() const;
    ui::View content(ui::Environment& env) const;
};

}  // namespace morvane
