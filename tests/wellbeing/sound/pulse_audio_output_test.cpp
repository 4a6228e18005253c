#include "platform/pulse/pulse_audio_output.h"
#include "platform/pulse/pulse_module_output.h"
#include "platform/run_loop.h"

#include "fakes/child_process.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"
#include "wellbeing/sound/ambient_sound_service.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;

// A PulseAudio server of the test's own: a null sink at 44.1 kHz stereo in floats, on a socket in a temporary
// folder, named to clients through PULSE_SERVER.
class PulseServer {
public:
    PulseServer() : dir_(fs::temp_directory_path() / ("morvane-pulse-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        const fs::path script = dir_ / "server.pa";
        // In floats, as the output writes them: what it plays is what the voice rendered, times the volume.
        std::ofstream(script) << "load-module module-null-sink sink_name=quiet format=float32le rate=44100 channels=2\n"
                              << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket().string() << "\n"
                              << "set-default-sink quiet\n";
        const std::string home = dir_.string();
        server_.emplace(std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
                                                 "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr", "--log-level=error"},
                        std::string{}, 0,
                        std::vector<std::pair<std::string, std::string>>{
                            {"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"PULSE_RUNTIME_PATH", home + "/run"},
                            {"PULSE_STATE_PATH", home + "/state"}});
        // Ready once it answers a client on its sink, not when its socket appears: a busy machine's server
        // may take longer to set up than the output waits for at a start.
        ready_ = test::waitFor([this] { return fs::exists(socket()) && answers(); });
    }
    ~PulseServer() {
        server_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path socket() const { return dir_ / "native"; }
    std::string address() const { return "unix:" + socket().string(); }
    bool ready() const { return ready_; }

private:
    bool answers() const {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 44100, 2};
        pa_simple* probe = pa_simple_new(address().c_str(), "Morvane test", PA_STREAM_RECORD, "quiet.monitor", "probe",
                                         &format, nullptr, nullptr, nullptr);
        if (probe) pa_simple_free(probe);
        return probe != nullptr;
    }

    bool ready_ = false;
    fs::path dir_;
    std::optional<test::Child> server_;
};

// What the null sink played: the left channel in blocks of 0.1 s, after a moment for the stream to settle,
// and the largest difference between the channels.
struct Recording {
    std::vector<std::vector<float>> blocks;
    float channelGap = 0;

    float peak() const {
        float most = 0;
        for (auto& block : blocks)
            for (float v : block) most = std::max(most, std::abs(v));
        return most;
    }
    // The median over blocks, which a late block of a busy machine's server (silence) does not move.
    double rms() const {
        std::vector<double> each;
        for (auto& block : blocks) {
            double squares = 0;
            for (float v : block) squares += double(v) * v;
            each.push_back(std::sqrt(squares / double(block.size())));
        }
        if (each.empty()) return 0;
        std::nth_element(each.begin(), each.begin() + std::ptrdiff_t(each.size() / 2), each.end());
        return each[each.size() / 2];
    }
};

// `seconds` of what the null sink plays, after 0.5 s for the stream and the volume to settle.
Recording record(const std::string& server, double seconds) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 44100, 2};
    std::vector<float> frames(4410 * 2);  // 0.1 s
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(frames.size() * sizeof(float));
    int error = 0;
    pa_simple* in = pa_simple_new(server.c_str(), "Morvane test", PA_STREAM_RECORD, "quiet.monitor", "monitor", &format,
                                  nullptr, &buffer, &error);
    EXPECT_TRUE(in) << pa_strerror(error);
    if (!in) return {};
    Recording out;
    const auto blocks = static_cast<int>(seconds * 10) + 5;
    for (int block = 0; block < blocks; ++block) {
        if (pa_simple_read(in, frames.data(), frames.size() * sizeof(float), &error) < 0) {
            ADD_FAILURE() << pa_strerror(error);
            break;
        }
        if (block < 5) continue;
        auto& left = out.blocks.emplace_back();
        for (std::size_t i = 0; i < frames.size(); i += 2) {
            left.push_back(frames[i]);
            out.channelGap = std::max(out.channelGap, std::abs(frames[i] - frames[i + 1]));
        }
    }
    pa_simple_free(in);
    return out;
}

