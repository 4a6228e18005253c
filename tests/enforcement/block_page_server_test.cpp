/*
 * Checks a block page server over real loopback connections: which bytes it sends back for a
 * request, how it limits slow, large and numerous connections, and how it starts, retries and
 * gives up. The fixture swaps in a fake process runner and a listener factory that can be told to
 * fail, then builds the server on top of them. Tests start it, call waitUntilIdle() so that the
 * work start() sets off has settled, and only then look at the port, the counters or a reply.
 * Retry delays pass on the test world's virtual clock, while request timeouts are waited for in
 * real time.
 */
#include "enforcement/block_page_server.h"

#include "fakes/child_process.h"
#include "fakes/fake_process_runner.h"
#include "fakes/test_world.h"
#include "platform/net/fault_injecting_tcp_listener.h"
#include "platform/net/loopback_client.h"
#include "platform/shared_instances.h"
#include "enforcement/block_page_document.h"
#include "rules/creator/creator_gate_wall.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

using namespace morvane;
using morvane::test::FakeProcessRunner;
using morvane::test::LoopbackClient;

namespace {

// Replies are compared byte for byte, so the header order and spelling here are part of what is
// tested. Content-Length counts bytes, not characters, which matters because the page holds UTF-8
// text.
std::string htmlResponse(const std::string& page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}
std::string pageResponse() { return htmlResponse(BlockPage::html()); }
const std::string kNoContent = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class BlockPageServerTest : public morvane::test::WorldTest {
protected:
    void SetUp() override {
        runner_ = &FakeProcessRunner::install();
        faults_ = &SharedInstances::install<TcpListenerFactory>(std::make_unique<FaultInjectingTcpListenerFactory>());
    }

    static BlockPageServer::Settings onFreePort() {
        // Port 0 lets the system choose an unused port, so runs side by side don't collide. The
        // number is known only once the server listens, hence listeningPort().
        BlockPageServer::Settings settings;
        settings.port = 0;
        return settings;
    }

    // Makes the server without starting it, so that a test can set up faults or handlers first. A
    // second call destroys the earlier server, and references to that one end with it.
    BlockPageServer& makeServer(BlockPageServer::Settings settings = onFreePort()) {
        server_ = std::make_unique<BlockPageServer>(std::move(settings));
        return *server_;
    }

    // Starts a server and waits until it listens.
    std::uint16_t serve(BlockPageServer::Settings settings = onFreePort()) {
        makeServer(std::move(settings)).start();
        server_->waitUntilIdle();
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. If
        // nothing listens, the port comes back as 0 and the test goes on to fail at its
        // connection.
        EXPECT_TRUE(server_->listeningPort());
        return server_->listeningPort().value_or(0);
    }

    // One failed attempt later: the retry delay passes on the virtual clock and the retry runs.
    void afterRetryDelay() {
        // The first wait lets the failed attempt finish and set its retry before the clock moves.
        // Without it, the two seconds could pass before there was a retry to run.
        server_->waitUntilIdle();
        world.advance(2);
        server_->waitUntilIdle();
    }

    // Sends one request on a new connection and reads until the server closes it. With
    // finishSending the client ends its sending side but still reads, which is how a request
    // without a closing blank line can be complete.
    std::string exchange(std::uint16_t port, std::string_view request, bool finishSending = false) {
        LoopbackClient client(port);
        EXPECT_TRUE(client.connected());
        client.send(request);
        if (finishSending) client.finishSending();
        auto reply = client.readToEnd();
        EXPECT_TRUE(reply.closed) << "read error " << reply.error;
        return reply.data;
    }

    FakeProcessRunner* runner_ = nullptr;
    FaultInjectingTcpListenerFactory* faults_ = nullptr;
    std::unique_ptr<BlockPageServer> server_;
};

// One request and the answer it should get: the empty 204 when icon is true, otherwise the block
// page.
struct RequestCase {
    const char* name;
    std::string request;
    bool finishSending;
    bool icon;
};

}  // namespace

