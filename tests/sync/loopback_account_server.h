#pragma once

#include "platform/json.h"
#include "platform/tls_settings.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSslServer;
class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace morvane::test {

// The account server as the program relies on it, on one TLS port of the loopback: the HTTP API and the
// WebSocket line. Its certificate is made by openssl for this run and trusted only through `tls()`.
// Everything runs on the Qt event loop of the test's thread.
class LoopbackAccountServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    // One socket of the line.
    struct Line {
        QWebSocket* socket = nullptr;
        QSslSocket* transport = nullptr;
        std::string token;
        bool silent = false;  // hears nothing and answers nothing, pings included
    };

    LoopbackAccountServer();
    ~LoopbackAccountServer();

    // "https://127.0.0.1:<port>".
    std::string base() const;
    TlsSettings tls() const;

    // --- HTTP ---
    std::vector<Request> requests;
    // Answers by "METHOD path" in place of the server's own.
    std::map<std::string, std::pair<int, std::string>> answers;
    // Tokens the server knows, with their account id.
    std::map<std::string, std::string> tokens;

    // --- The line ---
    int handshakeRefusal = 0;   // an HTTP status that refuses every upgrade; 0 accepts known tokens
    bool greets = true;         // sends "hello" on each new socket
    bool silentNewLines = false;  // new sockets hear nothing and answer no pings
    std::optional<std::string> refuseWith;  // answers every "put" with "no" and this reason
    std::map<std::string, std::string> held;  // part name -> the payload text it holds
    std::vector<std::string> messageLog;       // "<token> <direction> <text>", both ways
    std::vector<Line> lines;
    int linesOpened = 0;

    // Sends a text to every open socket.
    void push(const std::string& text);
    // Closes every socket with the code.
    void closeAll(int code);
    // Drops every socket without a closing handshake.
    void dropAll();
    int openLines() const;

private:
    void accept(QSslSocket* socket);
    void readHttp(QSslSocket* socket);
    std::pair<int, std::string> answer(const Request& request);
    void upgrade(QSslSocket* socket, const Request& request);
    void heard(QWebSocket* socket, const std::string& text);
    void send(QWebSocket* socket, const Json& message);
    std::string tokenOf(const Request& request) const;

    std::unique_ptr<QObject> context_;
    QSslServer* server_ = nullptr;
    QWebSocketServer* sockets_ = nullptr;
    std::string certificatePem_;
    int issued_ = 0;
};

}  // namespace morvane::test
