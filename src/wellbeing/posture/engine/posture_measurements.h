#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace morvane {

// A point in normalised image coordinates: x from 0 (left) to 1 (right), y from 0 (bottom) to 1 (top).
struct PosturePoint {
    double x = 0;
    double y = 0;
    bool operator==(const PosturePoint&) const = default;
};

struct PostureRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
    bool operator==(const PostureRect&) const = default;
};

// The seven measurements of one analysed frame. Distances are in image heights, angles in degrees.
struct PostureMetrics {
    double eyeDistance = 0;
    double eyeHeight = 0;
    double eyeRoll = 0;
    std::optional<double> neck;          // shoulder line up to the eyes, in shoulder widths
    std::optional<double> shoulderTilt;  // present exactly when neck is, for a frame's own metrics
    std::optional<double> yaw;
    std::optional<double> pitch;
    bool operator==(const PostureMetrics&) const = default;
};

// One analysed camera image: the chosen face, its eyes, and where seen the shoulders and head angles.
struct PostureFrame {
    struct Shoulders {
        PosturePoint left;   // the person's left shoulder joint
        PosturePoint right;
        bool operator==(const Shoulders&) const = default;
    };

    double aspect = 4.0 / 3.0;  // pixel width / pixel height
    PostureRect face;
    PosturePoint leftEye;
    PosturePoint rightEye;
    std::optional<Shoulders> shoulders;
    std::optional<double> yaw;
    std::optional<double> pitch;

    PostureMetrics metrics() const;
    // Whether every number of it is a finite number (a frame with one that is not is no reading).
    bool finite() const;
    bool operator==(const PostureFrame&) const = default;
};

// Robust statistics over a list of numbers; none changes its argument.
struct PostureStats {
    static double median(std::vector<double> values);
    // The median absolute deviation, scaled by 1.4826 to match a standard deviation of normal values.
    static double spread(const std::vector<double>& values);
    // Linear interpolation between the closest ranks; p is clamped to 0...1.
    static double percentile(std::vector<double> values, double p);
};

// A sliding-window median over the latest measurements.
class PostureSmoother {
public:
    explicit PostureSmoother(double window = 1.6) : window(window) {}

    // Adds the measurements taken at `time` and returns the medians of the window.
    PostureMetrics add(const PostureMetrics& metrics, double time);
    void reset() { samples.clear(); }

    double window;
    std::vector<std::pair<double, PostureMetrics>> samples;
};

}  // namespace morvane
