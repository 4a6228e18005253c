// camera-standin: one camera for a machine without any, to try the posture guard in the real application.
// Preloaded (LD_PRELOAD=bin/morvane-camera-standin.so), it makes "Stand-in Camera" the one device udev lists
// (the application enumerates nothing but video4linux) and answers libv4l2's calls for it with YUV 4:2:0
// frames at the rate the application asks for (5 to 30 a second), or at the rate
// MORVANE_CAMERA_STANDIN_RATE names whatever is asked (up to 1000 a second: a camera that ignores the
// rate); every other device and call goes on to the real libraries.
//
// MORVANE_CAMERA_STANDIN_FORMAT=MJPG makes it a compressed camera below libv4l2: it answers the system
// calls libv4l2 makes for the device instead of libv4l2's functions, and each frame is the bytes of the
// file the control file names (below) as they are, which libv4l2 decodes as a camera's MJPEG: a JPEG of the
// frame's size decodes, a JPEG of another size or anything else does not.
//
// The camera offers one frame size: 640 x 480, or the one MORVANE_CAMERA_STANDIN_SIZE names ("1920x1080",
// "4000x3000": a capture device or a photo camera that offers nothing smaller), up to 12 megapixels: a
// larger frame, with a picture to match, takes several seconds to make and hand on in a debug or sanitizer
// build, longer than the application waits for a camera's first frame. It
// offers it in YUV 4:2:0, or only in the four-character format MORVANE_CAMERA_STANDIN_FORMAT names ("H264",
// "Z16": a camera whose pictures the application cannot read, which then streams nothing).
// MORVANE_CAMERA_STANDIN_BYTES, a number below the frame's size, makes each frame say it holds only that
// many bytes: a camera whose frames are shorter than its format.
//
// The picture: the first line of the file named by MORVANE_CAMERA_STANDIN names a binary PPM (colour, shown
// as a camera's YUV with the video range) or PGM (grey) of any size, scaled to fill the frame's height or
// width, whichever it reaches first, and centred on mid grey. The file is read at every frame, so writing
// another name into it moves the person in front of the camera while the application runs. Without it the
// frames are mid grey. Two words in its place act on the camera: "unplugged" makes it go as an unplugged
// camera does (its frames end with ENODEV), "stalled" makes it give no frames until the line changes.
//
// Under the sanitizers, ASAN_OPTIONS=verify_asan_link_order=0 lets the library come first.

#include <libudev.h>
#include <libv4l2.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

