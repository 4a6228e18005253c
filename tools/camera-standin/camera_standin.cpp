// camera-standin: one camera for a machine without any, to try the posture guard in the real application.
// Preloaded (LD_PRELOAD=bin/morvane-camera-standin.so), it makes "Stand-in Camera" the one device udev lists
// (the application enumerates nothing but video4linux) and answers libv4l2's calls for it with YUV 4:2:0
// frames at the rate the application asks for (5 to 30 a second); every other device and call goes on to
// the real libraries.
//
// The camera offers one frame size: 640 x 480, or the one MORVANE_CAMERA_STANDIN_SIZE names ("1920x1080",
// "4000x3000": a capture device or a photo camera that offers nothing smaller).
//
// The picture: the first line of the file named by MORVANE_CAMERA_STANDIN names a binary PPM (colour, shown
// as a camera's YUV with the video range) or PGM (grey) of any size, scaled to fill the frame's height or
// width, whichever it reaches first, and centred on mid grey. The file is read at every frame, so writing
// another name into it moves the person in front of the camera while the application runs. Without it the
// frames are mid grey.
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
#include <mutex>
#include <string>
#include <vector>

namespace {

// The frame size, from MORVANE_CAMERA_STANDIN_SIZE when it names one.
struct Size {
    int width = 640, height = 480;
};
Size offered() {
    Size size;
    if (const char* named = std::getenv("MORVANE_CAMERA_STANDIN_SIZE")) {
        int w = 0, h = 0;
        char rest = 0;
        if (std::sscanf(named, "%dx%d%c", &w, &h, &rest) == 2 && w >= 1 && h >= 1 && w <= 8192 && h <= 8192)
            size = {w, h};
        else
            std::fprintf(stderr, "camera-standin: MORVANE_CAMERA_STANDIN_SIZE=%s is not a size like 1920x1080\n", named);
    }
    return size;
}
const Size size = offered();
const int width = size.width, height = size.height;
// Planar 4:2:0 as the application reads it: each colour plane half the size each way, rounded up.
const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
const std::size_t chromaBytes = static_cast<std::size_t>(chromaWidth) * chromaHeight;
const std::size_t frameBytes = lumaBytes + 2 * chromaBytes;
constexpr const char* sysPath = "/sys/devices/virtual/video4linux/standin0";
constexpr const char* devNode = "/dev/video-standin";

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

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

struct Camera {
    std::mutex mutex;
    int fd = -1;
    double rate = 30;
    bool streaming = false;
    struct Buffer {
        std::vector<std::uint8_t> bytes;
        bool queued = false;
    };
    std::vector<Buffer> buffers;
    std::uint32_t sequence = 0;
    std::string shownLine;
    timespec shownTime{};
    std::vector<std::uint8_t> frame = grey();
    static std::vector<std::uint8_t> grey() { return std::vector<std::uint8_t>(frameBytes, 128); }
} camera;

void arm() {
    itimerspec t{};
    if (camera.streaming) {
        const long ns = static_cast<long>(1e9 / camera.rate);
        t.it_interval.tv_sec = ns / 1'000'000'000;
        t.it_interval.tv_nsec = ns % 1'000'000'000;
        t.it_value = t.it_interval;
    }
    timerfd_settime(camera.fd, 0, &t, nullptr);
}

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// Makes the frame from the picture named now, when the name or the picture changed.
void takePicture() {
    const char* control = std::getenv("MORVANE_CAMERA_STANDIN");
    if (!control) return;
    std::string line;
    std::getline(std::ifstream(control), line);
    struct stat st {};
    if (line.empty() || ::stat(line.c_str(), &st) != 0) return;
    if (line == camera.shownLine && st.st_mtim.tv_sec == camera.shownTime.tv_sec &&
        st.st_mtim.tv_nsec == camera.shownTime.tv_nsec)
        return;
    camera.shownLine = line;
    camera.shownTime = st.st_mtim;
    std::ifstream in(line, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    const int channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    if (!channels || w < 1 || h < 1 || w > 16384 || h > 16384 || max != 255) {
        std::fprintf(stderr, "camera-standin: %s is not a binary PPM or PGM\n", line.c_str());
        return;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (!in) {
        std::fprintf(stderr, "camera-standin: %s is cut short\n", line.c_str());
        return;
    }
    // The picture scaled to fit the frame, centred; what it leaves is mid grey.
    const double scale = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
    const double left = (width - w * scale) / 2, top = (height - h * scale) / 2;
    // The picture's colour at a frame pixel (bilinear), or none outside the picture.
    auto sample = [&](int fx, int fy, double rgb[3]) {
        const double px = (fx + 0.5 - left) / scale - 0.5, py = (fy + 0.5 - top) / scale - 0.5;
        if (px < -0.5 || py < -0.5 || px > w - 0.5 || py > h - 0.5) return false;
        const int x0 = std::clamp(static_cast<int>(std::floor(px)), 0, w - 1), y0 = std::clamp(static_cast<int>(std::floor(py)), 0, h - 1);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double ax = std::clamp(px - x0, 0.0, 1.0), ay = std::clamp(py - y0, 0.0, 1.0);
        for (int c = 0; c < 3; ++c) {
            const int k = channels == 3 ? c : 0;
            auto at = [&](int x, int y) {
                return static_cast<double>(pixels[(static_cast<std::size_t>(y) * w + x) * channels + k]);
            };
            rgb[c] = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) + (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
        }
        return true;
    };
    std::vector<std::uint8_t> frame = Camera::grey();
    std::uint8_t* y = frame.data();
    std::uint8_t* u = y + lumaBytes;
    std::uint8_t* v = u + chromaBytes;
    std::vector<double> red(static_cast<std::size_t>(width) * 2), green(red.size()), blue(red.size());
    std::vector<bool> inside(red.size());
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            double rgb[3] = {0, 0, 0};
            const std::size_t i = static_cast<std::size_t>(py % 2) * width + px;
            inside[i] = sample(px, py, rgb);
            if (!inside[i]) continue;
            red[i] = rgb[0], green[i] = rgb[1], blue[i] = rgb[2];
            y[static_cast<std::size_t>(py) * width + px] =
                channels == 1 ? byte(rgb[0]) : byte(16 + 0.257 * rgb[0] + 0.504 * rgb[1] + 0.098 * rgb[2]);
        }
        if (channels == 1 || (py % 2 == 0 && py + 1 < height)) continue;
        // The colour of each two-by-two block (or of what the frame's last row or column holds of it).
        for (int cx = 0; cx < chromaWidth; ++cx) {
            double mr = 0, mg = 0, mb = 0;
            int n = 0;
            for (int k = 0; k < 4; ++k) {
                const int bx = cx * 2 + k % 2, row = k / 2;
                if (bx >= width || (row == 1 && py % 2 == 0)) continue;
                const std::size_t i = static_cast<std::size_t>(row) * width + bx;
                if (!inside[i]) continue;
                mr += red[i], mg += green[i], mb += blue[i], ++n;
            }
            if (!n) continue;
            const std::size_t c = static_cast<std::size_t>(py / 2) * chromaWidth + cx;
            u[c] = byte(128 + (-0.148 * mr - 0.291 * mg + 0.439 * mb) / n);
            v[c] = byte(128 + (0.439 * mr - 0.368 * mg - 0.071 * mb) / n);
        }
    }
    camera.frame = std::move(frame);
    std::fprintf(stderr, "camera-standin: showing %s\n", line.c_str());
}

int fail(int error) {
    errno = error;
    return -1;
}

int answer(unsigned long request, void* arg) {
    switch (request) {
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            if (s->index != 0 || s->pixel_format != V4L2_PIX_FMT_YUV420) return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            static constexpr std::uint32_t rates[] = {30, 15, 10, 5};
            auto* f = static_cast<v4l2_frmivalenum*>(arg);
            if (f->index >= std::size(rates)) return fail(EINVAL);
            f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            f->discrete = {1, rates[f->index]};
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
            pix.width = width;
            pix.height = height;
            pix.pixelformat = V4L2_PIX_FMT_YUV420;
            pix.bytesperline = width;
            pix.sizeimage = frameBytes;
            return 0;
        }
        case VIDIOC_S_PARM: {
            auto& t = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
            if (t.numerator && t.denominator) camera.rate = std::clamp(double(t.denominator) / t.numerator, 5.0, 30.0);
            arm();
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            r->count = std::min(r->count, 4u);
            camera.buffers.assign(r->count, {std::vector<std::uint8_t>(frameBytes), false});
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
            takePicture();
            std::memcpy(queued->bytes.data(), camera.frame.data(), frameBytes);
            queued->queued = false;
            auto* b = static_cast<v4l2_buffer*>(arg);
            b->index = static_cast<std::uint32_t>(queued - camera.buffers.begin());
            b->bytesused = frameBytes;
            b->sequence = camera.sequence++;
            return 0;
        }
        default: return fail(ENOTTY);
    }
}

}  // namespace

