/*
 * Drives QtWebSocketClient against real servers on the loopback interface: Qt's own WebSocket
 * server where an ordinary peer will do, and a bare TCP server where the handshake or a frame has
 * to be written by hand. Client and server share the test's single thread, so nothing moves until
 * pumpUntil turns Qt's loop and the run loop; callbacks store what they hear in locals, and the
 * assertions read those after the wait. Servers listen on port 0, so the system picks a free port,
 * from which the address is then built. The last test needs no server and parses text alone.
 */
#include "platform/qt/qt_web_socket_client.h"

#include "fakes/test_world.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

using namespace morvane;

namespace {

// Turns Qt's loop and the main run loop until `done`, in real time (a real socket is on the other side).
bool pumpUntil(RunLoop& loop, const std::function<bool()>& done, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        // Does not sleep when idle: the 10 ms is the longest one round may spend on Qt's events
        // before the run loop gets its turn.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        loop.runPending();
    }
    return done();
}

class QtWebSocketClientTest : public test::WorldTest {
protected:
    // QCoreApplication keeps references to argc and argv for its whole life. Members are built in
    // order and destroyed in reverse, so these must stand before app.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

}  // namespace

TEST_F(QtWebSocketClientTest, OffersTheSubprotocolCarriesTextAndBinaryAndClosesGoingAway) {
    QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
    server.setSupportedSubprotocols({"obswebsocket.json"});
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket* peer = nullptr;
    std::vector<std::string> heard;
    std::optional<int> peerCloseCode;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->setParent(&server);
        QObject::connect(peer, &QWebSocket::textMessageReceived, [&](const QString& t) { heard.push_back(t.toStdString()); });
        QObject::connect(peer, &QWebSocket::disconnected, [&] { peerCloseCode = static_cast<int>(peer->closeCode()); });
    });

    QtWebSocketClient client;
    bool opened = false;
    std::vector<WebSocketMessage> messages;
    std::optional<WebSocketEnd> ended;
    std::optional<std::string> sendError;
    auto connection = client.open({"ws://127.0.0.1:" + std::to_string(server.serverPort()), {"obswebsocket.json"}, {}},
                                  {[&] { opened = true; }, [&](const WebSocketMessage& m) { messages.push_back(m); },
                                   [&](const WebSocketEnd& e) { ended = e; }});
    ASSERT_TRUE(connection);
    // The two ends learn of the connection separately and in no fixed order, so both are awaited
    // before peer is used.
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return opened && peer; }));
    EXPECT_EQ(peer->subprotocol(), "obswebsocket.json");

    connection->sendText(R"({"op":1})", [&](const std::string& e) { sendError = e; });
    peer->sendTextMessage("héllo");
    peer->sendBinaryMessage(QByteArray("\x01\x02", 2));
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return messages.size() == 2 && !heard.empty() && sendError; }));
    EXPECT_EQ(heard[0], R"({"op":1})");
    EXPECT_EQ(*sendError, "");
    EXPECT_FALSE(messages[0].binary);
    EXPECT_EQ(messages[0].data, "héllo");
    EXPECT_TRUE(messages[1].binary);
    EXPECT_EQ(messages[1].data, std::string("\x01\x02", 2));

    bool answered = false;
    connection->ping([&](bool a) { answered = a; });
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return answered; }));

    connection->close(WebSocketConnection::goingAway);
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return ended && peerCloseCode; }));
    EXPECT_EQ(*peerCloseCode, 1001);
    // Code 1001 is what goingAway sends, and both ends report it. The client's end carries an
    // error text even though it asked for the close itself.
    EXPECT_EQ(ended->closeCode, 1001);
    EXPECT_FALSE(ended->error.empty());

    std::optional<std::string> lateSend;
    // A send after the end is not dropped silently: its callback still comes, with a reason.
    connection->sendText("late", [&](const std::string& e) { lateSend = e; });
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return lateSend.has_value(); }));
    EXPECT_FALSE(lateSend->empty());
}