namespace {

// The frame size, from MORVANE_CAMERA_STANDIN_SIZE when it names one.
struct Size {
    int width = 640, height = 480;
};
constexpr long mostPixels = 4000L * 3000L;
Size offered() {
    Size size;
    if (const char* named = std::getenv("MORVANE_CAMERA_STANDIN_SIZE")) {
        int w = 0, h = 0;
        char rest = 0;
        if (std::sscanf(named, "%dx%d%c", &w, &h, &rest) != 2 || w < 1 || h < 1)
            std::fprintf(stderr, "camera-standin: MORVANE_CAMERA_STANDIN_SIZE=%s is not a size like 1920x1080\n", named);
        else if (static_cast<long>(w) * h > mostPixels)
            std::fprintf(stderr, "camera-standin: MORVANE_CAMERA_STANDIN_SIZE=%s is more than 12 megapixels: 640x480\n", named);
        else
            size = {w, h};
    }
    return size;
}
const Size size = offered();
const int width = size.width, height = size.height;

// The picture format, from MORVANE_CAMERA_STANDIN_FORMAT when it names one (padded with spaces to four).
std::uint32_t offeredFormat() {
    const char* named = std::getenv("MORVANE_CAMERA_STANDIN_FORMAT");
    if (!named || !*named) return V4L2_PIX_FMT_YUV420;
    char code[4] = {' ', ' ', ' ', ' '};
    for (std::size_t i = 0; i < 4 && named[i]; ++i) code[i] = named[i];
    if (std::strlen(named) > 4)
        std::fprintf(stderr, "camera-standin: MORVANE_CAMERA_STANDIN_FORMAT=%s is longer than four characters\n", named);
    return v4l2_fourcc(code[0], code[1], code[2], code[3]);
}
const std::uint32_t pixelFormat = offeredFormat();
// A compressed camera sits below libv4l2, which decodes its frames.
const bool below = pixelFormat == V4L2_PIX_FMT_MJPEG;
bool streamable() { return pixelFormat == V4L2_PIX_FMT_YUV420 || below; }

// The rate MORVANE_CAMERA_STANDIN_RATE names, which the camera keeps whatever it is asked; 0 for none.
double forcedRate() {
    const char* named = std::getenv("MORVANE_CAMERA_STANDIN_RATE");
    if (!named || !*named) return 0;
    char* end = nullptr;
    const double rate = std::strtod(named, &end);
    if (*end || !(rate >= 1 && rate <= 1000)) {
        std::fprintf(stderr, "camera-standin: MORVANE_CAMERA_STANDIN_RATE=%s is not a rate from 1 to 1000\n", named);
        return 0;
    }
    return rate;
}
const double keptRate = forcedRate();
// Planar 4:2:0 as the application reads it: each colour plane half the size each way, rounded up.
const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
const std::size_t chromaBytes = static_cast<std::size_t>(chromaWidth) * chromaHeight;
const std::size_t frameBytes = lumaBytes + 2 * chromaBytes;
// The bytes each frame says it holds: the whole frame, or fewer when MORVANE_CAMERA_STANDIN_BYTES says so.
std::size_t bytesUsed() {
    const char* named = std::getenv("MORVANE_CAMERA_STANDIN_BYTES");
    if (!named || !*named) return frameBytes;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(named, &end, 10);
    if (*end || n >= frameBytes) {
        std::fprintf(stderr, "camera-standin: MORVANE_CAMERA_STANDIN_BYTES=%s is not a number below %zu\n", named, frameBytes);
        return frameBytes;
    }
    return static_cast<std::size_t>(n);
}
const std::size_t usedBytes = bytesUsed();
constexpr const char* sysPath = "/sys/devices/virtual/video4linux/standin0";
constexpr const char* devNode = "/dev/video-standin";

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The system's syscall(), found as the library loads (before any thread can call it here): every call of
// another device goes on to it.
using Syscall = long (*)(long, ...);
Syscall realSyscall = nullptr;
__attribute__((constructor)) void findSyscall() { realSyscall = real<Syscall>("syscall"); }

// ---- udev: the camera's node in the enumeration, its properties and its name

struct Entry {
    const char* name;
    const char* value;
    const Entry* next;
};
const Entry properties[] = {{"ID_V4L_CAPABILITIES", ":capture:", &properties[1]},
                            {"ID_SERIAL", "Stand-in_Camera", &properties[2]},
                            {"ID_V4L_PRODUCT", "Stand-in Camera", nullptr}};
const Entry listed{sysPath, nullptr, nullptr};
int enumeration = 0, device = 0;  // their addresses stand for the enumeration and the device

bool ours(const udev_list_entry* e) {
    auto* p = reinterpret_cast<const Entry*>(e);
    return p == &listed || (p >= std::begin(properties) && p < std::end(properties));
}
const Entry* entry(udev_list_entry* e) { return reinterpret_cast<const Entry*>(e); }
udev_list_entry* handle(const Entry* e) { return reinterpret_cast<udev_list_entry*>(const_cast<Entry*>(e)); }
bool ours(const udev_device* d) { return d == reinterpret_cast<const udev_device*>(&device); }

// ---- The camera: one opener at a time, frames paced by a timer whose descriptor the application polls

// A buffer of the camera: an anonymous mapping, whose pages the kernel gives (zeroed) only as they are
// written, so that asking for buffers of a 12-megapixel camera costs no more than for a small one.
struct Buffer {
    std::uint8_t* bytes = nullptr;
    bool queued = false;
    std::uint64_t holds = 0;  // the picture it holds (Camera::shown), 0 for none
};

struct Camera {
    std::mutex mutex;
    int fd = -1;
    double rate = keptRate > 0 ? keptRate : 30;
    bool streaming = false;
    bool stalled = false;  // "stalled" in the control file: no frames until it changes
    bool unplugged = false;
    std::vector<Buffer> buffers;
    std::uint32_t sequence = 0;
    std::string shownLine;
    timespec shownTime{};
    std::unique_ptr<std::uint8_t[]> frame;  // the picture as a frame, made at the first frame
    std::size_t frameUsed = 0;        // the bytes of it a compressed frame holds
    std::uint64_t shown = 0;          // counts the pictures made
} camera;

void releaseBuffers() {
    for (auto& b : camera.buffers)
        if (b.bytes) ::munmap(b.bytes, frameBytes);
    camera.buffers.clear();
}

void arm() {
    itimerspec t{};
    if (camera.streaming && !camera.stalled) {
        const long ns = static_cast<long>(1e9 / camera.rate);
        t.it_interval.tv_sec = ns / 1'000'000'000;
        t.it_interval.tv_nsec = ns % 1'000'000'000;
        t.it_value = t.it_interval;
    }
    timerfd_settime(camera.fd, 0, &t, nullptr);
}


// Where each frame pixel samples the picture along one axis: the two picture pixels it lies between and
// the weight of the second (0 to 256), or outside the picture.
struct Tap {
    int first = 0, second = 0, weight = 0;
    bool inside = false;
};
std::vector<Tap> taps(int frameLength, int pictureLength, double scale, double offset) {
    std::vector<Tap> out(static_cast<std::size_t>(frameLength));
    for (int f = 0; f < frameLength; ++f) {
        const double p = (f + 0.5 - offset) / scale - 0.5;
        Tap& t = out[static_cast<std::size_t>(f)];
        t.inside = p >= -0.5 && p <= pictureLength - 0.5;
        const int first = std::clamp(static_cast<int>(std::floor(p)), 0, pictureLength - 1);
        t.first = first;
        t.second = std::min(first + 1, pictureLength - 1);
        t.weight = static_cast<int>(std::lround(std::clamp(p - first, 0.0, 1.0) * 256));
    }
    return out;
}

std::uint8_t byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// A mid-grey frame, where no picture is named.
std::unique_ptr<std::uint8_t[]> greyFrame() {
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frameBytes]);
    std::memset(frame.get(), 128, frameBytes);
    return frame;
}

