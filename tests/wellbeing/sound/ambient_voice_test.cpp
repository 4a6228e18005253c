#include "wellbeing/sound/ambient_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace morvane {
namespace {

constexpr float voiceRate = 44100;

AmbientVoice seededVoice(AmbientSoundType sound, std::uint64_t seed = 42) {
    return AmbientVoice(sound, WhiteNoiseSource(seed), voiceRate);
}

// Mono samples of `seconds` rendered through render() in blocks of 512 frames, as an output asks.
std::vector<float> rendered(AmbientVoice& voice, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * voiceRate));
    std::array<float, 512> right{};
    for (std::size_t at = 0; at < out.size(); at += 512) {
        const std::size_t n = std::min<std::size_t>(512, out.size() - at);
        std::array<float*, 2> channels{out.data() + at, right.data()};
        voice.render(n, channels);
    }
    return out;
}

// The amplitude of the component at `hz` in `samples` taken at `rate` (one bin of a DFT, Goertzel's way).
double amplitudeAt(const std::vector<float>& samples, double rate, double hz) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(samples.size());
}

// The discrete Fourier transform of `x` in place (radix 2, its size a power of two).
void fourier(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < len / 2; ++k, w *= turn) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// The power density (dB) of a noise in the octave band centred on `hz`: periodograms of 2048-sample blocks
// averaged over the blocks and over the DFT bins within the band.
double bandDensityDb(const std::vector<float>& samples, double hz) {
    constexpr std::size_t block = 2048;
    const double binHz = voiceRate / block;
    const auto first = static_cast<std::size_t>(std::ceil(hz / std::numbers::sqrt2 / binHz));
    const auto last = static_cast<std::size_t>(std::floor(hz * std::numbers::sqrt2 / binHz));
    double total = 0;
    std::size_t count = 0;
    std::vector<std::complex<double>> x(block);
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        for (std::size_t i = 0; i < block; ++i) x[i] = samples[at + i];
        fourier(x);
        for (std::size_t k = first; k <= last; ++k, ++count) total += std::norm(x[k]);
    }
    return 10 * std::log10(total / static_cast<double>(count));
}

// The modulation of a sound laid bare: with w = 1 every frame the filters settle on a constant, so what
// remains of the output is the modulation itself. Decimated to 441 samples a second, over `span` seconds
// from the start and again from ten minutes on.
struct ModulationWindows {
    std::vector<float> first, afterTenMinutes;
};
ModulationWindows modulation(AmbientSoundType sound, double span) {
    AmbientVoice voice = seededVoice(sound);
    ModulationWindows out;
    const auto spanFrames = static_cast<std::size_t>(span * voiceRate), later = static_cast<std::size_t>(600 * voiceRate);
    for (std::size_t i = 0; i < later + spanFrames; ++i) {
        const float s = voice.nextSample(1);
        if (i % 100 != 0) continue;
        if (i < spanFrames) out.first.push_back(s);
        else if (i >= later) out.afterTenMinutes.push_back(s);
    }
    return out;
}

