/*
 * Checks that a monitor gives its first answer through the loop, not from start(), and that
 * destroying it before the loop runs cancels that answer.
 */
#include "platform/path_monitor.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {
using PathMonitorTest = test::WorldTest;
}

TEST_F(PathMonitorTest, WithoutABackEndThePathIsUpOnceAndNothingComesAfterTheMonitorIsGone) {
    std::vector<bool> heard;
    auto monitor = PathMonitor::make();
    monitor->start([&](bool up) { heard.push_back(up); });
    EXPECT_TRUE(heard.empty());  // never inside start()
    world.loop().runPending();
    EXPECT_EQ(heard, std::vector<bool>{true});

    auto gone = PathMonitor::make();
    gone->start([&](bool up) { heard.push_back(up); });
    // Gone before the loop runs, so heard keeps its single entry.
    gone.reset();
    world.loop().runPending();
    EXPECT_EQ(heard.size(), 1u);
}
