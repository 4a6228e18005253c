#pragma once

#include <compare>

namespace morvane::ui {

enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
// default: Inter; monospaced: JetBrains Mono; rounded falls back to the default face.
enum class Design { default_, monospaced, rounded };

// A font of the system family. Sizes are points.
struct Font {
    double size = 13;
    Weight weight = Weight::regular;
    Design design = Design::default_;
    bool monospacedDigits = false;
    bool italic = false;

    static constexpr Font system(double size, Weight weight = Weight::regular, Design design = Design::default_) {
        return {size, weight, design, false, false};
    }
    static constexpr Font monospaced(double size, Weight weight = Weight::regular) {
        return {size, weight, Design::monospaced, false, false};
    }
    // Digits of equal width, so changing figures do not move (timers, counters).
    constexpr Font monospacedDigit() const {
        Font f = *this;
        f.monospacedDigits = true;
        return f;
    }
    constexpr Font withWeight(Weight w) const {
        Font f = *this;
        f.weight = w;
        return f;
    }
    friend constexpr bool operator==(const Font&, const Font&) = default;
};

}  // namespace morvane::ui
