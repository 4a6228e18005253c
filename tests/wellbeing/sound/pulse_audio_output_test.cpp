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
#include <cmath>
#include <filesystem>
#include <fstream>

namespace morvane {
namespace {

namespace fs = std::filesystem;

// A PulseAudio server of the test's own: a null sink at 44.1 kHz stereo, on a socket in a temporary
// folder, named to clients through PULSE_SERVER.
class PulseServer {
public:
    PulseServer() : dir_(fs::temp_directory_path() / ("morvane-pulse-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        const fs::path script = dir_ / "server.pa";
        std::ofstream(script) << "load-module module-null-sink sink_name=quiet rate=44100 channels=2\n"
                              << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket().string() << "\n"
                              << "set-default-sink quiet\n";
        const std::string home = dir_.string();
        server_.emplace(std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
                                                 "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr", "--log-level=error"},
                        std::string{}, 0,
                        std::vector<std::pair<std::string, std::string>>{
                            {"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"PULSE_RUNTIME_PATH", home + "/run"},
                            {"PULSE_STATE_PATH", home + "/state"}});
        test::waitFor([this] { return fs::exists(socket()); });
    }
    ~PulseServer() {
        server_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path socket() const { return dir_ / "native"; }
    std::string address() const { return "unix:" + socket().string(); }
    bool ready() const { return fs::exists(socket()); }

private:
    fs::path dir_;
    std::optional<test::Child> server_;
};

struct Recording {
    double rms = 0;         // of the left channel: the median over blocks of 0.1 s, which a late block
                            // of a busy machine's server (silence) does not move
    float channelGap = 0;   // the largest difference between the channels
};

// `seconds` of what the null sink plays, after a moment for the stream to settle.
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
    std::vector<double> blockRms;
    const auto blocks = static_cast<int>(seconds * 10) + 5;
    for (int block = 0; block < blocks; ++block) {
        if (pa_simple_read(in, frames.data(), frames.size() * sizeof(float), &error) < 0) {
            ADD_FAILURE() << pa_strerror(error);
            break;
        }
        if (block < 5) continue;  // the first 0.5 s: the stream and the volume settle
        double squares = 0;
        for (std::size_t i = 0; i < frames.size(); i += 2) {
            squares += double(frames[i]) * frames[i];
            out.channelGap = std::max(out.channelGap, std::abs(frames[i] - frames[i + 1]));
        }
        blockRms.push_back(std::sqrt(squares / static_cast<double>(frames.size() / 2)));
    }
    pa_simple_free(in);
    if (blockRms.empty()) return out;
    std::nth_element(blockRms.begin(), blockRms.begin() + static_cast<std::ptrdiff_t>(blockRms.size() / 2), blockRms.end());
    out.rms = blockRms[blockRms.size() / 2];
    return out;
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

    AmbientSoundService service(
        std::make_unique<PulseAudioOutput>([](std::function<void()> fn) { RunLoop::main().post(std::move(fn)); }));
    service.setVolume(1);
    service.play(AmbientSoundType::rain);
    ASSERT_EQ(service.activeSound.get(), AmbientSoundType::rain);
    const Recording full = record(server.address(), 2);
    EXPECT_GT(full.rms, 0.05);
    EXPECT_LT(full.channelGap, 1e-6f);

    service.setVolume(0.5);
    const Recording half = record(server.address(), 2);
    EXPECT_NEAR(half.rms / full.rms, 0.5, 0.05) << half.rms << " " << full.rms;
    EXPECT_LT(half.channelGap, 1e-6f);

    service.stop();
    EXPECT_LT(record(server.address(), 0.3).rms, 1e-6);
}

TEST_P(PulseAudioOutputTest, AServerThatGoesAwayLeavesTheServiceSilent) {
    if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    auto server = std::make_unique<PulseServer>();
    ASSERT_TRUE(server->ready());
    test::ScopedEnv env{{"PULSE_SERVER", server->address().c_str()}};
    AmbientSoundService service(makeOutput());
    service.play(AmbientSoundType::forest);
    ASSERT_EQ(service.activeSound.get(), AmbientSoundType::forest);
    server.reset();
    EXPECT_TRUE(world.loop().runUntil([&] { return !service.activeSound.get(); }, 5));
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
