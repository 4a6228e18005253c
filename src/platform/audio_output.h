#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace morvane {

// What an audio output plays. render() runs on the output's audio thread, which alone owns the source
// while it plays: it must not allocate, lock, block or make a system call.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills `frameCount` frames of every channel buffer (deinterleaved 32-bit floats).
    virtual void render(std::size_t frameCount, std::span<float* const> channels) = 0;
};

// A sound device's stream with a gain stage: 44.1 kHz stereo, 32-bit floats. One source at a time is
// attached; start() renders it until stop(). The gain outlives every source. Main thread.
class AudioOutput {
public:
    static constexpr double sampleRate = 44100;
    static constexpr std::size_t channelCount = 2;

    // A new output of the back end chosen with useBackEnd(); without one, an output that never starts.
    static std::unique_ptr<AudioOutput> make();
    // Chooses what make() makes (the application does this at start-up).
    static void useBackEnd(std::function<std::unique_ptr<AudioOutput>()> make);

    virtual ~AudioOutput() = default;

    // Linear gain, 0 to 1, on everything played, heard at once.
    virtual void setVolume(float gain) = 0;
    // The source to play from the next start(); replaces any other. Only while stopped.
    virtual void attach(std::unique_ptr<AudioSource> source) = 0;
    virtual void detach() = 0;
    // Starts rendering the attached source; false when the device cannot be opened (no sound server, say).
    virtual bool start() = 0;
    // Stops rendering; once it returns the source is no longer called.
    virtual void stop() = 0;

    // What to do when a started output stops on its own (the sound server went away), on the main thread;
    // never after stop().
    void onInterruption(std::function<void()> handler) { interruption_ = std::move(handler); }

protected:
    // Back ends call this on the main thread.
    void interrupted() {
        if (interruption_) interruption_();
    }

private:
    std::function<void()> interruption_;
};

// An output without a device: it never starts.
class UnavailableAudioOutput : public AudioOutput {
public:
    void setVolume(float) override {}
    void attach(std::unique_ptr<AudioSource>) override {}
    void detach() override {}
    bool start() override { return false; }
    void stop() override {}
};

}  // namespace morvane
