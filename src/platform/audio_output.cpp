/*
 * Keeps one process-wide factory for audio outputs, with a mutex guarding its replacement and its
 * reading.
 */
#include "platform/audio_output.h"

#include <mutex>

namespace morvane {

namespace {

std::mutex audioBackEndMutex;
std::function<std::unique_ptr<AudioOutput>()> audioBackEnd;

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::make() {
    std::function<std::unique_ptr<AudioOutput>()> make;
    {
        // Only the copy happens under the lock; the factory runs after release, so it may call
        // useBackEnd() itself without deadlocking.
        std::scoped_lock lock(audioBackEndMutex);
        make = audioBackEnd;
    }
    if (make) return make();
    return std::make_unique<UnavailableAudioOutput>();
}

void AudioOutput::useBackEnd(std::function<std::unique_ptr<AudioOutput>()> make) {
    std::scoped_lock lock(audioBackEndMutex);
    audioBackEnd = std::move(make);
}

}  // namespace morvane
