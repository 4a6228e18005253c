#pragma once

#include "platform/audio_output.h"
#include "platform/signal.h"
#include "wellbeing/sound/ambient_sound_type.h"

#include <memory>
#include <optional>

namespace morvane {

// The one player of the generated sounds: at most one plays, at the stored volume. Each play makes a fresh
// voice and hands it to the audio output, whose thread alone renders it. It reports nothing and logs
// nothing. Main thread.
class AmbientSoundService : public ObservableObject {
public:
    static constexpr const char* volumeKey = "vx_ambient_volume";

    // Made on first use with the platform's audio output; kept for the life of the process.
    static AmbientSoundService& shared();
    // Reads the stored volume (see setVolume) and applies it. Stops whatever plays when the Sounds module
    // is switched off.
    explicit AmbientSoundService(std::unique_ptr<AudioOutput> output = AudioOutput::make());
    ~AmbientSoundService() override;

    // The sound now playing; nothing when silent.
    Published<std::optional<AmbientSoundType>> activeSound{this};
    // Whether the last sound asked for could not start because no sound server answered; cleared by a sound
    // that starts.
    Published<bool> outputUnavailable{this, false};

    // The output gain, 0 to 1.
    const Published<float>& volume() const { return volume_; }
    // Publishes the gain, applies it at once and stores it. A value outside 0 to 1 is taken at the nearer
    // end, not a number as 0.5.
    void setVolume(float volume);

    // Plays `sound` from the start, switching from any other; stops it when it is the one playing. When the
    // output cannot start, or stops on its own later, the service is left silent.
    void play(AmbientSoundType sound);
    // Silences the service.
    void stop();

private:
    Published<float> volume_{this, 0.5f};
    std::unique_ptr<AudioOutput> output_;
    bool sourceAttached_ = false;
    Subscription modulesSubscription_;
};

}  // namespace morvane
