/*
 * Checks the OBS client from two sides: over real loopback sockets, where a test server or a
 * misbehaving TCP peer answers, and over a fake socket client whose messages and failures are
 * delivered by hand. Two clocks run side by side in the socket tests: world.advance moves the
 * virtual clock that drives polling, waits and time limits, while pump spends real time until
 * bytes have crossed the socket. A test therefore advances first and pumps after. Results are read
 * from the service's observable values, mainly lastError, which carries progress and failure texts
 * alike.
 */
#include "rules/creator/obs_web_socket_service.h"

#include "platform/qt/qt_web_socket_client.h"
#include "platform/shared_instances.h"

#include "fakes/fake_web_socket_client.h"
#include "fakes/test_world.h"
#include "rules/creator/obs_test_server.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace morvane;
using test::pumpUntil;

namespace {

// The client against the test server, over real sockets on loopback; polling on the virtual clock.
class ObsAgainstServerTest : public test::WorldTest {
protected:
    // The members are built before this body runs, so obs already exists when the real client is
    // installed; what matters is that the install comes before the first start.
    ObsAgainstServerTest() { SharedInstances::install<WebSocketClient>(std::make_unique<QtWebSocketClient>()); }

    // `seconds` is real time and leaves the virtual clock where it is, so pumping alone never
    // makes a poll or a time limit fall due. The result is the last value of `done`, so a time-out
    // shows as false.
    bool pump(const std::function<bool()>& done, double seconds = 5) { return pumpUntil(world.loop(), done, seconds); }

    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // members declared ahead of it rather than constructor locals.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    // Declared before the server and the service because Qt's sockets need an application object;
    // destruction runs in reverse, so it also outlives them.
    QCoreApplication app{argc, argv};
    test::ObsTestServer server;
    OBSWebSocketService obs;
};

}  // namespace