// The first line of the control file; empty without one.
std::string controlLine() {
    const char* control = std::getenv("MORVANE_CAMERA_STANDIN");
    std::string line;
    if (control) std::getline(std::ifstream(control), line);
    return line;
}

// While stalled, a thread of its own looks at the control file four times a second, and starts the frames
// again once the line changes (or the camera is closed).
void watchStall() {
    std::thread([] {
        for (;;) {
            ::usleep(250'000);
            std::lock_guard lock(camera.mutex);
            if (camera.fd < 0 || controlLine() != "stalled") {
                camera.stalled = false;
                if (camera.fd >= 0) arm();
                return;
            }
        }
    }).detach();
}

// A compressed frame: the bytes of the file named now, as they are (cut to the buffer), read again when the
// name or the file changed; an empty frame until a file is named.
void takeCompressed(const std::string& line) {
    struct stat st {};
    if (line.empty() || ::stat(line.c_str(), &st) != 0 ||
        (line == camera.shownLine && st.st_mtim.tv_sec == camera.shownTime.tv_sec &&
         st.st_mtim.tv_nsec == camera.shownTime.tv_nsec)) {
        if (!camera.frame) {
            camera.frame.reset(new std::uint8_t[frameBytes]());
            camera.shown = 1;
        }
        return;
    }
    camera.shownLine = line;
    camera.shownTime = st.st_mtim;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frameBytes]());
    std::ifstream in(line, std::ios::binary);
    in.read(reinterpret_cast<char*>(frame.get()), static_cast<std::streamsize>(frameBytes));
    camera.frameUsed = static_cast<std::size_t>(in.gcount());
    camera.frame = std::move(frame);
    ++camera.shown;
    std::fprintf(stderr, "camera-standin: sending %s (%zu bytes)\n", line.c_str(), camera.frameUsed);
}

