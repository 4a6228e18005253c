/*
 * Drives the shared BrowserTitleWatcher against a fake workspace and a fake accessibility back
 * end, checking which processes it observes and when it reports a change. Starting, launches,
 * terminations and trust decide the set of observed processes; an event fired on one of them
 * reaches onChange by way of the main queue. Nothing queued or delayed happens until world.advance
 * moves the clock, so each test advances before it looks for such an effect.
 */
#include "fakes/fake_desktop.h"
#include "fakes/test_world.h"
#include "platform/notification_center.h"
#include "enforcement/browser_title_watcher.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

class BrowserTitleWatcherTest : public WorldTest {
protected:
    // The fakes are installed by the member initialisers, which run before this body, so the
    // running processes are in place before a test starts the watcher.
    BrowserTitleWatcherTest() {
        workspace.apps = {FakeWorkspace::app(1, "com.google.Chrome"), FakeWorkspace::app(2, "com.apple.Safari"),
                          FakeWorkspace::app(3, "org.example.Editor")};
    }
    // Sets the recording callback on first use and keeps it on later calls. The callback captures
    // the fixture, so it must not be called once the test is over.
    BrowserTitleWatcher& watcher() {
        auto& w = BrowserTitleWatcher::shared();
        if (!w.onChange) w.onChange = [this](const std::string& id) { reports.push_back(id); };
        return w;
    }
    const std::set<std::string> browsers = {"com.google.Chrome", "com.apple.Safari"};
    FakeWorkspace& workspace = FakeWorkspace::install();
    FakeAccessibilityWatcher& accessibility = FakeAccessibilityWatcher::install(true);
    std::vector<std::string> reports;
};

TEST_F(BrowserTitleWatcherTest, WatchesTheGivenBrowsersAndReportsTheirChanges) {
    watcher().start(browsers);
    watcher().start(browsers);  // twice: still one observation per process
    EXPECT_EQ(watcher().watchedProcesses(),
              (std::map<std::int32_t, std::string>{{1, "com.google.Chrome"}, {2, "com.apple.Safari"}}));
    EXPECT_EQ(accessibility.observations(1), 1);
    EXPECT_EQ(accessibility.observations(3), 0);  // not a watched browser

    // Two events from one process give two reports; they are not merged into one.
    accessibility.fire(2, AccessibilityEvent::windowCreated);
    accessibility.fire(2, AccessibilityEvent::titleChanged);
    EXPECT_TRUE(reports.empty());  // reported after the platform's callback, from the main queue
    world.advance(0);
    EXPECT_EQ(reports, (std::vector<std::string>{"com.apple.Safari", "com.apple.Safari"}));

    watcher().stop();
    EXPECT_EQ(accessibility.observations(1), 0);
    // Process 1 is no longer observed, so this event adds nothing to the two reports above.
    accessibility.fire(1, AccessibilityEvent::focusedWindowChanged);
    world.advance(0);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(watcher().bundleIDs(), browsers);  // kept for the next start
}

TEST_F(BrowserTitleWatcherTest, FollowsLaunchesAndTerminations) {
    watcher().start(browsers);
    watcher().start(browsers);
    // A launched browser is observed 1.5 s after its launch: not yet at 1.4 s, but after 0.1 s
    // more.
    workspace.launch(FakeWorkspace::app(7, "com.apple.Safari"));
    world.advance(1.4);
    EXPECT_EQ(accessibility.observations(7), 0);
    world.advance(0.1);
    EXPECT_EQ(accessibility.observations(7), 1);  // one launch observer, not two

    // Termination drops the observation at once, without the clock moving.
    workspace.terminate(7);
    EXPECT_EQ(accessibility.observations(7), 0);
    EXPECT_FALSE(watcher().watchedProcesses().count(7));

    watcher().stop();
    workspace.launch(FakeWorkspace::app(8, "com.apple.Safari"));
    // Two seconds is past the 1.5 s delay, so a launch still being followed would show here.
    world.advance(2);
    EXPECT_EQ(accessibility.observations(8), 0);
}

TEST_F(BrowserTitleWatcherTest, WaitsForTrust) {
    accessibility.trusted = false;
    // Starting without trust observes nothing but keeps the browsers, so trust gained later is
    // enough to observe both without a second start.
    watcher().start(browsers);
    EXPECT_FALSE(watcher().isTrusted.get());
    EXPECT_TRUE(watcher().watchedProcesses().empty());

    accessibility.trusted = true;
    accessibility.announceTrustChange();
    world.advance(0.5);
    EXPECT_TRUE(watcher().watchedProcesses().empty());
    world.advance(0.1);  // re-checked 0.6 s after the notice
    EXPECT_TRUE(watcher().isTrusted.get());
    EXPECT_EQ(watcher().watchedProcesses().size(), 2u);

    // Becoming active re-checks at once.
    accessibility.trusted = false;
    // No advance follows, as the new state must be there when post returns.
    NotificationCenter::defaultCenter().post(BrowserTitleWatcher::applicationDidBecomeActiveNotice);
    EXPECT_FALSE(watcher().isTrusted.get());
}

TEST_F(BrowserTitleWatcherTest, AsksForTrustAndRetriesRefusedProcesses) {
    watcher().askForTrust();
    EXPECT_TRUE(accessibility.prompted);
    EXPECT_TRUE(watcher().isTrusted.get());

    // A process that refuses observation is left out without holding up the others. Starting again
    // with the same browsers tries it once more, so the count goes from 1 to 2.
    accessibility.refused = {2};
    watcher().start(browsers);
    EXPECT_EQ(watcher().watchedProcesses().size(), 1u);
    accessibility.refused.clear();
    watcher().start(browsers);
    EXPECT_EQ(watcher().watchedProcesses().size(), 2u);
}

}  // namespace
