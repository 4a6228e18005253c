#pragma once

#include "wellbeing/posture/capture/posture_video_device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The machine's cameras through V4L2: udev lists the capture devices and gives each an id that survives
// re-plugging; libv4l2 converts what the camera sends, where it knows the format, into planar YUV 4:2:0,
// whose Y plane is the grey image the face reader reads and whose U and V planes give the preview its
// colour. A camera that gives only formats it does not know (a depth camera's, H.264) cannot be read.
class V4l2VideoDevices : public PostureVideoDevices {
public:
    std::vector<PostureCameraOption> list() override;
    // Linux has no system default camera: the first one listed is used.
    std::optional<std::string> defaultID() override { return std::nullopt; }
    std::unique_ptr<PostureVideoDevice> open(const std::string& id) override;

    // ---- The decisions, on what udev and the driver answer.

    // One video4linux node as udev describes it.
    struct Node {
        std::string devnode;                           // /dev/video0
        std::map<std::string, std::string> properties;  // ID_SERIAL, ID_PATH, ID_V4L_CAPABILITIES, ...
        std::string sysName;                           // the "name" attribute, the card's name
    };
    // Whether the node captures video (metadata nodes of the same camera do not).
    static bool capturesVideo(const Node& node);
    // The id that survives re-plugging: udev's serial, else the port path, else the node.
    static std::string cameraID(const Node& node);
    static std::string cameraName(const Node& node);
    // The cameras among the nodes, in node order, each id once (one camera may have several capture nodes).
    static std::vector<PostureCameraOption> options(const std::vector<Node>& nodes);

    // A frame size as VIDIOC_ENUM_FRAMESIZES answers it: discrete, or a stepwise range.
    struct SizeAnswer {
        bool discrete = true;
        int width = 0, height = 0;              // discrete
        int minWidth = 0, maxWidth = 0, stepWidth = 1;  // stepwise or continuous
        int minHeight = 0, maxHeight = 0, stepHeight = 1;
    };
    // A frame interval as VIDIOC_ENUM_FRAMEINTERVALS answers it (seconds per frame as a fraction).
    struct IntervalAnswer {
        bool discrete = true;
        std::uint32_t numerator = 0, denominator = 0;        // discrete
        std::uint32_t minNumerator = 0, minDenominator = 0;  // stepwise: the shortest interval
        std::uint32_t maxNumerator = 0, maxDenominator = 0;  // the longest
    };
    // The formats of one size: a stepwise range offers the common sizes that fit in it.
    static std::vector<PostureVideoFormat> formats(const SizeAnswer& size,
                                                   const std::vector<IntervalAnswer>& intervals);
    // The image in a captured planar YUV 4:2:0 buffer of `size` bytes whose rows are `stride` bytes apart
    // (half that in the colour planes): the Y plane, and the U and V planes when the buffer holds them,
    // reduced by `factor` as they are taken out of the buffer (PostureImage::reducePlane).
    // A buffer too short for the Y plane gives an incomplete image, without pixels.
    static PostureImagePtr image(const std::uint8_t* data, std::size_t size, int width, int height, int stride,
                                 int factor = 1);
    // The time per frame for a rate, as VIDIOC_S_PARM takes it.
    static std::pair<std::uint32_t, std::uint32_t> timePerFrame(double framesPerSecond);

    // Whether the user may not open any of the cameras (every capture node answers EACCES); false without
    // cameras, since there is nothing to refuse.
    static bool accessDenied(const std::vector<Node>& nodes, const std::function<int(const std::string&)>& errorOpening);
    bool accessDenied();

    // Where the camera's nodes are found (tests give a folder of their own; the default asks udev).
    std::vector<Node> nodes();
};

}  // namespace morvane
