// The shared motion clock and the motion gate, on the virtual clock with a stand-in for windows and
// application activity.

#include "design/orb/neon_layer_view.h"
#include "design/orb/neon_motion.h"
#include "platform/preferences.h"

#include "fakes/test_world.h"
#include "design/fake_visibility.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::FakeVisibility;

struct Recorder : NeonStepping {
    std::vector<double> steps;
    void step(double seconds) override { steps.push_back(seconds); }
};

class NeonMotionClockTest : public test::WorldTest {
protected:
    // Media time: the virtual run loop's, plus whatever a stall of the main thread adds.
    double stalled = 0;
    NeonMotionClock& clock = SharedInstances::install<NeonMotionClock>(
        std::make_unique<NeonMotionClock>([this] { return RunLoop::main().uptime() + stalled; }));
};

TEST_F(NeonMotionClockTest, OneTimerWhileAnyStepperIsRegistered) {
    auto a = std::make_shared<Recorder>(), b = std::make_shared<Recorder>();
    EXPECT_EQ(world.loop().timerCount(), 0u);
    clock.start(a);
    clock.start(a);  // once
    clock.start(b);
    EXPECT_EQ(world.loop().timerCount(), 1u);
    world.advance(1.01);
    EXPECT_EQ(a->steps.size(), 12u);
    EXPECT_EQ(b->steps.size(), 12u);
    EXPECT_NEAR(a->steps[0], 1.0 / 12, 1e-9);
    clock.stop(a.get());
    EXPECT_TRUE(clock.isRunning());
    world.advance(0.5);
    EXPECT_EQ(a->steps.size(), 12u);
    EXPECT_EQ(b->steps.size(), 18u);
    clock.stop(b.get());
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(world.loop().timerCount(), 0u);
    clock.stop(b.get());  // stopping what is not registered only checks
    EXPECT_FALSE(clock.isRunning());
}

TEST_F(NeonMotionClockTest, AReleasedStepperDropsOutAndTheNextTickEndsTheTimer) {
    auto a = std::make_shared<Recorder>();
    clock.start(a);
    world.advance(0.2);
    a.reset();  // released without stop
    EXPECT_TRUE(clock.isRunning());
    world.advance(1.0 / 12);
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(world.loop().timerCount(), 0u);
}

TEST_F(NeonMotionClockTest, StepsAreTheTimeSinceThePreviousStepAtMostAQuarterSecond) {
    auto a = std::make_shared<Recorder>();
    clock.start(a);
    world.advance(1.0 / 12);
    ASSERT_EQ(a->steps.size(), 1u);
    stalled = 2 - 1.0 / 12;  // the main thread was blocked: this tick comes 2 s after the previous one
    world.advance(1.0 / 12);
    EXPECT_EQ(a->steps.back(), 0.25);
    // A tick 0.05 s after the previous one passes 0.05.
    clock.tick();
    double before = clock.last();
    stalled += 0.05;
    clock.tick();
    EXPECT_NEAR(a->steps.back(), 0.05, 1e-9);
    EXPECT_NEAR(clock.last() - before, 0.05, 1e-9);
    // A timer started anew begins from now: its first step is one interval, not the pause.
    clock.stop(a.get());
    world.advance(30);
    clock.start(a);
    world.advance(1.0 / 12);
    EXPECT_NEAR(a->steps.back(), 1.0 / 12, 1e-9);
}

// A layer view with a gate, as the dust views have.
class GatedView : public NeonLayerView {
public:
    GatedView() : gate(this, [this](bool open) { changes.push_back(open); }) {}
    void windowChanged() override { gate.watch(window()); }
    NeonMotionGate gate;
    std::vector<bool> changes;
};

class NeonMotionGateTest : public test::WorldTest {
protected:
    FakeVisibility& visibility = FakeVisibility::install();
    ui::Window first{ui::WindowStyle::borderless, {0, 0, 100, 100}};
    ui::Window second{ui::WindowStyle::borderless, {0, 0, 100, 100}};
    GatedView view;
};

TEST_F(NeonMotionGateTest, SaysNothingBeforeItsViewIsInAWindow) {
    visibility.setActive(false);
    visibility.setActive(true);
    Preferences::standard().set("other", true);
    EXPECT_TRUE(view.changes.empty());
    view.moveToWindow(&first);  // not visible: still closed, nothing to report
    EXPECT_TRUE(view.changes.empty());
    visibility.setVisible(first, true);
    EXPECT_EQ(view.changes, (std::vector<bool>{true}));
}

TEST_F(NeonMotionGateTest, PerformanceModeStopsMotionWhileTheApplicationIsInactive) {
    visibility.setVisible(first, true);
    view.moveToWindow(&first);
    ASSERT_EQ(view.changes, (std::vector<bool>{true}));
    visibility.setActive(false);
    visibility.setActive(true);
    EXPECT_EQ(view.changes, (std::vector<bool>{true, false, true}));

    // Off: motion goes on in the background while the window shows.
    view.changes.clear();
    Preferences::standard().set(NeonMotionGate::performanceModeKey, false);
    visibility.setActive(false);
    EXPECT_TRUE(view.changes.empty());
    EXPECT_TRUE(view.gate.isOpen());
    // Turned on again while inactive: takes effect at once.
    Preferences::standard().set(NeonMotionGate::performanceModeKey, true);
    EXPECT_EQ(view.changes, (std::vector<bool>{false}));
    // A value that is not a Boolean counts as absent, which means on.
    Preferences::standard().set(NeonMotionGate::performanceModeKey, "yes");
    EXPECT_FALSE(view.gate.isOpen());
    visibility.setActive(true);
    EXPECT_TRUE(view.gate.isOpen());
}

TEST_F(NeonMotionGateTest, FollowsTheWindowItIsIn) {
    visibility.setVisible(first, true);
    view.moveToWindow(&first);
    visibility.setVisible(first, false);  // covered or minimised
    visibility.setVisible(first, true);
    EXPECT_EQ(view.changes, (std::vector<bool>{true, false, true}));
    view.moveToWindow(nullptr);  // removed from its window
    EXPECT_EQ(view.changes.back(), false);
    // Moved to another window: the old one's notices no longer matter.
    view.changes.clear();
    view.moveToWindow(&second);
    EXPECT_TRUE(view.changes.empty());
    visibility.setVisible(second, true);
    EXPECT_EQ(view.changes, (std::vector<bool>{true}));
    visibility.setVisible(first, false);
    EXPECT_EQ(view.changes, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace morvane