TEST_F(BlockPageServerTest, AnswersEveryRequestWithThePageOrTheEmptyIconAnswer) {
    std::uint16_t port = serve();
    const std::string page = pageResponse();
    // The path alone picks the answer, and whatever can't be read as a request line gets the page.
    // So "GET /favicon.ico" without a version still counts as the icon, while the same path
    // followed by bytes that aren't UTF-8 gets the page.
    const RequestCase cases[] = {
        {"root", "GET / HTTP/1.1\r\nHost: 127.0.0.1:52700\r\nAccept: text/html\r\n\r\n", false, false},
        {"a reason the block page shows", "GET /?r=budget&d=example.com&m=3 HTTP/1.1\r\nHost: x\r\n\r\n", false, false},
        {"any other path", "GET /some/where HTTP/1.1\r\n\r\n", false, false},
        {"method and body play no part", "POST /favicon.ico HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false, true},
        {"icon", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", false, true},
        {"any path beginning with the icon's", "GET /favicon-32x32.png HTTP/1.1\r\n\r\n", false, true},
        {"runs of spaces", "  GET   /favicon.ico   HTTP/1.1\r\n\r\n", false, true},
        {"icon elsewhere", "GET /img/favicon.ico HTTP/1.1\r\n\r\n", false, false},
        {"empty, then closed", "", true, false},
        {"not UTF-8", "GET /favicon.ico HTTP/1.1\r\nX-Junk: \xff\xfe\xc0\xaf\r\n\r\n", false, false},
        {"a single word", "HELLO\r\n\r\n", false, false},
        {"two parts, then closed", "GET /favicon.ico", true, true},
        {"bare line feeds", "GET /favicon.ico HTTP/1.0\n\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = exchange(port, c.request, c.finishSending);
        if (c.icon) EXPECT_EQ(reply, kNoContent);
        else EXPECT_TRUE(reply == page) << reply.substr(0, 200);
    }
}

TEST_F(BlockPageServerTest, ServesTheCreatorGatesWallForItsReason) {
    std::uint16_t port = serve();
    struct Case {
        const char* request;
        std::string reply;
    };
    // The second row has no c parameter and gets the wall's "Recording or Streaming" rule, and its
    // domain loses the angle brackets: %3Cscript%3Eexample.com becomes scriptexample.com. The
    // third shows that the icon's path wins over the creator reason.
    const Case cases[] = {
        {"GET /?r=creator&d=example.com&c=recording_only HTTP/1.1\r\nHost: 127.0.0.1:52700\r\n\r\n",
         htmlResponse(CreatorGateWall::page("example.com", "Recording only"))},
        {"GET /?r=creator&d=%3Cscript%3Eexample.com HTTP/1.1\r\n\r\n",
         htmlResponse(CreatorGateWall::page("scriptexample.com", "Recording or Streaming"))},
        {"GET /favicon.ico?r=creator HTTP/1.1\r\n\r\n", kNoContent},
        {"GET /?r=focus&d=example.com HTTP/1.1\r\n\r\n", pageResponse()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply = exchange(port, c.request);
        EXPECT_TRUE(reply == c.reply) << reply.substr(0, 300);
    }
}

TEST_F(BlockPageServerTest, AnswersFromTheFirst16KiBOfAnOversizedRequest) {
    std::uint16_t port = serve();
    // The answer arrives whole, without a reset, although most of the request is never looked at.
    std::string icon = "GET /favicon.ico HTTP/1.1\r\nX-Pad: " + std::string(60000, 'a') + "\r\n\r\n";
    EXPECT_EQ(exchange(port, icon), kNoContent);

    // Cut at 16384 bytes in the middle of a character, the request no longer decodes: the page.
    std::string prefix = "GET /favicon.ico HTTP/1.1\r\nX-Pad: ";
    // The padding ends at byte 16383, so the two-byte character \xc3\xa9 lies across the limit:
    // byte 16384 is \xc3 and its second half is cut off.
    std::string split = prefix + std::string(16383 - prefix.size(), 'a') + "\xc3\xa9" + "\r\n\r\n";
    EXPECT_TRUE(exchange(port, split) == pageResponse());

    // The server still answers normally after both oversized requests.
    EXPECT_EQ(exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNoContent);
}

TEST_F(BlockPageServerTest, WaitsForTheWholeRequestHead) {
    std::uint16_t port = serve();
    LoopbackClient client(port);
    // Ends after one header line. The blank line that closes the head comes only with the second
    // send.
    client.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_FALSE(client.readable(0.1)) << "answered before the request was complete";
    client.send("\r\n");
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.data, kNoContent);
}

TEST_F(BlockPageServerTest, ClosesConnectionsThatSendNoCompleteRequestInTime) {
    auto settings = onFreePort();
    // Short, because this timeout runs in real time; the test never moves the virtual clock.
    settings.requestTimeout = 0.2;
    std::uint16_t port = serve(settings);

    auto started = std::chrono::steady_clock::now();
    // Generous read limits: a busy machine may be slow, and "closed" (not a read time-out) is what is tested.
    LoopbackClient silent(port, 30);
    LoopbackClient halting(port, 30);
    halting.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Meanwhile others are served at once.
    EXPECT_EQ(exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNoContent);

    for (auto* client : {&silent, &halting}) {
        auto reply = client->readToEnd();
        EXPECT_TRUE(reply.closed);
        EXPECT_EQ(reply.data, "") << "an unfinished request is not answered";
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Shows that the connections were held for about the timeout and not dropped at once. The
    // bound lies a little under 0.2 s to leave room for timer inaccuracy.
    EXPECT_GE(took, 0.15);
}

TEST_F(BlockPageServerTest, MakesRoomByClosingTheOldestWaitingConnection) {
    auto settings = onFreePort();
    settings.maximumConnections = 4;
    // Far longer than the test takes, so a connection that closes here was closed to make room and
    // not for being slow.
    settings.requestTimeout = 60;
    std::uint16_t port = serve(settings);

    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<LoopbackClient>(port));
    // A real request still gets through, and only the oldest idle connections made room for it.
    EXPECT_EQ(exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNoContent);
    // Ten idle connections and the real request make eleven. With room for four, seven had to go:
    // the tenth idle one pushed out number 5, and the real request number 6, which leaves 7, 8 and
    // 9.
    for (int i = 0; i < 7; ++i) {
        auto reply = idle[i]->readToEnd();
        EXPECT_TRUE(reply.closed) << "idle connection " << i;
        EXPECT_EQ(reply.data, "");
    }
    for (int i = 7; i < 10; ++i) EXPECT_FALSE(idle[i]->readable(0.02)) << "idle connection " << i;
    // The survivors can still ask.
    idle[9]->send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(idle[9]->readToEnd().data == pageResponse());
}

TEST_F(BlockPageServerTest, ServesManyClientsAtOnce) {
    std::uint16_t port = serve();
    const std::string page = pageResponse();
    std::atomic<int> served{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 32; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                LoopbackClient client(port, 10);
                // Mixes the two answers across threads and rounds, so that a reply sent to the
                // wrong client would show up as wrong.
                bool icon = (t + i) % 3 == 0;
                client.send(icon ? "GET /favicon.ico HTTP/1.1\r\n\r\n" : "GET /?r=focus&d=a.com HTTP/1.1\r\n\r\n");
                auto reply = client.readToEnd();
                if (reply.closed && reply.data == (icon ? kNoContent : page)) ++served;
                else ++wrong;
            }
        });
    }
    for (auto& c : clients) c.join();
    // 32 threads with 25 requests each make 800. The counters are read only after all the threads
    // have joined.
    EXPECT_EQ(served, 800);
    EXPECT_EQ(wrong, 0);
}