// The two adjacent literals join into one string, password directly followed by salt, with no
// separator between them.
TEST(ObsAuthentication, MatchesAVectorComputedWithOpenSslAndBase64) {
    // printf %s PASSWORD SALT | openssl dgst -sha256 -binary | base64, then the same of that and CHALLENGE.
    EXPECT_EQ(OBSWebSocketService::sha256Base64("supersecretpassword" "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ="),
              "H1IfVz1pSREUQzbFTVnX/Tyb+gMhMik5x7yUBCY0PTs=");
    // The second step hashes the Base64 text of the first result followed by the challenge, not
    // the raw digest bytes.
    EXPECT_EQ(OBSWebSocketService::authentication("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                                                  "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST_F(ObsAgainstServerTest, IdentifiesWithoutAuthenticationAndPollsEveryTwoSeconds) {
    server.recording = true;
    // The spaces and line break around the host must be trimmed for this to connect. The password
    // is given although the server's Hello has no challenge, which is what the missing
    // "authentication" below depends on.
    obs.start("  127.0.0.1 \n", server.port(), "ignored without a challenge");
    // Read before any loop has turned: start sets this text itself, synchronously.
    EXPECT_EQ(obs.lastError.get(), "Connecting to OBS...");
    ASSERT_TRUE(pump([&] { return obs.isIdentified.get() && obs.isRecording.get(); }));
    EXPECT_EQ(server.peer()->subprotocol(), "obswebsocket.json");
    auto identify = server.received.front();
    EXPECT_EQ(identify["op"].toInt(), 1);
    EXPECT_EQ(identify["d"].toObject()["rpcVersion"].toInt(), 1);
    // Zero subscribes to no events, so the recording and streaming states come only from the
    // polled answers.
    EXPECT_EQ(identify["d"].toObject()["eventSubscriptions"].toInt(), 0);
    EXPECT_FALSE(identify["d"].toObject().contains("authentication"));
    EXPECT_TRUE(obs.isConnected.get());
    EXPECT_FALSE(obs.isStreaming.get());
    EXPECT_EQ(obs.lastError.get(), std::nullopt);
    ASSERT_TRUE(obs.lastUpdated.get().has_value());

    // The first request of the process is number 1; both types share the count.
    auto first = server.requests();
    // Recording is asked before streaming in each round, and the socket keeps that order; later
    // checks lean on it.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["d"].toObject()["requestId"].toString(), "GetRecordStatus-1");
    EXPECT_EQ(first[1]["d"].toObject()["requestId"].toString(), "GetStreamStatus-2");

    server.recording = false;
    server.streaming = true;
    // Makes the next poll due on the virtual clock; the answers still have to travel over the
    // socket, hence the pump that follows.
    world.advance(2.0);
    // Waiting for the streaming answer is enough: it comes second, so the recording answer of the
    // same round has been read by then and can be checked without another wait.
    ASSERT_TRUE(pump([&] { return obs.isStreaming.get(); }));
    EXPECT_FALSE(obs.isRecording.get());
    // Two rounds of two requests: a count above 4 would mean an extra poll.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ObsAgainstServerTest, AnswersTheChallengeAndAWrongPasswordClosesTheSocket) {
    server.password = "supersecretpassword";
    obs.start("127.0.0.1", server.port(), "supersecretpassword");
    ASSERT_TRUE(pump([&] { return obs.isIdentified.get(); }));
    EXPECT_EQ(server.received.front()["d"].toObject()["authentication"].toString(),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");

    // OBS closes with 4009 "Authentication failed.": the page says so, not that the connection failed.
    const std::string refused = "OBS authentication failed: the WebSocket password is wrong.";
    // Only the password differs from the running settings, and that is enough to replace the
    // identified connection with a new one.
    obs.start("127.0.0.1", server.port(), "wrong");
    ASSERT_TRUE(pump([&] { return obs.lastError.get() == refused; })) << obs.lastError.get().value_or("");
    EXPECT_FALSE(obs.isConnected.get());
    EXPECT_FALSE(obs.isIdentified.get());

    // Polling tries again every 2 s and meets the same answer.
    int before = server.connections;
    world.advance(2.0);
    // The refusal text is still there from the attempt before, so the connection count is what
    // shows that a new attempt was made.
    ASSERT_TRUE(pump([&] { return server.connections == before + 1 && obs.lastError.get() == refused; }));

    // The server still sends its challenge, and an empty password gets a text of its own instead
    // of the wrong-password one.
    obs.start("127.0.0.1", server.port(), "");
    ASSERT_TRUE(pump([&] { return obs.lastError.get() == "OBS requires a WebSocket password."; }));
    EXPECT_FALSE(obs.isConnected.get());
}

TEST_F(ObsAgainstServerTest, ReadsBinaryFramesAndIgnoresEventsAndMalformedMessages) {
    // Affects only the server's own answers; sendRaw uses text frames regardless, so this test
    // exercises both kinds on one connection.
    server.binary = true;
    server.recording = true;
    obs.start("127.0.0.1", server.port(), "");
    ASSERT_TRUE(pump([&] { return obs.isIdentified.get() && obs.isRecording.get(); }));

    int published = 0;
    auto counting = obs.isRecording.onChange([&](bool) { ++published; });
    // In turn: no JSON, JSON that is not an object, no "op", an "op" that is a string, one that is
    // not an integer, and a well-formed event, which is not an answer.
    for (const char* raw : {"not json", "[1,2]", R"({"d":{}})", R"({"op":"7","d":{}})", R"({"op":7.5})", R"({"op":5,"d":{"eventType":"X"}})"})
        server.sendRaw(raw);
    // Serves as an end marker: messages arrive in order, so once this one takes effect the six
    // before it have been handled. It succeeds without "responseData", which reads as not
    // recording. The virtual clock stands still meanwhile, so no poll can bring back the server's
    // own `recording = true`.
    server.sendRaw(R"({"op":7,"d":{"requestType":"GetRecordStatus","requestStatus":{"result":true}}})");
    ASSERT_TRUE(pump([&] { return !obs.isRecording.get(); }));
    // One change in total: a malformed message that had touched the state would have raised the
    // count.
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(obs.isIdentified.get());
    EXPECT_TRUE(obs.isConnected.get());
}

// Whatever listens on the OBS port may send anything: a message nested deeper than any answer is dropped
// like any malformed one (copying it would overflow the stack), and one over the size limit ends the
// connection, as the page then says.
TEST_F(ObsAgainstServerTest, ADeepMessageIsDroppedAndAnOversizedOneEndsTheConnection) {
    server.recording = true;
    obs.start("127.0.0.1", server.port(), "");
    ASSERT_TRUE(pump([&] { return obs.isIdentified.get() && obs.isRecording.get(); }));
    const int depth = 30000;  // 60 KB: under the size limit
    server.sendRaw(QString::fromStdString(R"({"op":7,"d":{"requestType":"GetRecordStatus","x":)" + std::string(depth, '[') +
                                          std::string(depth, ']') + "}}"));
    // Sent behind the deep message on the same connection, so its effect shows that the client got
    // past that one and still reads answers.
    server.sendRaw(R"({"op":7,"d":{"requestType":"GetRecordStatus","requestStatus":{"result":true}}})");
    ASSERT_TRUE(pump([&] { return !obs.isRecording.get(); }));
    EXPECT_TRUE(obs.isIdentified.get());

    // One byte over the limit, as each space is a single byte in UTF-8. The limit itself is the
    // largest size still accepted.
    server.sendRaw(QString(int(OBSWebSocketService::maximumMessageSize) + 1, ' '));
    ASSERT_TRUE(pump([&] { return !obs.isIdentified.get(); }));
    EXPECT_EQ(obs.lastError.get(), OBSWebSocketService::tooBigMessage);
    world.advance(OBSWebSocketService::pollInterval);  // tried again as after any failure
    ASSERT_TRUE(pump([&] { return obs.isIdentified.get(); }));
}

TEST_F(ObsAgainstServerTest, ADroppedConnectionAndAServerThatNeverGreets) {
    server.recording = true;
    obs.start("127.0.0.1", server.port(), "");
    ASSERT_TRUE(pump([&] { return obs.isRecording.get(); }));
    // Drops the TCP connection without a WebSocket closing handshake, so no OBS close code reaches
    // the client.
    server.peer()->abort();
    ASSERT_TRUE(pump([&] { return !obs.isRecording.get(); }));
    EXPECT_EQ(obs.lastError.get(), "OBS connection lost: The remote host closed the connection.");
    EXPECT_FALSE(obs.isIdentified.get());

    // A server that takes the connection and never greets holds the client only for the opening's time
    // limit; then it is tried again after a wait that doubles with each time-out in a row.
    server.greets = false;
    world.advance(2.0);
    // The count is 2 because the dropped connection was the first; waiting for it makes sure the
    // server has taken the socket and is now silent.
    ASSERT_TRUE(pump([&] { return obs.lastError.get() == "Connecting to OBS..." && server.connections == 2; }));
    world.advance(OBSWebSocketService::openingTimeLimit - 0.1);
    // The condition is never met, so this just lets both loops run for 0.2 real seconds, giving a
    // wrong early event the chance to show.
    pump([] { return false; }, 0.2);
    EXPECT_EQ(obs.lastError.get(), "Connecting to OBS...");
    // Completes the limit exactly. The time-out is a virtual timer that fires inside advance, so
    // the text can be checked without pumping.
    world.advance(0.1);
    EXPECT_EQ(obs.lastError.get(), OBSWebSocketService::openingTimedOutMessage);
    EXPECT_FALSE(obs.isConnected.get());
    // The first time-out above is followed by a wait of 2 s, the second by 4 s. Each pass lets the
    // new attempt time out too, so the wait after the loop is 8 s, which is what the last advance
    // uses.
    for (double wait : {2.0, 4.0}) {
        int before = server.connections;
        // Stops 0.1 s short to show that no attempt comes early; the next advance makes up the
        // rest.
        world.advance(wait - 0.1);
        pump([] { return false; }, 0.2);
        EXPECT_EQ(server.connections, before) << "waits " << wait << " s";
        world.advance(0.1);
        ASSERT_TRUE(pump([&] { return server.connections == before + 1; }));
        world.advance(OBSWebSocketService::openingTimeLimit);
        EXPECT_EQ(obs.lastError.get(), OBSWebSocketService::openingTimedOutMessage);
    }

    // OBS greets again: identified, the waits start over.
    server.greets = true;
    world.advance(8.0);
    ASSERT_TRUE(pump([&] { return obs.isIdentified.get(); }));
}

namespace {

// Whatever listens on the OBS port, over plain TCP: it answers the opening with a wrong accept key and then
// sends without end, or opens properly and then sends `frame` raw.
class HostilePeer {
public:
    // The first value spoils the handshake itself; the second completes it correctly, so that the
    // fault lies in the first frame.
    enum class Mode { wrongAcceptThenFlood, frame };
    // `frame` is used only in Mode::frame and holds the raw bytes of a whole WebSocket frame,
    // header included.
    HostilePeer(Mode mode, QByteArray frame = {}) : mode_(mode), frame_(std::move(frame)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (auto* socket = server_.nextPendingConnection()) {
                ++connections;
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    // Closing the listener leaves accepted sockets open, so they are aborted as well. They are
    // found as children of server_, which is why each one is given that parent when it is
    // accepted.
    void close() {
        server_.close();
        for (auto* socket : server_.findChildren<QTcpSocket*>()) socket->abort();
    }
    int connections = 0;
    qint64 flooded = 0;

private:
    // Runs at each arrival of data. The first arrival on a socket is taken as the opening request,
    // anything later as the client's close; the mark is kept on the socket because each retry
    // brings a new one.
    void answer(QTcpSocket* socket) {
        QByteArray request = socket->readAll();
        if (socket->property("opened").toBool()) {  // the client's close frame: done with it
            socket->disconnectFromHost();
            return;
        }
        socket->setProperty("opened", true);
        QByteArray key;
        // Header names are compared in lower case, but the value is cut from the original line,
        // since Base64 is case-sensitive. 18 is the length of "sec-websocket-key:", and trimming
        // also removes the carriage return left by splitting at line feeds.
        for (auto& line : request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
        // The accept key the WebSocket standard asks for: SHA-1 of the client's key and this fixed
        // GUID, in Base64.
        QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        if (mode_ == Mode::wrongAcceptThenFlood) accept = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Protocol: obswebsocket.json\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n");
        if (mode_ == Mode::frame) {
            // Written straight behind the response headers, so the client may receive the
            // handshake and the frame in one read.
            socket->write(frame_);
            return;
        }
        auto* timer = new QTimer(socket);
        // Tops up the write buffer instead of writing blindly: 64 KiB are added only while less
        // than 256 KiB wait, so at most about 320 KiB are held even if the client stops reading.
        // The timer is a child of the socket and ends with it.
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
            if (socket->bytesToWrite() < 256 * 1024) flooded += socket->write(QByteArray(64 * 1024, 'x'));
        });
        timer->start(5);
    }

    Mode mode_;
    QByteArray frame_;
    QTcpServer server_;
};

}  // namespace

// A peer that answers the opening wrongly and keeps sending is let go at once, and the client goes on to
// find OBS when it comes.
TEST_F(ObsAgainstServerTest, APeerWithAWrongAcceptKeyIsLetGoAndOBSIsFoundAfter) {
    HostilePeer peer(HostilePeer::Mode::wrongAcceptThenFlood);
    const quint16 port = peer.port();
    obs.start("127.0.0.1", port, "");
    // Waits for any outcome instead of the expected one, so that a wrong text appears in the
    // failure output rather than as a time-out.
    ASSERT_TRUE(pump([&] { return obs.lastError.get() != "Connecting to OBS..."; }, 10));
    const std::string said = obs.lastError.get().value_or("");
    // Only the two ends are compared, because the text between them quotes handshake keys, and the
    // client's key is random for each connection.
    EXPECT_TRUE(said.starts_with("OBS connection failed: what answers there is not an OBS WebSocket server (Accept-Key "
                                 "received from server") && said.ends_with("=).")) << said;
    EXPECT_FALSE(obs.isConnected.get());

    // It goes on answering so at each try; then OBS takes the port.
    const int tries = peer.connections;
    world.advance(OBSWebSocketService::pollInterval);
    // The count proves a fresh attempt, and the second condition waits until that attempt has
    // ended as well.
    ASSERT_TRUE(pump([&] { return peer.connections > tries && obs.lastError.get() != "Connecting to OBS..."; }, 10))
        << obs.lastError.get().value_or("");
    // The port has to be released before the real server can listen on it.
    peer.close();
    // Takes the same port, so the client finds it through its own retry, with no new start call.
    test::ObsTestServer real(port);
    real.recording = true;
    world.advance(OBSWebSocketService::pollInterval);
    ASSERT_TRUE(pump([&] { return obs.isIdentified.get() && obs.isRecording.get(); }, 10)) << obs.lastError.get().value_or("");
}

// A frame whose length cannot be is this side's reason to close, not OBS's.
TEST_F(ObsAgainstServerTest, AFrameWithAnImpossibleLengthIsMorvanesClose) {
    // 0x81 is a final text frame; 0x7f is a length field of 127, meaning that the real length
    // follows in 64 bits. The size is passed explicitly because these are raw bytes.
    QByteArray frame("\x81\x7f", 2);
    // Apart from the forbidden top bit the length is 5, the size of "hello", so that bit is all
    // that is wrong with the frame.
    frame += QByteArray::fromHex("8000000000000005") + "hello";  // a 64-bit length with its highest bit set
    HostilePeer peer(HostilePeer::Mode::frame, frame);
    obs.start("127.0.0.1", peer.port(), "");
    ASSERT_TRUE(pump([&] { return obs.lastError.get() != "Connecting to OBS..."; }, 10));
    // The handshake had succeeded, so the text says "lost" and not "failed".
    EXPECT_EQ(obs.lastError.get(), "OBS connection lost: OBS sent a frame that breaks the WebSocket protocol (Highest "
                                   "bit of payload length is not 0), so Morvane closed the connection.");
}

TEST_F(ObsAgainstServerTest, OBSNotRunningIsSaidSo) {
    // Taken before closing, since a closed server no longer reports its port.
    quint16 port = static_cast<quint16>(server.port());
    server.close();  // nothing listens there any more
    obs.start("127.0.0.1", port, "");
    ASSERT_TRUE(pump([&] { return obs.lastError.get() != "Connecting to OBS..."; }));
    EXPECT_EQ(obs.lastError.get(), "OBS connection failed: OBS is not running or its WebSocket server is off (Connection refused).");
    EXPECT_FALSE(obs.isConnected.get());
}

// `opened` chooses between "failed" and "lost"; the end itself supplies the cause.
TEST(ObsFailureText, NamesTheCauseOfEachEnd) {
    struct Case {
        WebSocketEnd end;
        bool opened;
        std::string text;
    };
    // The numbers in each end are the close code and the HTTP status. A 404 means that something
    // answered, so it is not reported as OBS not running. Code 4009 has its own text and 4011 is
    // named by number, while 1001 and 0 fall back to the socket's error text. A full stop is added
    // only where that text lacks one.
    const Case cases[] = {
        {{"Connection refused", 0, 0}, false, "OBS connection failed: OBS is not running or its WebSocket server is off (Connection refused)."},
        {{"Host not found", 0, 0}, false, "OBS connection failed: OBS is not running or its WebSocket server is off (Host not found)."},
        {{"Unhandled http status code: 404 (Not Found).", 0, 404}, false, "OBS connection failed: Unhandled http status code: 404 (Not Found)."},
        {{"The remote host closed the connection", 4009, 0}, true, "OBS authentication failed: the WebSocket password is wrong."},
        {{"The remote host closed the connection", 4011, 0}, true, "OBS connection lost: OBS closed the connection (code 4011)."},
        {{"The remote host closed the connection", 1001, 0}, true, "OBS connection lost: The remote host closed the connection."},
        {{"Connection reset by peer.", 0, 0}, true, "OBS connection lost: Connection reset by peer."},
    };
    for (auto& c : cases) EXPECT_EQ(OBSWebSocketService::failureText(c.end, c.opened), c.text) << c.end.error;
}

namespace {

// The client against connections driven by hand, where the order of events matters.
class ObsFakeSocketTest : public test::WorldTest {
protected:
    // install returns a reference to the fake it now owns, so the tests can drive the same object
    // the service uses.
    ObsFakeSocketTest() : client(SharedInstances::install<WebSocketClient>(std::make_unique<test::FakeWebSocketClient>())) {}

    // Plays the server's half of the opening: a Hello without a challenge, then Identified. The
    // loop is run at the end so that work the service has queued, including earlier queued
    // failures, is done on return.
    void greet(const std::shared_ptr<test::FakeWebSocketConnection>& c) {
        c->receive(R"({"op":0,"d":{}})");
        c->receive(R"({"op":2,"d":{}})");
        world.loop().runPending();
    }
    std::string requestId(const std::string& sent) { return nlohmann::json::parse(sent)["d"]["requestId"]; }

    test::FakeWebSocketClient& client;
    OBSWebSocketService obs;
};

}  // namespace

TEST_F(ObsFakeSocketTest, StartClampsThePortAndReconnectsOnlyOnChangedSettings) {
    struct Case {
        std::int64_t port;
        int clamped;
    };
    // Out-of-range ports move to the nearest end of 1 to 65535: 0 and -5 both become 1, and 70000
    // becomes 65535.
    for (auto [port, clamped] : {Case{0, 1}, Case{-5, 1}, Case{70000, 65535}, Case{4455, 4455}}) {
        obs.start("127.0.0.1", port, "");
        EXPECT_EQ(obs.currentPort(), clamped);
        EXPECT_EQ(client.last()->request.url, "ws://127.0.0.1:" + std::to_string(clamped));
        EXPECT_EQ(client.last()->request.protocols, std::vector<std::string>{"obswebsocket.json"});
    }
    auto opened = client.opened.size();
    auto connection = client.last();
    obs.start("   ", 4455, "");
    obs.start("127.0.0.1", 4455, "");
    EXPECT_EQ(client.opened.size(), opened);
    // Zero means that the client has not closed this connection.
    EXPECT_EQ(connection->closedWith, 0);

    obs.start("127.0.0.1", 4455, "new password");
    // 1001 is the standard's "going away" code, sent to the old connection before its replacement
    // is used.
    EXPECT_EQ(connection->closedWith, 1001);
    EXPECT_EQ(client.opened.size(), opened + 1);

    obs.start("bad host", 4455, "");
    EXPECT_EQ(obs.lastError.get(), "Invalid OBS WebSocket address.");
    // The bad address is refused before a socket is opened, and the former connection is gone too.
    EXPECT_EQ(client.last(), nullptr);
}

TEST_F(ObsFakeSocketTest, FailedRequestsAndAnInvalidChallenge) {
    obs.start("127.0.0.1", 4455, "pw");
    auto c = client.last();
    greet(c);
    ASSERT_TRUE(obs.isIdentified.get());
    // Sets streaming to true first, so the failed answers after it have a known state to leave
    // alone.
    c->receive(R"({"op":7,"d":{"requestType":"GetStreamStatus","requestStatus":{"result":true},"responseData":{"outputActive":true}}})");
    // A failure with an empty comment has nothing to show and leaves lastError unset; the next one
    // has a comment, which is shown as it stands.
    c->receive(R"({"op":7,"d":{"requestType":"GetStreamStatus","requestStatus":{"result":false,"comment":""}}})");
    world.loop().runPending();
    EXPECT_EQ(obs.lastError.get(), std::nullopt);
    c->receive(R"({"op":7,"d":{"requestType":"GetStreamStatus","requestStatus":{"result":false,"comment":"Not ready"}}})");
    world.loop().runPending();
    EXPECT_EQ(obs.lastError.get(), "Not ready");
    // A failed request says nothing about the stream, so the last known value stays.
    EXPECT_TRUE(obs.isStreaming.get());

    obs.reconnect();
    // The "authentication" object is there but has no salt or challenge, so no answer can be
    // computed even though a password is set.
    client.last()->receive(R"({"op":0,"d":{"authentication":{}}})");
    world.loop().runPending();
    EXPECT_EQ(obs.lastError.get(), "OBS authentication challenge was invalid.");
    // Unlike a failed request, giving up the connection clears the states.
    EXPECT_FALSE(obs.isStreaming.get());
}

TEST_F(ObsFakeSocketTest, LateFailuresOfAReplacedConnectionLeaveTheCurrentOneAlone) {
    obs.start("127.0.0.1", 4455, "");
    auto old = client.last();
    greet(old);
    old->sendFailure = "Broken pipe";
    obs.refreshNow();  // its send failures are still to come
    obs.reconnect();
    auto current = client.last();
    // Running the loop in here delivers the old connection's queued send failures while the new
    // one is already current, which is the order under test.
    greet(current);
    // A second late event from the old connection, this time its end; it must not be taken for the
    // end of the current one.
    old->end({"Connection reset", 0, 0});
    world.loop().runPending();
    EXPECT_TRUE(obs.isIdentified.get());
    EXPECT_EQ(obs.lastError.get(), std::nullopt);

    // A failure of the current connection closes it.
    current->sendFailure = "Broken pipe";
    obs.refreshNow();
    world.loop().runPending();
    EXPECT_EQ(obs.lastError.get(), "OBS send failed: Broken pipe");
    EXPECT_FALSE(obs.isIdentified.get());
}

// While every answer is dropped (or none comes), the states are not known: the page must not read
// "Connected ... Status updates every 2 seconds" with a recording that ended long ago.
TEST_F(ObsFakeSocketTest, AnswersThatStopCountAsNoStatus) {
    obs.start("127.0.0.1", 4455, "");
    auto c = client.last();
    greet(c);
    c->receive(R"({"op":7,"d":{"requestType":"GetRecordStatus","requestStatus":{"result":true},"responseData":{"outputActive":true}}})");
    world.loop().runPending();
    ASSERT_TRUE(obs.isRecording.get());
    // Two polls pass with nothing usable coming back, at 2 s and 4 s after the good answer, and
    // the state is still kept.
    for (int cycle = 0; cycle < 2; ++cycle) {
        world.advance(OBSWebSocketService::pollInterval);
        // Naming the request type is not enough: without "requestStatus" the message does not
        // count as an answer.
        c->receive(R"({"op":7,"d":{"requestType":"GetRecordStatus"}})");  // no status: dropped
        c->receive("not json");
        world.loop().runPending();
    }
    EXPECT_TRUE(obs.isRecording.get());
    EXPECT_EQ(obs.lastError.get(), std::nullopt);
    // At the third poll, 6 s in, the unanswered rounds are too many and the recording state is
    // dropped.
    world.advance(OBSWebSocketService::pollInterval);
    EXPECT_FALSE(obs.isRecording.get());
    EXPECT_EQ(obs.lastError.get(), OBSWebSocketService::unansweredMessage);
    EXPECT_TRUE(obs.isIdentified.get());  // still connected: it may answer again

    // One good answer restores the state and removes the message, without a reconnect.
    c->receive(R"({"op":7,"d":{"requestType":"GetRecordStatus","requestStatus":{"result":true},"responseData":{"outputActive":true}}})");
    world.loop().runPending();
    EXPECT_TRUE(obs.isRecording.get());
    EXPECT_EQ(obs.lastError.get(), std::nullopt);
}

TEST_F(ObsFakeSocketTest, ReconnectAfterStopAsksOnceAndDoesNotPoll) {
    obs.start("127.0.0.1", 4455, "");
    greet(client.last());
    // The request count goes on across services in the process, so the expected id is worked out
    // from its present value instead of being fixed.
    auto counted = obs.requestCounter();
    obs.stop();
    EXPECT_FALSE(obs.isPolling());
    // stop keeps the settings, so this opens a connection to the same address without turning
    // polling back on.
    obs.reconnect();
    auto c = client.last();
    greet(c);
    ASSERT_EQ(c->sent.size(), 3u);  // Identify and the two requests
    EXPECT_EQ(requestId(c->sent[1]), "GetRecordStatus-" + std::to_string(counted + 1));
    // Time enough for five polls at 2 s each, so a timer left running would show up as extra
    // messages.
    world.advance(10);
    EXPECT_EQ(c->sent.size(), 3u);
}