TEST_F(QtWebSocketClientTest, PeerCloseRefusedPortAndInvalidAddressesEachEndTheirOwnWay) {
    QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        auto* peer = server.nextPendingConnection();
        peer->setParent(&server);
        peer->close(QWebSocketProtocol::CloseCodePolicyViolated, "no");
    });
    QtWebSocketClient client;
    std::optional<WebSocketEnd> closedByPeer;
    auto a = client.open({"ws://127.0.0.1:" + std::to_string(server.serverPort()), {}, {}},
                         {{}, {}, [&](const WebSocketEnd& e) { closedByPeer = e; }});
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return closedByPeer.has_value(); }));
    EXPECT_EQ(closedByPeer->closeCode, 1008);

    // Taken before close(), after which the server has no port to report. Nothing listens there
    // now, so the next connection is refused.
    auto port = server.serverPort();
    server.close();
    std::optional<WebSocketEnd> refused;
    auto b = client.open({"ws://127.0.0.1:" + std::to_string(port), {}, {}}, {{}, {}, [&](const WebSocketEnd& e) { refused = e; }});
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return refused.has_value(); }));
    EXPECT_EQ(refused->error, "Connection refused");  // Qt's error, which comes after its state change
    EXPECT_EQ(refused->closeCode, 0);

    // Each is refused at once with a null connection rather than through the end callback: a space
    // in the host, a scheme other than WebSocket's, no host, and no URL form.
    for (const char* url : {"ws://bad host:4455", "http://127.0.0.1:4455", "ws://:4455", "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(client.open({url, {}, {}}, {}), nullptr);
    }

    // A connection let go of says nothing more.
    bool heardAfterRelease = false;
    auto c = client.open({"ws://127.0.0.1:" + std::to_string(port), {}, {}}, {{}, {}, [&](const WebSocketEnd&) { heardAfterRelease = true; }});
    c.reset();
    // The condition never holds, so this runs the full 0.3 seconds. The port is still closed, so
    // an end would have been due had the connection been kept.
    pumpUntil(world.loop(), [] { return false; }, 0.3);
    EXPECT_FALSE(heardAfterRelease);
}

// A message over the connection's limit ends it with 1009 ("message too big"), whether it comes whole, in
// fragments, or as a frame whose header announces 1.5 GB that never comes: nothing waits for it or holds it.
TEST_F(QtWebSocketClientTest, AMessageOverTheLimitEndsTheConnectionWithMessageTooBig) {
    QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::optional<int> peerHeardCode;
    // What the peer says on connecting. One server serves every run: run() swaps this before it
    // opens the next connection, and the handler calls the current one.
    std::function<void(QWebSocket*)> speak;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        auto* peer = server.nextPendingConnection();
        peer->setParent(&server);
        QObject::connect(peer, &QWebSocket::disconnected, [&, peer] { peerHeardCode = static_cast<int>(peer->closeCode()); });
        speak(peer);
    });
    QtWebSocketClient client;
    auto run = [&](std::function<void(QWebSocket*)> say, std::vector<WebSocketMessage>& heard) {
        speak = std::move(say);
        peerHeardCode.reset();
        std::optional<WebSocketEnd> ended;
        WebSocketRequest request{"ws://127.0.0.1:" + std::to_string(server.serverPort()), {}, {}};
        request.maximumMessageSize = 1024;
        auto connection = client.open(request, {{}, [&](const WebSocketMessage& m) { heard.push_back(m); },
                                                [&](const WebSocketEnd& e) { ended = e; }});
        // Waits for the peer's code as well: left pending, this run's disconnection could set
        // peerHeardCode after the next run had reset it. On a timeout the default WebSocketEnd
        // comes back if no end was heard.
        EXPECT_TRUE(pumpUntil(world.loop(), [&] { return ended && peerHeardCode; }));
        return ended.value_or(WebSocketEnd{});
    };

    std::vector<WebSocketMessage> heard;
    auto whole = run([](QWebSocket* p) {
        // The text is ASCII, so characters are bytes: 1024 is exactly the limit and passes, and
        // 1025 is the first size over it.
        p->sendTextMessage(QString(1024, 'a'));
        p->sendTextMessage(QString(1025, 'b'));
    }, heard);
    ASSERT_EQ(heard.size(), 1u);  // the message at the limit came
    EXPECT_EQ(heard[0].data, std::string(1024, 'a'));
    EXPECT_EQ(whole.closeCode, WebSocketConnection::tooBig);
    EXPECT_EQ(whole.error, "A message was too big (close code 1009)");
    EXPECT_EQ(peerHeardCode, 1009);

    heard.clear();
    auto fragments = run([](QWebSocket* p) {
        // Twenty frames of 100 bytes, none over the limit alone; the sum passes 1024 with the
        // eleventh, so the limit has to hold for the message as a whole.
        p->setOutgoingFrameSize(100);
        p->sendBinaryMessage(QByteArray(2000, 'c'));
    }, heard);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(fragments.closeCode, WebSocketConnection::tooBig);
}