TEST_F(BlockPageServerTest, StopsTheOlderServerOnceAndIgnoresRepeatedStarts) {
    // The clean-up can't even be launched here, and the server must come up all the same.
    runner_->setHandler([](const ProcessRequest&) { return FakeProcessRunner::notLaunched(); });  // no pkill here
    makeServer();
    for (int i = 0; i < 10; ++i) {
        server_->start();
        server_->waitUntilIdle();
    }
    EXPECT_TRUE(server_->listeningPort());
    EXPECT_EQ(faults_->listenersMade(), 1);
    auto requests = runner_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].program, "/usr/bin/pkill");
    // -f matches the whole command line and -u keeps to this user's processes. In "python3
    // /tmp/vx_http.py", [^ ]* takes the "3", and [.] stands for a literal dot.
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"-u", std::to_string(::geteuid()), "-f",
                                                               "[Pp]ython[^ ]* /tmp/vx_http[.]py"}));
}

// The older server is stopped for this user alone: run as root, another user's process with the same
// command line is left running.
TEST_F(BlockPageServerTest, StopsOnlyThisUsersOlderServer) {
    using morvane::test::Child;
    // Hands the request to the real runner, so pkill does run in this test.
    runner_->setHandler([](const ProcessRequest& request) { return SystemProcessRunner().run(request); });
    // A shell whose command line reads as the older server's, which waits rather than running it.
    const std::vector<std::string> olderServer = {"/bin/sh", "-c", "sleep 60; :", "python3", "/tmp/vx_http.py"};
    // Until the child has executed its program, its command line is still the test's own and pkill
    // would miss it. The arguments in /proc are separated by NUL bytes, which getline and find
    // pass over.
    auto started = [](Child& c) {
        return morvane::test::waitFor([&] {
            std::ifstream in("/proc/" + std::to_string(c.pid()) + "/cmdline");
            std::string line;
            std::getline(in, line);
            return line.find("vx_http") != std::string::npos;
        });
    };
    Child ours(olderServer);
    ASSERT_TRUE(started(ours));
    std::optional<Child> theirs;
    // Only root can start a process as another user, so an ordinary run checks just the first
    // half.
    if (::geteuid() == 0) {
        theirs.emplace(olderServer, "", 65534);
        ASSERT_TRUE(started(*theirs));
    }
    makeServer().start();
    server_->waitUntilIdle();
    // Signal 15 is SIGTERM, which pkill sends by default.
    EXPECT_EQ(ours.outcome(), "signal 15");
    if (theirs) {
        EXPECT_TRUE(theirs->running()) << theirs->outcome(std::chrono::milliseconds(0));
    }
}

