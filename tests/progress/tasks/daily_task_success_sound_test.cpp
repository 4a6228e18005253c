/*
 * Plays the sound against a recording fake and the test world's clock, checking names, timing and
 * volumes.
 */
#include "progress/tasks/daily_task_success_sound.h"

#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(DailyTaskSuccessSoundTest, PlaysPopThenGlassAfter85MillisecondsEachFromItsStart) {
    test::TestWorld world;
    auto& sound = test::FakeSystemSound::install();
    DailyTaskSuccessSound::play();
    EXPECT_EQ(sound.played, std::vector<std::string>{"Pop"});
    // One millisecond short of the 0.085 second delay, so Glass must still be missing.
    world.advance(0.084);
    EXPECT_EQ(sound.played.size(), 1u);
    world.advance(0.001);
    EXPECT_EQ(sound.played, (std::vector<std::string>{"Pop", "Glass"}));
    EXPECT_EQ(sound.volumes, (std::vector<double>{0.42, 0.52}));
}