TEST(AmbientSoundType, NamesIconsAndSubtitlesInOrder) {
    struct Row {
        AmbientSoundType sound;
        const char *raw, *icon, *subtitle;
    };
    const Row rows[] = {
        {AmbientSoundType::whiteNoise, "White Noise", "waveform", "Full spectrum \u00b7 sharp"},
        {AmbientSoundType::brownNoise, "Brown Noise", "waveform.path", "Low frequencies \u00b7 deep"},
        {AmbientSoundType::pinkNoise, "Pink Noise", "waveform.path.ecg", "Balanced \u00b7 natural"},
        {AmbientSoundType::rain, "Rain", "cloud.rain.fill", "Gentle rainfall"},
        {AmbientSoundType::ocean, "Ocean", "water.waves", "Rolling waves \u00b7 8s cycle"},
        {AmbientSoundType::forest, "Forest", "leaf.fill", "Rustling leaves & wind"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(allAmbientSounds[i], rows[i].sound);
        EXPECT_EQ(toRaw(rows[i].sound), rows[i].raw);
        EXPECT_EQ(icon(rows[i].sound), rows[i].icon);
        EXPECT_EQ(subtitle(rows[i].sound), rows[i].subtitle);
        EXPECT_EQ(ambientSoundFromRaw(rows[i].raw), rows[i].sound);
    }
    for (const char* other : {"rain", "RAIN", "Rain ", "", "Thunder"}) EXPECT_FALSE(ambientSoundFromRaw(other)) << other;
}

TEST(AmbientVoice, FirstPinkSampleForFullWhite) {
    AmbientVoice voice = seededVoice(AmbientSoundType::pinkNoise);
    EXPECT_NEAR(voice.nextSample(1), 0.181192f, 1e-6f);
    EXPECT_FLOAT_EQ(voice.b6, 0.11593f);
    EXPECT_FLOAT_EQ(voice.b0, 0.05552f);
    EXPECT_FLOAT_EQ(voice.b5, -0.0169f);
}

TEST(AmbientVoice, BrownSettlesOnItsFixedPointAndClamps) {
    AmbientVoice voice = seededVoice(AmbientSoundType::brownNoise);
    float s = 0;
    int firstClamped = -1;
    for (int i = 0; i < 2000; ++i) {
        s = voice.nextSample(1);
        if (firstClamped < 0 && s == 1.0f) firstClamped = i;
        EXPECT_LE(s, 1.0f);
    }
    EXPECT_NEAR(voice.brown, 1.0f, 1e-4f);  // the fixed point of brown = (brown + 0.02) / 1.02
    EXPECT_EQ(s, 1.0f);
    // The output reaches the clamp once brown passes 1/3.5: brown after n frames is 1 − 1.02^−n.
    EXPECT_EQ(firstClamped, static_cast<int>(std::ceil(std::log(1 - 1 / 3.5) / std::log(1 / 1.02))) - 1);
}

TEST(AmbientVoice, OceanSwellStartsAtItsMiddleAndPeaksAfterAQuarterPeriod) {
    AmbientVoice voice = seededVoice(AmbientSoundType::ocean);
    const float first = voice.nextSample(1);
    EXPECT_FLOAT_EQ(first, 3.5f * (0.02f / 1.02f) * 0.65f);
    // A quarter of 1/0.12 s later brown is long at its clamp and the swell at its top.
    const int quarter = static_cast<int>(voiceRate / 0.12f / 4);
    float s = 0;
    for (int i = 1; i <= quarter; ++i) s = voice.nextSample(1);
    EXPECT_NEAR(s, 1.0f, 1e-4f);
}

TEST(AmbientVoice, WhiteValuesAreUniformOverBothEnds) {
    WhiteNoiseSource random(7);
    double sum = 0, squares = 0;
    float lowest = 1, highest = -1;
    constexpr int draws = 200000;
    for (int i = 0; i < draws; ++i) {
        const float w = random.next();
        ASSERT_GE(w, -1.0f);
        ASSERT_LE(w, 1.0f);
        lowest = std::min(lowest, w);
        highest = std::max(highest, w);
        sum += w;
        squares += double(w) * w;
    }
    EXPECT_NEAR(sum / draws, 0, 0.01);
    EXPECT_NEAR(squares / draws, 1.0 / 3, 0.01);
    EXPECT_LT(lowest, -0.9999f);
    EXPECT_GT(highest, 0.9999f);
    // The same seed gives the same values; another seed others.
    WhiteNoiseSource a(99), b(99), c(100);
    for (int i = 0; i < 8; ++i) {
        const float x = a.next();
        EXPECT_EQ(x, b.next());
        EXPECT_NE(x, c.next());
    }
}

TEST(AmbientVoice, EveryChannelCarriesTheSameSignalAndZeroFramesWriteNothing) {
    AmbientVoice voice = seededVoice(AmbientSoundType::rain);
    std::array<float, 300> left, right;
    left.fill(-7);
    right.fill(-7);
    std::array<float*, 2> channels{left.data(), right.data()};
    voice.render(0, channels);
    EXPECT_EQ(left[0], -7);
    EXPECT_EQ(voice.phase, 0);
    voice.render(256, channels);
    EXPECT_EQ(left, right);
    EXPECT_NE(left[255], -7);
    EXPECT_EQ(left[256], -7);  // nothing past the frames asked for
    EXPECT_NEAR(voice.phase, 256 * (AmbientVoice::twoPi / voiceRate), 1e-6);
}

TEST(AmbientVoice, StaysWithinItsBoundsOverLongRuns) {
    struct Case {
        AmbientSoundType sound;
        float bound;
    };
    // White is 0.45·w, brown and ocean are clamped; the pink family's filters stay well inside ±1.
    for (const Case& c : {Case{AmbientSoundType::whiteNoise, 0.45f}, Case{AmbientSoundType::brownNoise, 1},
                          Case{AmbientSoundType::ocean, 1}, Case{AmbientSoundType::pinkNoise, 1},
                          Case{AmbientSoundType::rain, 1}, Case{AmbientSoundType::forest, 1}}) {
        AmbientVoice voice = seededVoice(c.sound);
        const std::vector<float> samples = rendered(voice, 30);
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_GE(*low, -c.bound) << toRaw(c.sound);
        EXPECT_LE(*high, c.bound) << toRaw(c.sound);
        EXPECT_GT(*high - *low, 0.2f) << toRaw(c.sound);  // it does make a sound
        EXPECT_GE(voice.phase, 0) << toRaw(c.sound);
        EXPECT_LT(voice.phase, AmbientVoice::twoPi) << toRaw(c.sound);
    }
}

TEST(AmbientVoice, SpectraFallByTheirOctaveSlopes) {
    struct Case {
        AmbientSoundType sound;
        double dbPerOctave;
        double fromHz;
    };
    // Brown's leak flattens it below about 140 Hz, so it is measured above that.
    for (const Case& c : {Case{AmbientSoundType::whiteNoise, 0, 250}, Case{AmbientSoundType::pinkNoise, -3, 125},
                          Case{AmbientSoundType::brownNoise, -6, 500}}) {
        AmbientVoice voice = seededVoice(c.sound);
        const std::vector<float> samples = rendered(voice, 6);
        std::vector<double> bands;
        for (double hz = c.fromHz; hz <= c.fromHz * 16; hz *= 2) bands.push_back(bandDensityDb(samples, hz));
        for (std::size_t i = 1; i < bands.size(); ++i)
            EXPECT_NEAR(bands[i] - bands[i - 1], c.dbPerOctave, 1.0) << toRaw(c.sound) << " octave " << i;
    }
}

TEST(AmbientVoice, ModulationRunsAtItsRatesAndStillRunsAfterTenMinutes) {
    struct Case {
        AmbientSoundType sound;
        std::vector<double> hz;
        double span;  // seconds, whole periods of every rate
    };
    const double rate = voiceRate / 100;
    for (const Case& c : {Case{AmbientSoundType::rain, {3, 7.3}, 10}, Case{AmbientSoundType::ocean, {0.12}, 25},
                          Case{AmbientSoundType::forest, {0.45}, 20}}) {
        const ModulationWindows windows = modulation(c.sound, c.span);
        for (const auto* m : {&windows.first, &windows.afterTenMinutes}) {
            const char* when = m == &windows.first ? "at first" : "after ten minutes";
            for (double hz : c.hz) {
                const double at = amplitudeAt(*m, rate, hz);
                // Well above the rates a tenth of a hertz or more away, which see only leakage.
                for (double off : {-0.5, -0.2, 0.2, 0.5})
                    EXPECT_GT(at, 5 * amplitudeAt(*m, rate, hz + off)) << toRaw(c.sound) << " " << hz << " Hz " << when;
                EXPECT_GT(at, 0.01) << toRaw(c.sound) << " " << hz << " Hz " << when;
            }
        }
    }
}

}  // namespace
}  // namespace morvane