// What the service's voice rendered before any volume: the left channel of every frame, in order. The
// audio thread writes it into room made beforehand; the test reads it once the output has stopped.
class RenderedSignal {
public:
    RenderedSignal() : frames_(44100 * 120) {}
    void append(const float* left, std::size_t count) {
        const std::size_t at = size_.load(std::memory_order_relaxed);
        count = std::min(count, frames_.size() - at);
        std::copy_n(left, count, frames_.begin() + std::ptrdiff_t(at));
        size_.store(at + count, std::memory_order_release);
    }
    std::span<const float> frames() const { return {frames_.data(), size_.load(std::memory_order_acquire)}; }

private:
    std::vector<float> frames_;
    std::atomic<std::size_t> size_{0};
};

// An output that passes everything on to another, keeping what the attached source renders.
class TappedOutput final : public AudioOutput {
public:
    TappedOutput(std::unique_ptr<AudioOutput> output, RenderedSignal& signal) : output_(std::move(output)), signal_(signal) {}
    void setVolume(float gain) override { output_->setVolume(gain); }
    void attach(std::unique_ptr<AudioSource> source) override {
        output_->attach(std::make_unique<Tap>(std::move(source), signal_));
    }
    void detach() override { output_->detach(); }
    bool start() override { return output_->start(); }
    void stop() override { output_->stop(); }

private:
    class Tap final : public AudioSource {
    public:
        Tap(std::unique_ptr<AudioSource> source, RenderedSignal& signal) : source_(std::move(source)), signal_(signal) {}
        void render(std::size_t frameCount, std::span<float* const> channels) override {
            source_->render(frameCount, channels);
            signal_.append(channels[0], frameCount);
        }

    private:
        std::unique_ptr<AudioSource> source_;
        RenderedSignal& signal_;
    };

    std::unique_ptr<AudioOutput> output_;
    RenderedSignal& signal_;
};

// The gain between what the voice rendered and what the server played, on the same stretch of the signal:
// each recorded block is found in the rendered signal (where its first frames correlate best with it, at
// any gain) and compared with that stretch. A block that matches no stretch (silence a busy server put in
// when the stream ran dry) is left out. The median over the blocks that matched; nothing when fewer than
// half did.
std::optional<double> playedGain(const Recording& played, std::span<const float> rendered) {
    constexpr std::size_t probe = 256;
    std::vector<double> energy(rendered.size() + 1, 0.0);  // of the rendered frames before each index
    for (std::size_t i = 0; i < rendered.size(); ++i) energy[i + 1] = energy[i] + double(rendered[i]) * rendered[i];
    // The gain of `block` against the stretch at `at`, when the block is that stretch at one gain.
    auto gainAt = [&](const std::vector<float>& block, std::size_t at) -> std::optional<double> {
        if (at + block.size() > rendered.size()) return std::nullopt;
        double cross = 0, own = 0;
        for (std::size_t i = 0; i < block.size(); ++i) {
            cross += double(block[i]) * rendered[at + i];
            own += double(block[i]) * block[i];
        }
        const double reference = energy[at + block.size()] - energy[at];
        if (reference <= 0 || own <= 0) return std::nullopt;
        const double gain = cross / reference;
        // What the gain leaves unexplained: nothing but rounding when it is the same stretch.
        const double residual = std::max(0.0, own - gain * cross) / own;
        return residual < 1e-4 ? std::optional(gain) : std::nullopt;
    };
    auto locate = [&](const std::vector<float>& block) -> std::optional<std::size_t> {
        double own = 0;
        for (std::size_t i = 0; i < probe; ++i) own += double(block[i]) * block[i];
        std::optional<std::size_t> best;
        double bestScore = 0;
        for (std::size_t at = 0; at + block.size() <= rendered.size(); ++at) {
            const double reference = energy[at + probe] - energy[at];
            if (reference <= 0) continue;
            double cross = 0;
            for (std::size_t i = 0; i < probe; ++i) cross += double(block[i]) * rendered[at + i];
            const double score = cross / std::sqrt(own * reference);
            if (score > bestScore) bestScore = score, best = at;
        }
        return best;
    };
    std::vector<double> gains;
    std::optional<std::size_t> next;  // where the block after a matched one lies, unless the stream ran dry
    for (const auto& block : played.blocks) {
        std::optional<double> gain = next ? gainAt(block, *next) : std::nullopt;
        if (!gain) {
            next = locate(block);
            gain = next ? gainAt(block, *next) : std::nullopt;
        }
        if (gain) gains.push_back(*gain);
        next = gain ? std::optional(*next + block.size()) : std::nullopt;
    }
    if (gains.empty() || gains.size() * 2 < played.blocks.size()) return std::nullopt;
    std::nth_element(gains.begin(), gains.begin() + std::ptrdiff_t(gains.size() / 2), gains.end());
    return gains[gains.size() / 2];
}

