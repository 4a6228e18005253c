#pragma once

#include "platform/serial_queue.h"
#include "wellbeing/posture/capture/posture_video_device.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace morvane {

// The posture camera over a set of video devices: chooses the camera and its frame size, pins the frame
// rate and passes on one image per read interval; a stop closes the device. Session work runs on "com.morvane.posture.session",
// frames on "com.morvane.posture.frames"; a frame arriving while the frame queue is busy is dropped.
class PostureCaptureSession : public PostureCamera {
public:
    // `clock`: monotonic seconds, readable from any thread (the same clock the service uses).
    PostureCaptureSession(std::shared_ptr<PostureVideoDevices> devices, std::function<double()> clock);
    ~PostureCaptureSession() override;

    std::vector<PostureCameraOption> available() override;
    void start(std::optional<std::string> cameraID, std::function<void(StartResult)> completion) override;
    void capture(double framesPerSecond) override;
    void readEvery(double seconds) override;
    void read(FrameHandler handler) override;
    void stop() override;
    bool finish(double seconds) override;
    PostureImagePtr latestImage() const override;

    // The frame size to ask for: on a wide camera (largest format wider than 3:2) 960x540, then 1280x720,
    // then 640x480; otherwise 640x480, then 960x540; else the format nearest in area to the first choice.
    static std::optional<PostureVideoFormat> chooseFormat(const std::vector<PostureVideoFormat>& formats);
    // The size asked of a device that lists none.
    static constexpr std::pair<int, int> fallbackSize{640, 480};
    // The requested rate clamped to what the formats allow; none when they say nothing.
    static std::optional<double> clampRate(const std::vector<PostureVideoFormat>& formats, double rate);

    // Blocks until both queues ran what was queued so far (tests, the probe tool).
    void drain();

private:
    void deliver(PostureImagePtr image);
    void applyRate();

    std::shared_ptr<PostureVideoDevices> devices_;
    std::function<double()> clock_;

    // Session queue.
    std::unique_ptr<PostureVideoDevice> device_;
    std::optional<std::string> configuredID_;
    std::optional<PostureVideoFormat> format_;
    double captureRate_ = 10;

    // Frame queue.
    double readInterval_ = 0.25;
    double lastRead_ = 0;
    bool readAny_ = false;
    FrameHandler onFrame_;

    std::atomic<bool> frameQueued_{false};
    mutable std::mutex latestMutex_;
    PostureImagePtr latest_;

    SerialQueue sessionQueue_{"com.morvane.posture.session"};
    SerialQueue frameQueue_{"com.morvane.posture.frames"};
};

}  // namespace morvane
