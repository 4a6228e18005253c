#pragma once

// An OBS WebSocket server for the tests: QWebSocketServer on 127.0.0.1 (port 0), negotiating
// "obswebsocket.json", that greets, checks the authentication answer, and answers the status requests
// from its own recording and streaming flags.

#include "platform/run_loop.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace morvane::test {

// Turns Qt's loop and the main run loop until `done`, in real time: a real socket is on the other side.
inline bool pumpUntil(RunLoop& loop, const std::function<bool()>& done, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        loop.runPending();
    }
    return done();
}

class ObsTestServer {
public:
    // Empty: no authentication asked. Otherwise the Hello carries this salt and challenge.
    std::string password;
    std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
    std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
    bool greets = true;
    bool binary = false;  // answers in binary frames
    bool recording = false;
    bool streaming = false;
    std::vector<QJsonObject> received;  // every message from the client, in order
    int connections = 0;

    // On a free port, or on `port` (a port another test server held before).
    explicit ObsTestServer(quint16 port = 0) : server_("obs", QWebSocketServer::NonSecureMode) {
        server_.setSupportedSubprotocols({"obswebsocket.json"});
        server_.listen(QHostAddress::LocalHost, port);
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] { accept(); });
    }
    int port() const { return server_.serverPort(); }
    void close() { server_.close(); }
    QWebSocket* peer() const { return peer_; }

    void send(const QJsonObject& message) {
        if (!peer_) return;
        auto bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        if (binary) peer_->sendBinaryMessage(bytes);
        else peer_->sendTextMessage(QString::fromUtf8(bytes));
    }
    void sendRaw(const QString& text) {
        if (peer_) peer_->sendTextMessage(text);
    }
    // The requests received of a type, in order.
    std::vector<QJsonObject> requests(const QString& type = {}) const {
        std::vector<QJsonObject> out;
        for (auto& m : received)
            if (m["op"].toInt() == 6 && (type.isEmpty() || m["d"].toObject()["requestType"].toString() == type))
                out.push_back(m);
        return out;
    }

private:
    void accept() {
        while (auto* socket = server_.nextPendingConnection()) {
            ++connections;
            socket->setParent(&server_);
            peer_ = socket;
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [this, socket](const QString& text) { handle(socket, text); });
            if (greets) hello();
        }
    }
    void hello() {
        QJsonObject d{{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}};
        if (!password.empty())
            d["authentication"] = QJsonObject{{"salt", QString::fromStdString(salt)}, {"challenge", QString::fromStdString(challenge)}};
        send({{"op", 0}, {"d", d}});
    }
    void handle(QWebSocket* socket, const QString& text) {
        if (socket != peer_) return;
        auto message = QJsonDocument::fromJson(text.toUtf8()).object();
        received.push_back(message);
        auto d = message["d"].toObject();
        if (message["op"].toInt() == 1) {
            if (!password.empty() && d["authentication"].toString().toStdString() != expectedAuthentication()) {
                socket->close(static_cast<QWebSocketProtocol::CloseCode>(4009), "Authentication failed.");
                return;
            }
            send({{"op", 2}, {"d", QJsonObject{{"negotiatedRpcVersion", 1}}}});
        } else if (message["op"].toInt() == 6) {
            auto type = d["requestType"].toString();
            bool active = type == "GetRecordStatus" ? recording : streaming;
            send({{"op", 7},
                  {"d", QJsonObject{{"requestType", type},
                                    {"requestId", d["requestId"]},
                                    {"requestStatus", QJsonObject{{"result", true}, {"code", 100}}},
                                    {"responseData", QJsonObject{{"outputActive", active}}}}}});
        }
    }
    // Computed apart from the client, with Qt's own hash and Base64.
    std::string expectedAuthentication() const {
        auto b64sha = [](const QByteArray& text) {
            return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64();
        };
        auto secret = b64sha(QByteArray::fromStdString(password + salt));
        return b64sha(secret + QByteArray::fromStdString(challenge)).toStdString();
    }

    QWebSocketServer server_;
    QWebSocket* peer_ = nullptr;
};

}  // namespace morvane::test
