/*
 * Builds each named sound as a complete WAV file in memory. synthesizedSound() has render() fill a
 * buffer of samples, for most names by letting addTone() sum decaying sines into it, then fades
 * and scales them and writes them behind a 44-byte header with the little-endian put helpers.
 * Samples stay unscaled doubles until then, so partials may add up beyond 1: the gain is worked
 * out from the peak of the whole sound.
 */
#include "platform/sound_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace morvane {

namespace {

constexpr int kRate = 44100;

struct Partial {
    double frequency;  // Hz
    double amplitude;
    double decay;      // per second
};

// A sum of decaying sine partials starting at `at` seconds, added into `out`.
void addTone(std::vector<double>& out, double at, const std::vector<Partial>& partials) {
    // Tones are added, not assigned, so a later one rings over those before it. Each lasts to the
    // end of the buffer, and one starting past the end adds nothing.
    auto first = static_cast<std::size_t>(at * kRate);
    for (std::size_t i = first; i < out.size(); ++i) {
        double t = static_cast<double>(i - first) / kRate;
        double attack = std::min(1.0, t / 0.004);  // a few milliseconds, so the start does not click
        double v = 0;
        for (auto& p : partials) v += p.amplitude * std::exp(-p.decay * t) * std::sin(2 * std::numbers::pi * p.frequency * t);
        out[i] += attack * v;
    }
}

std::vector<double> render(std::string_view name) {
    auto seconds = [](double s) { return std::vector<double>(static_cast<std::size_t>(s * kRate), 0.0); };
    if (name == "Glass") {
        auto s = seconds(1.2);
        addTone(s, 0, {{1318.5, 1.0, 4.0}, {3637.0, 0.35, 7.0}, {7120.0, 0.12, 12.0}});
        return s;
    }
    if (name == "Ping") {
        auto s = seconds(0.7);
        addTone(s, 0, {{1760.0, 1.0, 7.0}, {3520.0, 0.2, 14.0}});
        return s;
    }
    if (name == "Hero") {
        auto s = seconds(1.3);
        const double notes[] = {523.25, 659.25, 783.99, 1046.5};
        // The notes start 0.11 s apart, the last at 0.33 s; that one decays at 2.5 per second
        // instead of 9, so it rings on after the others.
        for (int k = 0; k < 4; ++k) {
            double f = notes[k];
            double decay = k == 3 ? 2.5 : 9.0;
            addTone(s, 0.11 * k, {{f, 1.0, decay}, {2 * f, 0.3, decay * 1.5}, {3 * f, 0.12, decay * 2}});
        }
        return s;
    }
    if (name == "Pop") {
        auto s = seconds(0.12);
        double phase = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            double t = static_cast<double>(i) / kRate;
            double f = 220 + 480 * std::exp(-t * 40);  // a quick downward sweep
            // The phase is summed sample by sample because f falls from 700 Hz towards 220 Hz; a
            // sine of f * t would not sound at f while f changes.
            phase += 2 * std::numbers::pi * f / kRate;
            s[i] = std::min(1.0, t / 0.002) * std::exp(-t * 35) * std::sin(phase);
        }
        return s;
    }
    if (name == "Tink") {
        auto s = seconds(0.18);
        addTone(s, 0, {{3520.0, 1.0, 30.0}, {5280.0, 0.4, 45.0}});
        return s;
    }
    // An empty buffer means an unknown name; synthesizedSound() turns it into no value.
    return {};
}

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}
void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

}  // namespace

std::optional<Bytes> synthesizedSound(std::string_view name, double volume) {
    auto samples = render(name);
    if (samples.empty()) return std::nullopt;

    double peak = 0;
    for (double v : samples) peak = std::max(peak, std::fabs(v));
    // Half of full scale at full volume: clear, never harsh.
    double gain = peak > 0 ? 0.5 * std::clamp(volume, 0.0, 1.0) / peak : 0;
    // A short fade at the end so the last sample is silence.
    std::size_t fade = std::min<std::size_t>(samples.size(), kRate / 100);
    // Runs backwards over the last 441 samples (10 ms); the very last is multiplied by 0.
    for (std::size_t i = 0; i < fade; ++i) samples[samples.size() - 1 - i] *= static_cast<double>(i) / fade;

    auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    Bytes wav;
    wav.reserve(44 + dataBytes);
    putTag(wav, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 header bytes less 8.
    put32(wav, 36 + dataBytes);
    putTag(wav, "WAVE");
    putTag(wav, "fmt ");
    put32(wav, 16);
    put16(wav, 1);  // PCM
    put16(wav, 1);  // mono
    put32(wav, kRate);
    put32(wav, kRate * 2);
    put16(wav, 2);
    put16(wav, 16);
    putTag(wav, "data");
    put32(wav, dataBytes);
    for (double v : samples) {
        auto s = static_cast<std::int16_t>(std::lround(std::clamp(v * gain, -1.0, 1.0) * 32767));
        put16(wav, static_cast<std::uint16_t>(s));
    }
    return wav;
}

}  // namespace morvane
