// The orb's particle views: the backdrop's halo, the dust field and the head dust, their configuration
// keys, where the head dust stands, and how they register with the motion clock.

#include "design/orb/neon_particles.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"
#include "design/fake_visibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace morvane {
namespace {

using namespace ui;
using test::FakeVisibility;

// The fake visibility is installed before the window is built, since members initialise in
// declaration order. The window is only something for the views to move into; its 100 by 100 size
// plays no part in the checks. The clock is the shared one that the views themselves register
// with.
class NeonParticlesTest : public test::WorldTest {
protected:
    FakeVisibility& visibility = FakeVisibility::install();
    Window window{WindowStyle::borderless, {0, 0, 100, 100}};
    NeonMotionClock& clock() { return NeonMotionClock::shared(); }
};

// The halo's side is the view's shorter side divided by 2.3 and multiplied by 2.15, centred in the
// view. For 230 by 230 that is 100 * 2.15 = 215; for 230 by 100 the height decides and gives about
// 93.48.
TEST_F(NeonParticlesTest, BackdropHaloIsItsSquareShareOfTheView) {
    auto view = std::make_shared<NeonBackdropView>();
    view->configure(NeonPalette::violet);
    view->layoutTo({230, 230});
    EXPECT_NEAR(view->halo()->bounds().width, 215, 1e-9);
    EXPECT_EQ(view->halo()->position(), (Point{115, 115}));
    view->layoutTo({230, 100});
    EXPECT_NEAR(view->halo()->bounds().width, 100 / 2.3 * 2.15, 1e-9);
    EXPECT_NEAR(view->halo()->bounds().width, 93.48, 0.01);
    auto stops = view->halo()->radialGradient()->stops;
    ASSERT_EQ(stops.size(), 4u);
    EXPECT_EQ(stops[1].color, NeonPalette::violet.glow.opacity(0.18));
    EXPECT_EQ(stops[2].location, 0.64);
    // A palette that keeps the glow changes nothing.
    NeonPalette sameGlow = NeonPalette::teal;
    sameGlow.glow = NeonPalette::violet.glow;
    std::string key = view->signature();
    view->configure(sameGlow);
    EXPECT_EQ(view->signature(), key);
}

TEST_F(NeonParticlesTest, DustFieldRebuildsOnlyForANewKey) {
    auto view = std::make_shared<NeonDustFieldView>();
    view->configure(384, NeonPalette::violet, 7);
    // Kept to compare identity: configuring again with the same values must leave this very set in
    // place, not build an equal one.
    const NeonDustSet* first = view->motes();
    ASSERT_TRUE(first);
    EXPECT_EQ(view->dust()->sublayers().size(), 150u);
    view->step(3);
    view->configure(384, NeonPalette::violet, 7);  // same: keeps moving, no jump
    EXPECT_EQ(view->motes(), first);
    EXPECT_EQ(view->motes()->time(), 3);
    NeonPalette sameCore = NeonPalette::amber;
    // Of the palette only the core counts for the field's key, so amber with violet's core is no
    // change and the time stays at 3.
    sameCore.core = NeonPalette::violet.core;
    view->configure(384, sameCore, 7);
    EXPECT_EQ(view->motes()->time(), 3);
    view->configure(384, NeonPalette::teal, 7);  // a new palette: the same dust in teal, from time 0
    EXPECT_EQ(view->motes()->time(), 0);
    EXPECT_EQ(view->motes()->motes(), NeonDust::field(7, 1));
    EXPECT_EQ(view->dust()->sublayers().size(), 150u);
    // The seed is part of the key as well: 8 in place of 7 scatters different motes.
    view->configure(384, NeonPalette::teal, 8);
    EXPECT_NE(view->motes()->motes(), NeonDust::field(7, 1));
    view->layoutTo({2.3 * 384, 2.3 * 384});
    EXPECT_EQ(view->dust()->bounds().width, 2.3 * 384);
}

TEST_F(NeonParticlesTest, HeadDustRebuildsOnlyForANewGlow) {
    auto view = std::make_shared<NeonHeadDustView>();
    // 172 is the radius at which the head dust stands: half of 384 - 40, the middle of the orb's
    // arc at this size.
    view->configure(384, 172, NeonPalette::violet, 18);
    view->step(3);
    const std::string key = view->signature();
    const auto layers = view->carrier()->sublayers();
    const auto gradient = view->light()->radialGradient();
    NeonPalette sameGlow = NeonPalette::teal;
    sameGlow.glow = NeonPalette::violet.glow;
    view->configure(384, 172, sameGlow, 18);
    EXPECT_EQ(view->signature(), key);
    EXPECT_EQ(view->motes()->time(), 3);  // the dust keeps moving where it was
    EXPECT_EQ(view->carrier()->sublayers(), layers);
    EXPECT_EQ(view->light()->radialGradient(), gradient);
    NeonPalette newGlow = NeonPalette::violet;
    // The reverse of the case above: every tint stays violet but the glow, and that alone must
    // rebuild the motes and the light's gradient.
    newGlow.glow = NeonPalette::teal.glow;
    view->configure(384, 172, newGlow, 18);
    EXPECT_NE(view->signature(), key);
    EXPECT_EQ(view->motes()->time(), 0);
    ASSERT_EQ(view->carrier()->sublayers().size(), layers.size());
    EXPECT_NE(view->carrier()->sublayers().back(), layers.back());  // new motes
    EXPECT_NE(view->light()->radialGradient(), gradient);
}

// Puts an existing view into a view tree. makeLayers hands out the instance the test has already
// configured, and updateLayers does nothing, so the state set before drawing is what gets drawn.
struct Shown {
    std::shared_ptr<NeonHeadDustView> view;
    std::shared_ptr<NeonHeadDustView> makeLayers() const { return view; }
    void updateLayers(NeonHeadDustView&) const {}
};

TEST_F(NeonParticlesTest, HeadDustStandsAtTheBead) {
    // The head is a share of one clockwise turn from 12 o'clock, so with a radius of 100 a quarter
    // turn lands at (100, 0), which is 3 o'clock.
    struct Case {
        double head;
        Point at;  // relative to the centre, y down
    } cases[] = {{0, {0, -100}}, {0.25, {100, 0}}, {0.5, {0, 100}}, {0.75, {-100, 0}}};
    for (const auto& c : cases) {
        auto view = std::make_shared<NeonHeadDustView>();
        view->configure(384, 100, NeonPalette::violet, 18);
        // Live has to be true here: a resting view hides its carrier, and there would be no light
        // to weigh.
        view->update(c.head, true);
        Harness h(View(Shown{view}).frame(400, 400), {400, 400});
        auto img = h.image();
        // The glow dominates what is drawn: its weighted centre is where the head dust stands.
        double sx = 0, sy = 0, sw = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x) {
                auto px = img->pixel(x, y);
                // Brightness is the weight, so black pixels count for nothing; the added 0.5 below
                // measures from pixel centres.
                double w = px.r + px.g + px.b;
                sx += w * (x + 0.5), sy += w * (y + 0.5), sw += w;
            }
        ASSERT_GT(sw, 0);
        // 200 is the middle of the 400 point square. The tolerance of 8 leaves room for the motes,
        // which pull the weighted centre a little off the glow.
        EXPECT_NEAR(sx / sw - 200, c.at.x, 8) << c.head;
        EXPECT_NEAR(sy / sw - 200, c.at.y, 8) << c.head;
    }
}

