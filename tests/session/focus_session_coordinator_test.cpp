// What the focus session puts on screen, as state: the gate, the HUD and the mission-start card.

#include "session/focus_session_coordinator.h"

#include "fakes/test_world.h"
#include "session/timer_test_support.h"

#include <gtest/gtest.h>

using namespace morvane;

class FocusSessionCoordinatorTest : public test::WorldTest {
protected:
    FocusSessionCoordinator& c = FocusSessionCoordinator::shared();
};

TEST_F(FocusSessionCoordinatorTest, TheGateKeepsItsFirstReasonUntilDismissed) {
    c.dismissFocusSelection();  // safe with no gate
    c.requireFocusSelection();
    EXPECT_EQ(c.gateReason(), std::optional<std::string>("Choose your focus lane"));
    c.requireFocusSelection("Choose your next focus");
    EXPECT_EQ(c.gateReason(), std::optional<std::string>("Choose your focus lane"));
    c.dismissFocusSelection();
    EXPECT_FALSE(c.isGateShowing());
}

TEST_F(FocusSessionCoordinatorTest, TheMissionCardStaysForItsOwnDurationOfAtLeastOneSecond) {
    c.showScheduledTransition("Thesis", "Deep Work", "09:00 – 10:00", 0);
    EXPECT_EQ(c.transition()->duration, 1);
    world.advance(1);
    EXPECT_FALSE(c.transition());

    c.showScheduledTransition("A", "", "", 5);
    world.advance(3);
    c.showScheduledTransition("B", "", "", 5);  // replaces the first; its dismissal no longer runs
    world.advance(3);
    ASSERT_TRUE(c.transition());
    EXPECT_EQ(c.transition()->mission, "B");
    world.advance(2);
    EXPECT_FALSE(c.transition());
}

TEST_F(FocusSessionCoordinatorTest, ASuppressedHUDStaysHiddenUntilReleased) {
    c.setHUDSuppressed(true);
    c.showHUD();
    EXPECT_TRUE(c.hasHUD());
    EXPECT_FALSE(c.isHUDVisible());
    c.setHUDSuppressed(false);
    EXPECT_TRUE(c.isHUDVisible());
    c.dismissHUD();
    EXPECT_FALSE(c.hasHUD());
    EXPECT_FALSE(c.isHUDSuppressed());
}

class CoordinatorPlacesTest : public test::TimerTest {};

TEST_F(CoordinatorPlacesTest, TheInteractiveGateIsUnderThePointer) {
    const std::vector<ScreenRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    using C = FocusSessionCoordinator;
    EXPECT_EQ(C::interactiveScreen(screens, {2000, 10}, 0), 1u);
    EXPECT_EQ(C::interactiveScreen(screens, {10, 10}, 1), 0u);
    EXPECT_EQ(C::interactiveScreen(screens, {-50, 10}, 1), 1u);  // off every screen: the main one
    EXPECT_EQ(C::interactiveScreen(screens, {-50, 10}, std::nullopt), 0u);
    EXPECT_EQ(C::interactiveScreen({}, {0, 0}, std::nullopt), std::nullopt);
}

TEST_F(CoordinatorPlacesTest, TheHUDKeepsItsPlaceInsideTheVisibleFrame) {
    auto& c = FocusSessionCoordinator::shared();
    const ScreenRect visible{0, 32, 1920, 1048};  // a 32 pt panel on top
    EXPECT_EQ(c.hudOrigin(visible), (ScreenPoint{690, 50}));  // centred, 18 pt below the top

    c.hudDidMove({1700, 1050});
    EXPECT_EQ(c.hudOrigin(visible), (ScreenPoint{1370, 1012}));  // held 10 pt inside
    c.hudDidMove({300, 400});
    relaunch(60);
    EXPECT_EQ(FocusSessionCoordinator::shared().hudOrigin(visible), (ScreenPoint{300, 400}));

    prefs().set(FocusSessionCoordinator::hudXKey, "left");  // not a number: the default
    EXPECT_EQ(FocusSessionCoordinator::shared().hudOrigin(visible).x, 690);

    using C = FocusSessionCoordinator;
    EXPECT_EQ(C::clampHUDOrigin({-500, -500}, visible), (ScreenPoint{10, 42}));
    EXPECT_EQ(C::clampHUDOrigin({100, 100}, {0, 0, 500, 60}), (ScreenPoint{-50, -8}));  // too small: the far edge wins
}
