// The display-sleep watcher on an Xvfb of its own: the screen saver switched on and off by hand reaches
// the handler as sleep and wake.

#include "platform/x11/x11_test_support.h"
#include "fakes/child_process.h"
#include "wellbeing/posture/system/screen_saver_watcher.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <mutex>

using namespace morvane;
using namespace morvane::test;

namespace {

TEST(ScreenSaverWatcherTest, TheScreenSaverSleepsAndWakesTheDisplays) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    std::mutex m;
    std::vector<bool> seen;
    // Declared after m and seen, so it is destroyed before them and the handler never refers to
    // locals that are gone.
    ScreenSaverWatcher watcher(
        [&](bool asleep) {
            std::lock_guard lock(m);
            seen.push_back(asleep);
        },
        server.display());
    // The screen saver is forced only once the watcher listens; a change made earlier could go
    // unseen and leave the first wait below without its report.
    ASSERT_TRUE(watcher.waitUntilListening(5));

    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_ACTIVE);
    // XCB buffers requests, so without the flush the server might not get this one while the test
    // waits for its effect.
    xcb_flush(c);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return seen.size() >= 1;
    }));
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
    xcb_flush(c);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return seen.size() >= 2;
    }));
    xcb_disconnect(c);
    std::lock_guard lock(m);
    // Both order and count matter: a repeated report of either state fails here, though the waits
    // above accept extra entries.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(ScreenSaverWatcherTest, WithoutAnXServerItGivesUp) {
    ScreenSaverWatcher watcher([](bool) {}, ":999");
    EXPECT_FALSE(watcher.waitUntilListening(5));
}

}  // namespace