// Makes the frame from the picture named now, when the name or the picture changed; mid grey until a
// picture is named. At 12 megapixels and more what costs is touching memory, so nothing is filled twice:
// the file is read into memory left as it comes, and each frame byte is written once.
void takePicture(const std::string& line) {
    if (below) return takeCompressed(line);
    struct stat st {};
    if (line.empty() || ::stat(line.c_str(), &st) != 0 ||
        (line == camera.shownLine && st.st_mtim.tv_sec == camera.shownTime.tv_sec &&
         st.st_mtim.tv_nsec == camera.shownTime.tv_nsec)) {
        if (!camera.frame) {
            camera.frame = greyFrame();
            camera.shown = 1;
        }
        return;
    }
    camera.shownLine = line;
    camera.shownTime = st.st_mtim;
    std::ifstream in(line, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    const int channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    std::unique_ptr<std::uint8_t[]> pixels;
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(w, 0)) * channels;
    if (!channels || w < 1 || h < 1 || w > 16384 || h > 16384 || max != 255) {
        std::fprintf(stderr, "camera-standin: %s is not a binary PPM or PGM\n", line.c_str());
    } else {
        pixels.reset(new std::uint8_t[rowBytes * h]);
        in.read(reinterpret_cast<char*>(pixels.get()), static_cast<std::streamsize>(rowBytes * h));
        if (!in) {
            std::fprintf(stderr, "camera-standin: %s is cut short\n", line.c_str());
            pixels.reset();
        }
    }
    if (!pixels) {
        if (!camera.frame) {
            camera.frame = greyFrame();
            camera.shown = 1;
        }
        return;
    }
    // The picture scaled to fit the frame, centred; what it leaves is mid grey. Each frame pixel is the
    // bilinear mean of the four picture pixels around it, in whole numbers (the picture's colour times
    // 256): each picture row is first resampled along the row, once, then two such rows are blended. The
    // picture covers a rectangle of the frame: the columns from `left` to `right`.
    const double scale = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
    const auto columns = taps(width, w, scale, (width - w * scale) / 2);
    const auto rows = taps(height, h, scale, (height - h * scale) / 2);
    int left = 0, right = width;
    while (left < width && !columns[static_cast<std::size_t>(left)].inside) ++left;
    while (right > left && !columns[static_cast<std::size_t>(right - 1)].inside) --right;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frameBytes]);
    std::uint8_t* y = frame.get();
    std::uint8_t* u = y + lumaBytes;
    std::uint8_t* v = u + chromaBytes;
    const std::size_t line3 = static_cast<std::size_t>(width) * 3;
    // Two picture rows resampled along the row (times 256), kept while the frame's rows still need them.
    std::vector<int> resampled(2 * line3);
    int resampledRow[2] = {-1, -1};
    auto along = [&](int row) -> const int* {
        for (int k = 0; k < 2; ++k)
            if (resampledRow[k] == row) return resampled.data() + k * line3;
        // Replace the one the next frame rows no longer need: the lower row number.
        const int k = resampledRow[0] < resampledRow[1] ? 0 : 1;
        resampledRow[k] = row;
        int* out = resampled.data() + k * line3;
        const std::uint8_t* source = pixels.get() + static_cast<std::size_t>(row) * rowBytes;
        for (int px = left; px < right; ++px) {
            const Tap& c = columns[static_cast<std::size_t>(px)];
            for (int ch = 0; ch < channels; ++ch)
                out[px * 3 + ch] = source[c.first * channels + ch] * (256 - c.weight) + source[c.second * channels + ch] * c.weight;
        }
        return out;
    };
    // Two rows of the frame's colour (times 256), for the colour of each 2 x 2 block.
    std::vector<int> rgb(2 * line3);
    bool rowInside[2] = {false, false};
    for (int py = 0; py < height; ++py) {
        const Tap& r = rows[static_cast<std::size_t>(py)];
        std::uint8_t* luma = y + static_cast<std::size_t>(py) * width;
        rowInside[py % 2] = r.inside && left < right;
        if (!rowInside[py % 2]) {
            std::memset(luma, 128, static_cast<std::size_t>(width));
        } else {
            std::memset(luma, 128, static_cast<std::size_t>(left));
            std::memset(luma + right, 128, static_cast<std::size_t>(width - right));
            int* out = rgb.data() + static_cast<std::size_t>(py % 2) * line3;
            const int* top = along(r.first);
            const int* bottom = along(r.second);
            const int a = 256 - r.weight, b = r.weight;
            if (channels == 1) {
                // A grey picture as it is.
                for (int px = left; px < right; ++px) luma[px] = static_cast<std::uint8_t>((top[px * 3] * a + bottom[px * 3] * b + 32768) >> 16);
            } else {
                for (int px = left; px < right; ++px) {
                    int* o = out + px * 3;
                    for (int ch = 0; ch < 3; ++ch) o[ch] = (top[px * 3 + ch] * a + bottom[px * 3 + ch] * b + 128) >> 8;
                    // BT.601 with the video range, as a camera gives it.
                    luma[px] = static_cast<std::uint8_t>(16 + ((66 * o[0] + 129 * o[1] + 25 * o[2] + 32768) >> 16));
                }
            }
        }
        if (py % 2 == 0 && py + 1 < height) continue;
        // The colour of each two-by-two block (or of what the frame's last row or column holds of it):
        // the mean of its pixels the picture covers, neutral where it covers none.
        const int blockRow = py / 2;
        std::uint8_t* us = u + static_cast<std::size_t>(blockRow) * chromaWidth;
        std::uint8_t* vs = v + static_cast<std::size_t>(blockRow) * chromaWidth;
        std::memset(us, 128, static_cast<std::size_t>(chromaWidth));
        std::memset(vs, 128, static_cast<std::size_t>(chromaWidth));
        // The block's first row is in the first slot; its second, where the frame has one, in the other.
        const bool inside[2] = {rowInside[0], py % 2 == 1 && rowInside[1]};
        if (channels == 1 || !(inside[0] || inside[1])) continue;
        for (int cx = left / 2; cx < (right + 1) / 2; ++cx) {
            long mr = 0, mg = 0, mb = 0, n = 0;
            for (int row = 0; row < 2; ++row) {
                if (!inside[row]) continue;
                for (int bx = std::max(cx * 2, left); bx < std::min(cx * 2 + 2, right); ++bx) {
                    const int* o = rgb.data() + static_cast<std::size_t>(row) * line3 + bx * 3;
                    mr += o[0], mg += o[1], mb += o[2], ++n;
                }
            }
            if (!n) continue;
            const long d = n * 256 * 256;
            auto chroma = [d](long sum) { return byte(128 + static_cast<int>((2 * sum + (sum >= 0 ? d : -d)) / (2 * d))); };
            us[cx] = chroma(-38 * mr - 74 * mg + 112 * mb);
            vs[cx] = chroma(112 * mr - 94 * mg - 18 * mb);
        }
    }
    camera.frame = std::move(frame);
    ++camera.shown;
    std::fprintf(stderr, "camera-standin: showing %s\n", line.c_str());
}

