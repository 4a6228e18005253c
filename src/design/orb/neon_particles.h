#pragma once

#include "design/neon_palette.h"
#include "design/orb/neon_layer_view.h"
#include "design/orb/neon_motion.h"
#include "design/orb/neon_sprite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// ---- backdrop: the still halo behind the orb ----

class NeonBackdropView final : public NeonLayerView {
public:
    NeonBackdropView();
    void configure(const NeonPalette& palette);
    void arrange() override;

    const std::shared_ptr<ui::Layer>& halo() const { return halo_; }
    const std::string& signature() const { return signature_; }

private:
    std::shared_ptr<ui::Layer> halo_;
    std::string signature_;
};

struct NeonBackdropLayers {
    double diameter;
    NeonPalette palette;
    std::shared_ptr<NeonBackdropView> makeLayers() const { return std::make_shared<NeonBackdropView>(); }
    void updateLayers(NeonBackdropView& view) const { view.configure(palette); }
};

// In a square of side 2.3 × diameter (the orb frames it so), a halo 2.15 × diameter across.
struct NeonBackdrop {
    double diameter;
    NeonPalette palette;
    ui::View body() const;
};

// ---- dust field: the ambient dust drifting around the orb ----

class NeonDustFieldView final : public NeonLayerView, public NeonStepping {
public:
    NeonDustFieldView();
    void configure(double diameter, const NeonPalette& palette, std::uint32_t seed);
    void step(double seconds) override;
    void arrange() override;
    void windowChanged() override;

    const std::shared_ptr<ui::Layer>& dust() const { return dust_; }
    const std::string& signature() const { return signature_; }
    const NeonDustSet* motes() const { return motes_ ? &*motes_ : nullptr; }
    NeonMotionGate& gate() { return *gate_; }

private:
    std::shared_ptr<ui::Layer> dust_;
    std::string signature_;
    std::optional<NeonDustSet> motes_;
    std::unique_ptr<NeonMotionGate> gate_;
};

struct NeonDustFieldLayers {
    double diameter;
    NeonPalette palette;
    std::uint32_t seed;
    std::shared_ptr<NeonDustFieldView> makeLayers() const { return std::make_shared<NeonDustFieldView>(); }
    void updateLayers(NeonDustFieldView& view) const { view.configure(diameter, palette, seed); }
};

// In a square of side 2.3 × diameter: the dust of NeonDust::field around a circle of the orb's radius.
struct NeonDustField {
    double diameter;
    NeonPalette palette;
    std::uint32_t seed;
    ui::View body() const;
};

// ---- head dust: a breathing glow and a small cloud of dust at the progress bead ----

class NeonHeadDustView final : public NeonLayerView, public NeonStepping {
public:
    NeonHeadDustView();
    void configure(double diameter, double tubeRadius, const NeonPalette& palette, std::uint32_t seed);
    void update(double head, bool isLive);
    void step(double seconds) override;
    void arrange() override;
    void windowChanged() override;

    const std::shared_ptr<ui::Layer>& carrier() const { return carrier_; }
    const std::shared_ptr<ui::Layer>& light() const { return light_; }
    const std::string& signature() const { return signature_; }
    const NeonDustSet* motes() const { return motes_ ? &*motes_ : nullptr; }
    NeonMotionGate& gate() { return *gate_; }
    bool gateOpen() const { return gateOpen_; }
    bool isLive() const { return isLive_; }
    double time() const { return time_; }

private:
    void renderLight();
    void registerWithClock();

    std::shared_ptr<ui::Layer> carrier_;
    std::shared_ptr<ui::Layer> light_;
    std::string signature_;
    std::optional<NeonDustSet> motes_;
    std::unique_ptr<NeonMotionGate> gate_;
    bool gateOpen_ = false;
    bool isLive_ = false;
    double time_ = 0;
};

struct NeonHeadDustLayers {
    double diameter;
    double tubeRadius;
    double head;
    NeonPalette palette;
    bool isLive;
    std::uint32_t seed;
    std::shared_ptr<NeonHeadDustView> makeLayers() const { return std::make_shared<NeonHeadDustView>(); }
    void updateLayers(NeonHeadDustView& view) const {
        view.configure(diameter, tubeRadius, palette, seed);
        view.update(head, isLive);
    }
};

// In a square of side 1.4 × diameter: the head dust at `head` turns clockwise from 12 o'clock, shown only
// while the session is live.
struct NeonHeadDust {
    double diameter;
    double tubeRadius;
    double head;
    NeonPalette palette;
    bool isLive;
    std::uint32_t seed;
    ui::View body() const;
};

// A text that changes exactly when the colour changes (the keys of the layer views' configurations).
std::string neonColorKey(const ui::Color& color);

}  // namespace morvane
