#pragma once

#include "platform/audio_output.h"

#include <filesystem>
#include <memory>

namespace morvane {

// The application's audio output: PulseAudioOutput in the module "morvane-pulse-output.so" beside the
// executable, loaded at the first start, so that starting the application does without the sound server's
// client and the dozen codec libraries it pulls in. Until then it keeps the volume and the source it is
// given; a module that cannot be loaded makes every start fail, as a missing server does, and says why in the
// log once.
class PulseModuleOutput final : public AudioOutput {
public:
    // The module's entry: a new PulseAudioOutput that reaches the main thread through the function given.
    static constexpr const char* entryName = "morvaneCreatePulseOutput";
    using Entry = AudioOutput* (*)(void (*post)(std::function<void()>*));

    // Makes AudioOutput::make() a PulseModuleOutput (called once at start-up).
    static void useAsBackEnd();

    // `module`: by default "morvane-pulse-output.so" beside the executable.
    explicit PulseModuleOutput(std::filesystem::path module = defaultModule());

    void setVolume(float gain) override;
    void attach(std::unique_ptr<AudioSource> source) override;
    void detach() override;
    bool start() override;
    void stop() override;

    static std::filesystem::path defaultModule();

private:
    std::filesystem::path module_;
    bool tried_ = false;
    float gain_ = 1;
    std::unique_ptr<AudioSource> source_;
    std::unique_ptr<AudioOutput> output_;  // made by the module once it is loaded
};

}  // namespace morvane
