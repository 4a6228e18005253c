#pragma once

#include "platform/audio_output.h"
#include "wellbeing/sound/ambient_sound_type.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane {

// Uniform white values in [-1, 1], both ends reachable: an integer r uniform over 0 to 2^24 inclusive gives
// 2·r/2^24 − 1 (r = 2^24 gives exactly 1). Drawn from a user-space generator (xoshiro256**) so that the
// audio thread never calls the kernel; the seed comes from the system's random source, or from the caller.
class WhiteNoiseSource {
public:
    explicit WhiteNoiseSource(std::uint64_t seed);
    // Seeded from getrandom().
    static WhiteNoiseSource fromSystem();

    float next();

private:
    std::uint64_t nextBits();
    std::uint64_t state_[4];
};

// The synthesis state of one playing sound, in 32-bit floats throughout. A fresh voice starts silent, with
// its filters at 0 and the modulation at phase 0.
class AmbientVoice final : public AudioSource {
public:
    // 2π as the modulation uses it, in single precision.
    static constexpr float twoPi = 6.283185f;

    AmbientVoice(AmbientSoundType sound, WhiteNoiseSource random, float sampleRate = 44100);

    // Advances one frame with the white value w in [-1, 1] and returns its sample.
    float nextSample(float white);
    // Fills `frameCount` frames of every buffer with the same signal, one white value drawn per frame.
    void render(std::size_t frameCount, std::span<float* const> channels) override;

    // How far `phase` moves per frame. The phase is kept within [0, 2π), so that single precision never
    // stalls it.
    float phaseStep() const;

    AmbientSoundType sound;
    float sampleRate;
    float brown = 0;                                   // brown noise and ocean
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0;  // the pink filter's sections
    float b6 = 0;                                      // the pink filter's one-sample term
    float phase = 0;                                   // radians, the slow modulation of rain, ocean and forest
    // Rain's 7.3 Hz ripple gains 0.3 of a turn on the phase at every turn: what it has gained, so that it
    // runs on smoothly when the phase wraps.
    float rippleOffset = 0;

private:
    float sample(float white, float step);
    float pinkStep(float white);
    float brownStep(float white);

    WhiteNoiseSource random_;
};

}  // namespace morvane
