#pragma once

// Stand-ins around the posture guard service: a camera the test feeds by hand, an analyser that finds the
// face the test scripts, a host whose system facts the test sets, and a veil and nudge that record.

#include "wellbeing/posture/posture_guard_service.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

class FakePostureCamera : public PostureCamera {
public:
    std::vector<PostureCameraOption> cameras{{"cam-A", "Front Camera"}};
    std::optional<StartResult> answer;  // what a start reports; by default the asked camera (or the first)
    std::vector<std::string> calls;     // "start cam-A", "stop", "capture 5", "readEvery 0.25"
    FrameHandler handler;
    std::optional<std::string> started;

    std::vector<PostureCameraOption> available() override { return cameras; }
    void start(std::optional<std::string> id, std::function<void(StartResult)> completion) override {
        calls.push_back("start " + id.value_or("-"));
        if (answer) {
            completion(*answer);
            return;
        }
        if (cameras.empty()) {
            completion(Failure::noCamera);
            return;
        }
        std::string chosen = cameras.front().id;
        for (auto& c : cameras)
            if (id && c.id == *id) chosen = c.id;
        started = chosen;
        completion(Started{chosen, 16.0 / 9.0, true});
    }
    void capture(double fps) override { calls.push_back("capture " + std::to_string(static_cast<int>(fps))); }
    void readEvery(double seconds) override { calls.push_back(seconds == 0.5 ? "readEvery 0.5" : "readEvery 0.25"); }
    void read(FrameHandler h) override { handler = std::move(h); }
    void stop() override {
        calls.push_back("stop");
        started.reset();
    }
    PostureImagePtr latestImage() const override { return latest; }
    PostureImagePtr latest;  // what the camera took last, read or not

    // Hands an image (by default a small blank one) to the installed handler, as the frame queue would.
    void deliver(double time, PostureImagePtr image = nullptr) {
        static const auto blank = std::make_shared<const PostureImage>(PostureImage{64, 48, std::vector<std::uint8_t>(64 * 48)});
        if (handler) handler(image ? image : blank, time);
    }
};

// A face the analyser reports: eye centres in image coordinates, and the head angles in degrees.
struct ScriptedFace {
    PosturePoint leftEye{0.45, 0.6};
    PosturePoint rightEye{0.55, 0.6};
    std::optional<double> yaw = 0;
    std::optional<double> pitch = 0;
};

class ScriptedPostureAnalyser : public PostureImageAnalyser {
public:
    std::optional<ScriptedFace> face;  // what every image shows; none for an empty chair

    std::optional<PostureDetection> detect(const PostureImage&, bool) override {
        if (whileReading) whileReading();
        PostureDetection d;
        if (face) {
            PostureFaceObservation f;
            f.box = box;
            f.confidence = 0.9f;
            auto radians = [](std::optional<double> deg) -> std::optional<double> {
                if (!deg) return std::nullopt;
                return *deg * 3.141592653589793 / 180.0;
            };
            f.yaw = radians(face->yaw);
            f.pitch = radians(face->pitch);
            d.faces.push_back(f);
        }
        return d;
    }
    std::optional<PostureFaceLandmarks> landmarks(const PostureImage&, const PostureFaceObservation&) override {
        auto relative = [this](PosturePoint p) {
            return PostureFaceLandmarks::Region{{(p.x - box.x) / box.width, (p.y - box.y) / box.height}};
        };
        PostureFaceLandmarks marks;
        marks.leftEye = relative(face->leftEye);
        marks.rightEye = relative(face->rightEye);
        return marks;
    }
    bool hasBodyModel() const override { return false; }
    std::optional<std::string> unavailable() const override { return unavailableText; }
    void retry() override { ++retries; }

    PostureRect box{0.3, 0.4, 0.4, 0.4};
    std::optional<std::string> unavailableText;  // a reader without its models
    int retries = 0;                              // how often it was asked to look for them again
    std::function<void()> whileReading;           // runs as each image is read (a slow reader moves the clock)
};

class FakePostureHost : public PostureHost {
public:
    CameraAccess access = CameraAccess::authorized;
    std::function<void(bool)> pendingRequest;
    bool locked = false;
    int displays = 1;
    bool visible = true;
    Events events;

    CameraAccess cameraAccess() override { return access; }
    void requestCameraAccess(std::function<void(bool)> answer) override { pendingRequest = std::move(answer); }
    bool screenIsLocked() override { return locked; }
    int displayCount() override { return displays; }
    bool applicationVisible() override { return visible; }
    void observe(Events e) override { events = std::move(e); }
};

class RecordingPostureWindows : public PostureVeil, public PostureNudgePresenter {
public:
    std::vector<std::pair<double, std::string>> veil;  // every set(level, message)
    std::vector<std::string> nudges;

    void set(double level, const std::string& message) override { veil.emplace_back(level, message); }
    void show(const std::string& cue, bool) override { nudges.push_back(cue); }
    double veilLevel() const { return veil.empty() ? 0 : veil.back().first; }
};

}  // namespace morvane::test
