// The starfield: its seeded list of stars, its layers, and that it never changes once made.

#include "design/neon_palette.h"
#include "design/orb/neon_random.h"
#include "design/orb/neon_starfield.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvane {
namespace {

using namespace ui;

// Checks the seeded star list against draws repeated by hand, then the layers a view builds from
// the same seed and count, and last how that view behaves inside a page. The list is the reference
// for the layer test: stars and layers are walked in step, so the order of both matters. Positions
// are fractions of the view, turned into points at layout.
TEST(NeonStarfield, StarsAreSeededAndFourDrawsEach) {
    EXPECT_TRUE(NeonStarfield::stars(3, 0).empty());
    EXPECT_TRUE(NeonStarfield::stars(3, -4).empty());
    auto all = NeonStarfield::stars(3, 170);
    ASSERT_EQ(all.size(), 170u);
    EXPECT_EQ(NeonStarfield::stars(3, 170), all);
    // A shorter list is the start of a longer one, so raising the count adds stars without moving
    // those already there.
    auto first = NeonStarfield::stars(3, 10);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
    NeonRandom rng(3);
    // The order of the draws is part of the contract: x, y, size and brightness together, then
    // tint. One q feeds both size and brightness, so bigger stars are brighter: q = 0.5 gives size
    // 1.3 and brightness 0.41.
    double x = rng.next(), y = rng.next(), q = std::pow(rng.next(), 3.2), t = rng.next();
    EXPECT_EQ(all[0].x, x);
    EXPECT_EQ(all[0].y, y);
    EXPECT_DOUBLE_EQ(all[0].size, 0.55 + 1.5 * q);
    EXPECT_DOUBLE_EQ(all[0].brightness, 0.1 + 0.62 * q);
    EXPECT_EQ(all[0].tint, t < 0.64 ? 0xEEEAF6u : t < 0.88 ? 0xD8E3FFu : 0xFFE9D4u);
    int glowing = 0, tints[3] = {};
    for (const auto& s : NeonStarfield::stars(41, 2000)) {
        ASSERT_TRUE(s.x >= 0 && s.x < 1 && s.y >= 0 && s.y < 1);
        ASSERT_TRUE(s.size >= 0.55 && s.size < 2.05);
        ASSERT_TRUE(s.brightness >= 0.1 && s.brightness < 0.72);
        glowing += s.glows();
        tints[s.tint == 0xEEEAF6 ? 0 : s.tint == 0xD8E3FF ? 1 : 2]++;
    }
    // Brightness above 0.5 needs q above 0.4 / 0.62 = 0.645, so a draw above 0.645^(1/3.2) =
    // 0.872. That is about 12.8 % of stars, close to 1/8.
    EXPECT_NEAR(glowing / 2000.0, 1.0 / 8, 0.03);
    EXPECT_NEAR(tints[0] / 2000.0, 0.64, 0.04);
    EXPECT_NEAR(tints[2] / 2000.0, 0.12, 0.03);
    NeonStarfield::Star half;
    half.brightness = 0.5;
    EXPECT_FALSE(half.glows());
}

class NeonStarfieldTest : public test::WorldTest {};

TEST_F(NeonStarfieldTest, AGlowingStarIsAHaloBelowItsDot) {
    auto stars = NeonStarfield::stars(11, 150);
    NeonStarfieldView view(11, 150);
    std::size_t layers = 0;
    for (auto& s : stars) layers += s.glows() ? 2 : 1;
    ASSERT_EQ(view.placed().size(), layers);
    EXPECT_EQ(view.root()->sublayers().size(), layers);
    // This index moves twice for a glowing star, halo first and then dot, and once for any other.
    std::size_t at = 0;
    for (auto& s : stars) {
        if (s.glows()) {
            auto& halo = *view.placed()[at++].layer;
            EXPECT_EQ(halo.bounds().width, 6 * s.size);
            EXPECT_DOUBLE_EQ(halo.opacity(), 0.35 * s.brightness);
            EXPECT_TRUE(halo.contents());
        }
        auto& dot = *view.placed()[at++].layer;
        EXPECT_EQ(dot.bounds().width, s.size);
        EXPECT_EQ(dot.backgroundColor(), neonHex(s.tint));
        EXPECT_EQ(dot.opacity(), s.brightness);
    }
    // Layout scales positions but not sizes: a star at (0.25, 0.5) goes to (250, 250) and keeps
    // its width. The first layer is a halo or a dot depending on the first star, hence the choice
    // below.
    view.layoutTo({1000, 500});
    EXPECT_EQ(view.placed()[0].layer->position(), (Point{stars[0].x * 1000, stars[0].y * 500}));
    EXPECT_EQ(view.placed()[0].layer->bounds().width, stars[0].glows() ? 6 * stars[0].size : stars[0].size);
    NeonStarfieldView none(11, 0);
    EXPECT_TRUE(none.root()->sublayers().empty());
}

TEST_F(NeonStarfieldTest, UpdatesKeepTheStarsANewIdentityMakesNewOnes) {
    struct Page {
        // Pointers let the body read the seed and id current at the time it runs.
        std::uint32_t* seed;
        std::string* id;
        View body() const { return View(NeonStarfield{*seed, 50}).id(*id); }
    };
    std::uint32_t seed = 3;
    std::string id = "a";
    Harness h(Page{&seed, &id}, {300, 200});
    auto before = h.image();
    // Only the seed changes here, so under the same id the picture must stay the same, byte for
    // byte at 4 bytes a pixel.
    seed = 4;
    h.setRoot(Page{&seed, &id});
    h.settle();
    auto kept = h.image();
    EXPECT_TRUE(std::equal(before->pixels(), before->pixels() + 300 * 200 * 4, kept->pixels()));
    id = "b";
    h.setRoot(Page{&seed, &id});
    h.settle();
    auto made = h.image();
    EXPECT_FALSE(std::equal(before->pixels(), before->pixels() + 300 * 200 * 4, made->pixels()));
}

}  // namespace
}  // namespace morvane
