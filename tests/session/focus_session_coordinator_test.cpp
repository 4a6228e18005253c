// What the focus session puts on screen, as state: the gate, the HUD and the mission-start card.

#include "session/focus_session_coordinator.h"

#include "fakes/test_world.h"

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
