#include "wellbeing/posture/capture/posture_capture_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

namespace morvane {

PostureCaptureSession::PostureCaptureSession(std::shared_ptr<PostureVideoDevices> devices, std::function<double()> clock)
    : devices_(std::move(devices)), clock_(std::move(clock)) {}

PostureCaptureSession::~PostureCaptureSession() {
    // The device's thread must be gone before the queues it hands frames to.
    sessionQueue_.async([this] {
        if (device_) device_->stopStreaming();
        device_.reset();
    });
    sessionQueue_.drain();
    frameQueue_.drain();
}

std::vector<PostureCameraOption> PostureCaptureSession::available() { return devices_->list(); }

std::optional<PostureVideoFormat> PostureCaptureSession::chooseFormat(const std::vector<PostureVideoFormat>& formats) {
    if (formats.empty()) return std::nullopt;
    auto area = [](const PostureVideoFormat& f) { return static_cast<std::int64_t>(f.width) * f.height; };
    const PostureVideoFormat* largest = nullptr;
    for (auto& f : formats)
        if (!largest || area(f) > area(*largest)) largest = &f;
    bool wide = largest->height >= 1 && static_cast<double>(largest->width) / largest->height > 1.5;
    std::vector<std::pair<int, int>> candidates =
        wide ? std::vector<std::pair<int, int>>{{960, 540}, {1280, 720}, {640, 480}}
             : std::vector<std::pair<int, int>>{{640, 480}, {960, 540}};
    for (auto [w, h] : candidates)
        for (auto& f : formats)
            if (f.width == w && f.height == h) return f;
    // None of the sizes: the one nearest in area to the first choice, the earlier on a tie.
    auto wanted = static_cast<std::int64_t>(candidates[0].first) * candidates[0].second;
    const PostureVideoFormat* nearest = &formats[0];
    for (auto& f : formats)
        if (std::llabs(area(f) - wanted) < std::llabs(area(*nearest) - wanted)) nearest = &f;
    return *nearest;
}

std::optional<double> PostureCaptureSession::clampRate(const std::vector<PostureVideoFormat>& formats, double rate) {
    std::optional<double> low, high;
    for (auto& f : formats) {
        if (f.maxRate <= 0) continue;
        low = low ? std::min(*low, f.minRate) : f.minRate;
        high = high ? std::max(*high, f.maxRate) : f.maxRate;
    }
    if (!low) return std::nullopt;
    if (rate <= *low) rate = *low;
    if (rate > *high) rate = *high;
    return rate;
}

void PostureCaptureSession::applyRate() {
    if (!device_ || !format_) return;
    if (auto rate = clampRate({*format_}, captureRate_)) device_->setFrameRate(*rate);
}

void PostureCaptureSession::start(std::optional<std::string> cameraID, std::function<void(StartResult)> completion) {
    sessionQueue_.async([this, cameraID = std::move(cameraID), completion = std::move(completion)] {
        auto cameras = devices_->list();
        auto has = [&](const std::string& id) {
            return std::any_of(cameras.begin(), cameras.end(), [&](auto& c) { return c.id == id; });
        };
        std::optional<std::string> chosen;
        if (cameraID && has(*cameraID)) chosen = cameraID;
        else if (auto fallback = devices_->defaultID(); fallback && has(*fallback)) chosen = fallback;
        else if (!cameras.empty()) chosen = cameras.front().id;
        if (!chosen) {
            completion(Failure::noCamera);
            return;
        }

        if (!(configuredID_ == chosen && device_)) {
            if (device_) device_->stopStreaming();
            device_.reset();
            format_.reset();
            configuredID_.reset();
            auto device = devices_->open(*chosen);
            if (!device) {
                completion(Failure::configuration);
                return;
            }
            auto wanted = chooseFormat(device->formats());
            // Pictures no face fits in (a 2 x 2 camera, one 8000 x 1) would only ever read as an empty
            // chair: such a camera is never streamed, whether it offers only such sizes or sets one.
            if (wanted && !PostureImage::faceCanFit(wanted->width, wanted->height)) {
                completion(Failure::tooSmall);
                return;
            }
            // A device that lists no size in the format the capture reads may still give it at a size it
            // does not list; one that gives it at none cannot be read, and is never streamed unconfigured.
            auto [width, height] = wanted ? std::pair(wanted->width, wanted->height) : fallbackSize;
            auto set = device->configure(width, height);
            if (!set) {
                completion(wanted ? Failure::configuration : Failure::unreadableFormat);
                return;
            }
            if (!PostureImage::faceCanFit(set->width, set->height)) {
                completion(Failure::tooSmall);
                return;
            }
            if (wanted) {
                set->minRate = wanted->minRate;
                set->maxRate = wanted->maxRate;
            }
            device_ = std::move(device);
            format_ = set;
            applyRate();
            configuredID_ = chosen;
        }

        Started started;
        started.cameraID = *chosen;
        if (format_ && format_->height >= 1) started.aspect = static_cast<double>(format_->width) / format_->height;
        started.previewFlipped = true;  // frames go on as the camera sees them; the preview shows a mirror
        if (!device_->isStreaming() && !device_->startStreaming([this](PostureImagePtr image) { deliver(std::move(image)); })) {
            device_.reset();
            format_.reset();
            configuredID_.reset();
            completion(Failure::configuration);
            return;
        }
        completion(started);
    });
}

void PostureCaptureSession::capture(double framesPerSecond) {
    sessionQueue_.async([this, framesPerSecond] {
        if (framesPerSecond == captureRate_) return;
        captureRate_ = framesPerSecond;
        applyRate();
    });
}

void PostureCaptureSession::readEvery(double seconds) {
    frameQueue_.async([this, seconds] { readInterval_ = seconds; });
}

void PostureCaptureSession::read(FrameHandler handler) {
    frameQueue_.async([this, handler = std::move(handler)]() mutable { onFrame_ = std::move(handler); });
}

void PostureCaptureSession::stop() {
    // The device is closed, not only stopped: a camera the guard does not use is free for other programs,
    // and the next start opens and configures it afresh.
    sessionQueue_.async([this] {
        if (device_) device_->stopStreaming();
        device_.reset();
        format_.reset();
        configuredID_.reset();
    });
}

bool PostureCaptureSession::finish(double seconds) {
    // Told once the device has stopped and the frame queue has run what it had: the one image it may still
    // be reading included.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    sessionQueue_.async([this, done] {
        if (device_) device_->stopStreaming();
        device_.reset();
        format_.reset();
        configuredID_.reset();
        frameQueue_.async([done] { done->set_value(); });
    });
    return finished.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

PostureImagePtr PostureCaptureSession::latestImage() const {
    std::lock_guard lock(latestMutex_);
    return latest_;
}

void PostureCaptureSession::deliver(PostureImagePtr image) {
    if (!image) return;
    // A device that hands on its frames whole, however large, has them reduced here, on its own thread.
    if (int factor = PostureImage::reduction(image->width, image->height); image->holdsPicture() && factor > 1)
        image = image->reduced(factor);
    // A frame without a picture is none to show; it still goes to the handler, which says so.
    if (image->holdsPicture()) {
        std::lock_guard lock(latestMutex_);
        latest_ = image;
    }
    // A frame that arrives while the previous one is still being read is late: it is dropped.
    if (frameQueued_.exchange(true)) return;
    frameQueue_.async([this, image = std::move(image)] {
        double now = clock_();
        if (!readAny_ || now - lastRead_ >= readInterval_) {
            readAny_ = true;
            lastRead_ = now;
            if (onFrame_) onFrame_(image, now);
        }
        frameQueued_ = false;
    });
}

void PostureCaptureSession::drain() {
    sessionQueue_.drain();
    frameQueue_.drain();
}

}  // namespace morvane