int fail(int error) {
    errno = error;
    return -1;
}

int answer(unsigned long request, void* arg) {
    switch (request) {
        // What libv4l2 asks of a device it opens (the application asks it of libv4l2).
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            *c = {};
            std::snprintf(reinterpret_cast<char*>(c->driver), sizeof c->driver, "standin");
            std::snprintf(reinterpret_cast<char*>(c->card), sizeof c->card, "Stand-in Camera");
            std::snprintf(reinterpret_cast<char*>(c->bus_info), sizeof c->bus_info, "platform:standin");
            c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            if (f->index != 0 || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            f->pixelformat = pixelFormat;
            f->flags = below ? V4L2_FMT_FLAG_COMPRESSED : 0;
            std::snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "Stand-in");
            return 0;
        }
        case VIDIOC_G_PARM: {
            auto& c = static_cast<v4l2_streamparm*>(arg)->parm.capture;
            c = {};
            c.capability = V4L2_CAP_TIMEPERFRAME;
            c.timeperframe = {1000, static_cast<std::uint32_t>(std::lround(camera.rate * 1000))};
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            if (s->index != 0 || s->pixel_format != pixelFormat) return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            static constexpr std::uint32_t rates[] = {30, 15, 10, 5};
            auto* f = static_cast<v4l2_frmivalenum*>(arg);
            if (f->index >= std::size(rates) || f->pixel_format != pixelFormat) return fail(EINVAL);
            f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            f->discrete = {1, rates[f->index]};
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
            pix.width = width;
            pix.height = height;
            pix.pixelformat = pixelFormat;  // what it gives, whatever was asked
            pix.bytesperline = below ? 0 : width;
            pix.sizeimage = frameBytes;
            pix.field = V4L2_FIELD_NONE;
            pix.colorspace = below ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
            return 0;
        }
        case VIDIOC_S_PARM: {
            auto& t = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
            if (t.numerator && t.denominator && keptRate == 0)
                camera.rate = std::clamp(double(t.denominator) / t.numerator, 5.0, 30.0);
            t = {1000, static_cast<std::uint32_t>(std::lround(camera.rate * 1000))};
            arm();
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (r->count > 0 && !streamable()) return fail(EINVAL);  // it makes no such frames
            r->count = std::min(r->count, 4u);
            releaseBuffers();
            for (std::uint32_t i = 0; i < r->count; ++i) {
                void* bytes = ::mmap(nullptr, frameBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (bytes == MAP_FAILED) {
                    releaseBuffers();
                    return fail(ENOMEM);
                }
                camera.buffers.push_back({static_cast<std::uint8_t*>(bytes)});
            }
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= camera.buffers.size()) return fail(EINVAL);
            b->length = frameBytes;
            b->m.offset = b->index * frameBytes;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= camera.buffers.size()) return fail(EINVAL);
            camera.buffers[b->index].queued = true;
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
            camera.streaming = request == VIDIOC_STREAMON;
            arm();
            return 0;
        case VIDIOC_DQBUF: {
            std::uint64_t ticks = 0;
            if (::read(camera.fd, &ticks, sizeof ticks) != sizeof ticks) return fail(EAGAIN);
            auto queued = std::find_if(camera.buffers.begin(), camera.buffers.end(), [](auto& b) { return b.queued; });
            if (queued == camera.buffers.end()) return fail(EAGAIN);
            const std::string line = controlLine();
            if (line == "unplugged") {
                camera.unplugged = true;
                return fail(ENODEV);
            }
            if (line == "stalled") {
                camera.stalled = true;
                arm();
                watchStall();
                return fail(EAGAIN);
            }
            takePicture(line);
            // A buffer that holds the picture already keeps it.
            if (queued->holds != camera.shown) std::memcpy(queued->bytes, camera.frame.get(), frameBytes);
            queued->holds = camera.shown;
            queued->queued = false;
            auto* b = static_cast<v4l2_buffer*>(arg);
            b->index = static_cast<std::uint32_t>(queued - camera.buffers.begin());
            b->bytesused = static_cast<std::uint32_t>(below ? camera.frameUsed : usedBytes);
            b->sequence = camera.sequence++;
            return 0;
        }
        default: return fail(ENOTTY);
    }
}