// The output made directly, and as the application makes it: loaded from its module at the first start.
class PulseAudioOutputTest : public test::WorldTest, public ::testing::WithParamInterface<bool> {
protected:
    static std::unique_ptr<AudioOutput> makeOutput() {
        if (GetParam()) return std::make_unique<PulseModuleOutput>(MORVANE_PULSE_OUTPUT);
        return std::make_unique<PulseAudioOutput>([](std::function<void()> fn) { RunLoop::main().post(std::move(fn)); });
    }
};

INSTANTIATE_TEST_SUITE_P(Made, PulseAudioOutputTest, ::testing::Values(false, true),
                         [](const auto& made) { return made.param ? "FromTheModule" : "Directly"; });

// The levels are measured on the output made directly: the module holds the same code, and its starting,
// playing and interruption are followed below.
class PulseAudioLevelsTest : public test::WorldTest {};

TEST_F(PulseAudioLevelsTest, PlaysRainAtTheVolumeGivenOnBothChannels) {
    if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    PulseServer server;
    ASSERT_TRUE(server.ready());
    test::ScopedEnv env{{"PULSE_SERVER", server.address().c_str()}};

    RenderedSignal rendered;
    AmbientSoundService service(std::make_unique<TappedOutput>(
        std::make_unique<PulseAudioOutput>([](std::function<void()> fn) { RunLoop::main().post(std::move(fn)); }),
        rendered));
    service.setVolume(1);
    service.play(AmbientSoundType::rain);
    ASSERT_EQ(service.activeSound.get(), AmbientSoundType::rain);
    const Recording full = record(server.address(), 1);
    service.setVolume(0.5);
    const Recording half = record(server.address(), 1);
    service.stop();

    EXPECT_GT(full.rms(), 0.05);
    EXPECT_LT(full.channelGap, 1e-6f);
    EXPECT_LT(half.channelGap, 1e-6f);
    // Rain rises and falls, so two stretches of it differ: each stretch played is compared with itself as
    // the voice rendered it.
    const std::optional<double> fullGain = playedGain(full, rendered.frames());
    const std::optional<double> halfGain = playedGain(half, rendered.frames());
    ASSERT_TRUE(fullGain && halfGain) << "what was played is not what the voice rendered";
    EXPECT_NEAR(*fullGain, 1, 0.01);
    EXPECT_NEAR(*halfGain, 0.5, 0.01);

    EXPECT_LT(record(server.address(), 0.3).peak(), 1e-6);
}

TEST_P(PulseAudioOutputTest, AServerThatGoesAwayLeavesTheServiceSilent) {
    if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    auto server = std::make_unique<PulseServer>();
    ASSERT_TRUE(server->ready());
    test::ScopedEnv env{{"PULSE_SERVER", server->address().c_str()}};
    AmbientSoundService service(makeOutput());
    service.play(AmbientSoundType::forest);
    ASSERT_EQ(service.activeSound.get(), AmbientSoundType::forest);
    server.reset();  // ended and reaped
    // The bound only ends a wait for what never comes: a busy machine's client may take seconds to notice.
    EXPECT_TRUE(world.loop().runUntil([&] { return !service.activeSound.get(); }, 60));
}

TEST_P(PulseAudioOutputTest, WithoutAServerNothingPlays) {
    const fs::path nowhere = fs::temp_directory_path() / ("morvane-no-pulse-" + std::to_string(::getpid()));
    test::ScopedEnv env{{"PULSE_SERVER", ("unix:" + nowhere.string()).c_str()}};
    AmbientSoundService service(makeOutput());
    service.play(AmbientSoundType::ocean);
    EXPECT_FALSE(service.activeSound.get());
}

TEST(PulseModuleOutputTest, AModuleThatCannotBeLoadedNeverStarts) {
    const fs::path notAModule = MORVANE_SOURCE_DIR "/CMakeLists.txt";
    for (const auto& path : {fs::path("/nonexistent/morvane-pulse-output.so"), notAModule}) {
        PulseModuleOutput output(path);
        output.setVolume(0.5);
        EXPECT_FALSE(output.start());
        EXPECT_FALSE(output.start());
        output.stop();
    }
    EXPECT_EQ(PulseModuleOutput::defaultModule().filename(), "morvane-pulse-output.so");
}

}  // namespace
}  // namespace morvane
