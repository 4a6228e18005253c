#include "sync/account_sync.h"

#include "fakes/fake_path_monitor.h"
#include "fakes/fake_web_socket_client.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;
using Status = AccountSync::Status;

namespace {

// A line on the fake socket client and the virtual clock, with a fixed seed for its back-off factors.
// The server's side is played by hand: greet, answer, push, close.
class AccountSyncTest : public test::WorldTest {
protected:
    AccountSyncTest() {
        PathMonitor::useBackEnd([this] { return std::make_unique<test::FakePathMonitor>(paths); });
        server.answers["GET /v1/session"] = {200, "{}"};
    }
    ~AccountSyncTest() override { PathMonitor::useBackEnd({}); }

    // An HTTP client answering the token check.
    struct Http : HttpClient {
        std::map<std::string, std::pair<int, std::string>> answers;
        int requests = 0;
        void send(const HttpRequest& r, std::function<void(HttpResponse)> done) override {
            ++requests;
            auto path = r.url.substr(r.url.find("/v1/"));
            auto [status, body] = answers[r.method + " " + path];
            RunLoop::main().post([done, status = status, body = body] { done({true, status, body, {}}); });
        }
    } server;

    std::shared_ptr<test::FakePathMonitor::Hub> paths = std::make_shared<test::FakePathMonitor::Hub>();
    test::FakeWebSocketClient sockets;
    SyncDocument local;
    std::vector<SyncDocument> received;
    int caughtUp = 0;
    int signedOut = 0;
    std::unique_ptr<AccountSync> line = std::make_unique<AccountSync>(
        SyncServer("https://sync.example", &server), "tok",
        AccountSync::Hooks{[this] { return local; }, [this](const SyncDocument& d) { received.push_back(d); },
                           [this] { ++caughtUp; }, [this] { ++signedOut; }},
        &sockets, 7);

    std::shared_ptr<test::FakeWebSocketConnection> socket() { return sockets.last(); }
    void settle() { world.loop().runPending(); }
    void greet(const std::string& hello = R"({"t":"hello"})") {
        socket()->open();
        socket()->receive(hello);
        settle();
    }
    std::vector<Json> puts() {
        std::vector<Json> out;
        for (auto& text : socket()->sent) out.push_back(Json::parse(text));
        return out;
    }
    static std::string rulesPayload(const SyncDocument& d) { return *syncpart::payload(SyncPart::rules, d); }
    void closeWith(int code, int answer = 0) {
        socket()->end({"closed", code, answer});
        settle();
    }
};

}  // namespace

TEST_F(AccountSyncTest, OpensWithTheBearerTokenGreetsAndOffersOnlyNewerParts) {
    local.setRules(SharedRules{}, Date(1000), "mac-0000aaaa");
    line->start();
    line->start();
    settle();
    ASSERT_EQ(sockets.opened.size(), 1u);
    EXPECT_EQ(paths->started, 1);
    EXPECT_EQ(socket()->request.url, "wss://sync.example/v1/sync");
    EXPECT_EQ(socket()->request.headers.at("Authorization"), "Bearer tok");
    EXPECT_EQ(line->status.get().kind, Status::Kind::connecting);

    greet();
    EXPECT_EQ(line->status.get(), Status::live());
    EXPECT_EQ(caughtUp, 1);
    EXPECT_TRUE(received.empty());
    auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);  // the session was never set
    EXPECT_EQ(sent[0]["t"], "put");
    EXPECT_EQ(sent[0]["part"], "rules");
    EXPECT_EQ(sent[0]["date"], 1000.0);
    EXPECT_EQ(sent[0]["device"], "mac-0000aaaa");
    EXPECT_EQ(sent[0]["payload"], rulesPayload(local));
    EXPECT_TRUE(world.logged("the line is open"));

    // The same stamp is not sent twice on one connection.
    world.advance(2);
    line->changed(true, true);
    settle();
    EXPECT_EQ(socket()->sent.size(), 1u);
}

// The line takes messages up to its own limit; one over it ends the connection with 1009, and until the next
// hello the status says so (the account group shows it), while the line tries again as after any failure.
TEST_F(AccountSyncTest, AMessageTooBigIsSaidWhileTheLineIsAway) {
    line->start();
    settle();
    EXPECT_EQ(socket()->request.maximumMessageSize, AccountSync::maximumMessageSize);
    greet();
    closeWith(WebSocketConnection::tooBig);
    EXPECT_EQ(line->status.get(), (Status{Status::Kind::away, AccountSync::tooBigText}));
    EXPECT_TRUE(line->pendingWait());
    world.advance(*line->pendingWait());
    ASSERT_EQ(sockets.opened.size(), 2u);
    greet();
    EXPECT_EQ(line->status.get(), Status::live());
    closeWith(1006);
    EXPECT_EQ(line->status.get(), Status::away());
}

