/*
 * Plays an audio source through a PulseAudio server, with libpulse's threaded main loop running on
 * its own thread. start() creates the loop, then connect() and openStream() bring up the context
 * and the stream, while waitUntilReady() sleeps until a state callback or the deadline wakes it.
 * After that the server's requests for data reach fill(), which renders the source and interleaves
 * it. libpulse runs the callbacks with the loop's lock held, the same lock that start(),
 * setVolume() and stop() take. stop() undoes it all, and the object can then be started again.
 */
#include "platform/pulse/pulse_audio_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace morvane {

namespace {

// How long a start waits for the server to answer before it gives up.
constexpr pa_usec_t pulseConnectTimeout = 3 * PA_USEC_PER_SEC;
// The server asks for about this much sound ahead: short enough that a stop or a new sound is heard at once.
constexpr pa_usec_t pulseTargetLatency = 100 * PA_USEC_PER_MSEC;

constexpr pa_sample_spec pulseSampleSpec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(AudioOutput::sampleRate),
                                         static_cast<std::uint8_t>(AudioOutput::channelCount)};

pa_cvolume pulseVolume(float gain) {
    pa_cvolume volume;
    pa_cvolume_set(&volume, pulseSampleSpec.channels, pa_sw_volume_from_linear(gain));
    return volume;
}

}  // namespace

PulseAudioOutput::PulseAudioOutput(MainThread mainThread) : mainThread_(std::move(mainThread)) {}

// The loop's thread uses the members, so it has to end before they are destroyed.
PulseAudioOutput::~PulseAudioOutput() { stop(); }

void PulseAudioOutput::setVolume(float gain) {
    // Kept even without a stream, because openStream() gives it to the next one as its first
    // volume.
    gain_ = gain;
    if (!stream_) return;
    pa_threaded_mainloop_lock(loop_);
    // A stream has a valid index on the server only while it is ready.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
        const pa_cvolume volume = pulseVolume(gain);
        const std::uint32_t input = pa_stream_get_index(stream_);
        if (pa_operation* op = pa_context_set_sink_input_volume(context_, input, &volume, nullptr, nullptr))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
}

void PulseAudioOutput::attach(std::unique_ptr<AudioSource> source) { source_ = std::move(source); }

void PulseAudioOutput::detach() { source_.reset(); }

bool PulseAudioOutput::start() {
    // An existing loop counts as started, even one whose connection has ended, so reconnecting
    // takes a stop() first.
    if (loop_) return true;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    ++generation_;
    // Locked before the thread starts, so no callback runs until waitUntilReady() gives up the
    // lock by waiting.
    pa_threaded_mainloop_lock(loop_);
    const bool started = pa_threaded_mainloop_start(loop_) == 0 && connect();
    // Set only after connecting: a failure before this is told by the return value, not as an
    // interruption.
    playing_ = started;
    pa_threaded_mainloop_unlock(loop_);
    // stop() joins the loop's thread, so the lock must be released by now.
    if (!started) stop();
    return started;
}

// With the loop locked: the context, then the stream, each waited for until the deadline.
bool PulseAudioOutput::connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Morvane");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseAudioOutput::onStateChange, this);
    timedOut_ = false;
    // One deadline covers both waits: a context that takes 2 of the 3 seconds leaves 1 for the
    // stream.
    pa_time_event* deadline = pa_context_rttime_new(
        context_, pa_rtclock_now() + pulseConnectTimeout,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            auto* output = static_cast<PulseAudioOutput*>(self);
            output->timedOut_ = true;
            pa_threaded_mainloop_signal(output->loop_, 0);
        },
        this);
    const bool ready = openStream();
    if (deadline) pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
    return ready;
}