TEST_F(NeonParticlesTest, HeadDustMovesOnlyWhileLiveAndSeen) {
    auto view = std::make_shared<NeonHeadDustView>();
    view->configure(384, 172, NeonPalette::violet, 18);
    view->update(0.3, true);
    EXPECT_FALSE(clock().isRegistered(view.get()));  // never put in a window
    // Visibility is set before the view joins the window, so the gate is open and the view
    // registered as soon as moveToWindow returns.
    visibility.setVisible(window, true);
    view->moveToWindow(&window);
    EXPECT_TRUE(view->gateOpen());
    EXPECT_TRUE(clock().isRegistered(view.get()));
    double opacity = view->light()->opacity();
    world.advance(1);
    EXPECT_NEAR(view->time(), 1, 1e-9);
    EXPECT_NE(view->light()->opacity(), opacity);  // the glow breathes
    // The transform's a is the horizontal scale: the breathing glow stays within 5.5 percent of
    // its own size.
    double k = view->light()->transform().a;
    EXPECT_TRUE(k >= 0.945 && k <= 1.055);
    view->update(0.3, false);  // resting: hidden and still
    EXPECT_TRUE(view->carrier()->isHidden());
    EXPECT_FALSE(clock().isRegistered(view.get()));
    // This was the only registered view, so the clock stops with it.
    EXPECT_FALSE(clock().isRunning());
    view->update(0.3, true);
    EXPECT_FALSE(view->carrier()->isHidden());
    EXPECT_TRUE(clock().isRegistered(view.get()));
    // Another configuration rebuilds the dust but keeps the glow's time.
    view->configure(384, 172, NeonPalette::teal, 18);
    // The view and its motes keep separate times: the glow goes on from 1 while the new motes
    // start at 0.
    EXPECT_NEAR(view->time(), 1, 1e-9);
    EXPECT_EQ(view->motes()->time(), 0);
    EXPECT_EQ(view->carrier()->sublayers().size(), 17u);  // the light and 16 motes
    EXPECT_EQ(view->carrier()->sublayers().front(), view->light());
}

TEST_F(NeonParticlesTest, InactiveApplicationStopsBothDustViewsAndTheTimer) {
    auto field = std::make_shared<NeonDustFieldView>();
    auto head = std::make_shared<NeonHeadDustView>();
    field->configure(384, NeonPalette::violet, 7);
    head->configure(384, 172, NeonPalette::violet, 18);
    // Without this the head dust would not count as live, and the clock would have one stepper
    // instead of two.
    head->update(0.5, true);
    visibility.setVisible(window, true);
    field->moveToWindow(&window);
    head->moveToWindow(&window);
    EXPECT_EQ(clock().liveSteppers(), 2u);
    world.advance(0.5);
    EXPECT_NEAR(field->motes()->time(), 0.5, 1e-6);
    visibility.setActive(false);
    EXPECT_EQ(clock().liveSteppers(), 0u);
    EXPECT_FALSE(clock().isRunning());
    world.advance(2);
    EXPECT_NEAR(field->motes()->time(), 0.5, 1e-6);  // frozen on their last frame
    visibility.setActive(true);
    world.advance(1.0 / 12);
    // The two seconds spent inactive are not caught up: the time goes from 0.5 to about 0.583, not
    // to 2.583, so the dust does not jump on return.
    EXPECT_NEAR(field->motes()->time(), 0.5 + 1.0 / 12, 1e-6);  // the first step after a pause is one interval
}

}  // namespace
}  // namespace morvane
