#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace morvane::ui {

enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
// default: Inter; monospaced: JetBrains Mono; rounded falls back to the default face.
enum class Design { default_, monospaced, rounded };

// A font of the system family, or a face registered from a file. Sizes are points.
struct Font {
    double size = 13;
    Weight weight = Weight::regular;
    Design design = Design::default_;
    bool monospacedDigits = false;
    bool italic = false;
    std::uint16_t face = 0;  // a face registered from a file (see registerFontFile), 0 for the system family

    // The face registered under `name` (its PostScript name "Family-Style", its full name "Family Style" or
    // its family name) at a fixed size, which does not follow any text-size setting. A name no registered
    // file holds gives the system font of that size.
    static Font custom(std::string_view name, double size);
    // Whether a face of that name was registered.
    static bool hasCustom(std::string_view name);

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

// Makes the faces of a font file (TrueType or OpenType) available to Font::custom for the rest of the
// process. True when they are available: registered now, or already registered from a file of the same
// path; false when the file is missing or holds no font. Main thread only.
bool registerFontFile(const std::filesystem::path& file);

}  // namespace morvane::ui
