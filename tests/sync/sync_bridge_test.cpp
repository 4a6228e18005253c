// The hub's state, start-up, publishing and following, on the virtual clock.

#include "sync_test_support.h"

#include "fakes/fake_secret_store.h"
#include "fakes/fake_web_socket_client.h"
#include "model/focus_preset_store.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "session/focus_session_coordinator.h"
#include "sync/account_center.h"
#include "sync/account_keychain.h"

#include <fstream>
#include <regex>

namespace morvane::test {
namespace {

class SyncBridgeTest : public SyncHubTest {};

// The hub with the real account center as its line, signed in, on fake sockets and the virtual clock.
class SyncHubAccountTest : public SyncHubTest {
protected:
    SyncHubAccountTest() {
        AccountKeychain::save(SyncAccount{"account-1", std::nullopt, "google", "tok"}, AccountKeychain::signedIn, secrets);
    }
    // The hub and its line go before the clients they use.
    ~SyncHubAccountTest() override { SharedInstances::reset(); }
    void startHubWithAccount() {
        hub().start({.timer = &timer(),
                     .blocklists = &BlocklistStore::shared(),
                     .planner = std::make_unique<ScheduleSyncPlanner>(ScheduleService::shared()),
                     .enforce = [] {},
                     .transports = {[this](const SyncTransport::Hooks& hooks) -> std::unique_ptr<SyncTransport> {
                         AccountCenter::Config c;
                         c.device = hooks.device;
                         c.defaults = hooks.defaults;
                         c.read = hooks.read;
                         c.receive = hooks.receive;
                         c.http = &http;
                         c.sockets = &sockets;
                         c.secrets = &queued;
                         return std::make_unique<AccountCenter>(SyncServer("https://sync.example", &http), std::move(c));
                     }},
                     .applicationActive = &active});
        world.loop().runPending();
    }
    // When each connection was opened, on the virtual clock's uptime.
    std::vector<double> opens() {
        while (openedAt.size() < sockets.opened.size()) openedAt.push_back(world.loop().uptime());
        return openedAt;
    }

