#include "sync/account_sync.h"

#include "fakes/loopback_listener.h"
#include "sync/account_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace morvane;
using Status = AccountSync::Status;

namespace {

// One device: its document, what its line told it, and the line on the real WebSocket client.
struct LoopbackDevice {
    SyncDocument local;
    int caughtUp = 0;
    int signedOut = 0;
    std::unique_ptr<AccountSync> line;

    void make(const SyncServer& server, WebSocketClient& sockets, const std::string& token) {
        AccountSync::Hooks hooks;
        hooks.read = [this] { return local; };
        hooks.receive = [this](const SyncDocument& d) {
            if (local.rulesStamp < d.rulesStamp) local.setRules(d.rules, d.rulesStamp.date, d.rulesStamp.device);
        };
        hooks.caughtUp = [this] { ++caughtUp; };
        hooks.signedOut = [this] { ++signedOut; };
        line = std::make_unique<AccountSync>(server, token, std::move(hooks), &sockets, 11);
    }
};

// Lines against the loopback server: the sockets in real time, the back-off waits on the virtual clock.
class AccountSyncLoopbackTest : public test::LoopbackAccountTest {
protected:
    SyncServer client{server.base(), &http};
    LoopbackDevice here, there;

    AccountSyncLoopbackTest() {
        server.tokens["tok-here"] = "account-1";
        server.tokens["tok-there"] = "account-1";
        here.make(client, sockets, "tok-here");
        there.make(client, sockets, "tok-there");
    }
};

}  // namespace

TEST_F(AccountSyncLoopbackTest, TwoLinesConvergeThroughTheServer) {
    SharedRules rules;
    rules.setSites({"example.com"});
    here.local.setRules(rules, Date(100), "mac-0000aaaa");
    here.line->start();
    ASSERT_TRUE(pump([&] { return here.line->status.get() == Status::live() && server.held.count("rules"); }));

    there.line->start();
    ASSERT_TRUE(pump([&] { return there.local.rulesStamp == here.local.rulesStamp; }));
    EXPECT_EQ(there.local.rules, rules);
    EXPECT_EQ(there.caughtUp, 1);

    // A change over there comes back here as a pushed part.
    rules.setSites({"example.com", "example.org"});
    there.local.setRules(rules, Date(200), "mac-0000bbbb");
    there.line->changed(false, true);
    ASSERT_TRUE(pump([&] { return here.local.rulesStamp.date == Date(200); }));
    EXPECT_EQ(here.local.rules, rules);

    int puts = 0;
    for (auto& m : server.messageLog) puts += m.find(R"("t":"put")") != std::string::npos;
    EXPECT_EQ(puts, 2);
}

TEST_F(AccountSyncLoopbackTest, RefusedHandshakeSignsOutAndCloseCodesReachTheLoop) {
    server.handshakeRefusal = 410;
    here.line->start();
    ASSERT_TRUE(pump([&] { return here.signedOut == 1; }));
    EXPECT_FALSE(here.line->isRunning());

    server.handshakeRefusal = 0;
    there.line->start();
    ASSERT_TRUE(pump([&] { return there.line->isOpen(); }));
    server.closeAll(4008);
    ASSERT_TRUE(pump([&] { return there.line->pendingWait().has_value(); }));
    EXPECT_GE(*there.line->pendingWait(), 60);
    EXPECT_EQ(there.line->status.get(), Status::away());
    EXPECT_TRUE(world.logged("the line closed (code 4008, answer 0, open 1)"));

    world.advance(*there.line->pendingWait());
    ASSERT_TRUE(pump([&] { return there.line->isOpen(); }));
    server.closeAll(4001);
    ASSERT_TRUE(pump([&] { return there.signedOut == 1; }));
}

