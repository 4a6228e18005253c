/*
 * Turns random bits into the samples of the six sounds. A noise source expands its seed into four
 * words of state, and next() maps bits from nextBits() to a white value. The voice hands that
 * value to sample(), which scales it or runs it through the pink or brown filter, and for rain,
 * ocean and forest swells it with slow sines. Filters and phase carry over between frames, so
 * samples have to be made in order, one call per frame.
 */
#include "wellbeing/sound/ambient_voice.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <sys/random.h>

namespace morvane {

namespace {

// Moves x on at each call, so one seed yields a series of words. The mixing is one-to-one, so four
// calls in a row cannot all give 0, a state the generator could never leave.
constexpr std::uint64_t splitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// k has to be 1 to 63: at 0 the right shift would be by 64 bits, which is undefined.
constexpr std::uint64_t rotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// 2^24 + 1 values: 0 to 2^24 inclusive.
constexpr std::uint64_t whiteRange = (1u << 24) + 1;
// Lemire's bounded draw rejects a low product below 2^32 mod range, so that every value is equally likely.
constexpr std::uint32_t whiteRejectBelow = static_cast<std::uint32_t>((std::uint64_t(1) << 32) % whiteRange);

float clampUnit(float x) { return std::clamp(x, -1.0f, 1.0f); }

}  // namespace

WhiteNoiseSource::WhiteNoiseSource(std::uint64_t seed) {
    for (auto& word : state_) word = splitMix(seed);
}

WhiteNoiseSource WhiteNoiseSource::fromSystem() {
    std::uint64_t seed = 0;
    ssize_t got = -1;
    do {
        got = getrandom(&seed, sizeof seed, 0);
    } while (got < 0 && errno == EINTR);
    // On failure or a short read the seed is put together from two 32-bit draws instead.
    if (got != static_cast<ssize_t>(sizeof seed)) seed = (std::uint64_t(std::random_device{}()) << 32) | std::random_device{}();
    return WhiteNoiseSource(seed);
}

std::uint64_t WhiteNoiseSource::nextBits() {
    const std::uint64_t result = rotateLeft(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotateLeft(state_[3], 45);
    return result;
}

float WhiteNoiseSource::next() {
    std::uint64_t product = 0;
    do {
        // The high word of the product is the result and the low word decides on rejection. Top
        // bits of 2^31 give 2^55 + 2^31: r is 2^23, the low word 2^31 is accepted, and the sample
        // is 0.
        product = (nextBits() >> 32) * whiteRange;
    } while (static_cast<std::uint32_t>(product) < whiteRejectBelow);
    const auto r = static_cast<std::uint32_t>(product >> 32);
    if (r == (1u << 24)) return 1.0f;
    return 2.0f * (static_cast<float>(r) / 16777216.0f) - 1.0f;
}

AmbientVoice::AmbientVoice(AmbientSoundType sound, WhiteNoiseSource random, float sampleRate)
    : sound(sound), sampleRate(sampleRate), random_(random) {}

// Rain makes one turn a second, ocean one in about 8.3 s, forest one in about 2.2 s. The plain
// noises have no modulation.
float AmbientVoice::phaseStep() const {
    switch (sound) {
        case AmbientSoundType::rain: return twoPi / sampleRate;
        case AmbientSoundType::ocean: return (twoPi * 0.12f) / sampleRate;
        case AmbientSoundType::forest: return (twoPi * 0.45f) / sampleRate;
        case AmbientSoundType::whiteNoise:
        case AmbientSoundType::brownNoise:
        case AmbientSoundType::pinkNoise: break;
    }
    return 0;
}

float AmbientVoice::nextSample(float white) { return sample(white, phaseStep()); }

void AmbientVoice::render(std::size_t frameCount, std::span<float* const> channels) {
    const float step = phaseStep();
    for (std::size_t i = 0; i < frameCount; ++i) {
        const float s = sample(random_.next(), step);
        for (float* channel : channels) channel[i] = s;
    }
}

float AmbientVoice::pinkStep(float w) {
    b0 = 0.99886f * b0 + 0.05552f * w;
    b1 = 0.99332f * b1 + 0.07508f * w;
    b2 = 0.969f * b2 + 0.15385f * w;
    b3 = 0.8665f * b3 + 0.31049f * w;
    b4 = 0.55f * b4 + 0.53296f * w;
    b5 = -0.7616f * b5 - 0.0169f * w;
    // Reads b6 before the next line replaces it, so the term comes from the previous frame's white
    // value.
    const float p = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362f * w) * 0.11f;
    b6 = 0.11593f * w;
    return p;
}

// A leaky integrator: the division by 1.02 is the leak.
float AmbientVoice::brownStep(float w) {
    // With w held at 1 this settles at 1, which the factor 3.5 takes well past full scale; hence
    // the clamp.
    brown = (brown + 0.02f * w) / 1.02f;
    return clampUnit(3.5f * brown);
}

float AmbientVoice::sample(float w, float step) {
    float s = 0;
    switch (sound) {
        case AmbientSoundType::whiteNoise: return 0.45f * w;
        case AmbientSoundType::brownNoise: return brownStep(w);
        case AmbientSoundType::pinkNoise: return pinkStep(w);
        case AmbientSoundType::rain:
            // The gain stays within 0.3 to 1. Three ripples fit a turn exactly, so that sine needs
            // no offset at the wrap.
            s = pinkStep(w) * (0.65f + 0.2f * std::sin(3.0f * phase) + 0.15f * std::sin(7.3f * phase + rippleOffset));
            break;
        case AmbientSoundType::ocean: s = brownStep(w) * (0.3f + 0.7f * (0.5f + 0.5f * std::sin(phase))); break;
        case AmbientSoundType::forest: s = pinkStep(w) * (0.55f + 0.45f * (0.5f + 0.5f * std::sin(phase))); break;
    }
    // The modulation above used the phase from before this frame's step.
    phase += step;
    // One subtraction is enough, as a step is a tiny part of a turn at audio rates.
    if (phase >= twoPi) {
        phase -= twoPi;
        // 7.3 turns of the ripple per turn of the phase: it is 0.3 of a turn further on each time.
        rippleOffset += 0.3f * twoPi;
        if (rippleOffset >= twoPi) rippleOffset -= twoPi;
    }
    return s;
}

}  // namespace morvane
