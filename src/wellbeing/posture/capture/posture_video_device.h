#pragma once

#include "wellbeing/posture/capture/posture_camera.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// One frame size a device offers, with the frame rates it allows at that size.
struct PostureVideoFormat {
    int width = 0;
    int height = 0;
    double minRate = 0;  // frames per second; 0 and 0 when the device does not say
    double maxRate = 0;
    bool operator==(const PostureVideoFormat&) const = default;
};

// An opened video device, as the capture session drives it (from its session queue only).
class PostureVideoDevice {
public:
    virtual ~PostureVideoDevice() = default;
    // The sizes the device offers in the picture format the capture reads, in its own order.
    virtual std::vector<PostureVideoFormat> formats() = 0;
    // Sets that picture format at this frame size, or at the nearest the device takes: the size set (its
    // rates unknown), or none when the device refuses, or gives that format at no size.
    virtual std::optional<PostureVideoFormat> configure(int width, int height) = 0;
    // Pins the frame rate; a device that refuses keeps its rate.
    virtual void setFrameRate(double framesPerSecond) = 0;
    // Starts delivering frames to `onFrame`, on a thread of the device's own; false when it cannot.
    virtual bool startStreaming(std::function<void(PostureImagePtr)> onFrame) = 0;
    virtual void stopStreaming() = 0;
    virtual bool isStreaming() const = 0;
};

// The video devices of the machine: discovery and opening.
class PostureVideoDevices {
public:
    virtual ~PostureVideoDevices() = default;
    virtual std::vector<PostureCameraOption> list() = 0;
    // The system's default camera, when it has one.
    virtual std::optional<std::string> defaultID() = 0;
    // Opens a device; none when it cannot be opened (held by another program, no access, gone).
    virtual std::unique_ptr<PostureVideoDevice> open(const std::string& id) = 0;
};

}  // namespace morvane
