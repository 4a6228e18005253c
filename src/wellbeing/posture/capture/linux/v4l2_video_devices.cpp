/*
 * Finds cameras through udev and streams planar YUV 4:2:0 frames from them through libv4l2. list()
 * and open() both start from a fresh nodes() scan and derive ids the same way, so an id from one
 * finds its camera in the other. An opened device must be configured before it streams, since the
 * size and row length the driver settles on are what the frames are read with. Its own thread then
 * waits for a filled buffer, copies a reduced image out, queues the buffer again and hands the
 * image to the callback. The static functions decide from plain values and touch no device.
 */
#include "wellbeing/posture/capture/linux/v4l2_video_devices.h"

#include <libudev.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace morvane {

namespace {

// Repeats a call that a signal interrupted. Any other error returns -1 with errno as the call left
// it, which pump() relies on to recognise an unplugged camera.
int v4l2Retry(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

std::string v4l2Property(const V4l2VideoDevices::Node& node, const char* key) {
    auto it = node.properties.find(key);
    return it == node.properties.end() ? std::string() : it->second;
}

// One opened camera streaming planar YUV 4:2:0 through memory-mapped buffers.
class V4l2VideoDevice : public PostureVideoDevice {
public:
    explicit V4l2VideoDevice(int fd) : fd_(fd) {}
    ~V4l2VideoDevice() override {
        // Streaming has to end first: the thread and the mapped buffers still use the descriptor.
        stopStreaming();
        v4l2_close(fd_);
    }

    std::vector<PostureVideoFormat> formats() override {
        std::vector<PostureVideoFormat> out;
        v4l2_frmsizeenum size{};
        size.pixel_format = V4L2_PIX_FMT_YUV420;
        // The driver ends the list by failing the call for the first index it does not have. A
        // camera without YUV 4:2:0 sizes thus gives an empty list.
        for (size.index = 0; v4l2Retry(fd_, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            V4l2VideoDevices::SizeAnswer answer;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                answer.width = static_cast<int>(size.discrete.width);
                answer.height = static_cast<int>(size.discrete.height);
            } else {
                answer.discrete = false;
                answer.minWidth = static_cast<int>(size.stepwise.min_width);
                answer.maxWidth = static_cast<int>(size.stepwise.max_width);
                answer.stepWidth = static_cast<int>(size.stepwise.step_width);
                answer.minHeight = static_cast<int>(size.stepwise.min_height);
                answer.maxHeight = static_cast<int>(size.stepwise.max_height);
                answer.stepHeight = static_cast<int>(size.stepwise.step_height);
            }
            // The first pass, without intervals, only turns the answer into concrete sizes. Frame
            // rates depend on the size, so each size is then asked for its own intervals and
            // passed through formats() again as a discrete one.
            auto sizes = V4l2VideoDevices::formats(answer, {});
            for (auto& f : sizes) {
                auto withRates = V4l2VideoDevices::formats({true, f.width, f.height}, intervals(f.width, f.height));
                out.insert(out.end(), withRates.begin(), withRates.end());
            }
            // A range is a single answer that covers all sizes, so there is no further index to
            // ask for.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
        }
        return out;
    }

    std::optional<PostureVideoFormat> configure(int width, int height) override {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<std::uint32_t>(width);
        format.fmt.pix.height = static_cast<std::uint32_t>(height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // A driver answers a format it cannot give with one it can: only YUV 4:2:0 (the driver's own or
        // libv4l2's conversion) is read.
        if (v4l2Retry(fd_, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420 ||
            format.fmt.pix.width < 1 || format.fmt.pix.height < 1)
            return std::nullopt;
        // The size the driver chose, which may differ from the one asked for. The members change
        // only on success, so a refused format leaves the earlier ones in place.
        width_ = static_cast<int>(format.fmt.pix.width);
        height_ = static_cast<int>(format.fmt.pix.height);
        // Rows may be padded beyond the width. A driver that leaves the row length at 0 is taken
        // to pack them.
        stride_ = static_cast<int>(format.fmt.pix.bytesperline ? format.fmt.pix.bytesperline : format.fmt.pix.width);
        return PostureVideoFormat{width_, height_};
    }

    void setFrameRate(double framesPerSecond) override {
        // A rate of zero or less keeps the previous one, because pump() divides by it.
        if (framesPerSecond > 0) rate_ = framesPerSecond;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        auto [num, den] = V4l2VideoDevices::timePerFrame(framesPerSecond);
        parm.parm.capture.timeperframe.numerator = num;
        parm.parm.capture.timeperframe.denominator = den;
        v4l2Retry(fd_, VIDIOC_S_PARM, &parm);  // a camera that refuses keeps its rate
    }

    bool startStreaming(std::function<void(PostureImagePtr)> onFrame) override {
        if (streaming_) return true;
        if (width_ < 1 || height_ < 1) return false;  // never configured: its frames could not be read
        v4l2_requestbuffers request{};
        request.count = 3;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (v4l2Retry(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count < 1) return false;
        // The driver may grant another number of buffers than the three requested, and
        // request.count now holds its answer. Buffers are stored in index order, so that
        // buffers_[i] is the driver's buffer i.
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (v4l2Retry(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return releaseBuffers(), false;
            void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
            if (start == MAP_FAILED) return releaseBuffers(), false;
            // Stored before it is queued, so that releaseBuffers() also unmaps this one when
            // queueing fails.
            buffers_.push_back({start, buffer.length});
            if (v4l2Retry(fd_, VIDIOC_QBUF, &buffer) != 0) return releaseBuffers(), false;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Started only once the buffers are queued, so the driver has somewhere to put the first
        // frames.
        if (v4l2Retry(fd_, VIDIOC_STREAMON, &type) != 0) return releaseBuffers(), false;
        streaming_ = true;
        // Cleared before the thread starts; left over from an earlier stop, it would end pump() at
        // once.
        stopping_ = false;
        thread_ = std::thread([this, onFrame = std::move(onFrame)] { pump(onFrame); });
        return true;
    }

    void stopStreaming() override {
        if (!streaming_) return;
        // The order matters: the thread is joined before the buffers are unmapped, as it may still
        // be copying from one. The wait is bounded by a poll or pause slice of 200 ms plus
        // whatever the frame callback takes, and the callback must not call this itself, since a
        // thread cannot join itself.
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        v4l2Retry(fd_, VIDIOC_STREAMOFF, &type);
        releaseBuffers();
        streaming_ = false;
    }

    bool isStreaming() const override { return streaming_; }

private:
    struct Mapped {
        void* start;
        std::size_t length;
    };

    std::vector<V4l2VideoDevices::IntervalAnswer> intervals(int width, int height) {
        std::vector<V4l2VideoDevices::IntervalAnswer> out;
        v4l2_frmivalenum ival{};
        ival.pixel_format = V4L2_PIX_FMT_YUV420;
        ival.width = static_cast<std::uint32_t>(width);
        ival.height = static_cast<std::uint32_t>(height);
        // Ends like the size list, at the first index the driver refuses. A driver that reports no
        // intervals gives an empty list, which formats() turns into rates of 0.
        for (ival.index = 0; v4l2Retry(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
            V4l2VideoDevices::IntervalAnswer a;
            if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                a.numerator = ival.discrete.numerator;
                a.denominator = ival.discrete.denominator;
            } else {
                // In a stepwise answer min is the shortest time per frame, and so the highest
                // rate. One such answer describes the whole range.
                a.discrete = false;
                a.minNumerator = ival.stepwise.min.numerator;
                a.minDenominator = ival.stepwise.min.denominator;
                a.maxNumerator = ival.stepwise.max.numerator;
                a.maxDenominator = ival.stepwise.max.denominator;
            }
            out.push_back(a);
            if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
        }
        return out;
    }

    void releaseBuffers() {
        // The mappings go before the request below, whose count of 0 asks the driver to free its
        // buffers. This also serves a start that failed halfway, where buffers_ holds just those
        // mapped so far.
        for (auto& b : buffers_) v4l2_munmap(b.start, b.length);
        buffers_.clear();
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        v4l2Retry(fd_, VIDIOC_REQBUFS, &request);
    }

    // Sleeps `seconds`, or less when asked to stop.
    void pause(double seconds) {
        using Clock = std::chrono::steady_clock;
        // A fixed end on the steady clock, so that neither the slices adding up nor a change of
        // the system time alters the length. Slices of at most 200 ms let a stop be noticed during
        // a long pause: at 1 frame a second, the 0.5 s pause takes three.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (auto now = Clock::now(); !stopping_ && now < until; now = Clock::now())
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(200)));
    }

    // The body of the streaming thread. The callback runs here too, so a slow one delays the next
    // frame. Each dequeued buffer is queued again, as the driver can fill only those it holds.
    void pump(const std::function<void(PostureImagePtr)>& onFrame) {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            int ready = poll(&p, 1, 200);  // wakes now and then to see whether to stop
            // Covers both a timeout and an interrupted poll; either way stopping_ is looked at
            // again.
            if (ready <= 0) continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (v4l2Retry(fd_, VIDIOC_DQBUF, &buffer) != 0) {
                if (errno == ENODEV) return;  // unplugged: the service notices the silence
                // The device said a frame was there and none came out: libv4l2 took it and could not
                // convert it (a compressed frame of another size, or damaged), and queued its buffer
                // again. Handed on as such. A device that only reports an error is silent. Either way a
                // pause: a device that fails every call at once must not turn this loop into a spin.
                if (p.revents & POLLIN) {
                    auto image = std::make_shared<PostureImage>();
                    image->width = width_;
                    image->height = height_;
                    image->undecodable = true;
                    onFrame(std::move(image));
                }
                pause(failurePause);
                continue;
            }
            const Mapped& mapped = buffers_[buffer.index];
            // A driver that does not report the bytes used is taken to have filled the buffer. The
            // count is capped at the mapped length, so that image() never reads past the mapping.
            const std::size_t used =
                buffer.bytesused ? std::min<std::size_t>(buffer.bytesused, mapped.length) : mapped.length;
            // Copies the pixels out, reduced to at most PostureImage::mostPixels. A 1920 x 1080
            // frame gets factor 2 and becomes 960 x 540.
            auto image = V4l2VideoDevices::image(static_cast<const std::uint8_t*>(mapped.start), used, width_, height_,
                                                 stride_, PostureImage::reduction(width_, height_));
            // Only after the copy, because from here on the driver may overwrite the buffer. It
            // comes before the callback so that the buffer is not held back while the image is
            // worked on.
            v4l2Retry(fd_, VIDIOC_QBUF, &buffer);
            onFrame(std::move(image));
            // A camera that gives frames far faster than it was asked to is taken at most twice the rate
            // asked for: the frames in between wait in its buffers, and it drops them itself.
            pause(0.5 / rate_.load());
        }
    }

    static constexpr double failurePause = 0.05;

    int fd_;
    int width_ = 0, height_ = 0, stride_ = 0;
    std::vector<Mapped> buffers_;
    // Used by the calls from outside, not by the streaming thread, which watches stopping_
    // instead. It stays true after the thread has ended on an unplugged camera, until
    // stopStreaming() joins the thread and frees the buffers.
    bool streaming_ = false;
    std::atomic<double> rate_{30};  // frames a second asked for (set on the session queue, read by the pump)
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

bool V4l2VideoDevices::capturesVideo(const Node& node) {
    // The colons on both sides match a whole entry of the list, not a longer word that contains
    // it. A node without the property counts as no camera.
    return v4l2Property(node, "ID_V4L_CAPABILITIES").find(":capture:") != std::string::npos;
}

std::string V4l2VideoDevices::cameraID(const Node& node) {
    if (auto serial = v4l2Property(node, "ID_SERIAL"); !serial.empty()) return serial;
    if (auto path = v4l2Property(node, "ID_PATH"); !path.empty()) return path;
    return node.devnode;
}

std::string V4l2VideoDevices::cameraName(const Node& node) {
    if (auto product = v4l2Property(node, "ID_V4L_PRODUCT"); !product.empty()) return product;
    if (!node.sysName.empty()) return node.sysName;
    return node.devnode;
}

std::vector<PostureCameraOption> V4l2VideoDevices::options(const std::vector<Node>& nodes) {
    std::vector<PostureCameraOption> out;
    for (auto& node : nodes) {
        if (!capturesVideo(node)) continue;
        auto id = cameraID(node);
        // The first node with an id supplies the name; later ones with the same id are dropped.
        if (std::any_of(out.begin(), out.end(), [&](auto& o) { return o.id == id; })) continue;
        out.push_back({id, cameraName(node)});
    }
    return out;
}

std::vector<PostureVideoFormat> V4l2VideoDevices::formats(const SizeAnswer& size,
                                                           const std::vector<IntervalAnswer>& intervals) {
    std::vector<std::pair<int, int>> sizes;
    if (size.discrete) {
        sizes.emplace_back(size.width, size.height);
    } else {
        // A range: the sizes the capture session may ask for, where they fit the range and its steps.
        static constexpr std::pair<int, int> common[] = {{640, 480}, {960, 540}, {1280, 720}};
        auto fits = [](int v, int lo, int hi, int step) {
            // Steps count from the lower bound, not from zero. With heights from 120 to 1080 in
            // steps of 8, 480 fits (360 is a multiple of 8) and 540 does not (420 leaves 4). A
            // step of 0 or 1 allows every value in the range.
            return v >= lo && v <= hi && (step <= 1 || (v - lo) % step == 0);
        };
        for (auto [w, h] : common)
            if (fits(w, size.minWidth, size.maxWidth, size.stepWidth) &&
                fits(h, size.minHeight, size.maxHeight, size.stepHeight))
                sizes.emplace_back(w, h);
        // A range that holds none of the common sizes still offers its largest, so the list of
        // sizes is never empty.
        if (sizes.empty()) sizes.emplace_back(size.maxWidth, size.maxHeight);
    }
    std::optional<double> low, high;
    auto rate = [](std::uint32_t num, std::uint32_t den) -> std::optional<double> {
        // Without this check an unset fraction would divide by zero or count as a rate of 0. The
        // rate is the interval turned over: 1/30 s gives 30 frames a second, 1001/30000 s about
        // 29.97.
        if (num == 0 || den == 0) return std::nullopt;
        return static_cast<double>(den) / num;
    };
    auto take = [&](std::optional<double> r) {
        if (!r) return;
        low = low ? std::min(*low, *r) : *r;
        high = high ? std::max(*high, *r) : *r;
    };
    for (auto& i : intervals) {
        if (i.discrete) {
            take(rate(i.numerator, i.denominator));
        } else {
            // The two ends of a range are enough, since only the lowest and highest rates are
            // kept. Intervals from 1/30 to 1/5 s give 5 to 30.
            take(rate(i.minNumerator, i.minDenominator));
            take(rate(i.maxNumerator, i.maxDenominator));
        }
    }
    std::vector<PostureVideoFormat> out;
    // Rates of 0 mean that the driver gave no usable interval.
    for (auto [w, h] : sizes) out.push_back({w, h, low.value_or(0), high.value_or(0)});
    return out;
}

PostureImagePtr V4l2VideoDevices::image(const std::uint8_t* data, std::size_t size, int width, int height, int stride,
                                        int factor) {
    auto image = std::make_shared<PostureImage>();
    factor = std::max(factor, 1);
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Rounded up, so that a partial block at the right or bottom edge still gets a pixel: a width
    // of 1921 at factor 2 gives 961.
    image->width = (width + factor - 1) / factor;
    image->height = (height + factor - 1) / factor;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto rowBytes = static_cast<std::size_t>(std::max(stride, 0));
    // Rows shorter than the width, or fewer bytes than the Y plane takes, leave nothing to read.
    // At 640 x 480 with packed rows that plane is 307200 bytes.
    if (rowBytes < w || rowBytes * h > size) {
        image->incomplete = true;
        return image;
    }
    image->grey.resize(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
    PostureImage::reducePlane(data, width, height, rowBytes, factor, image->grey.data());
    // The U plane follows the Y plane, then the V plane, each at half the size and half the row length.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::size_t chromaRow = (rowBytes + 1) / 2, plane = chromaRow * static_cast<std::size_t>(ch);
    // A buffer that ends before both colour planes do gives a grey image, with chroma left empty.
    // At 640 x 480 with packed rows each colour plane takes 76800 bytes, so colour needs 460800 in
    // all.
    if (rowBytes * h + 2 * plane > size) return image;
    // Halving and then reducing, both rounded up, gives the same size as reducing and then
    // halving, so reducePlane() fills exactly this space. A width of 5 at factor 2 comes to 2
    // either way: 5 to 3 to 2.
    const std::size_t outPlane =
        static_cast<std::size_t>(image->chromaWidth()) * static_cast<std::size_t>(image->chromaHeight());
    image->chroma.resize(2 * outPlane);
    const std::uint8_t* planes = data + rowBytes * h;
    for (std::size_t p = 0; p < 2; ++p)
        PostureImage::reducePlane(planes + p * plane, cw, ch, chromaRow, factor, image->chroma.data() + p * outPlane);
    return image;
}

// The lower bound of 0.001 keeps the denominator at 1 or more, so zero or a negative rate still
// gives a valid fraction, of 1000 seconds a frame.
std::pair<std::uint32_t, std::uint32_t> V4l2VideoDevices::timePerFrame(double framesPerSecond) {
    // Thousandths keep fractional rates (7.5 frames a second is 1000/7500).
    auto den = static_cast<std::uint32_t>(std::lround(std::max(framesPerSecond, 0.001) * 1000));
    return {1000, den};
}

std::vector<V4l2VideoDevices::Node> V4l2VideoDevices::nodes() {
    std::vector<Node> out;
    udev* u = udev_new();
    if (!u) return out;
    udev_enumerate* e = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(e, "video4linux");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
        // Skips a device that cannot be opened from its path, such as one removed since the scan.
        if (!d) continue;
        Node node;
        // The strings belong to the udev device and are copied into the node before it is released
        // below. Either may be null, which leaves the field empty.
        if (auto* devnode = udev_device_get_devnode(d)) node.devnode = devnode;
        if (auto* name = udev_device_get_sysattr_value(d, "name")) node.sysName = name;
        udev_list_entry* p;
        udev_list_entry_foreach(p, udev_device_get_properties_list_entry(d)) {
            node.properties[udev_list_entry_get_name(p)] = udev_list_entry_get_value(p) ? udev_list_entry_get_value(p) : "";
        }
        // A node without a device path could not be opened, so it is left out.
        if (!node.devnode.empty()) out.push_back(std::move(node));
        udev_device_unref(d);
    }
    udev_enumerate_unref(e);
    udev_unref(u);
    // options() and open() go through the nodes in this order, so it decides which node of a
    // camera names it and which is tried first.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) {
        // /dev/video2 before /dev/video10
        if (a.devnode.size() != b.devnode.size()) return a.devnode.size() < b.devnode.size();
        return a.devnode < b.devnode;
    });
    return out;
}

bool V4l2VideoDevices::accessDenied(const std::vector<Node>& nodes,
                                    const std::function<int(const std::string&)>& errorOpening) {
    bool any = false;
    for (auto& node : nodes) {
        if (!capturesVideo(node)) continue;
        any = true;
        // One node that opens, or fails for another reason such as being busy, means that access
        // as such is not refused.
        if (errorOpening(node.devnode) != EACCES) return false;
    }
    return any;
}

bool V4l2VideoDevices::accessDenied() {
    return accessDenied(nodes(), [](const std::string& devnode) {
        // Asks for reading and writing, as open() does, but without opening the camera.
        return ::access(devnode.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
    });
}

std::vector<PostureCameraOption> V4l2VideoDevices::list() { return options(nodes()); }

std::unique_ptr<PostureVideoDevice> V4l2VideoDevices::open(const std::string& id) {
    for (auto& node : nodes()) {
        if (!capturesVideo(node) || cameraID(node) != id) continue;
        // Non-blocking, so that taking a frame out returns at once; pump() does its waiting in
        // poll(), where it can notice a stop.
        int fd = v4l2_open(node.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // busy or no access; a second node of the camera may still open
        return std::make_unique<V4l2VideoDevice>(fd);
    }
    // No node has this id any more, or none of those that have it opens.
    return nullptr;
}

}  // namespace morvane
