// The slider's value from the pointer, steps, bounds and keys.

#include "platform/ui/slider_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane::ui {
namespace {

TEST(SliderModelTest, PointerPositionsGiveValuesAlongTheKnobsTravel) {
    // A volume slider: 0 to 1, continuous; a 200-point track with a 20-point knob travels from 10 to 190.
    SliderModel volume(0, 1);
    volume.setTrack(200, 20);
    struct Case {
        double position, value;
    };
    for (auto c : {Case{10, 0}, Case{0, 0}, Case{-40, 0}, Case{100, 0.5}, Case{190, 1}, Case{250, 1}, Case{55, 0.25}}) {
        SCOPED_TRACE(c.position);
        EXPECT_DOUBLE_EQ(volume.valueAt(c.position), c.value);
    }
    EXPECT_DOUBLE_EQ(volume.fraction(0.5), 0.5);
    EXPECT_DOUBLE_EQ(volume.fraction(7), 1);
    EXPECT_DOUBLE_EQ(volume.fraction(std::numeric_limits<double>::quiet_NaN()), 0);

    // With a step, values land on it; a range that is not a multiple of it ends at the last step.
    SliderModel stepped(0, 10, 3);
    stepped.setTrack(200, 20);
    EXPECT_DOUBLE_EQ(stepped.valueAt(100), 6);  // 5 rounds to the nearer step
    EXPECT_DOUBLE_EQ(stepped.valueAt(190), 9);
    EXPECT_DOUBLE_EQ(stepped.clamped(10), 9);
    EXPECT_DOUBLE_EQ(SliderModel(0, 10, 5).clamped(10), 10);
}

TEST(SliderModelTest, DraggingTheKnobKeepsWhereItWasGrabbed) {
    SliderModel volume(0, 1);
    volume.setTrack(200, 20);
    // The knob of 0.5 sits at 100; grabbing it 6 points right of its centre does not move the value.
    EXPECT_DOUBLE_EQ(volume.beginDrag(0.5, 106), 0.5);
    EXPECT_TRUE(volume.isDragging());
    EXPECT_DOUBLE_EQ(volume.dragTo(151), 0.75);
    EXPECT_DOUBLE_EQ(volume.dragTo(500), 1);
    volume.endDrag();
    EXPECT_FALSE(volume.isDragging());
    // A press on the track away from the knob jumps there.
    EXPECT_DOUBLE_EQ(volume.beginDrag(0.5, 55), 0.25);
    EXPECT_DOUBLE_EQ(volume.dragTo(100), 0.5);
}

TEST(SliderModelTest, ArrowKeysStepAndStopAtTheBounds) {
    SliderModel volume(0, 1);
    EXPECT_DOUBLE_EQ(volume.stepped(0.5, 1), 0.55);
    EXPECT_DOUBLE_EQ(volume.stepped(0.98, 1), 1);
    EXPECT_DOUBLE_EQ(volume.stepped(0.02, -1), 0);
    SliderModel minutes(5, 60, 5);
    EXPECT_DOUBLE_EQ(minutes.stepped(25, -2), 15);
    EXPECT_DOUBLE_EQ(minutes.stepped(58, 1), 60);
    // A degenerate track or range gives the lower bound.
    SliderModel flat(3, 3);
    flat.setTrack(10, 20);
    EXPECT_DOUBLE_EQ(flat.valueAt(5), 3);
    EXPECT_DOUBLE_EQ(flat.fraction(3), 0);
}

}  // namespace
}  // namespace morvane::ui