bool PulseAudioOutput::openStream() {
    // stream_ is still null here, so this wait is for the context alone; the one at the end is for
    // the stream too.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || !waitUntilReady()) return false;

    stream_ = pa_stream_new(context_, "Ambient sound", &pulseSampleSpec, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseAudioOutput::onStreamStateChange, this);
    pa_stream_set_write_callback(stream_, &PulseAudioOutput::onWritable, this);
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    // 100 ms is 4410 frames of 8 bytes, or 35280 bytes. The fields set to -1 are left to the
    // server.
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(pulseTargetLatency, &pulseSampleSpec));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    const pa_cvolume volume = pulseVolume(gain_);
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, &volume, nullptr) < 0)
        return false;
    return waitUntilReady();
}

bool PulseAudioOutput::waitUntilReady() {
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        if (state == PA_CONTEXT_READY) {
            if (!stream_) return true;
            const pa_stream_state_t streamState = pa_stream_get_state(stream_);
            if (!PA_STREAM_IS_GOOD(streamState)) return false;
            if (streamState == PA_STREAM_READY) return true;
        }
        if (timedOut_) return false;
        // Waiting releases the lock so that callbacks can run. A wake-up may come from any signal,
        // so the states and the deadline are checked again each time round.
        pa_threaded_mainloop_wait(loop_);
    }
}

void PulseAudioOutput::onStateChange(pa_context* context, void* self) {
    static_cast<PulseAudioOutput*>(self)->noteState(!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)));
}

void PulseAudioOutput::onStreamStateChange(pa_stream* stream, void* self) {
    static_cast<PulseAudioOutput*>(self)->noteState(!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)));
}

void PulseAudioOutput::noteState(bool failed) {
    pa_threaded_mainloop_signal(loop_, 0);
    if (!failed || !playing_) return;
    // Cleared at once, so that a context and stream failing together interrupt only once.
    playing_ = false;
    mainThread_(lifetime_.guard([this, generation = generation_] {
        // The check of loop_ covers a stop() with no start after it, which leaves the generation
        // unchanged.
        if (generation == generation_ && loop_) interrupted();
    }));
}

void PulseAudioOutput::onWritable(pa_stream*, std::size_t bytes, void* self) {
    static_cast<PulseAudioOutput*>(self)->fill(bytes);
}

// The audio thread: renders into the fixed scratch buffers and interleaves into the server's own memory,
// so nothing is allocated here.
void PulseAudioOutput::fill(std::size_t bytes) {
    constexpr std::size_t frameBytes = sizeof(float) * channelCount;
    while (bytes >= frameBytes) {
        void* data = nullptr;
        // The server may grant less or more than was asked for; the smaller of the two is used,
        // and the outer loop asks again for the rest.
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) return;
        const std::size_t frames = std::min(size, bytes) / frameBytes;
        if (frames == 0) {
            // A write that was begun must be either written or cancelled.
            pa_stream_cancel_write(stream_);
            return;
        }
        auto* out = static_cast<float*>(data);
        for (std::size_t done = 0; done < frames;) {
            // A grant of 4410 frames is rendered as four chunks of 1024 and one of 314.
            const std::size_t n = std::min(chunkFrames, frames - done);
            std::array<float*, channelCount> channels{};
            for (std::size_t c = 0; c < channelCount; ++c) channels[c] = scratch_[c].data();
            if (source_) {
                source_->render(n, channels);
            } else {
                // Silence keeps the stream supplied while no source is attached.
                for (auto& channel : scratch_) std::fill_n(channel.data(), n, 0.0f);
            }
            // With 1024 frames done, the right sample of the next frame goes to index 1024 * 2 + 1
            // = 2049.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < channelCount; ++c) out[(done + i) * channelCount + c] = scratch_[c][i];
            done += n;
        }
        pa_stream_write(stream_, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= frames * frameBytes;
    }
}

void PulseAudioOutput::stop() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    // Cleared first, so that the disconnects below are not taken for a lost server.
    playing_ = false;
    if (stream_) pa_stream_disconnect(stream_);
    if (context_) pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    // Joins the loop's thread, which would deadlock with the lock held. No callback can run
    // afterwards, so the references can be dropped without it.
    pa_threaded_mainloop_stop(loop_);
    if (stream_) pa_stream_unref(stream_);
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    stream_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
}

}  // namespace morvane
