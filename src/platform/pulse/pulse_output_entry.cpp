// The entry of the sound output's module (morvane-pulse-output.so), which PulseModuleOutput loads on the
// first start.

#include "platform/pulse/pulse_audio_output.h"
#include "platform/pulse/pulse_module_output.h"

#include <string_view>

extern "C" __attribute__((visibility("default"))) morvane::AudioOutput* morvaneCreatePulseOutput(
    void (*post)(std::function<void()>*)) {
    return new morvane::PulseAudioOutput([post](std::function<void()> fn) { post(&fn); });
}

// The name the loader looks up is this function's.
static_assert(std::string_view(morvane::PulseModuleOutput::entryName) == "morvaneCreatePulseOutput");
