/*
 * Drives the ambient sound service against a fake audio output and checks what it publishes, what
 * it stores and which calls it makes on the output. The fake writes its gain, call log and
 * attached source into a record that the fixture shares, so a test can read the output's side
 * while the service owns the output itself. Stored volumes and enabled modules live in
 * process-wide objects, so tests set them before making the service when its starting state
 * depends on them. From there a test plays, switches, interrupts or disables a sound and compares
 * the active sound with the record.
 */
#include "wellbeing/sound/ambient_sound_service.h"

#include "fakes/test_world.h"
#include "model/module_store.h"
#include "platform/preferences.h"
#include "wellbeing/sound/fake_audio_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane {
namespace {

class AmbientSoundServiceTest : public test::WorldTest {
protected:
    std::shared_ptr<test::FakeAudioOutput::Record> output = std::make_shared<test::FakeAudioOutput::Record>();

    std::unique_ptr<AmbientSoundService> makeService() {
        // Each service gets its own fake output, but all of them report into the one record.
        return std::make_unique<AmbientSoundService>(std::make_unique<test::FakeAudioOutput>(output));
    }
    std::optional<double> storedVolume() { return Preferences::standard().number(AmbientSoundService::volumeKey); }
};

TEST_F(AmbientSoundServiceTest, RestoresTheStoredVolumeAndWritesItBack) {
    struct Case {
        std::optional<double> stored;
        float volume;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Missing, 0 and below read as 0.5; a value above 1 (infinity too) as 1; not a number as 0.5.
    for (const Case& c : {Case{std::nullopt, 0.5f}, Case{0.0, 0.5f}, Case{-0.3, 0.5f}, Case{0.3, 0.3f},
                          Case{1.0, 1.0f}, Case{7.0, 1.0f}, Case{inf, 1.0f}, Case{1e300, 1.0f},
                          Case{std::nan(""), 0.5f}}) {
        // Written before the service is made, because the volume is restored during construction.
        if (c.stored) Preferences::standard().set(AmbientSoundService::volumeKey, *c.stored);
        else Preferences::standard().remove(AmbientSoundService::volumeKey);
        auto service = makeService();
        EXPECT_FLOAT_EQ(service->volume().get(), c.volume) << (c.stored ? *c.stored : -1);
        EXPECT_FLOAT_EQ(output->gain, c.volume);
        // The fallback of -1 matches no expected volume, so a value that was not written back
        // fails the check.
        EXPECT_FLOAT_EQ(static_cast<float>(storedVolume().value_or(-1)), c.volume);
        EXPECT_FALSE(service->activeSound.get());
    }
}

TEST_F(AmbientSoundServiceTest, VolumeIsPublishedAppliedAndStoredWithinZeroToOne) {
    auto service = makeService();
    int notices = 0;
    auto watch = service->objectWillChange().subscribe([&] { ++notices; });
    service->play(AmbientSoundType::rain);
    // Drops whatever play() announced, leaving only the notices of the volume changes below.
    notices = 0;
    struct Case {
        float set, volume;
    };
    // Each expected volume differs from the one before it (0.5, 0.25, 0, 1, 0, 0.5), so the five
    // sets are five real changes and give five notices. Setting 0 is kept as 0, whereas a stored 0
    // is restored as 0.5.
    for (const Case& c : {Case{0.25f, 0.25f}, Case{0.0f, 0.0f}, Case{1.5f, 1.0f}, Case{-2.0f, 0.0f}, Case{std::nanf(""), 0.5f}}) {
        service->setVolume(c.set);
        EXPECT_FLOAT_EQ(service->volume().get(), c.volume) << c.set;
        EXPECT_FLOAT_EQ(output->gain, c.volume) << c.set;
        EXPECT_FLOAT_EQ(static_cast<float>(*storedVolume()), c.volume) << c.set;
    }
    EXPECT_EQ(notices, 5);
    EXPECT_FLOAT_EQ(output->gain, 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(*storedVolume()), 0.5f);
    // The gain alone changes: the same voice goes on playing.
    EXPECT_EQ(output->calls.back(), "volume 0.500000");
    EXPECT_TRUE(output->source);
}

TEST_F(AmbientSoundServiceTest, PlayStartsAFreshVoiceAndASecondClickStopsIt) {
    auto service = makeService();
    output->calls.clear();
    service->play(AmbientSoundType::rain);
    EXPECT_EQ(service->activeSound.get(), AmbientSoundType::rain);
    // The order counts: the old voice is stopped before the new one is attached, and the gain is
    // in place before the first frame is asked for.
    EXPECT_EQ(output->calls, (std::vector<std::string>{"stop", "attach", "volume 0.500000", "start"}));
    EXPECT_TRUE(output->started);
    auto [left, right] = test::pull(*output, 512);
    EXPECT_EQ(left, right);
    // A source that delivered only zeros would also have equal channels, so this checks that
    // something is audible.
    EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.01f);

    output->calls.clear();
    service->play(AmbientSoundType::rain);
    EXPECT_FALSE(service->activeSound.get());
    EXPECT_EQ(output->calls, (std::vector<std::string>{"stop", "detach"}));
    EXPECT_FALSE(output->source);

    // Stopping a silent service changes nothing.
    service->stop();
    EXPECT_FALSE(service->activeSound.get());
    EXPECT_FALSE(output->started);
}

TEST_F(AmbientSoundServiceTest, SwitchingGoesThroughSilenceToTheNewSoundFromItsStart) {
    auto service = makeService();
    service->play(AmbientSoundType::rain);
    // Moves the rain voice well past its start, so state carried over into the next sound could
    // show in its first frame.
    test::pull(*output, 4096);
    std::vector<std::optional<AmbientSoundType>> seen;
    auto watch = service->activeSound.onChange([&](const std::optional<AmbientSoundType>& s) { seen.push_back(s); });
    service->play(AmbientSoundType::ocean);
    // The empty value in between shows that the old sound is fully stopped before the new one is
    // announced.
    EXPECT_EQ(seen, (std::vector<std::optional<AmbientSoundType>>{std::nullopt, AmbientSoundType::ocean}));
    // Ocean from brown 0 and phase 0: the first frame is at most 3.5·0.02/1.02 of the swell's 0.65.
    auto [left, right] = test::pull(*output, 1);
    // White noise lies within ±1, so the first brown value is at most 0.02/1.02, about 0.0196;
    // times 3.5 and 0.65 that gives about 0.0446. The last term allows for float rounding.
    EXPECT_LE(std::abs(left[0]), 3.5f * 0.02f / 1.02f * 0.65f + 1e-6f);
}

TEST_F(AmbientSoundServiceTest, AFailedStartLeavesTheServiceSilent) {
    auto service = makeService();
    output->startFails = true;
    std::vector<std::optional<AmbientSoundType>> seen;
    auto watch = service->activeSound.onChange([&](const std::optional<AmbientSoundType>& s) { seen.push_back(s); });
    service->play(AmbientSoundType::forest);
    EXPECT_FALSE(service->activeSound.get());
    // The sound is announced before the output is started, so a failed start has to be taken back
    // with a second empty value.
    EXPECT_EQ(seen, (std::vector<std::optional<AmbientSoundType>>{std::nullopt, AmbientSoundType::forest, std::nullopt}));
    EXPECT_FALSE(output->source);
    EXPECT_EQ(output->calls.back(), "detach");
    // A click on the card now plays it afresh rather than stopping it.
    output->startFails = false;
    // Had forest stayed active after the failure, this call would count as a second click and stop
    // it.
    service->play(AmbientSoundType::forest);
    EXPECT_EQ(service->activeSound.get(), AmbientSoundType::forest);
}

TEST_F(AmbientSoundServiceTest, AnOutputThatStopsOnItsOwnLeavesTheServiceSilent) {
    auto service = makeService();
    service->play(AmbientSoundType::brownNoise);
    // Stands for the output ending by itself, with no stop() from the service; the source must
    // still be released.
    output->interrupt();
    EXPECT_FALSE(service->activeSound.get());
    EXPECT_FALSE(output->source);
}

TEST_F(AmbientSoundServiceTest, SwitchingTheSoundsModuleOffStopsTheSound) {
    auto& modules = ModuleStore::shared();
    modules.enabledModules = {VeskModule::sounds, VeskModule::habit};
    auto service = makeService();
    service->play(AmbientSoundType::pinkNoise);
    // A change of modules that keeps sounds enabled must not disturb the playing voice; only the
    // next one, which removes it, stops it.
    modules.enabledModules = {VeskModule::sounds};
    EXPECT_EQ(service->activeSound.get(), AmbientSoundType::pinkNoise);
    modules.enabledModules = {VeskModule::habit};
    EXPECT_FALSE(service->activeSound.get());
    EXPECT_FALSE(output->started);
    EXPECT_FALSE(output->source);
}

TEST_F(AmbientSoundServiceTest, WithoutAnAudioBackEndNothingPlays) {
    // Made without an output, so play() has nothing to start and must not leave a sound marked as
    // active.
    AmbientSoundService service;
    service.play(AmbientSoundType::whiteNoise);
    EXPECT_FALSE(service.activeSound.get());
}

}  // namespace
}  // namespace morvane