    FakeSecretStore secrets;
    QueuedSecretStore queued{secrets};
    FakeWebSocketClient sockets;
    OfflineHttpClient http;
    std::vector<double> openedAt;
};

TEST_F(SyncBridgeTest, FirstLaunchKeepsTheDocumentAndDeviceAndASecondStartAddsNothing) {
    EXPECT_FALSE(SyncBridge::hasKeptDocument());
    startHub();
    ASSERT_TRUE(SyncBridge::hasKeptDocument());
    auto device = prefs().string(SyncBridge::Keys::device);
    ASSERT_TRUE(device);
    EXPECT_TRUE(std::regex_match(*device, std::regex("mac-[0-9a-f]{8}")));
    world.advance(5);
    const auto kept = prefs().data(SyncBridge::Keys::document);
    const SyncDocument first = hub().document();
    EXPECT_EQ(first.session, std::nullopt);
    EXPECT_EQ(line->starts, 1);

    relaunch(60);
    startHub();
    hub().start({});  // a second start adds nothing
    world.advance(5);
    EXPECT_EQ(prefs().string(SyncBridge::Keys::device), device);
    EXPECT_EQ(prefs().data(SyncBridge::Keys::document), kept);
    EXPECT_EQ(hub().document(), first);
    EXPECT_EQ(line->sessionNotices + line->rulesNotices, 0);
}

// A kept document that does not read starts the hub empty; it is kept aside (and logged with its key)
// before the first save writes over it.
TEST_F(SyncBridgeTest, UnreadableKeptStateStartsEmptyAndIsKeptAside) {
    prefs().set(SyncBridge::Keys::document, bytesOf("{\"not\": \"a document\"}"));
    prefs().set(SyncBridge::Keys::followed, "not a uuid");
    EXPECT_EQ(hub().document(), SyncDocument());
    EXPECT_EQ(hub().followed(), std::nullopt);
    EXPECT_EQ(prefs().data(std::string(SyncBridge::Keys::document) + "_unreadable"), bytesOf("{\"not\": \"a document\"}"));
    EXPECT_TRUE(world.logged("kept an unreadable stored value aside under vx_sync_document_unreadable"));
    hub().save();
    EXPECT_FALSE(prefs().contains(SyncBridge::Keys::followed));
    EXPECT_TRUE(SyncDocument::decode(textOf(*prefs().data(SyncBridge::Keys::document))));
}

// The device line of a damaged settings file: the one id its line plainly holds is still this machine's (the
// account sees no new device) and is written back, whatever else on the line is damaged: its quote, its
// colon, its key misspelt, a NUL inside the id. A text without a whole id, with two, or an id under a key
// that is not the device's gives a new one.
TEST_F(SyncBridgeTest, ADeviceIdReadableInItsDamagedLineIsKept) {
    using namespace std::string_literals;
    const struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> kept;
    } cases[] = {
        {"its closing quote deleted", "\t\"vx_sync_device\": \"mac-1a2b3c4d,\n", "mac-1a2b3c4d"},
        {"its colon lost", "\t\"vx_sync_device\" \"mac-1a2b3c4d\",\n", "mac-1a2b3c4d"},
        {"one letter of its key deleted", "\t\"vx_sync_devic\": \"mac-1a2b3c4d\",\n", "mac-1a2b3c4d"},
        {"its key misspelt and its quote deleted", "\t\"vx_sync_dveice\": \"mac-1a2b3c4d,\n", "mac-1a2b3c4d"},
        {"a NUL inside the id", "\t\"vx_sync_device\": \"mac-1a2b\0"s + "3c4d\",\n", "mac-1a2b3c4d"},
        {"a NUL after the id", "\t\"vx_sync_device\": \"mac-1a2b3c4d\0"s + "\",\n", "mac-1a2b3c4d"},
        {"an escaped NUL inside the id", "\t\"vx_sync_device\": \"mac-1a2b\\u00003c4d\",\n", "mac-1a2b3c4d"},
        {"a digit mangled", "\t\"vx_sync_device\": \"mac-1a2b3c4\x01,\n", std::nullopt},
        {"two ids", "\t\"vx_sync_device\": \"mac-1a2b3c4d mac-99999999,\n", std::nullopt},
        {"an id under another key", "\t\"vx_other_setting\": \"mac-1a2b3c4d\",\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = world.home() / (std::string(c.name) + ".json");
        std::ofstream(file) << "{\n\t\"vx_a\": 1,\n" + c.line + "\t\"vx_z\": 2\n}\n";
        auto prefs = Preferences::atFile("d", file);
        SyncBridge hub(*prefs);
        const std::string device = hub.device();
        if (c.kept) {
            EXPECT_EQ(device, *c.kept);
        } else {
            EXPECT_TRUE(std::regex_match(device, std::regex("mac-[0-9a-f]{8}")) && device != "mac-1a2b3c4d") << device;
        }
        EXPECT_EQ(prefs->string(SyncBridge::Keys::device), device);
        SyncBridge again(*prefs);
        EXPECT_EQ(again.device(), device);
    }
}

TEST_F(SyncBridgeTest, AStartIsPublishedAQuarterSecondLaterAndAnUntouchedTimerNever) {
    startHub();
    world.advance(30);
    EXPECT_EQ(hub().document().session, std::nullopt);
    EXPECT_EQ(line->sessionNotices, 0);

    timer().start(true);
    world.advance(0.2);
    EXPECT_EQ(hub().document().session, std::nullopt);
    world.advance(0.1);
    ASSERT_TRUE(hub().document().session);
    const SharedSession& published = *hub().document().session;
    EXPECT_EQ(hub().document().sessionStamp.device, hub().device());
    EXPECT_EQ(hub().followed(), published.id);
    EXPECT_FALSE(hub().followsRemoteSession());
    EXPECT_EQ(published.plan, SharedSession::Plan::pomodoro(1500, 300, 900, 4));
    EXPECT_EQ(line->sessionNotices, 1);

    // Ticking publishes nothing; a pause goes out under the same id, paused at that moment.
    const Uuid id = published.id;
    world.advance(10);
    EXPECT_EQ(line->sessionNotices, 1);
    timer().pause();
    world.advance(1);
    ASSERT_TRUE(hub().document().session);
    EXPECT_EQ(hub().document().session->id, id);
    EXPECT_TRUE(hub().document().session->moment(now()).isPaused);
    EXPECT_EQ(line->sessionNotices, 2);

    // A stop here publishes the session stopped and leaves it.
    timer().reset();
    world.advance(1);
    ASSERT_TRUE(hub().document().session);
    EXPECT_TRUE(hub().document().session->stoppedAt);
    EXPECT_EQ(hub().followed(), std::nullopt);
}

TEST_F(SyncBridgeTest, ASessionFromAnotherDeviceIsAdoptedAndItsStopQuietsTheTimer) {
    startHub();
    world.advance(1);
    const int syncsBefore = coordinator->syncs;
    SharedSession remote = runningPomodoro(100);
    hub().receive(fromOther(remote, now()), false);

    EXPECT_TRUE(timer().isRunning);
    EXPECT_EQ(timer().timeRemaining, 1400);
    EXPECT_EQ(hub().followed(), remote.id);
    EXPECT_TRUE(hub().followsRemoteSession());
    EXPECT_GT(coordinator->syncs, syncsBefore);
    EXPECT_EQ(prefs().string(SyncBridge::Keys::followed), remote.id.toString());
    EXPECT_TRUE(world.logged("news from another device: session true, rules false"));
    world.advance(5);
    EXPECT_EQ(line->sessionNotices, 0);  // following is not news

    // The same timing again under a later stamp changes nothing here.
    hub().receive(fromOther(remote, now()), false);
    world.advance(1);
    EXPECT_EQ(line->sessionNotices, 0);

    remote.stop(now());
    hub().receive(fromOther(remote, now()), false);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(hub().followed(), std::nullopt);
    EXPECT_FALSE(hub().followsRemoteSession());
    EXPECT_FALSE(prefs().contains(SyncBridge::Keys::followed));
    world.advance(5);
    EXPECT_EQ(line->sessionNotices, 0);
    EXPECT_EQ(hub().document().sessionStamp.device, otherDevice);
}

TEST_F(SyncBridgeTest, AFollowedSessionThatRunsOutIsNotPublishedBack) {
    startHub();
    world.advance(1);
    SharedSession countdown(SharedSession::Plan::single(10), now(), std::nullopt, false, false, std::nullopt,
                            std::nullopt, std::nullopt);
    hub().receive(fromOther(countdown, now()), false);
    EXPECT_TRUE(timer().countdownRunning);
    world.advance(14);
    EXPECT_FALSE(hub().followsRemoteSession());
    EXPECT_EQ(line->sessionNotices, 0);
    EXPECT_EQ(hub().document().sessionStamp.device, otherDevice);
}

TEST_F(SyncBridgeTest, AStrictSessionUndoesALocalStopUnlessThePassWasJustUsed) {
    startHub();
    world.advance(1);
    SharedSession strict = runningPomodoro(60);
    strict.isStrict = true;
    hub().receive(fromOther(strict, now()), false);
    ASSERT_TRUE(timer().isRunning);

    timer().reset();
    world.advance(0.5);
    EXPECT_TRUE(timer().isRunning);  // put back on the strict session
    EXPECT_EQ(hub().document().sessionStamp.device, otherDevice);
    EXPECT_EQ(line->sessionNotices, 0);

    world.advance(3);
    timer().useEmergencyPass();
    ASSERT_TRUE(timer().emergencyPassUsedAt.get());
    world.advance(0.5);
    EXPECT_FALSE(timer().isRunning);
    EXPECT_EQ(hub().document().sessionStamp.device, hub().device());
    EXPECT_EQ(line->sessionNotices, 1);
}

TEST_F(SyncBridgeTest, AHardcoreSessionStartedHereKeepsItsOwnWaitAtTheFocusGate) {
    PomodoroSettings hardcore;
    hardcore.isHardcore = true;
    timer().settings = hardcore;
    startHub();
    auto& presets = FocusPresetStore::shared();
    presets.beginFocus(presets.presets.get().front(), "Write");
    timer().start(false);
    world.advance(25 * 60 + 1 + 5 * 60 + 1 + 60);  // focus, break, and a minute at the gate for the lane
    EXPECT_TRUE(FocusSessionCoordinator::shared().isGateShowing());
    EXPECT_FALSE(timer().isRunning);
    ASSERT_TRUE(hub().document().session);
    EXPECT_TRUE(hub().document().session->isStrict);
    EXPECT_TRUE(hub().document().session->moment(now()).isPaused);  // the others see it wait
}

TEST_F(SyncBridgeTest, TheDriftCheckCorrectsAFollowedTimerMoreThanTwoSecondsOff) {
    startHub();
    world.advance(0.5);  // the drift check fires on whole seconds, half a second into the local ticks
    SharedSession remote = runningPomodoro(0);
    hub().receive(fromOther(remote, now()), false);
    ASSERT_EQ(timer().timeRemaining, 1500);

    // Measured here half a second after a tick, a timer 1 s behind is 1.5 s behind at the drift check.
    auto behind = [&] { return double(timer().timeRemaining.get()) - *remote.moment(now()).remaining; };
    timer().timeRemaining = timer().timeRemaining + 1;
    world.advance(20);
    EXPECT_NEAR(behind(), 1.0, 0.01);  // left alone

    timer().timeRemaining = timer().timeRemaining + 2;  // 3.5 s behind at the check
    world.advance(20);
    EXPECT_LE(behind(), 1.0);  // put right
    EXPECT_EQ(line->sessionNotices, 0);
}

TEST_F(SyncBridgeTest, AProgrammedBlockStoppedElsewhereStopsHereWithoutEcho) {
    const Calendar calendar = Calendar::current();
    ScheduleEntry mission({.label = "Deep work", .days = {Weekday::mon}, .startMinutes = 8 * 60,
                           .endMinutes = 11 * 60, .protectionMode = ScheduleProtectionMode::soft});
    schedule().entries = {mission};
    schedule().isEnabled = true;
    startHub();
    schedule().startMonitoring();
    world.advance(1);
    ASSERT_TRUE(timer().isScheduledSessionActive);
    const auto& shared = hub().document().rules.schedules;
    ASSERT_EQ(shared.size(), 1u);

    auto occurrence = shared[0].occurrence(now(), calendar);
    ASSERT_TRUE(occurrence);
    SharedSession stopped = shared[0].session(occurrence->start, hub().document().rules.pomodoro);
    stopped.stop(now());
    hub().receive(fromOther(stopped, now()), false);
    EXPECT_FALSE(timer().isScheduledSessionActive);
    world.advance(2);
    EXPECT_FALSE(timer().isScheduledSessionActive);
    EXPECT_EQ(hub().document().sessionStamp.device, otherDevice);
    EXPECT_EQ(line->sessionNotices, 0);
}

TEST_F(SyncBridgeTest, AProgrammedBlockStoppedHereIsPublishedStopped) {
    ScheduleEntry mission({.label = "Deep work", .days = {Weekday::mon}, .startMinutes = 8 * 60,
                           .endMinutes = 11 * 60, .protectionMode = ScheduleProtectionMode::soft});
    schedule().entries = {mission};
    schedule().isEnabled = true;
    startHub();
    schedule().startMonitoring();
    world.advance(1);
    ASSERT_TRUE(timer().isScheduledSessionActive);
    timer().stopScheduledSessionByUser();
    ASSERT_TRUE(hub().document().session);
    EXPECT_EQ(hub().document().session->scheduleID, mission.id);
    EXPECT_TRUE(hub().document().session->stoppedAt);
    EXPECT_EQ(hub().document().sessionStamp.device, hub().device());
    hub().blockStoppedHere(Uuid::random());  // an unknown block: nothing
    EXPECT_EQ(hub().document().session->scheduleID, mission.id);
}

TEST_F(SyncBridgeTest, AFirstMeetingJoinsAndTheCatchUpSendsWhatThisMachineStamped) {
    blocklists().addSite("here.example");
    startHub();
    world.advance(1);
    ASSERT_EQ(hub().document().rulesStamp.device, hub().device());

    SharedRules theirs;
    theirs.setSites({"there.example"});
    SyncDocument other;
    other.setRules(theirs, now() - 100, otherDevice);
    line->hooks.receive(other, !line->hooks.joined());
    EXPECT_EQ(hub().document().rules.sites(), (std::vector<std::string>{"there.example", "here.example"}));
    EXPECT_EQ(hub().document().rulesStamp.device, hub().device());
    ASSERT_EQ(blocklists().blockedSites.get().size(), 2u);

    const int rulesBefore = line->rulesNotices;
    line->hooks.caughtUp();
    EXPECT_TRUE(line->hooks.joined());
    EXPECT_EQ(line->rulesNotices, rulesBefore + 1);
    EXPECT_EQ(line->sessionNotices, 0);
    line->hooks.caughtUp();  // once only
    EXPECT_EQ(line->rulesNotices, rulesBefore + 1);
    world.advance(2);
    EXPECT_EQ(line->rulesNotices, rulesBefore + 1);  // the applied union is not stamped again
}

TEST_F(SyncBridgeTest, TheLinesAreAskedForNewsWhenTheApplicationComesForwardAndEveryTwentySeconds) {
    startHub();
    active.emit(true);
    active.emit(false);
    world.advance(20);
    EXPECT_EQ(line->refreshes, (std::vector<std::string>{"front", "minute"}));
    EXPECT_TRUE(world.logged("looking for news (front)"));
}

// With the server down, the look timer's firings every 20 s do not hurry the account line: its waits grow
// 1, 2, 4, 8, 15, 30 and then 60 s (each times 0.8 to 1.25).
TEST_F(SyncHubAccountTest, TheLookTimerLeavesTheAccountLinesBackOffAlone) {
    startHubWithAccount();
    ASSERT_EQ(sockets.opened.size(), 1u);
    for (double t = 0; t < 400; t += 0.25) {
        opens();
        if (auto s = sockets.last(); s && !s->ended) s->end({"Connection refused", 0, 0});
        world.advance(0.25);
    }
    auto at = opens();
    ASSERT_GE(at.size(), 9u);
    const std::array<double, 8> delays = {1, 2, 4, 8, 15, 30, 60, 60};
    for (std::size_t i = 0; i + 1 < at.size() && i < delays.size(); ++i) {
        EXPECT_GE(at[i + 1] - at[i], delays[i] * 0.8 - 0.3) << i;
        EXPECT_LE(at[i + 1] - at[i], delays[i] * 1.25 + 0.3) << i;
    }
}

// Pongs 3 s late are within the keep-alive's 10 s: the line stays open and sends each part once, however
// often the look timer fires.
TEST_F(SyncHubAccountTest, ALineWithSlowPongsStaysOpenThroughTheLookTimer) {
    startHubWithAccount();
    auto line = sockets.last();
    ASSERT_TRUE(line);
    line->pongDelay = 3;
    line->open();
    line->receive(R"({"t":"hello"})");
    world.advance(1);
    const auto sent = line->sent.size();
    world.advance(300);
    EXPECT_EQ(line->closedWith, 0);
    EXPECT_EQ(sockets.opened.size(), 1u);
    EXPECT_EQ(line->sent.size(), sent);
    EXPECT_EQ(hub().account()->status(), AccountSync::Status::live());
}

TEST_F(SyncBridgeTest, ASecondLaunchLeavesTheTimerIdleAndFollowsTheDocument) {
    startHub();
    world.advance(1);
    SharedSession remote = runningPomodoro(0);
    hub().receive(fromOther(remote, now()), false);
    timer().saveState();

    relaunch(30);
    EXPECT_FALSE(timer().isRunning);  // the launch restore leaves it idle with a kept document
    startHub();
    EXPECT_TRUE(timer().isRunning);
    EXPECT_EQ(timer().timeRemaining, 1470);
    EXPECT_TRUE(hub().followsRemoteSession());
}

}  // namespace
}  // namespace morvane::test