// A greeting that cannot be read (nested beyond the reader's limit, or not JSON) is what happened to the
// connection: it is given up at once and the status says so, instead of waiting out the 60 s for a hello
// that already came. Once greeted, a message that cannot be read is only dropped.
TEST_F(AccountSyncTest, AGreetingThatCannotBeReadIsSaidAndTheLineTriesAgain) {
    struct Case {
        std::string hello;
        std::string why;
    };
    const std::string deep = R"({"t":"hello","parts":)" + std::string(200, '[') + std::string(200, ']') + "}";
    for (auto& c : {Case{deep, "nested more than 128 levels deep"}, Case{R"({"t":"hello")", "it is not JSON"},
                    Case{"[]", "it is not a JSON object"}, Case{R"("hello")", "it is not a JSON object"}}) {
        line = std::make_unique<AccountSync>(SyncServer("https://sync.example", &server), "tok",
                                             AccountSync::Hooks{[this] { return local; }, {}, [this] { ++caughtUp; }, {}},
                                             &sockets, 7);
        line->start();
        settle();
        auto first = socket();
        greet(c.hello);
        EXPECT_EQ(first->closedWith, 1001) << c.why;
        EXPECT_EQ(line->failures(), 1);
        EXPECT_EQ(line->status.get(),
                  (Status{Status::Kind::away, "The account server sent a greeting this device could not read (" + c.why +
                                                  "), so the line was closed. It tries again later."}));
        EXPECT_TRUE(world.logged("the server's greeting could not be read (" + c.why + "): the line was closed"));
        EXPECT_FALSE(world.logged("the line was not greeted within 60 s"));
        ASSERT_TRUE(line->pendingWait());
        EXPECT_LE(*line->pendingWait(), 1.25);
    }
    world.advance(*line->pendingWait());
    greet();
    EXPECT_EQ(line->status.get(), Status::live());
    socket()->receive(deep);
    settle();
    EXPECT_EQ(socket()->closedWith, 0);
    EXPECT_TRUE(line->isOpen());
}

TEST_F(AccountSyncTest, HelloSkipsAPartThatDoesNotDecodeAndAPartPushedIsHandedOnThenOffered) {
    SyncDocument theirs;
    theirs.setRules(SharedRules{}, Date(500), "mac-0000bbbb");
    line->start();
    settle();
    Json hello = {{"t", "hello"},
                  {"parts", {{{"part", "session"}, {"payload", "{not json"}},
                             {{"part", "rules"}, {"payload", rulesPayload(theirs)}},
                             {{"part", "other"}, {"payload", "{}"}}}}};
    greet(dumpJson(hello));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rulesStamp, theirs.rulesStamp);
    EXPECT_EQ(received[0].sessionStamp, SyncDocument::Stamp::never());

    // The local rules are newer than what the server now pushes: heard, then offered back.
    local.setRules(SharedRules{}, Date(900), "mac-0000aaaa");
    theirs.setRules(SharedRules{}, Date(600), "mac-0000bbbb");
    socket()->receive(dumpJson(Json{{"t", "part"}, {"part", "rules"}, {"payload", rulesPayload(theirs)}}));
    settle();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].rulesStamp.date, Date(600));
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0]["date"], 900.0);

    // An "ok" with an older stamp leaves what the server is known to hold.
    socket()->receive(R"({"t":"ok","part":"rules","date":900,"device":"mac-0000aaaa"})");
    socket()->receive(R"({"t":"ok","part":"rules","date":100,"device":"x"})");
    settle();
    local.setRules(SharedRules{}, Date(700), "mac-0000aaaa");  // older than the 900 the server took
    world.advance(2);
    line->changed(false, true);
    settle();
    EXPECT_EQ(puts().size(), 1u);
}

TEST_F(AccountSyncTest, ThrottlesEachPartAndFoldsChangesWithinTheGapIntoOneDeferredOffer) {
    line->start();
    settle();
    greet();
    local.setRules(SharedRules{}, Date(1), "mac-0000aaaa");
    line->changed(false, true);
    EXPECT_EQ(puts().size(), 1u);

    world.advance(0.3);
    local.setRules(SharedRules{}, Date(2), "mac-0000aaaa");
    line->changed(false, true);
    world.advance(0.1);
    local.setRules(SharedRules{}, Date(3), "mac-0000aaaa");
    line->changed(false, true);
    EXPECT_EQ(puts().size(), 1u);
    world.advance(0.6);  // 1.0 - 0.3 + 0.01 after the second change, less 0.1 already gone: not yet
    EXPECT_EQ(puts().size(), 1u);
    world.advance(0.02);
    ASSERT_EQ(puts().size(), 2u);
    EXPECT_EQ(puts()[1]["date"], 3.0);  // what the document held when the deferred offer ran
}