TEST_F(BlockPageServerTest, FailedListenersAreRestartedFiveTimesTwoSecondsApart) {
    // Six failures use up the first attempt and its five restarts. The start() at the end then
    // meets no more faults.
    faults_->failNextStarts(6);
    makeServer().start();
    server_->waitUntilIdle();
    EXPECT_EQ(faults_->startsRequested(), 1);
    world.advance(1.9);
    server_->waitUntilIdle();
    EXPECT_EQ(faults_->startsRequested(), 1) << "restarted before two seconds passed";
    world.advance(0.1);
    server_->waitUntilIdle();
    EXPECT_EQ(faults_->startsRequested(), 2);
    for (int i = 0; i < 4; ++i) afterRetryDelay();
    EXPECT_EQ(faults_->startsRequested(), 6);
    // The budget is spent: no listener until start() is called again.
    for (int i = 0; i < 3; ++i) afterRetryDelay();
    EXPECT_EQ(faults_->startsRequested(), 6);
    EXPECT_FALSE(server_->listeningPort());
    // Each attempt ended the older server first.
    EXPECT_EQ(runner_->requests().size(), 6u);

    server_->start();
    server_->waitUntilIdle();
    EXPECT_TRUE(server_->listeningPort());
}

TEST_F(BlockPageServerTest, ASuccessfulStartRefillsTheRetryBudget) {
    faults_->failNextStarts(4);
    makeServer().start();
    // Attempts 1 to 4 fail, and the fourth delay brings attempt 5, which listens.
    for (int i = 0; i < 4; ++i) afterRetryDelay();
    ASSERT_TRUE(server_->listeningPort());

    // A listener that fails later gets five restarts again.
    faults_->failNextStarts(4);
    // The new faults are set before the running listener fails, so that its restarts meet them.
    // Attempts 6 to 9 fail and 10 succeeds; had the budget not been refilled, one restart would
    // have been left and the count would stop at 6.
    faults_->failRunningListeners();
    for (int i = 0; i < 5; ++i) afterRetryDelay();
    EXPECT_EQ(faults_->startsRequested(), 10);
    std::uint16_t port = server_->listeningPort().value_or(0);
    ASSERT_NE(port, 0);
    EXPECT_EQ(exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNoContent);
}

TEST_F(BlockPageServerTest, AListenerThatCannotBeMadeIsLoggedAndNotRetried) {
    // Fails the making of the listener, not its start. Only a failed start is retried, so the
    // creation count stays at 1 through three delays, until start() is called again.
    faults_->failNextCreations(1, TcpError{EMFILE, "Too many open files"});
    makeServer().start();
    server_->waitUntilIdle();
    EXPECT_TRUE(world.logged("Morvane: block page server could not start: Too many open files"));
    for (int i = 0; i < 3; ++i) afterRetryDelay();
    EXPECT_EQ(faults_->creationsRequested(), 1);
    EXPECT_FALSE(server_->listeningPort());

    server_->start();
    server_->waitUntilIdle();
    EXPECT_TRUE(server_->listeningPort());
}
