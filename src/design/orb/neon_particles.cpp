/*
 * Builds and moves the layers of the orb's soft decoration: a still halo, a drifting dust field
 * and a breathing glow with dust at the progress head. Each configure() turns its inputs into a
 * text key and redoes its work only when that key changes, while arrange() fits the layers to the
 * view's bounds. The two moving views own a gate whose callback starts or stops them on the shared
 * clock, and step() passes the elapsed seconds on to the motes.
 */
#include "design/orb/neon_particles.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace morvane {

using namespace ui;

namespace {

constexpr double kParticleTau = 2 * std::numbers::pi;

// Seventeen significant digits tell any two different finite doubles apart, so a key built from
// these texts changes with the smallest change of a value.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Registers a view with the shared clock, held weakly there; a view not owned by a shared pointer cannot
// be held and stays still.
void startMoving(NeonLayerView& view, NeonStepping& stepper) {
    // The pointer handed over aims at the stepper but shares the view's ownership count, so a weak
    // reference to it expires together with the view.
    if (auto self = view.weak_from_this().lock())
        NeonMotionClock::shared().start(std::shared_ptr<NeonStepping>(self, &stepper));
}

}  // namespace

std::string neonColorKey(const Color& c) {
    return number(c.red) + "," + number(c.green) + "," + number(c.blue) + "," + number(c.alpha);
}

// ---- backdrop ----

NeonBackdropView::NeonBackdropView() : halo_(Layer::make()) { root()->addSublayer(halo_); }

void NeonBackdropView::configure(const NeonPalette& palette) {
    std::string key = neonColorKey(palette.glow);
    // The signature starts empty and a key holds at least its commas, so the first call gets past
    // this test.
    if (key == signature_) return;
    signature_ = std::move(key);
    LayerTransaction tx;
    const Color& g = palette.glow;
    halo_->setRadialGradient(Gradient{{g.opacity(0.32), 0}, {g.opacity(0.18), 0.4}, {g.opacity(0.065), 0.64}, {g.opacity(0), 1}});
}

void NeonBackdropView::arrange() {
    LayerTransaction tx;
    Size b = bounds();
    // Dividing by 2.3 recovers the diameter from the frame: a side of 883.2 gives 384, and so a
    // halo 825.6 across.
    double side = std::min(b.width, b.height) / 2.3 * 2.15;
    halo_->setBounds({side, side});
    halo_->setPosition({b.width / 2, b.height / 2});
}

View NeonBackdrop::body() const { return NeonBackdropLayers{diameter, palette}; }

// ---- dust field ----

NeonDustFieldView::NeonDustFieldView() : dust_(Layer::make()) {
    dust_->setSublayersYUp(true);
    dust_->setTransform(NeonLayerSpace::upright());
    root()->addSublayer(dust_);
    gate_ = std::make_unique<NeonMotionGate>(this, [this](bool open) {
        if (open) startMoving(*this, *this);
        else NeonMotionClock::shared().stop(this);
        setAnimated(open);
    });
}

void NeonDustFieldView::configure(double diameter, const NeonPalette& palette, std::uint32_t seed) {
    // Any further input that shapes the field has to enter this key, or a change in it alone would
    // leave the old motes in place.
    std::string key = number(diameter) + "|" + neonColorKey(palette.core) + "|" + std::to_string(seed);
    if (key == signature_) return;
    signature_ = std::move(key);
    {
        LayerTransaction tx;
        // The old layers and set go before the new set is made, so that it fills an empty dust_.
        dust_->removeAllSublayers();
        motes_.reset();
        // For d = 384 the centre is at 441.6 and the radius is 192, so the unit point (1, 0) lands
        // at (633.6, 441.6).
        const double d = diameter;
        // The field's unit circle has the orb's radius, centred in the 2.3d square the orb gives the view.
        motes_.emplace(NeonDust::field(seed, d / 384), palette, *dust_, NeonDust::rimLight,
                       [d](Point p) { return Point{1.15 * d + p.x * d / 2, 1.15 * d + p.y * d / 2}; });
    }
    setNeedsArranging();
}

void NeonDustFieldView::arrange() {
    LayerTransaction tx;
    Size b = bounds();
    double side = std::min(b.width, b.height);
    dust_->setBounds({side, side});
    dust_->setPosition({b.width / 2, b.height / 2});
}

void NeonDustFieldView::step(double seconds) {
    if (motes_) motes_->advance(seconds);
}

