// Colours and inks.

#include "design/neon_palette.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using ui::Color;

// Bits above the lowest 24 are dropped: 0x1FF0000 loses its leading 1 and reads as FF0000, pure
// red. Each byte is divided by 255 to give a channel, and the opacity is 1 when the second
// argument is left out.
TEST(NeonPalette, HexReadsTheLowest24BitsAndPassesOpacity) {
    EXPECT_EQ(neonHex(0x9B45EA), NeonInk::accent);
    EXPECT_EQ(neonHex(0x9B45EA), NeonPalette::violet.glow);
    EXPECT_EQ(neonHex(0x1FF0000), Color::rgb(1, 0, 0));
    EXPECT_EQ(neonHex(0x000000, 0.5), Color::rgb(0, 0, 0, 0.5));
    EXPECT_EQ(neonHex(0x000000), Color::rgb(0, 0, 0, 1));
    EXPECT_EQ(neonHex(0x123456), Color::rgb(0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0));
    // Channels outside 0 to 1 are clamped one by one, so 1.2 becomes 1 and -0.1 becomes 0 while
    // 0.5 passes through.
    auto ch = neonChannels(Color::rgb(1.2, -0.1, 0.5));
    EXPECT_EQ(ch, (std::array<double, 3>{1, 0, 0.5}));
}

// One palette with the values expected of it. Both arrays are compared by index, so the tints must
// keep the order named beside them and the glass colours the order of glassStops.
struct PaletteRow {
    const NeonPalette* palette;
    std::array<std::uint32_t, 7> tints;  // core, edge, deep, hot, glow, rim, label
    std::array<std::uint32_t, 7> glass;
};

TEST(NeonPalette, FivePalettesAsTheTablesGiveThem) {
    const PaletteRow rows[] = {
        {&NeonPalette::violet, {0xD38AF6, 0xB55DF0, 0x8E3FE0, 0xFCEFFF, 0x9B45EA, 0xDEB3F8, 0xD4A3F6},
         {0x020104, 0x050209, 0x0E0621, 0x1C0A4B, 0x351862, 0x5A2A96, 0x7D3DC0}},
        {&NeonPalette::teal, {0x86F5E2, 0x3CE3C8, 0x0CBBA1, 0xEDFFFB, 0x16CEB0, 0x9CF6E4, 0x8AF0DF},
         {0x010302, 0x020705, 0x05160F, 0x0A2C24, 0x104C40, 0x16715F, 0x1E9680}},
        {&NeonPalette::blue, {0xA3BDFF, 0x6D95FF, 0x3F66FF, 0xF0F4FF, 0x4870FF, 0xB0C6FF, 0xAFC5FF},
         {0x010105, 0x02040B, 0x071024, 0x0F2048, 0x183482, 0x2246B2, 0x2F5CDC}},
        {&NeonPalette::cyan, {0x86EAF6, 0x34D3EA, 0x0A9FC0, 0xEEFDFF, 0x16B8DA, 0xA2EFFA, 0x8BE6F2},
         {0x010304, 0x020608, 0x051519, 0x0A2A31, 0x0F4854, 0x156B7C, 0x1C8FA4}},
        {&NeonPalette::amber, {0xFFC27A, 0xFF9F3D, 0xE8740F, 0xFFF6EA, 0xFF8A1F, 0xFFD6A3, 0xFFC989},
         {0x040201, 0x090502, 0x1E1006, 0x3E200B, 0x6A3712, 0x994F18, 0xC2661F}},
    };
    for (const auto& row : rows) {
        const NeonPalette& p = *row.palette;
        // Must list the members in the order of PaletteRow::tints; otherwise a right palette
        // fails, or two swapped tints pass.
        const Color tints[] = {p.core, p.edge, p.deep, p.hot, p.glow, p.rim, p.label};
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(tints[i], neonHex(row.tints[i])) << std::hex << row.tints[i];
        // An assertion that ends the test, because the loop below would read past the end of a
        // shorter glass list.
        ASSERT_EQ(p.glass.size(), NeonPalette::glassStops.size());
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(p.glass[i], neonHex(row.glass[i])) << std::hex << row.glass[i];
    }
    // Stop i places glass[i], so the first glass colour lies at 0 and the seventh at 1.
    EXPECT_EQ(NeonPalette::glassStops, (std::array<double, 7>{0, 0.4, 0.6, 0.75, 0.88, 0.96, 1}));
}

TEST(NeonPalette, InksAndSessionPalettes) {
    EXPECT_EQ(NeonInk::void_, Color::black());
    EXPECT_EQ(NeonInk::sidebar, neonHex(0x050408));
    EXPECT_EQ(NeonInk::primary, neonHex(0xF4F1FA));
    EXPECT_EQ(NeonInk::bright, neonHex(0xFBF9FF));
    EXPECT_EQ(NeonInk::secondary, neonHex(0x9A94A6));
    EXPECT_EQ(NeonInk::tertiary, neonHex(0x8A8494));
    EXPECT_EQ(NeonInk::faint, neonHex(0x7A7485));
    EXPECT_EQ(NeonInk::hairline, Color::white(0.07));
    // Addresses are compared, not colours: session() has to return the shared palette itself, and
    // an equal copy would fail.
    EXPECT_EQ(&NeonPalette::session(SessionType::focus), &NeonPalette::violet);
    EXPECT_EQ(&NeonPalette::session(SessionType::shortBreak), &NeonPalette::teal);
    EXPECT_EQ(&NeonPalette::session(SessionType::longBreak), &NeonPalette::blue);
}

}  // namespace
}  // namespace morvane
