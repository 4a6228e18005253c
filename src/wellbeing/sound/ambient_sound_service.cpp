#include "wellbeing/sound/ambient_sound_service.h"

#include "model/module_store.h"
#include "model/stored_value.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "wellbeing/sound/ambient_voice.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

constexpr float defaultAmbientVolume = 0.5f;

float usableVolume(float volume) { return std::isnan(volume) ? defaultAmbientVolume : std::clamp(volume, 0.0f, 1.0f); }

// What the stored volume gives at launch: a value above 0 (one above 1 as 1), else the default; so a volume
// dragged down to 0 comes back as the default. Held within 0 to 1 before it becomes a float, which a double
// such as 1e308 could not become.
float restoredVolume() {
    const auto stored = readStoredNumber(Preferences::standard(), AmbientSoundService::volumeKey, 0, 1);
    return stored && *stored > 0 ? static_cast<float>(*stored) : defaultAmbientVolume;
}

}  // namespace

AmbientSoundService& AmbientSoundService::shared() { return SharedInstances::get<AmbientSoundService>(); }

AmbientSoundService::AmbientSoundService(std::unique_ptr<AudioOutput> output) : output_(std::move(output)) {
    setVolume(restoredVolume());
    // A sound whose output went away (the sound server ended) no longer plays: the page must not say it does.
    output_->onInterruption([this] {
        if (activeSound.get()) stop();
    });
    // Nothing else is left to stop the sound once its page is gone with its module.
    modulesSubscription_ = ModuleStore::shared().enabledModules.onChange([this](const std::set<VeskModule>& modules) {
        if (!modules.contains(VeskModule::sounds) && activeSound.get()) stop();
    });
}

AmbientSoundService::~AmbientSoundService() { output_->stop(); }

void AmbientSoundService::setVolume(float volume) {
    volume = usableVolume(volume);
    volume_ = volume;
    output_->setVolume(volume);
    Preferences::standard().set(volumeKey, static_cast<double>(volume));
}

void AmbientSoundService::play(AmbientSoundType sound) {
    const std::optional<AmbientSoundType> playing = activeSound.get();
    stop();
    if (playing == sound) return;
    activeSound = sound;
    output_->attach(std::make_unique<AmbientVoice>(sound, WhiteNoiseSource::fromSystem(),
                                                   static_cast<float>(AudioOutput::sampleRate)));
    sourceAttached_ = true;
    output_->setVolume(volume_.get());
    // Showing "Playing" while nothing plays would mislead: a failed start leaves the service silent, and
    // says why.
    const bool started = output_->start();
    outputUnavailable = !started;
    if (!started) stop();
}

void AmbientSoundService::stop() {
    output_->stop();
    if (sourceAttached_) output_->detach();
    sourceAttached_ = false;
    activeSound = std::nullopt;
}

}  // namespace morvane
