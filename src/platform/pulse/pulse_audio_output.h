#pragma once

#include "platform/audio_output.h"
#include "platform/signal.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace morvane {

// The Linux audio output: a playback stream of a PulseAudio server (PipeWire's too), 44.1 kHz stereo
// 32-bit floats, driven by libpulse's threaded main loop, whose write callback renders the source. The gain
// is the stream's own linear volume. Each start connects to the server ($PULSE_SERVER, else the user's);
// without one it fails and never spawns a server. A server that goes away while it plays interrupts it.
// Main thread, apart from the rendering. The application loads it as a module (PulseModuleOutput), so it
// reaches the main thread through the function it is given, not through the run loop.
class PulseAudioOutput final : public AudioOutput {
public:
    // Runs a function on the main thread, later.
    using MainThread = std::function<void(std::function<void()>)>;

    explicit PulseAudioOutput(MainThread mainThread);
    ~PulseAudioOutput() override;

    void setVolume(float gain) override;
    void attach(std::unique_ptr<AudioSource> source) override;
    void detach() override;
    bool start() override;
    void stop() override;

private:
    static void onStateChange(pa_context* context, void* self);
    static void onStreamStateChange(pa_stream* stream, void* self);
    static void onWritable(pa_stream* stream, std::size_t bytes, void* self);
    // Waits (with the loop locked) until the context or the stream is ready; false when it failed or the
    // server did not answer in time.
    bool waitUntilReady();
    // On the loop's thread: a context or stream that failed or ended while playing interrupts the output.
    void noteState(bool failed);
    bool connect();
    bool openStream();
    void fill(std::size_t bytes);

    MainThread mainThread_;
    float gain_ = 1;
    std::unique_ptr<AudioSource> source_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool timedOut_ = false;
    // Set while started, under the loop's lock; each start is a generation of its own, so that the news of an
    // earlier one's end reaching the main thread late interrupts nothing.
    bool playing_ = false;
    std::uint64_t generation_ = 0;
    Lifetime lifetime_;
    // The source renders here before the frames are interleaved into the server's buffer (audio thread).
    static constexpr std::size_t chunkFrames = 1024;
    std::array<std::array<float, chunkFrames>, channelCount> scratch_{};
};

}  // namespace morvane
