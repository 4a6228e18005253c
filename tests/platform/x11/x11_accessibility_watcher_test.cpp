/*
 * Checks that the watcher turns X server changes into accessibility events for a single process.
 * The fixture starts a private Xvfb server, and a separate client changes windows, titles and root
 * properties there while the observation's callback appends to a shared vector. Tests make one
 * change at a time and wait for the running event total before looking at the newest entry, so
 * each expected count includes the earlier steps.
 */
#include "fakes/test_world.h"
#include "platform/x11/x11_accessibility_watcher.h"
#include "x11_test_support.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

class X11AccessibilityWatcherTest : public WorldTest {
protected:
    void SetUp() override {
        if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(app.ok());
        watcher = std::make_unique<x11::X11AccessibilityWatcher>(xvfb.display());
    }
    void TearDown() override {
        // The observation came from the watcher, so it goes first.
        observation.reset();
        watcher.reset();
    }

    void observe(std::int32_t pid) {
        observation = watcher->observe(pid, [this](AccessibilityEvent e) { events.push_back(e); });
        ASSERT_TRUE(observation);
    }
    // Waits (in real time, for the reader thread) until `count` events arrived.
    bool waitForEvents(std::size_t count) {
        return world.loop().runUntil([&] { return events.size() >= count; }, 5);
    }

    // Declared before the client, whose initializer reads the display name; reverse destruction
    // also disconnects the client before the server is killed.
    XvfbServer xvfb;
    XClient app{xvfb.display()};
    std::unique_ptr<x11::X11AccessibilityWatcher> watcher;
    std::unique_ptr<AccessibilityObservation> observation;
    std::vector<AccessibilityEvent> events;
};

TEST_F(X11AccessibilityWatcherTest, ReportsNewWindowsTitlesAndFocusOfTheProcess) {
    EXPECT_TRUE(watcher->isProcessTrusted());
    observe(500);
    auto other = app.window(0, 0, 300, 300, 501);
    app.map(other);  // another process's window: not reported
    auto w = app.window(0, 0, 300, 300, 500);
    app.map(w);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events, (std::vector<AccessibilityEvent>{AccessibilityEvent::windowCreated}));

    app.setTitle(w, "Reddit - Dive into anything");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events.back(), AccessibilityEvent::titleChanged);

    app.setCardinals(app.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {w});
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events.back(), AccessibilityEvent::focusedWindowChanged);

    app.setTitle(other, "elsewhere");
    observation.reset();  // ended: nothing more arrives
    app.setTitle(w, "later");
    // The condition never holds, so the loop runs for the full 0.3 and a late fourth event would
    // show in the count.
    world.loop().runUntil([] { return false; }, 0.3);
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(X11AccessibilityWatcherTest, FollowsTheWindowManagersClientList) {
    observe(600);
    auto frame = app.window(0, 0, 400, 400);
    // The window is a child of the frame, not of the root, and only it carries pid 600.
    auto w = app.window(0, 0, 400, 400, 600, false, frame);
    app.map(w);
    app.map(frame);
    app.setCardinals(app.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {w});
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events.back(), AccessibilityEvent::windowCreated);
    app.setTitle(w, "News");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events.back(), AccessibilityEvent::titleChanged);
}

TEST(X11AccessibilityWatcherWithoutDisplay, CannotObserve) {
    TestWorld world;
    x11::X11AccessibilityWatcher watcher(":9876");
    EXPECT_EQ(watcher.observe(1, [](AccessibilityEvent) {}), nullptr);
}

}  // namespace