extern "C" {

udev_enumerate* udev_enumerate_new(udev*) { return reinterpret_cast<udev_enumerate*>(&enumeration); }
int udev_enumerate_add_match_subsystem(udev_enumerate*, const char*) { return 0; }
int udev_enumerate_scan_devices(udev_enumerate*) { return 0; }
udev_list_entry* udev_enumerate_get_list_entry(udev_enumerate*) { return handle(&listed); }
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

int v4l2_open(const char* file, int oflag, ...) {
    va_list rest;
    va_start(rest, oflag);
    const int mode = (oflag & O_CREAT) ? va_arg(rest, int) : 0;
    va_end(rest);
    if (std::strcmp(file, devNode) != 0) return real<int (*)(const char*, int, ...)>("v4l2_open")(file, oflag, mode);
    std::lock_guard lock(camera.mutex);
    if (camera.fd >= 0) return fail(EBUSY);
    camera.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return camera.fd;
}

int v4l2_close(int fd) {
    {
        std::lock_guard lock(camera.mutex);
        if (fd == camera.fd) {
            ::close(fd);
            camera.fd = -1;
            camera.streaming = false;
            camera.buffers.clear();
            return 0;
        }
    }
    return real<int (*)(int)>("v4l2_close")(fd);
}

int v4l2_ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* arg = va_arg(rest, void*);
    va_end(rest);
    {
        std::lock_guard lock(camera.mutex);
        if (fd == camera.fd) return answer(request, arg);
    }
    return real<int (*)(int, unsigned long, ...)>("v4l2_ioctl")(fd, request, arg);
}

void* v4l2_mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
    {
        std::lock_guard lock(camera.mutex);
        if (fd == camera.fd) {
            const auto index = static_cast<std::size_t>(offset) / frameBytes;
            return index < camera.buffers.size() ? camera.buffers[index].bytes.data() : MAP_FAILED;
        }
    }
    return real<void* (*)(void*, size_t, int, int, int, int64_t)>("v4l2_mmap")(start, length, prot, flags, fd, offset);
}

int v4l2_munmap(void* start, size_t length) {
    {
        std::lock_guard lock(camera.mutex);
        for (auto& b : camera.buffers)
            if (b.bytes.data() == start) return 0;
    }
    return real<int (*)(void*, size_t)>("v4l2_munmap")(start, length);
}

}  // extern "C"
