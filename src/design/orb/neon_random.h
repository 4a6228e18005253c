#pragma once

#include "platform/ui/geometry.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace morvane {

// The kit's seeded generator: the published Mulberry32 on a 32-bit state. Every decorative random layout
// (the orb's dust, the starfield) is drawn from a fixed seed with it, so it is the same on every launch and
// every device.
struct NeonRandom {
    std::uint32_t state = 0;

    constexpr explicit NeonRandom(std::uint32_t seed) : state(seed) {}

    // A number in [0, 1) with 32-bit resolution.
    constexpr double next() {
        state += 0x6D2B79F5u;
        std::uint32_t z = state;
        z = (z ^ (z >> 15)) * (z | 1u);
        z = z ^ (z + (z ^ (z >> 7)) * (z | 61u));
        return double(z ^ (z >> 14)) / 4294967296.0;
    }
};

struct NeonRange {
    double lo, hi;
};

// A gentle oscillation: amplitude × sin(t × rate + phase), rate in radians per second.
struct NeonSway {
    double amplitude = 0, rate = 0, phase = 0;

    double at(double t) const { return amplitude * std::sin(t * rate + phase); }
    // Three draws: amplitude within `amplitude`, a period within `period` (seconds), a phase.
    static NeonSway random(NeonRange amplitude, NeonRange period, NeonRandom& rng);
    friend bool operator==(const NeonSway&, const NeonSway&) = default;
};

struct NeonVector {
    double dx = 0, dy = 0;
    friend bool operator==(const NeonVector&, const NeonVector&) = default;
};

// A particle of dust: it fades in, drifts along a slow swaying path, fades out and starts again elsewhere,
// through its lives in a loop, forever. Positions are in the space of the generator that made it.
struct NeonMote {
    enum class Kind { speck, soft, bokeh };  // a hard dot, a soft glow, a large faint disc

    // One flight.
    struct Life {
        ui::Point start;
        NeonVector drift;  // units per second
        NeonSway swayX, swayY;
        double duration = 1;          // seconds, positive
        std::optional<double> glint;  // when, within the flight, a glint peaks

        ui::Point point(double u) const {
            return {start.x + u * drift.dx + swayX.at(u), start.y + u * drift.dy + swayY.at(u)};
        }
        friend bool operator==(const Life&, const Life&) = default;
    };

    struct State {
        ui::Point point;
        double opacity = 0;
    };

    Kind kind = Kind::speck;
    double size = 1;           // diameter in points (a soft mote is drawn 2.4 times larger)
    double brightness = 1;     // peak opacity factor
    bool hot = false;          // drawn in the palette's hot colour (specks only)
    std::vector<Life> lives;   // never empty
    double phase = 0;          // where in its loop the mote is at time 0, as a fraction of the loop

    double loop() const {
        double sum = 0;
        for (const Life& l : lives) sum += l.duration;
        return sum;
    }

    static double smoothstep(double x) {
        if (x <= 0) return 0;
        if (x > 1) return 1;
        return x * x * (3 - 2 * x);
    }
    // Fades in over the first fifth of a flight and out over the last fifth (p: the fraction elapsed).
    static double envelope(double p) { return smoothstep(p / 0.2) * smoothstep((1 - p) / 0.2); }

    // Where the mote is at time t (seconds) and how visible, lit by `light` (a point to a factor in [0, 1]).
    template <class Light>
    State state(double t, const Light& light) const;

    friend bool operator==(const NeonMote&, const NeonMote&) = default;
};

// The light functions that decide where motes may be seen, and the generators of the orb's two mote sets.
struct NeonDust {
    // In orb radii around the orb's centre (y up): nothing over the orb, full just outside its rim, falling
    // off with distance.
    static double rimLight(ui::Point p);
    // In head units around the progress head (y outward): nothing over the orb's disc, falling off with
    // distance from the head.
    static double headLight(ui::Point p);

    // The ambient dust around an orb of diameter 384 × scale: specks, then soft motes, then bokeh motes.
    // A scale that is not finite counts as 1; a negative one gives the smallest field.
    static std::vector<NeonMote> field(std::uint32_t seed, double scale);
    // The 16 motes at the progress head: 12 specks, then 4 soft motes. A grow that is not finite counts as
    // 1, a negative one as 0.
    static std::vector<NeonMote> head(std::uint32_t seed, double grow);

private:
    static NeonMote ambient(NeonMote::Kind kind, double grow, double scale, NeonRandom& rng);
};

template <class Light>
NeonMote::State NeonMote::state(double t, const Light& light) const {
    if (lives.empty()) return {};
    const double length = loop();
    double u = std::fmod(t, length);
    if (u < 0) u += length;
    std::size_t i = 0;
    while (i < lives.size() && u > lives[i].duration) {
        u -= lives[i].duration;
        ++i;
    }
    if (i == lives.size()) return {lives.front().start, 0};  // only through rounding
    const Life& life = lives[i];
    ui::Point p = life.point(u);
    double lit = std::pow(double(light(p)), 0.7);
    double e = envelope(u / life.duration);
    double o = e * lit * brightness;
    if (life.glint) {
        double g = 1 - std::abs(u - *life.glint) / 0.3;
        if (g > 0) o = o + e * std::min(1.5 * lit, 1.0) * (1 - o) * g;
    }
    o = o <= 0 ? 0 : o > 1 ? 1 : o;
    return {p, o};
}

}  // namespace morvane
