#pragma once

// A recorded camera: grey frames read from PGM files, delivered from a thread of its own as a camera's
// would be, at the test's word. Its answers (formats, refusals) are set by the test, and every request
// the capture session makes is recorded.

#include "wellbeing/posture/capture/posture_video_device.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace morvane::test {

// Reads a binary PGM (P5, 8-bit); none when the file is not one.
inline PostureImagePtr readPgm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    if (magic != "P5" || width < 0 || height < 0 || maxValue != 255) return nullptr;
    in.get();
    auto image = std::make_shared<PostureImage>();
    image->width = width;
    image->height = height;
    image->grey.resize(static_cast<std::size_t>(width) * height);
    in.read(reinterpret_cast<char*>(image->grey.data()), static_cast<std::streamsize>(image->grey.size()));
    return in ? image : nullptr;
}

inline void writePgm(const std::filesystem::path& file, int width, int height, std::uint8_t value) {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    out << std::string(static_cast<std::size_t>(width) * height, static_cast<char>(value));
}

struct RecordedCamera {
    PostureCameraOption option;
    std::vector<PostureVideoFormat> formats;
    bool opens = true;
    bool refusesSize = false;
    std::optional<PostureVideoFormat> sets;  // the size it sets whatever it is asked for
};

// The frame name that the recorded camera hands on as a frame shorter than its format.
inline const std::string incompleteFrame = "incomplete";

class RecordedVideoDevices : public PostureVideoDevices {
public:
    std::vector<RecordedCamera> cameras;
    std::optional<std::string> defaultCamera;
    std::vector<std::string> frames;  // PGM files, delivered in turn

    std::mutex mutex;
    std::vector<std::string> log;  // "open cam", "configure 960x540", "rate 15", "stream", "unstream"
    std::atomic<int> openDevices{0};  // opened and not yet closed

    void record(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return log;
    }

    std::vector<PostureCameraOption> list() override {
        std::vector<PostureCameraOption> out;
        for (auto& c : cameras) out.push_back(c.option);
        return out;
    }
    std::optional<std::string> defaultID() override { return defaultCamera; }
    std::unique_ptr<PostureVideoDevice> open(const std::string& id) override;

    // Delivers the next recorded frame from the streaming camera's thread and waits until it was handed on.
    void emitFrame();

    class Device;
    Device* streaming = nullptr;
};

class RecordedVideoDevices::Device : public PostureVideoDevice {
public:
    Device(RecordedVideoDevices& owner, RecordedCamera camera) : owner_(owner), camera_(std::move(camera)) {
        ++owner_.openDevices;
    }
    ~Device() override {
        stopStreaming();
        --owner_.openDevices;
    }

    std::vector<PostureVideoFormat> formats() override { return camera_.formats; }
    std::optional<PostureVideoFormat> configure(int width, int height) override {
        owner_.record("configure " + std::to_string(width) + "x" + std::to_string(height));
        if (camera_.refusesSize) return std::nullopt;
        if (camera_.sets) return camera_.sets;
        return PostureVideoFormat{width, height};
    }
    void setFrameRate(double fps) override {
        std::ostringstream s;
        s << "rate " << fps;
        owner_.record(s.str());
    }
    bool startStreaming(std::function<void(PostureImagePtr)> onFrame) override {
        owner_.record("stream");
        onFrame_ = std::move(onFrame);
        running_ = true;
        owner_.streaming = this;
        thread_ = std::thread([this] {
            std::unique_lock lock(m_);
            while (true) {
                cv_.wait(lock, [this] { return !running_ || pending_ > 0; });
                if (!running_) return;
                --pending_;
                auto file = owner_.frames.empty() ? std::string() : owner_.frames[next_++ % owner_.frames.size()];
                lock.unlock();
                if (file == incompleteFrame) {
                    auto image = std::make_shared<PostureImage>();
                    image->width = 640;
                    image->height = 480;
                    image->incomplete = true;
                    onFrame_(std::move(image));
                } else {
                    onFrame_(readPgm(file));
                }
                lock.lock();
                ++done_;
                cv_.notify_all();
            }
        });
        return true;
    }
    void stopStreaming() override {
        {
            std::lock_guard lock(m_);
            if (!running_) return;
            running_ = false;
        }
        cv_.notify_all();
        thread_.join();
        owner_.record("unstream");
        if (owner_.streaming == this) owner_.streaming = nullptr;
    }
    bool isStreaming() const override { return running_; }

    void emit() {
        std::unique_lock lock(m_);
        auto target = done_ + 1;
        ++pending_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_ >= target || !running_; });
    }

private:
    RecordedVideoDevices& owner_;
    RecordedCamera camera_;
    std::function<void(PostureImagePtr)> onFrame_;
    std::mutex m_;
    std::condition_variable cv_;
    bool running_ = false;
    int pending_ = 0;
    int done_ = 0;
    std::size_t next_ = 0;
    std::thread thread_;
};

inline std::unique_ptr<PostureVideoDevice> RecordedVideoDevices::open(const std::string& id) {
    record("open " + id);
    for (auto& c : cameras)
        if (c.option.id == id && c.opens) return std::make_unique<Device>(*this, c);
    return nullptr;
}

inline void RecordedVideoDevices::emitFrame() {
    if (streaming) streaming->emit();
}

}  // namespace morvane::test