TEST_F(AccountSyncLoopbackTest, ASilentServerCountsAsAFailureWithoutAHello) {
    server.greets = false;
    here.line->start();
    ASSERT_TRUE(pump([&] { return server.openLines() == 1; }));
    server.dropAll();
    ASSERT_TRUE(pump([&] { return here.line->pendingWait().has_value(); }));
    EXPECT_EQ(here.line->failures(), 1);
    EXPECT_EQ(here.line->status.get(), Status::away());
}

// A socket whose TCP connection drops had no closing handshake: code 0, where Qt itself says 1000. A
// close frame of 1000 from the server still reads as 1000.
TEST_F(AccountSyncLoopbackTest, ADroppedConnectionEndsWithoutACloseCode) {
    auto openSocket = [&](std::optional<WebSocketEnd>& ended) {
        bool opened = false;
        auto socket = sockets.open({client.socketURL(), {}, {{"Authorization", "Bearer tok-here"}}},
                                   {[&opened] { opened = true; }, {}, [&ended](const WebSocketEnd& e) { ended = e; }});
        EXPECT_TRUE(pump([&] { return opened && server.openLines() == 1; }));
        return socket;
    };
    std::optional<WebSocketEnd> dropped, closed;
    auto a = openSocket(dropped);
    server.dropAll();
    ASSERT_TRUE(pump([&] { return dropped.has_value(); }));
    EXPECT_EQ(dropped->closeCode, 0) << dropped->error;
    EXPECT_EQ(dropped->handshakeStatus, 0);

    ASSERT_TRUE(pump([&] { return server.openLines() == 0; }));
    auto b = openSocket(closed);
    server.closeAll(1000);
    ASSERT_TRUE(pump([&] { return closed.has_value(); }));
    EXPECT_EQ(closed->closeCode, 1000);

    // The line says so when it had heard its hello.
    here.line->start();
    ASSERT_TRUE(pump([&] { return here.line->status.get() == Status::live(); }));
    server.dropAll();
    ASSERT_TRUE(pump([&] { return here.line->pendingWait().has_value(); }));
    EXPECT_TRUE(world.logged("the line closed (code 0, answer 0, open 1)"));
}

// A listener that accepts the TCP connection and never answers: no handshake, no close (a TLS server that
// never answers the client's hello leaves the line the same way). The line gives each attempt 60 s, says why
// while it is away, and then tries again with the back-off, never staying offline for good.
TEST_F(AccountSyncLoopbackTest, AListenerThatAcceptsAndNeverAnswersIsRetried) {
    int port = 0;
    int listener = test::listenOnLoopback(8, port);
    ASSERT_GE(listener, 0);
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    std::vector<int> accepted;
    auto acceptAll = [&] {
        for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;) accepted.push_back(fd);
        return accepted.size();
    };
    LoopbackDevice device;
    device.make(SyncServer("http://127.0.0.1:" + std::to_string(port), &http), sockets, "tok-here");
    device.line->start();
    ASSERT_TRUE(pump([&] { return acceptAll() == 1; }));
    // The upgrade request comes, and nothing goes back.
    std::string request;
    ::fcntl(accepted[0], F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(pump([&] {
        char buffer[512];
        for (ssize_t n; (n = ::read(accepted[0], buffer, sizeof buffer)) > 0;) request.append(buffer, static_cast<std::size_t>(n));
        return request.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_TRUE(request.starts_with("GET /v1/sync HTTP/1.1")) << request;
    EXPECT_EQ(device.line->status.get().kind, Status::Kind::connecting);

    world.advance(AccountSync::handshakeTimeout);
    ASSERT_TRUE(device.line->pendingWait().has_value());
    EXPECT_EQ(device.line->failures(), 1);
    EXPECT_EQ(device.line->status.get(), (Status{Status::Kind::away, AccountSync::silentHandshakeText}));
    world.advance(*device.line->pendingWait());
    ASSERT_TRUE(pump([&] { return acceptAll() == 2; }));
    world.advance(AccountSync::handshakeTimeout);
    EXPECT_EQ(device.line->failures(), 2);

    device.line->stop();
    for (int fd : accepted) ::close(fd);
    ::close(listener);
}