TEST_F(AccountSyncTest, RefusalsSetTheirTextsHoldBackAndClearOnlyForThePartTheyNamed) {
    line->start();
    settle();
    greet();
    local.setRules(SharedRules{}, Date(10), "mac-0000aaaa");
    local.setSession(std::nullopt, Date(10), "mac-0000aaaa");

    // "rate": both parts held back for 60 s, the status untouched.
    socket()->receive(R"({"t":"no","part":"rules","reason":"rate"})");
    settle();
    EXPECT_EQ(line->status.get(), Status::live());
    line->changed(true, true);
    EXPECT_TRUE(socket()->sent.empty());
    world.advance(60.05);
    EXPECT_TRUE(socket()->sent.empty());
    world.advance(0.1);
    EXPECT_EQ(puts().size(), 2u);

    // "size" for the rules: an "ok" for the session does not make the line live again, one for the rules does.
    socket()->receive(R"({"t":"no","part":"rules","reason":"size"})");
    settle();
    EXPECT_EQ(line->status.get(), Status::refused(AccountSync::sizeText));
    EXPECT_TRUE(world.logged("the server refused rules: size"));
    socket()->receive(R"({"t":"ok","part":"session","date":10,"device":"mac-0000aaaa"})");
    settle();
    EXPECT_EQ(line->status.get().kind, Status::Kind::refused);
    socket()->receive(R"({"t":"ok","part":"rules","date":10,"device":"mac-0000aaaa"})");
    settle();
    EXPECT_EQ(line->status.get(), Status::live());

    // "clock" clears on any "ok"; "day" holds the named part back for an hour.
    socket()->receive(R"({"t":"no","reason":"clock"})");
    settle();
    EXPECT_EQ(line->status.get(), Status::refused(AccountSync::clockText));
    EXPECT_TRUE(world.logged("the server refused a message: clock"));
    socket()->receive(R"({"t":"ok","part":"session","date":10,"device":"mac-0000aaaa"})");
    settle();
    EXPECT_EQ(line->status.get(), Status::live());

    local.setRules(SharedRules{}, Date(20), "mac-0000aaaa");
    socket()->receive(R"({"t":"no","part":"rules","reason":"day"})");
    settle();
    EXPECT_EQ(line->status.get(), Status::refused(AccountSync::dayText));
    auto before = socket()->sent.size();
    world.advance(3600);
    EXPECT_EQ(socket()->sent.size(), before);
    world.advance(0.2);
    EXPECT_EQ(socket()->sent.size(), before + 1);
}

TEST_F(AccountSyncTest, BacksOffWithGrowingWaitsAndChecksTheTokenOnceAfterThreeSilentFailures) {
    line->start();
    settle();
    std::vector<double> waits;
    for (int attempt = 0; attempt < 8; ++attempt) {
        closeWith(0);
        ASSERT_TRUE(line->pendingWait()) << attempt;
        waits.push_back(*line->pendingWait());
        EXPECT_EQ(line->status.get(), Status::away());
        world.advance(*line->pendingWait());
        settle();
    }
    std::array<double, 8> base = {1, 2, 4, 8, 15, 30, 60, 60};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], base[i] * 0.8) << i;
        EXPECT_LE(waits[i], base[i] * 1.25) << i;
    }
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(sockets.opened.size(), 9u);
}

TEST_F(AccountSyncTest, ARejectedTokenSignsOutAndTheServerAskingToWaitKeepsTheCount) {
    server.answers["GET /v1/session"] = {401, "{}"};
    line->start();
    settle();
    closeWith(4008);
    ASSERT_TRUE(line->pendingWait());
    EXPECT_GE(*line->pendingWait(), 60);
    EXPECT_LE(*line->pendingWait(), 78);
    EXPECT_EQ(line->failures(), 0);
    world.advance(78);
    settle();
    for (int i = 0; i < 3; ++i) {
        closeWith(0);
        if (line->pendingWait()) world.advance(*line->pendingWait());
        settle();
    }
    EXPECT_EQ(signedOut, 1);
    EXPECT_FALSE(line->isRunning());

    // A handshake answered 410 (or closing with 4001 or 4002) signs out at once; the status stays.
    for (auto [code, answer] : {std::pair{0, 410}, std::pair{4001, 0}, std::pair{4002, 0}, std::pair{0, 401}}) {
        signedOut = 0;
        line->stop();
        line->start();
        settle();
        greet();
        closeWith(code, answer);
        EXPECT_EQ(signedOut, 1) << code << " " << answer;
        EXPECT_EQ(line->status.get(), Status::live());
        EXPECT_FALSE(line->pendingWait());
    }
}

