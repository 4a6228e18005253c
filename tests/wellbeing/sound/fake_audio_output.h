#pragma once

#include "platform/audio_output.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::test {

// An audio output that records what it was asked to do and renders only when the test pulls frames.
class FakeAudioOutput : public AudioOutput {
public:
    struct Record {
        std::vector<std::string> calls;  // "volume 0.5", "attach", "detach", "start", "stop"
        float gain = 1;
        bool started = false;
        bool startFails = false;
        std::unique_ptr<AudioSource> source;
        // Stops the output on its own, as a sound server going away does.
        std::function<void()> interrupt;
    };

    explicit FakeAudioOutput(std::shared_ptr<Record> record) : record_(std::move(record)) {
        record_->interrupt = [this] {
            record_->started = false;
            interrupted();
        };
    }

    void setVolume(float gain) override {
        record_->gain = gain;
        record_->calls.push_back("volume " + std::to_string(gain));
    }
    void attach(std::unique_ptr<AudioSource> source) override {
        record_->source = std::move(source);
        record_->calls.push_back("attach");
    }
    void detach() override {
        record_->source.reset();
        record_->calls.push_back("detach");
    }
    bool start() override {
        record_->calls.push_back("start");
        record_->started = !record_->startFails;
        return record_->started;
    }
    void stop() override {
        record_->started = false;
        record_->calls.push_back("stop");
    }

private:
    std::shared_ptr<Record> record_;
};

// `frames` frames of both channels of what the output's source plays.
inline std::array<std::vector<float>, 2> pull(FakeAudioOutput::Record& record, std::size_t frames) {
    std::array<std::vector<float>, 2> out{std::vector<float>(frames), std::vector<float>(frames)};
    std::array<float*, 2> channels{out[0].data(), out[1].data()};
    record.source->render(frames, channels);
    return out;
}

}  // namespace morvane::test
