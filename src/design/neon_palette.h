#pragma once

#include "model/pomodoro_settings.h"
#include "platform/ui/color.h"

#include <array>
#include <cstdint>

namespace morvane {

// An sRGB colour written as 0xRRGGBB (bits above the lowest 24 are ignored), each byte divided by 255, with
// the given opacity.
constexpr ui::Color neonHex(std::uint32_t hex, double opacity = 1) { return ui::Color::hex(hex, opacity); }

// A colour's red, green and blue, each clamped to [0, 1] (for code that makes its own pixels).
constexpr std::array<double, 3> neonChannels(const ui::Color& c) {
    auto clamp = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
    return {clamp(c.red), clamp(c.green), clamp(c.blue)};
}

// One of the kit's five colour families. `glass` runs from dark to light and pairs with glassStops in the
// orb's glass body.
struct NeonPalette {
    ui::Color core, edge, deep, hot, glow, rim, label;
    std::array<ui::Color, 7> glass;

    static const NeonPalette violet;  // the default of every control, and focus phases
    static const NeonPalette teal;    // short breaks
    static const NeonPalette blue;    // long breaks
    static const NeonPalette cyan;    // the stopwatch
    static const NeonPalette amber;   // the countdown
    static constexpr std::array<double, 7> glassStops{0, 0.4, 0.6, 0.75, 0.88, 0.96, 1};

    // violet for focus, teal for a short break, blue for a long break.
    static const NeonPalette& session(SessionType type);

    friend constexpr bool operator==(const NeonPalette&, const NeonPalette&) = default;
};

namespace detail {
constexpr NeonPalette makePalette(std::array<std::uint32_t, 7> tints, std::array<std::uint32_t, 7> glass) {
    NeonPalette p{neonHex(tints[0]), neonHex(tints[1]), neonHex(tints[2]), neonHex(tints[3]),
                  neonHex(tints[4]), neonHex(tints[5]), neonHex(tints[6]), {}};
    for (std::size_t i = 0; i < glass.size(); ++i) p.glass[i] = neonHex(glass[i]);
    return p;
}
}  // namespace detail

inline constexpr NeonPalette NeonPalette::violet =
    morvane::detail::makePalette({0xD38AF6, 0xB55DF0, 0x8E3FE0, 0xFCEFFF, 0x9B45EA, 0xDEB3F8, 0xD4A3F6},
                        {0x020104, 0x050209, 0x0E0621, 0x1C0A4B, 0x351862, 0x5A2A96, 0x7D3DC0});
inline constexpr NeonPalette NeonPalette::teal =
    morvane::detail::makePalette({0x86F5E2, 0x3CE3C8, 0x0CBBA1, 0xEDFFFB, 0x16CEB0, 0x9CF6E4, 0x8AF0DF},
                        {0x010302, 0x020705, 0x05160F, 0x0A2C24, 0x104C40, 0x16715F, 0x1E9680});
inline constexpr NeonPalette NeonPalette::blue =
    morvane::detail::makePalette({0xA3BDFF, 0x6D95FF, 0x3F66FF, 0xF0F4FF, 0x4870FF, 0xB0C6FF, 0xAFC5FF},
                        {0x010105, 0x02040B, 0x071024, 0x0F2048, 0x183482, 0x2246B2, 0x2F5CDC});
inline constexpr NeonPalette NeonPalette::cyan =
    morvane::detail::makePalette({0x86EAF6, 0x34D3EA, 0x0A9FC0, 0xEEFDFF, 0x16B8DA, 0xA2EFFA, 0x8BE6F2},
                        {0x010304, 0x020608, 0x051519, 0x0A2A31, 0x0F4854, 0x156B7C, 0x1C8FA4});
inline constexpr NeonPalette NeonPalette::amber =
    morvane::detail::makePalette({0xFFC27A, 0xFF9F3D, 0xE8740F, 0xFFF6EA, 0xFF8A1F, 0xFFD6A3, 0xFFC989},
                        {0x040201, 0x090502, 0x1E1006, 0x3E200B, 0x6A3712, 0x994F18, 0xC2661F});

// The neutral inks, from the window's black to the faintest caption.
namespace NeonInk {
inline constexpr ui::Color void_ = ui::Color::black();  // windows, pages, the block cover
inline constexpr ui::Color sidebar = neonHex(0x050408);
inline constexpr ui::Color primary = neonHex(0xF4F1FA);
inline constexpr ui::Color bright = neonHex(0xFBF9FF);   // page titles
inline constexpr ui::Color secondary = neonHex(0x9A94A6);
inline constexpr ui::Color tertiary = neonHex(0x8A8494);  // subtitles
inline constexpr ui::Color faint = neonHex(0x7A7485);     // placeholder symbols
inline constexpr ui::Color hairline = ui::Color::white(0.07);
inline constexpr ui::Color accent = neonHex(0x9B45EA);    // the violet palette's glow
}  // namespace NeonInk

}  // namespace morvane