TEST_F(AccountSyncTest, AConnectionUpThirtySecondsResetsTheBackOffAndTwentyNineDoesNot) {
    line->start();
    settle();
    greet();
    world.advance(29);
    closeWith(1006);
    EXPECT_EQ(line->failures(), 1);
    world.advance(*line->pendingWait());
    settle();
    greet();
    world.advance(30);
    closeWith(1000);
    EXPECT_EQ(line->pendingWait(), 0.5);
    world.advance(0.5);
    EXPECT_EQ(line->failures(), 0);
    EXPECT_EQ(sockets.opened.size(), 3u);
    EXPECT_TRUE(world.logged("the line closed (code 1000, answer 0, open 1)"));
}

TEST_F(AccountSyncTest, KeepAliveEndsASocketWhosePingGoesUnanswered) {
    line->start();
    settle();
    greet();
    world.advance(25);
    settle();
    auto s = socket();
    EXPECT_EQ(s->closedWith, 0);  // answered
    s->answersPings = false;
    world.advance(25);
    settle();
    EXPECT_EQ(s->closedWith, 0);
    world.advance(10);
    settle();
    EXPECT_EQ(s->closedWith, 1001);
}

TEST_F(AccountSyncTest, RefreshPingsALiveLineOrHurriesTheReconnection) {
    line->refresh();  // not started: nothing
    settle();
    EXPECT_TRUE(sockets.opened.empty());

    line->start();
    settle();
    greet();
    world.advance(10);
    bool done = false;
    line->refresh([&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(sockets.opened.size(), 1u);

    closeWith(1006);
    ASSERT_TRUE(line->pendingWait());
    done = false;
    line->refresh([&] { done = true; });
    settle();
    EXPECT_FALSE(line->pendingWait());
    ASSERT_EQ(sockets.opened.size(), 2u);
    greet();
    auto second = socket();
    world.advance(0.1);
    EXPECT_TRUE(done);

    // The network coming back after a loss refreshes: a ping with a 2 s deadline, and a line that does not
    // answer it is reconnected.
    second->answersPings = false;
    paths->report(false);
    paths->report(true);
    settle();
    EXPECT_EQ(second->unansweredPings.size(), 1u);
    world.advance(2);
    EXPECT_EQ(second->closedWith, 1001);
}

TEST_F(AccountSyncTest, StopEndsEverythingAndClosesGoingAway) {
    line->start();
    settle();
    greet();
    auto s = socket();
    line->stop();
    settle();
    EXPECT_EQ(s->closedWith, 1001);
    EXPECT_EQ(line->status.get(), Status::away());
    EXPECT_FALSE(line->isOpen());
    world.advance(3600);
    EXPECT_EQ(sockets.opened.size(), 1u);
    EXPECT_EQ(paths->update, nullptr);
}

// A connection that is never greeted (a handshake that never completes, as a silent TLS server leaves it,
// or a server that upgrades and then says nothing) is given up after 60 s and retried with the back-off, as a
// failure without a hello; while the line is away the status says which, as for a greeting not read.
TEST_F(AccountSyncTest, AConnectionNotGreetedWithinSixtySecondsIsRetriedWithTheBackOff) {
    line->start();
    settle();
    auto first = socket();
    world.advance(59.9);
    EXPECT_EQ(first->closedWith, 0);
    EXPECT_EQ(line->status.get().kind, Status::Kind::connecting);
    world.advance(0.1);
    EXPECT_EQ(first->closedWith, 1001);
    EXPECT_EQ(line->failures(), 1);
    EXPECT_EQ(line->status.get(), (Status{Status::Kind::away, AccountSync::silentHandshakeText}));
    ASSERT_TRUE(line->pendingWait());
    EXPECT_LE(*line->pendingWait(), 1.25);
    EXPECT_TRUE(world.logged("the line's handshake did not end within 60 s"));

    // The next one opens its WebSocket but no hello follows: the same, said as such.
    world.advance(*line->pendingWait());
    settle();
    ASSERT_EQ(sockets.opened.size(), 2u);
    socket()->open();
    settle();
    world.advance(60);
    EXPECT_EQ(line->failures(), 2);
    EXPECT_EQ(line->status.get(), (Status{Status::Kind::away, AccountSync::silentGreetingText}));
    EXPECT_TRUE(world.logged("the line was not greeted within 60 s"));
    ASSERT_TRUE(line->pendingWait());
    EXPECT_GE(*line->pendingWait(), 2 * 0.8);

    // A greeted line is not bothered by the deadline.
    world.advance(*line->pendingWait());
    settle();
    greet();
    world.advance(120);
    EXPECT_TRUE(line->isOpen());
    EXPECT_EQ(sockets.opened.size(), 3u);
}
