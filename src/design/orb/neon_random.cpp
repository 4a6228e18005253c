/*
 * Generates the orb's dust motes from a seed and computes how strongly a place lights them.
 * field() and head() each start one generator and draw every mote from it in turn, so the order of
 * draws is part of the result: adding, dropping or moving one changes what follows. Each mote gets
 * three independent flights, which NeonMote::state() plays in a loop and dims by the light
 * functions here.
 */
#include "design/orb/neon_random.h"

#include <algorithm>
#include <numbers>

namespace morvane {

namespace {
constexpr double kRandomTau = 2 * std::numbers::pi;
double lerp(NeonRange r, double t) { return r.lo + (r.hi - r.lo) * t; }
}  // namespace

NeonSway NeonSway::random(NeonRange amplitude, NeonRange period, NeonRandom& rng) {
    NeonSway s;
    s.amplitude = lerp(amplitude, rng.next());
    // The period must not be zero; one of 8 seconds gives a rate of about 0.785 radians per
    // second.
    s.rate = kRandomTau / lerp(period, rng.next());
    s.phase = kRandomTau * rng.next();
    return s;
}

double NeonDust::rimLight(ui::Point p) {
    double r = std::hypot(p.x, p.y);
    if (r <= 1) return 0;
    // Light is halved 0.42 radii beyond the rim: r = 1.42 gives k = 1 and so 0.5. The smoothstep
    // factor ramps up over the first 0.04 radii, which avoids a hard edge at the rim.
    double k = (r - 1) / 0.42;
    return NeonMote::smoothstep((r - 1) / 0.04) / (1 + k * k);
}

double NeonDust::headLight(ui::Point p) {
    // 0 within 192 units of the orb's centre, which lies 172 units below a head on the tube's centre line.
    double k = std::hypot(p.x, p.y) / 36;
    // Straight outward from the head, y = 20 is the rim and still dark, the ramp is complete at y
    // = 26, and y = 36 gives 0.5.
    return NeonMote::smoothstep((std::hypot(p.x, p.y + 172) - 192) / 6) / (1 + k * k);
}

namespace {
// Radius and sway are in orb radii, speed in orb radii per second and duration in seconds;
// glintChance applies to each flight separately.
struct AmbientKind {
    NeonRange radius, speed, duration, sway;
    double glintChance;
};
constexpr AmbientKind kSpeck{{1.02, 2.0}, {0.004, 0.01}, {14, 30}, {0.004, 0.014}, 0.16};
constexpr AmbientKind kSoft{{1.04, 2.05}, {0.006, 0.016}, {18, 36}, {0.008, 0.024}, 0};
constexpr AmbientKind kBokeh{{1.08, 2.2}, {0.003, 0.008}, {22, 44}, {0.006, 0.014}, 0};
}  // namespace

NeonMote NeonDust::ambient(NeonMote::Kind kind, double grow, double scale, NeonRandom& rng) {
    const AmbientKind& k = kind == NeonMote::Kind::speck ? kSpeck : kind == NeonMote::Kind::soft ? kSoft : kBokeh;
    NeonMote m;
    m.kind = kind;
    double r1 = rng.next(), r2 = rng.next();
    switch (kind) {
    case NeonMote::Kind::speck:
        // The power favours small specks: r1 = 0.5 gives about 0.85 × grow, where an even spread
        // would give 1.25.
        m.size = grow * (0.6 + 1.3 * std::pow(r1, 2.4));
        m.brightness = 0.55 + 0.45 * std::pow(r2, 1.2);
        break;
    case NeonMote::Kind::soft:
        m.size = grow * (1.8 + 1.8 * r1);
        m.brightness = 0.35 + 0.35 * r2;
        break;
    case NeonMote::Kind::bokeh:
        // Bokeh follows the scale itself rather than grow, with a floor of 4 points: scale 0.5 and
        // r1 = 0 would give 3.5 and is raised to 4.
        m.size = std::max(4.0, scale * (7 + 12 * std::pow(r1, 1.5)));
        m.brightness = 0.1 + 0.15 * r2;
        break;
    }
    m.lives.reserve(3);
    for (int i = 0; i < 3; ++i) {
        double a = kRandomTau * rng.next();
        // The power crowds the starts towards the rim: a draw of 0.5 puts a speck at about 1.32
        // radii, not 1.51.
        double radius = lerp(k.radius, std::pow(rng.next(), 1.7));
        double b = kRandomTau * rng.next();
        double speed = lerp(k.speed, rng.next());
        NeonMote::Life life;
        life.duration = lerp(k.duration, rng.next());
        life.swayX = NeonSway::random(k.sway, {8, 20}, rng);
        life.swayY = NeonSway::random(k.sway, {8, 20}, rng);
        // The chance is drawn even for kinds that never glint, the time only on success. It falls
        // between 30% and 70% of the flight, clear of the fades in the first and last fifths.
        if (rng.next() < k.glintChance) life.glint = life.duration * (0.3 + 0.4 * rng.next());
        life.start = {radius * std::cos(a), radius * std::sin(a)};
        life.drift = {speed * std::cos(b), speed * (std::sin(b) + 0.35)};  // rising on average
        m.lives.push_back(life);
    }
    // A speck passes 0.7 when r2 is above about 0.4, so roughly three in five are hot.
    m.hot = kind == NeonMote::Kind::speck && m.brightness > 0.7;
    m.phase = rng.next();
    return m;
}

std::vector<NeonMote> NeonDust::field(std::uint32_t seed, double scale) {
    if (!std::isfinite(scale)) scale = 1;  // the counts below must stay finite
    NeonRandom rng(seed);
    // Counts stop shrinking at 0.8: scale 1 gives 110, 30 and 10 motes, and any scale up to 0.8
    // gives 88, 24 and 8.
    double m = std::max(scale, 0.8);
    // Never below 1; written so that a negative scale (whose power is not a number) also gives 1.
    double grow = scale > 1 ? std::pow(scale, 0.6) : 1.0;
    int specks = int(110 * m), softs = int(30 * m), bokehs = int(10 * m);
    std::vector<NeonMote> out;
    out.reserve(std::size_t(specks + softs + bokehs));
    // Scale alters a speck's size but not its draws, so the specks two scales have in common fly
    // the same paths; the later kinds start from another generator state once the speck count
    // differs.
    for (int i = 0; i < specks; ++i) out.push_back(ambient(NeonMote::Kind::speck, grow, scale, rng));
    for (int i = 0; i < softs; ++i) out.push_back(ambient(NeonMote::Kind::soft, grow, scale, rng));
    for (int i = 0; i < bokehs; ++i) out.push_back(ambient(NeonMote::Kind::bokeh, grow, scale, rng));
    return out;
}

std::vector<NeonMote> NeonDust::head(std::uint32_t seed, double grow) {
    // Sizes go to layer bounds and drawing: a grow that is not a number or infinite counts as 1, a negative
    // one as 0 (nothing to draw).
    if (!std::isfinite(grow)) grow = 1;
    grow = std::max(grow, 0.0);
    NeonRandom rng(seed);
    std::vector<NeonMote> out;
    out.reserve(16);
    for (int i = 0; i < 16; ++i) {
        const bool speck = i < 12;
        NeonMote m;
        m.kind = speck ? NeonMote::Kind::speck : NeonMote::Kind::soft;
        double r1 = rng.next();
        m.size = speck ? grow * (0.7 + 1.3 * r1 * r1) : grow * (1.8 + 1.4 * r1);
        double r2 = rng.next();
        m.brightness = speck ? 0.7 + 0.3 * r2 : 0.4 + 0.3 * r2;
        m.lives.reserve(3);
        for (int j = 0; j < 3; ++j) {
            NeonMote::Life life;
            double a = kRandomTau * rng.next();
            double speed = 0.8 + 1.7 * rng.next();
            life.duration = 6 + 9 * rng.next();
            double x = -45 + 90 * rng.next();
            // With y at least 20 a flight starts on or outside the rim for any x; where drift or
            // sway carries it over the disc, headLight() hides it.
            double y = 20 + 40 * rng.next();
            life.start = {x, y};
            life.drift = {speed * std::cos(a), speed * std::sin(a)};
            life.swayX = NeonSway::random({1, 3}, {8, 14}, rng);
            life.swayY = NeonSway::random({1, 3}, {8, 14}, rng);
            // Soft motes skip the chance draw altogether, unlike in ambient(), so swapping the two
            // operands would change the layout.
            if (speck && rng.next() < 0.4) life.glint = life.duration * (0.3 + 0.4 * rng.next());
            m.lives.push_back(life);
        }
        m.hot = speck && m.brightness > 0.75;
        m.phase = rng.next();
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace morvane