void NeonDustFieldView::windowChanged() {
    if (gate_) gate_->watch(window());
}

View NeonDustField::body() const { return NeonDustFieldLayers{diameter, palette, seed}; }

// ---- head dust ----

NeonHeadDustView::NeonHeadDustView() : carrier_(Layer::make()), light_(Layer::make()) {
    carrier_->setSublayersYUp(true);
    carrier_->setTransform(NeonLayerSpace::upright());
    root()->addSublayer(carrier_);
    gate_ = std::make_unique<NeonMotionGate>(this, [this](bool open) {
        gateOpen_ = open;
        registerWithClock();
    });
}

// Both conditions meet here, whichever changes last: an open gate with a head that is not live
// stays stopped until update() brings isLive as true.
void NeonHeadDustView::registerWithClock() {
    if (gateOpen_ && isLive_) startMoving(*this, *this);
    else NeonMotionClock::shared().stop(this);
    setAnimated(gateOpen_ && isLive_);
}

void NeonHeadDustView::configure(double diameter, double tubeRadius, const NeonPalette& palette, std::uint32_t seed) {
    std::string key = number(diameter) + "|" + number(tubeRadius) + "|" + neonColorKey(palette.glow) + "|" +
                      std::to_string(seed);
    if (key == signature_) return;
    signature_ = std::move(key);
    {
        LayerTransaction tx;
        // This takes light_ out as well; the member keeps it alive, and it is added again below,
        // ahead of the motes.
        carrier_->removeAllSublayers();
        motes_.reset();
        const double s = diameter / 384, t = tubeRadius;
        const Color& g = palette.glow;
        light_->setRadialGradient(Gradient{{g.opacity(0.55), 0}, {g.opacity(0.2), 0.45}, {g.opacity(0), 1}});
        light_->setBounds({52 * s, 52 * s});
        light_->setPosition({0, t});
        carrier_->addSublayer(light_);
        // Positions scale with s but sizes only with its power 0.6, and never below 1: a diameter
        // of 768 doubles the distances and enlarges the motes about 1.52 times.
        motes_.emplace(NeonDust::head(seed, std::max(std::pow(s, 0.6), 1.0)), palette, *carrier_, NeonDust::headLight,
                       [s, t](Point p) { return Point{p.x * s, t + p.y * s}; });
        // Sets the glow's opacity and scale at once, as a view that is not live gets no steps from
        // the clock.
        renderLight();
    }
    setNeedsArranging();
}

void NeonHeadDustView::update(double head, bool isLive) {
    {
        LayerTransaction tx;
        carrier_->setHidden(!isLive);
        // With y up, a negative angle turns (0, T) clockwise on screen, onto the bead.
        carrier_->setTransform(NeonLayerSpace::upright(Transform::rotation(-360 * head)));
    }
    // Progress updates that leave the liveness as it was do not touch the clock registration.
    if (isLive != isLive_) {
        isLive_ = isLive;
        registerWithClock();
    }
}

void NeonHeadDustView::step(double seconds) {
    time_ += seconds;
    if (motes_) motes_->advance(seconds);
    renderLight();
}

void NeonHeadDustView::renderLight() {
    // With w in this form each divisor below is a period in seconds. The paired waves have unequal
    // periods, so the breathing does not look regular; opacity stays within 0.61 and 0.89, the
    // scale within 0.945 and 1.055.
    const double w = kParticleTau * time_;
    light_->setOpacity(0.75 + 0.09 * std::sin(w / 8.3) + 0.05 * std::sin(w / 3.1 + 1.3));
    const double k = 1 + 0.035 * std::sin(w / 6.1 + 0.4) + 0.02 * std::sin(w / 2.3);
    light_->setTransform(Transform::scaling(k, k));
}

void NeonHeadDustView::arrange() {
    LayerTransaction tx;
    Size b = bounds();
    // Empty bounds keep the carrier's origin on the orb's centre, the pivot about which update()
    // swings the light at (0, tubeRadius).
    carrier_->setBounds({0, 0});
    carrier_->setPosition({b.width / 2, b.height / 2});
}

void NeonHeadDustView::windowChanged() {
    if (gate_) gate_->watch(window());
}

View NeonHeadDust::body() const { return NeonHeadDustLayers{diameter, tubeRadius, head, palette, isLive, seed}; }

}  // namespace morvane
