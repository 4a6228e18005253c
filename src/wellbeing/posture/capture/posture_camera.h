#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvane {

// One camera image, rows top to bottom: its 8-bit grey (luma) plane, which the face reader reads, and, where
// the camera gives colour, its two colour planes, which only the preview shows. Images stay in memory;
// nothing stores or sends them.
struct PostureImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;  // width * height bytes
    // Cb, then Cr (BT.601, video range), each chromaWidth() * chromaHeight() bytes: half the size each way,
    // rounded up. Empty for a camera that gives grey only.
    std::vector<std::uint8_t> chroma;

    // The camera handed on a frame shorter than its format, or one it could not decode (libv4l2 could not
    // convert what the camera sent: a compressed frame of another size, or damaged): nothing of it can be
    // read, and it holds no pixels.
    bool incomplete = false;
    bool undecodable = false;
    bool holdsPicture() const { return !incomplete && !undecodable; }

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    bool hasColour() const {
        return width > 0 && height > 0 &&
               chroma.size() == 2 * static_cast<std::size_t>(chromaWidth()) * static_cast<std::size_t>(chromaHeight());
    }

    // The most pixels an image handed on by the camera holds: those of the largest size it chooses,
    // 1280 x 720. A camera that offers only larger frames (a capture device's 1920 x 1080, a photo camera's
    // 4000 x 3000) has each frame reduced as it is taken from it, so that neither the face reader nor the
    // preview ever works on more.
    static constexpr std::int64_t mostPixels = 1280 * 720;
    // The smallest whole factor that brings a frame of this size to mostPixels or fewer; 1 when it holds
    // no more already.
    static int reduction(int width, int height);
    // One 8-bit plane of `width` x `height` samples, rows `stride` bytes apart, reduced by `factor` into
    // `out` (ceil(width / factor) x ceil(height / factor) samples, rows packed): each sample the rounded
    // mean of a factor x factor block, of what the plane holds of it along its right and bottom edges.
    static void reducePlane(const std::uint8_t* plane, int width, int height, std::size_t stride, int factor,
                            std::uint8_t* out);
    // Whether a face can be found at all in a picture of this size. A face that fills the picture is found
    // in 32 x 32 pixels, not in 24 x 24; and one that fills its height is found in a picture 5.5 times as
    // wide as high, not in one 6 times as wide (the face finder sees the picture within a square of 128
    // pixels, where it is then 21 pixels high). A camera whose pictures are smaller or narrower than these is
    // not used.
    static constexpr int smallestSide = 32;
    static constexpr int widestRatio = 6;
    static bool faceCanFit(int width, int height) {
        const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
        return w >= smallestSide && h >= smallestSide && w < widestRatio * h && h < widestRatio * w;
    }
    // This image reduced by `factor`, its colour planes with it.
    std::shared_ptr<PostureImage> reduced(int factor) const;
};

using PostureImagePtr = std::shared_ptr<const PostureImage>;

// One selectable camera: `id` survives re-plugging (the udev serial, else the port path).
struct PostureCameraOption {
    std::string id;
    std::string name;
    bool operator==(const PostureCameraOption&) const = default;
};

// The posture guard's camera: lists cameras, opens one with a fixed low-cost configuration, pins its frame
// rate and hands at most one image per read interval to a handler. Every operation returns at once; the
// work runs on the camera's own queues (starts, rate changes and stops on one, frames on the other).
class PostureCamera {
public:
    struct Started {
        std::string cameraID;     // the camera actually started
        double aspect = 4.0 / 3.0;
        bool previewFlipped = true;  // the preview is mirrored relative to the analysed frames
        bool operator==(const Started&) const = default;
    };
    // unreadableFormat: the camera gives its pictures in no format the capture can read (an infrared or
    // depth camera's, a compressed one the conversion does not know). tooSmall: its pictures are too small
    // or too narrow for any face to be found in them (PostureImage::faceCanFit).
    enum class Failure { noCamera, configuration, unreadableFormat, tooSmall };
    using StartResult = std::variant<Started, Failure>;
    // Called on the frame queue with the image and its time on the monotonic clock.
    using FrameHandler = std::function<void(const PostureImagePtr&, double)>;

    virtual ~PostureCamera() = default;

    virtual std::vector<PostureCameraOption> available() = 0;
    // `completion` runs once, on the session queue.
    virtual void start(std::optional<std::string> cameraID, std::function<void(StartResult)> completion) = 0;
    virtual void capture(double framesPerSecond) = 0;
    virtual void readEvery(double seconds) = 0;
    virtual void read(FrameHandler handler) = 0;
    virtual void stop() = 0;
    // Stops the camera for good (its owner is going) and waits, at most `seconds`, for the work of its
    // queues to end. False when work still runs then (an image being read by a reader that takes long): the
    // camera must then outlive that work.
    virtual bool finish(double seconds) {
        (void)seconds;
        stop();
        return true;
    }
    // The latest image the camera delivered, for the preview; none before the first. Any thread.
    virtual PostureImagePtr latestImage() const = 0;
};

}  // namespace morvane
