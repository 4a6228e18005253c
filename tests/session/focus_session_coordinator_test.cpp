// What the focus session puts on screen, as state: the gate, the HUD and the mission-start card.

#include "session/focus_session_coordinator.h"

#include "fakes/test_world.h"
#include "session/timer_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace morvane;

// Drives the one shared coordinator through its gate, mission card and HUD, with time moved by
// hand, and checks both the state it reports and the calls it makes on a window host. State is
// tested first with no host set; a recording host then shows which requests reach the desktop and
// in what order. The last tests cover placement: which screen gets the interactive gate, and where
// the HUD sits, including after a relaunch. Since the coordinator is shared, a test that hands it
// a local host has to take it back before ending.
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

    // The first card would end at second 5. The second arrives at second 3 and is due at second 8,
    // so the check at second 6 fails if the first card's dismissal still fires.
    c.showScheduledTransition("A", "", "", 5);
    world.advance(3);
    c.showScheduledTransition("B", "", "", 5);  // replaces the first; its dismissal no longer runs
    world.advance(3);
    ASSERT_TRUE(c.transition());
    EXPECT_EQ(c.transition()->mission, "B");
    world.advance(2);
    EXPECT_FALSE(c.transition());
}

// Having a HUD and seeing it are separate states: a HUD shown while suppressed exists but stays
// hidden, and lifting the suppression reveals it without another showHUD.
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

namespace {
// Records what the coordinator asks of the desktop.
struct RecordingHost : FocusSessionCoordinator::WindowHost {
    // Kept in call order with the arguments in the text, so one comparison checks order, values
    // and the absence of extra calls.
    std::vector<std::string> calls;
    void showGate(const std::string& reason) override { calls.push_back("showGate " + reason); }
    void raiseGate() override { calls.push_back("raiseGate"); }
    void dismissGate() override { calls.push_back("dismissGate"); }
    void showTransition(const FocusSessionCoordinator::Transition& t) override {
        calls.push_back("showTransition " + t.mission + " " + std::to_string(t.duration));
    }
    void dismissTransition() override { calls.push_back("dismissTransition"); }
    void showHUD(bool visible) override { calls.push_back(visible ? "showHUD" : "showHUD hidden"); }
    void setHUDVisible(bool visible) override { calls.push_back(visible ? "HUD visible" : "HUD hidden"); }
    void dismissHUD() override { calls.push_back("dismissHUD"); }
    // Matches the whole entry, so a call logged with an argument is counted only if the argument
    // is given too.
    int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }
};
}  // namespace

TEST_F(FocusSessionCoordinatorTest, TheHostGetsTheWindowsAndTheGateIsRaisedEverySecond) {
    RecordingHost host;
    c.setWindowHost(&host);
    c.requireFocusSelection("Choose your next focus");
    c.requireFocusSelection("Another");  // only raised again
    EXPECT_EQ(host.calls, (std::vector<std::string>{"showGate Choose your next focus", "raiseGate", "raiseGate"}));
    world.advance(3.5);
    // Two raises come from the requests themselves and three from seconds 1, 2 and 3 of the 3.5
    // that passed.
    EXPECT_EQ(host.count("raiseGate"), 5);
    c.dismissFocusSelection();
    c.dismissFocusSelection();  // nothing more to take down
    // Three more seconds with the count still at 5 show that dismissing the gate also stops the
    // repeated raising.
    world.advance(3);
    EXPECT_EQ(host.count("raiseGate"), 5);
    EXPECT_EQ(host.count("dismissGate"), 1);

    host.calls.clear();
    // A negative duration is lifted to 1 before the host sees it, hence "showTransition Thesis 1"
    // and a dismissal after one second.
    c.showScheduledTransition("Thesis", "", "", -3);
    world.advance(1);
    c.setHUDSuppressed(true);  // no HUD yet: only the flag
    c.showHUD();
    c.setHUDSuppressed(false);
    c.dismissHUD();
    c.dismissHUD();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"showTransition Thesis 1", "dismissTransition", "showHUD hidden",
                                                    "HUD visible", "dismissHUD"}));
    // The host lives on this test's stack while the coordinator outlives it; left set, the pointer
    // would dangle.
    c.setWindowHost(nullptr);
}

class CoordinatorPlacesTest : public test::TimerTest {};

TEST_F(CoordinatorPlacesTest, TheInteractiveGateIsUnderThePointer) {
    const std::vector<ScreenRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    using C = FocusSessionCoordinator;
    // The result is an index into the list: x 2000 falls in the second screen, which spans 1920 to
    // 3200, so the pointer wins over main screen 0.
    EXPECT_EQ(C::interactiveScreen(screens, {2000, 10}, 0), 1u);
    EXPECT_EQ(C::interactiveScreen(screens, {10, 10}, 1), 0u);
    EXPECT_EQ(C::interactiveScreen(screens, {-50, 10}, 1), 1u);  // off every screen: the main one
    // With the pointer off every screen and no main one known, the first screen is taken; only an
    // empty list gives no answer.
    EXPECT_EQ(C::interactiveScreen(screens, {-50, 10}, std::nullopt), 0u);
    EXPECT_EQ(C::interactiveScreen({}, {0, 0}, std::nullopt), std::nullopt);
}

TEST_F(CoordinatorPlacesTest, TheHUDKeepsItsPlaceInsideTheVisibleFrame) {
    auto& c = FocusSessionCoordinator::shared();
    const ScreenRect visible{0, 32, 1920, 1048};  // a 32 pt panel on top
    EXPECT_EQ(c.hudOrigin(visible), (ScreenPoint{690, 50}));  // centred, 18 pt below the top

    // The numbers imply a HUD of 540 by 58: the far limits are 1920 - 10 - 540 = 1370 and 32 +
    // 1048 - 10 - 58 = 1012.
    c.hudDidMove({1700, 1050});
    EXPECT_EQ(c.hudOrigin(visible), (ScreenPoint{1370, 1012}));  // held 10 pt inside
    c.hudDidMove({300, 400});
    relaunch(60);
    // Fetched anew after the relaunch rather than through c, so the place must come from what was
    // saved.
    EXPECT_EQ(FocusSessionCoordinator::shared().hudOrigin(visible), (ScreenPoint{300, 400}));

    prefs().set(FocusSessionCoordinator::hudXKey, "left");  // not a number: the default
    EXPECT_EQ(FocusSessionCoordinator::shared().hudOrigin(visible).x, 690);

    using C = FocusSessionCoordinator;
    EXPECT_EQ(C::clampHUDOrigin({-500, -500}, visible), (ScreenPoint{10, 42}));
    // The far limits are 500 - 10 - 540 = -50 and 60 - 10 - 58 = -8, both below the near limit of
    // 10. Applying the near limit last would give 10 instead.
    EXPECT_EQ(C::clampHUDOrigin({100, 100}, {0, 0, 500, 60}), (ScreenPoint{-50, -8}));  // too small: the far edge wins
}