// Opens the camera: one opener at a time, and none while it is unplugged.
int openCamera() {
    std::lock_guard lock(camera.mutex);
    if (controlLine() == "unplugged") return fail(ENOENT);
    if (camera.fd >= 0) return fail(EBUSY);
    camera.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    camera.stalled = false;
    camera.unplugged = false;
    return camera.fd;
}

// Closes the camera when `fd` is its; false for any other.
bool closeCamera(int fd) {
    std::lock_guard lock(camera.mutex);
    if (fd < 0 || fd != camera.fd) return false;
    ::close(fd);
    camera.fd = -1;
    camera.streaming = false;
    releaseBuffers();
    return true;
}

// The buffer at `offset` of the camera when `fd` is its (MAP_FAILED for none there); null for another fd.
void* mapBuffer(int fd, long offset) {
    std::lock_guard lock(camera.mutex);
    if (fd < 0 || fd != camera.fd) return nullptr;
    const auto index = static_cast<std::size_t>(offset) / frameBytes;
    return index < camera.buffers.size() ? camera.buffers[index].bytes : MAP_FAILED;
}

// Whether `start` is one of the camera's buffers, which are unmapped when they are released.
bool ownBuffer(void* start) {
    std::lock_guard lock(camera.mutex);
    return std::any_of(camera.buffers.begin(), camera.buffers.end(), [&](auto& b) { return b.bytes == start; });
}

}  // namespace