TEST_F(QtWebSocketClientTest, AFrameAnnouncingMoreThanTheLimitIsNotWaitedFor) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray lastFromClient;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer, &lastFromClient] {
            QByteArray request = peer->readAll();
            auto at = request.indexOf("Sec-WebSocket-Key: ");
            // Without the key header the data is not the upgrade request but frames sent after it;
            // the latest is kept for the check at the end.
            if (at < 0) {
                lastFromClient = request;
                return;
            }
            QByteArray key = request.mid(at + 19, request.indexOf("\r\n", at) - at - 19);
            // The handshake asks for the Base64 of the SHA-1 of the key and this fixed text; with
            // another value the client would not accept the upgrade.
            QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                         QCryptographicHash::Sha1).toBase64();
            peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
            // A text frame announcing 1.5 GB, and then only a few bytes of it.
            const char header[] = {char(0x81), 127, 0, 0, 0, 0, char(0x59), char(0x68), char(0x2F), 0};
            // The length byte 127 says that the next eight bytes hold the length, high byte first:
            // 0x59682F00 is 1,500,000,000. With 64 bytes sent, a client that waited for the rest
            // would never end.
            peer->write(QByteArray(header, sizeof header) + QByteArray(64, 'x'));
        });
    });
    QtWebSocketClient client;
    std::optional<WebSocketEnd> ended;
    WebSocketRequest request{"ws://127.0.0.1:" + std::to_string(server.serverPort()), {}, {}};
    request.maximumMessageSize = 64 * 1024;
    auto connection = client.open(request, {{}, {}, [&](const WebSocketEnd& e) { ended = e; }});
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return ended.has_value(); }));
    EXPECT_EQ(ended->closeCode, WebSocketConnection::tooBig) << ended->error;
    // The closing frame the client sent names 1009 (masked: its payload is the code XOR the mask).
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return lastFromClient.size() >= 8; }));
    // 0x88 is a final frame with the close opcode. Bytes 2 to 5 are the mask and the payload
    // starts at byte 6.
    EXPECT_EQ(static_cast<unsigned char>(lastFromClient[0]), 0x88);
    // High byte first: 1009 is 0x03F1, so the unmasked bytes must be 0x03 and 0xF1, and 3 * 256 +
    // 241 = 1009.
    auto code = ((static_cast<unsigned char>(lastFromClient[6]) ^ static_cast<unsigned char>(lastFromClient[2])) << 8) |
                (static_cast<unsigned char>(lastFromClient[7]) ^ static_cast<unsigned char>(lastFromClient[3]));
    EXPECT_EQ(code, 1009);
}

TEST_F(QtWebSocketClientTest, AServerThatRefusesTheUpgradeGivesItsHttpStatus) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            peer->readAll();
            peer->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            peer->disconnectFromHost();
        });
    });
    QtWebSocketClient client;
    std::optional<WebSocketEnd> ended;
    auto connection = client.open({"ws://127.0.0.1:" + std::to_string(server.serverPort()), {}, {{"Authorization", "Bearer t"}}},
                                  {{}, {}, [&](const WebSocketEnd& e) { ended = e; }});
    ASSERT_TRUE(pumpUntil(world.loop(), [&] { return ended.has_value(); }));
    EXPECT_EQ(ended->handshakeStatus, 401) << ended->error;
    EXPECT_EQ(ended->closeCode, 0);
}

TEST(QtWebSocketHandshakeStatus, IsReadFromQtsDescriptionOfARefusedUpgrade) {
    EXPECT_EQ(QtWebSocketClient::handshakeStatusIn(
                  "QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized)."),
              401);
    EXPECT_EQ(QtWebSocketClient::handshakeStatusIn("Connection refused"), 0);
    // A number that is no HTTP status counts as none and gives 0, as does a text without one.
    EXPECT_EQ(QtWebSocketClient::handshakeStatusIn("status code: 99999"), 0);
}
