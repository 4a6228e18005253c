// Two devices in one process, each a sync hub whose only line is the cloud line, sharing one in-memory
// cloud. The engines and containers run on threads of their own, as a real service's do; the lines hand
// everything back to the main run loop, whose virtual clock drives the hubs' debounces and look timers.

#include "fakes/fake_cloud.h"
#include "platform/bundle.h"
#include "platform/serial_queue.h"
#include "sync/cloud_sync.h"
#include "sync_test_support.h"

namespace morvane::test {
namespace {

struct CloudDevice {
    CloudDevice(const std::string& name, double skew, FakeCloud& cloud)
        : prefs(Preferences::inMemory(name)), hub(*prefs, skew) {
        hub.start({.timer = &timer,
                   .blocklists = &lists,
                   .planner = nullptr,
                   .enforce = {},
                   .transports = {[this, &cloud](const SyncTransport::Hooks& hooks) {
                       auto made = CloudSync::make(hooks, cloud.opener());
                       line = made.get();
                       return made;
                   }}});
    }
    std::unique_ptr<Preferences> prefs;
    TimerService timer;
    BlocklistStore lists;
    CloudSync* line = nullptr;
    SyncBridge hub;
};

class CloudDevicesTest : public SyncHubTest {
protected:
    CloudDevicesTest() {
        SharedInstances::install<Bundle>(std::make_unique<Bundle>(
            "com.morvane.app", "1", "1", std::map<std::string, std::string>{{"VXCloudContainer", "cloud.com.morvane.app"}}));
    }
    // Lets the engines' threads finish what they were asked and the main loop take their answers.
    bool until(const std::function<bool()>& done) { return world.loop().runUntil(done, 10); }
    static bool upToDate(const CloudDevice& d) { return d.line->status.get().kind == CloudSync::Status::Kind::upToDate; }

    FakeCloud cloud;
};

TEST_F(CloudDevicesTest, TwoDevicesConvergeThroughOneCloud) {
    CloudDevice a("device-a", -0.3, cloud);
    CloudDevice b("device-b", 0.4, cloud);
    ASSERT_TRUE(a.line && b.line);
    ASSERT_TRUE(until([&] { return upToDate(a) && upToDate(b); }));
    EXPECT_EQ(cloud.opened(), (std::vector<std::string>{"cloud.com.morvane.app", "cloud.com.morvane.app"}));
    EXPECT_TRUE(a.prefs->boolean(SyncBridge::Keys::joined).value_or(false));

    // A list edit and a session started on one device reach the cloud...
    a.lists.addSite("news.example");
    world.advance(1);
    a.timer.start(true);
    world.advance(1);
    ASSERT_TRUE(until([&] {
        auto rules = cloud.stored({"rules", {"Focus"}});
        auto session = cloud.stored({"session", {"Focus"}});
        return rules && session && !a.line->hasUnsentChanges();
    }));

    // ...and the other device takes both at its next look for news.
    world.advance(SyncBridge::lookInterval);
    ASSERT_TRUE(until([&] { return b.hub.document() == a.hub.document(); }));
    EXPECT_TRUE(b.timer.isRunning);
    EXPECT_TRUE(b.hub.followsRemoteSession());
    ASSERT_EQ(b.lists.blockedSites.get().size(), 1u);
    EXPECT_EQ(b.lists.blockedSites.get()[0].domain, "news.example");

    // A pause there comes back: its upload is built on the copy it fetched, so no conflict holds it up.
    b.timer.pause();
    world.advance(1);
    ASSERT_TRUE(until([&] { return !b.line->hasUnsentChanges() && upToDate(b); }));
    world.advance(SyncBridge::lookInterval);
    ASSERT_TRUE(until([&] { return a.hub.document() == b.hub.document(); }));
    EXPECT_FALSE(a.timer.isRunning);
    EXPECT_EQ(a.hub.document().sessionStamp.device, b.hub.device());

    // Edits on both sides before either looks: each part ends with its newest stamp everywhere.
    a.lists.addSite("video.example");
    world.advance(1);
    b.timer.start(true);
    world.advance(1);
    ASSERT_TRUE(until([&] { return !a.line->hasUnsentChanges() && !b.line->hasUnsentChanges(); }));
    world.advance(SyncBridge::lookInterval);
    ASSERT_TRUE(until([&] { return a.hub.document() == b.hub.document(); }));
    EXPECT_TRUE(a.timer.isRunning);
    EXPECT_EQ(b.lists.blockedSites.get().size(), 2u);
    EXPECT_FALSE(world.logged("Cloud: The record was changed on the server."));
}

// A line that notes, each time it hears of a change, whether the cloud line had already queued it.
class CloudSecondLine : public SyncTransport {
public:
    explicit CloudSecondLine(FakeCloud& cloud) : cloud_(cloud) {}
    void start() override {}
    void refresh(const std::string&) override {}
    void changed(bool, bool) override {
        auto engines = cloud_.engines();
        cloudHeardFirst.push_back(!engines.empty() && !engines.back()->state().pendingRecordZoneChanges().empty());
    }
    std::vector<bool> cloudHeardFirst;

private:
    FakeCloud& cloud_;
};

TEST_F(CloudDevicesTest, TheCloudLineHearsOfAChangeFirst) {
    SerialQueue::setRunInlineForTesting(true);  // the send waits on the main loop for its batch
    CloudSecondLine* second = nullptr;
    auto prefsOfC = Preferences::inMemory("device-c");
    SyncBridge hub(*prefsOfC);
    TimerService timer;
    BlocklistStore lists;
    hub.start({.timer = &timer,
               .blocklists = &lists,
               .planner = nullptr,
               .enforce = {},
               .transports = {[this](const SyncTransport::Hooks& hooks) { return CloudSync::make(hooks, cloud.opener()); },
                              [&](const SyncTransport::Hooks&) {
                                  auto made = std::make_unique<CloudSecondLine>(cloud);
                                  second = made.get();
                                  return made;
                              }}});
    ASSERT_TRUE(second);
    lists.addSite("news.example");
    world.advance(1);
    timer.start(true);
    world.advance(1);
    EXPECT_EQ(second->cloudHeardFirst, (std::vector<bool>{true, true}));
}

TEST_F(CloudDevicesTest, TheApplicationMakesNoCloudLine) {
    SyncTransport::Hooks hooks{.device = "mac-0000aaaa", .defaults = &prefs(), .read = [] { return SyncDocument(); },
                               .receive = {}, .joined = [] { return false; }, .caughtUp = {}};
    EXPECT_EQ(SyncTransport::cloud(hooks), nullptr);
    // Without a container named, the line is not made even where one could open.
    SharedInstances::install<Bundle>(std::make_unique<Bundle>("com.morvane.app", "1", "1",
                                                              std::map<std::string, std::string>{}));
    EXPECT_EQ(CloudSync::make(hooks, cloud.opener()), nullptr);
}

}  // namespace
}  // namespace morvane::test