extern "C" {

udev_enumerate* udev_enumerate_new(udev*) { return reinterpret_cast<udev_enumerate*>(&enumeration); }
int udev_enumerate_add_match_subsystem(udev_enumerate*, const char*) { return 0; }
int udev_enumerate_scan_devices(udev_enumerate*) { return 0; }
udev_list_entry* udev_enumerate_get_list_entry(udev_enumerate*) {
    return controlLine() == "unplugged" ? nullptr : handle(&listed);
}
udev_enumerate* udev_enumerate_unref(udev_enumerate*) { return nullptr; }

udev_list_entry* udev_list_entry_get_next(udev_list_entry* e) {
    if (ours(e)) return entry(e)->next ? handle(entry(e)->next) : nullptr;
    return real<udev_list_entry* (*)(udev_list_entry*)>("udev_list_entry_get_next")(e);
}
const char* udev_list_entry_get_name(udev_list_entry* e) {
    if (ours(e)) return entry(e)->name;
    return real<const char* (*)(udev_list_entry*)>("udev_list_entry_get_name")(e);
}
const char* udev_list_entry_get_value(udev_list_entry* e) {
    if (ours(e)) return entry(e)->value;
    return real<const char* (*)(udev_list_entry*)>("udev_list_entry_get_value")(e);
}

udev_device* udev_device_new_from_syspath(udev* u, const char* path) {
    if (path && std::strcmp(path, sysPath) == 0) return reinterpret_cast<udev_device*>(&device);
    return real<udev_device* (*)(udev*, const char*)>("udev_device_new_from_syspath")(u, path);
}
const char* udev_device_get_devnode(udev_device* d) {
    if (ours(d)) return devNode;
    return real<const char* (*)(udev_device*)>("udev_device_get_devnode")(d);
}
const char* udev_device_get_sysattr_value(udev_device* d, const char* name) {
    if (ours(d)) return std::strcmp(name, "name") == 0 ? "Stand-in Camera" : nullptr;
    return real<const char* (*)(udev_device*, const char*)>("udev_device_get_sysattr_value")(d, name);
}
udev_list_entry* udev_device_get_properties_list_entry(udev_device* d) {
    if (ours(d)) return handle(&properties[0]);
    return real<udev_list_entry* (*)(udev_device*)>("udev_device_get_properties_list_entry")(d);
}
udev_device* udev_device_unref(udev_device* d) {
    if (ours(d)) return nullptr;
    return real<udev_device* (*)(udev_device*)>("udev_device_unref")(d);
}

// libv4l2's functions, which the application calls: answered for the camera unless it sits below libv4l2.
int v4l2_open(const char* file, int oflag, ...) {
    va_list rest;
    va_start(rest, oflag);
    const int mode = (oflag & O_CREAT) ? va_arg(rest, int) : 0;
    va_end(rest);
    if (below || std::strcmp(file, devNode) != 0) return real<int (*)(const char*, int, ...)>("v4l2_open")(file, oflag, mode);
    return openCamera();
}

int v4l2_close(int fd) {
    if (!below && closeCamera(fd)) return 0;
    return real<int (*)(int)>("v4l2_close")(fd);
}

int v4l2_ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* arg = va_arg(rest, void*);
    va_end(rest);
    if (!below) {
        std::lock_guard lock(camera.mutex);
        if (fd == camera.fd) return answer(request, arg);
    }
    return real<int (*)(int, unsigned long, ...)>("v4l2_ioctl")(fd, request, arg);
}

void* v4l2_mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
    if (void* mapped = below ? nullptr : mapBuffer(fd, offset)) return mapped;
    return real<void* (*)(void*, size_t, int, int, int, int64_t)>("v4l2_mmap")(start, length, prot, flags, fd, offset);
}

int v4l2_munmap(void* start, size_t length) {
    if (!below && ownBuffer(start)) return 0;
    return real<int (*)(void*, size_t)>("v4l2_munmap")(start, length);
}

// The system calls libv4l2 makes for a device (it calls syscall() itself rather than open, ioctl, mmap and
// close): answered for the camera when it sits below libv4l2. Every call takes six arguments on to the
// system's syscall(), as it reads them itself: those a caller did not pass are whatever its stack holds
// there, which the address sanitizer would take for a fault.
__attribute__((no_sanitize_address)) long syscall(long number, ...) {
    va_list rest;
    va_start(rest, number);
    long a[6];
    for (long& v : a) v = va_arg(rest, long);
    va_end(rest);
    if (below) {
        auto named = [](long path) { return path && std::strcmp(reinterpret_cast<const char*>(path), devNode) == 0; };
        switch (number) {
            case SYS_open:
                if (named(a[0])) return openCamera();
                break;
            case SYS_openat:
                if (named(a[1])) return openCamera();
                break;
            case SYS_ioctl: {
                std::lock_guard lock(camera.mutex);
                if (camera.fd >= 0 && a[0] == camera.fd) return answer(static_cast<unsigned long>(a[1]), reinterpret_cast<void*>(a[2]));
                break;
            }
            case SYS_mmap:
                if (void* mapped = mapBuffer(static_cast<int>(a[4]), a[5])) return reinterpret_cast<long>(mapped);
                break;
            case SYS_munmap:
                if (ownBuffer(reinterpret_cast<void*>(a[0]))) return 0;
                break;
            case SYS_close:
                if (closeCamera(static_cast<int>(a[0]))) return 0;
                break;
            default: break;
        }
    }
    if (!realSyscall) findSyscall();
    return realSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
