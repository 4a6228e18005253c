/*
 * Terminates TLS on a loopback port, then either answers each connection as one HTTP request or
 * hands it on as a WebSocket. Bytes are only peeked at until a request is whole, so an upgrade
 * still has its full request unread when the WebSocket server takes the socket. An upgrade first
 * adds an entry to the shared list of lines, and the new-connection handler then fills in that
 * entry's socket, so this order matters. From there texts are logged, stored by part and relayed
 * to the other lines. Tests steer the replies through the public fields, and nothing moves unless
 * the Qt event loop runs.
 */
#include "sync/loopback_account_server.h"

#include "fakes/test_world.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace morvane::test {

namespace {

struct LoopbackCertificate {
    std::string certificate;
    std::string key;
};

// A self-signed certificate for 127.0.0.1, made once per run by the openssl tool.
const LoopbackCertificate& loopbackCertificate() {
    // The static is filled by the first call and shared by later ones. If the lambda throws, it
    // stays unset and the next call tries again. The process id in the directory name keeps test
    // processes running side by side from writing over each other's files.
    static const LoopbackCertificate made = [] {
        auto dir = std::filesystem::temp_directory_path() / ("morvane-cert-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                              " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                              "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
        // Both files are read into memory before the directory goes, so the key does not stay on
        // disk after a successful run.
        LoopbackCertificate c{readFile(dir / "cert.pem"), readFile(dir / "key.pem")};
        std::filesystem::remove_all(dir);
        return c;
    }();
    return made;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 may be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A status outside the list, such as the 400 from answer(), goes out with the word "Status"; HTTP
// clients go by the number.
const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    default: return "Status";
    }
}

}  // namespace

LoopbackAccountServer::LoopbackAccountServer() : context_(std::make_unique<QObject>()) {
    auto& pem = loopbackCertificate();
    certificatePem_ = pem.certificate;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(pem.certificate)));
    ssl.setPrivateKey(QSslKey(QByteArray::fromStdString(pem.key), QSsl::Rsa));
    // The server asks the client for no certificate; clients are told apart by their bearer token.
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Both servers are children of context_, which deletes them; the raw pointers only refer to
    // them.
    server_ = new QSslServer(context_.get());
    server_->setSslConfiguration(ssl);
    // Non-secure because the sockets it gets have already been through TLS. It never listens
    // itself and receives connections only from upgrade().
    sockets_ = new QWebSocketServer("account", QWebSocketServer::NonSecureMode, context_.get());
    QObject::connect(server_, &QSslServer::pendingConnectionAvailable, context_.get(), [this] {
        // Loops because several connections may be waiting by the time the handler runs.
        while (server_->hasPendingConnections())
            accept(static_cast<QSslSocket*>(server_->nextPendingConnection()));
    });
    QObject::connect(sockets_, &QWebSocketServer::newConnection, context_.get(), [this] {
        while (auto* socket = sockets_->nextPendingConnection()) {
            socket->setParent(context_.get());
            auto& line = lines.back();  // set by upgrade() just before
            line.socket = socket;
            ++linesOpened;
            QObject::connect(socket, &QWebSocket::textMessageReceived, context_.get(),
                             [this, socket](const QString& text) { heard(socket, text.toStdString()); });
            QObject::connect(socket, &QWebSocket::disconnected, context_.get(), [this, socket] {
                // The line is found by its socket rather than by position, since earlier removals
                // shift the vector. The socket is deleted later because it is still emitting this
                // signal.
                std::erase_if(lines, [socket](const Line& l) { return l.socket == socket; });
                socket->deleteLater();
            });
            // QWebSocket answers pings by itself, so ignoring texts in heard() would not be
            // enough. With the transport's signals blocked it no longer learns that bytes have
            // arrived.
            if (line.silent) line.transport->blockSignals(true);
            if (greets) {
                // Starts as an explicit array so that a server holding nothing greets with an
                // empty list instead of null.
                Json parts = Json::array();
                for (auto& [part, payload] : held) parts.push_back({{"part", part}, {"payload", payload}});
                send(socket, {{"t", "hello"}, {"parts", parts}});
            }
        }
    });
    // Port 0 lets the system pick a free port, which base() reads back from the server.
    if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the loopback server cannot listen");
}

// context_ is declared after the public state, so it is destroyed first, and the servers and
// sockets under it go while lines and the logs still exist.
LoopbackAccountServer::~LoopbackAccountServer() = default;

std::string LoopbackAccountServer::base() const {
    return "https://127.0.0.1:" + std::to_string(server_->serverPort());
}

TlsSettings LoopbackAccountServer::tls() const { return {certificatePem_}; }

int LoopbackAccountServer::openLines() const {
    int n = 0;
    // A line still in its handshake has no socket, and one that is closing is no longer connected;
    // neither counts.
    for (auto& l : lines) n += l.socket && l.socket->state() == QAbstractSocket::ConnectedState;
    return n;
}

void LoopbackAccountServer::accept(QSslSocket* socket) {
    socket->setParent(context_.get());
    QObject::connect(socket, &QSslSocket::readyRead, context_.get(), [this, socket] { readHttp(socket); });
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came before the connection to readyRead was made would raise no further signal,
    // so they are read here.
    if (socket->bytesAvailable() > 0) readHttp(socket);
}

// Reads one request once it is whole; an upgrade goes to the WebSocket server with its bytes unread.
void LoopbackAccountServer::readHttp(QSslSocket* socket) {
    // Peeking leaves an incomplete request in the buffer, to be parsed again from the start at the
    // next readyRead. Head and body together must fit in this 1 MiB window.
    QByteArray seen = socket->peek(1 << 20);
    auto end = seen.indexOf("\r\n\r\n");
    if (end < 0) return;
    Request r;
    auto head = seen.left(end).toStdString();
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /v1/session HTTP/1.1" the spaces are at 3 and 15, so the path is the 11 characters
    // from position 4.
    auto space1 = first.find(' '), space2 = first.rfind(' ');
    r.method = first.substr(0, space1);
    r.path = first.substr(space1 + 1, space2 - space1 - 1);
    // Each pass starts at the line break before a header. The head was cut before the blank line,
    // so the last header has no break after it and takes the rest of the text.
    while (lineEnd != std::string::npos) {
        auto next = head.find("\r\n", lineEnd + 2);
        auto line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        // Splits at the first colon only, so a Host value keeps its port. A repeated header keeps
        // its last value.
        if (auto colon = line.find(':'); colon != std::string::npos) {
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            r.headers[lower(line.substr(0, colon))] = value;
        }
        lineEnd = next;
    }
    // Upgrades leave here, before the request is recorded, so they never appear in requests.
    if (lower(r.headers["upgrade"]) == "websocket") {
        upgrade(socket, r);
        return;
    }
    std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a body of 20, nothing
    // is consumed until 124 bytes are there.
    if (static_cast<std::size_t>(seen.size()) < static_cast<std::size_t>(end) + 4 + length) return;
    socket->read(end + 4);
    r.body = socket->read(static_cast<qint64>(length)).toStdString();
    requests.push_back(r);
    auto [status, body] = answer(r);
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    socket->write(reply.data(), static_cast<qint64>(reply.size()));
    // Qt sends the pending reply before it closes, so each connection carries one request.
    socket->disconnectFromHost();
}

std::string LoopbackAccountServer::tokenOf(const Request& request) const {
    auto it = request.headers.find("authorization");
    if (it == request.headers.end() || !it->second.starts_with("Bearer ")) return {};
    return it->second.substr(7);
}

std::pair<int, std::string> LoopbackAccountServer::answer(const Request& request) {
    std::string key = request.method + " " + request.path;
    // Answers set by a test come before the token check, so they also apply to requests with no
    // token or an unknown one. The match is on the exact method and path.
    if (auto it = answers.find(key); it != answers.end()) return it->second;
    std::string token = tokenOf(request);
    bool known = tokens.count(token) > 0;
    // Signing in is handled before the check for a known token, since the client has none yet.
    if (request.method == "POST" && request.path.starts_with("/v1/auth/")) {
        auto body = parseJson(request.body);
        if (!body || !body->contains("token")) return {400, R"({"error":"no token"})"};
        std::string issued = "session-" + std::to_string(++issued_);
        tokens[issued] = "account-1";
        // Every sign-in leads to the same account under a fresh token: the first gives
        // "session-1". The provider is what follows the 9 characters of "/v1/auth/", so
        // "/v1/auth/google" gives "google".
        Json answerJson = {{"token", issued}, {"account", "account-1"}, {"email", "someone@example.com"},
                           {"provider", request.path.substr(9)}};
        return {200, dumpJson(answerJson)};
    }
    if (!known) return {401, R"({"error":"unknown token"})"};
    if (request.method == "GET" && request.path == "/v1/session") return {200, "{}"};
    if (request.method == "POST" && request.path == "/v1/signout") {
        tokens.erase(token);
        return {200, "{}"};
    }
    if (request.method == "GET" && request.path == "/v1/account")
        return {200, R"({"signIns":[{"provider":"google","email":"someone@example.com"}],)"
                     R"("devices":[{"id":"mac-0000abcd","name":"Desk","platform":"linux","here":true}]})"};
    if (request.method == "DELETE" && (request.path == "/v1/account" || request.path.starts_with("/v1/devices/")))
        return {200, "{}"};
    if (request.method == "POST" && request.path == "/v1/account/sign-ins") return {200, "{}"};
    return {404, R"({"error":"no such route"})"};
}

void LoopbackAccountServer::upgrade(QSslSocket* socket, const Request& request) {
    std::string token = tokenOf(request);
    // A refusal set by the test wins even over a known token; otherwise an unknown token gets 401.
    int refusal = handshakeRefusal ? handshakeRefusal : (tokens.count(token) ? 0 : 401);
    // readHttp() must let go of the socket first, or it would run again on bytes meant for the
    // WebSocket server.
    QObject::disconnect(socket, &QSslSocket::readyRead, context_.get(), nullptr);
    if (refusal) {
        socket->read(socket->bytesAvailable());
        std::string reply = "HTTP/1.1 " + std::to_string(refusal) + " " + reasonPhrase(refusal) +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        socket->write(reply.data(), static_cast<qint64>(reply.size()));
        socket->disconnectFromHost();
        return;
    }
    // Added before the handover because the new-connection handler takes the last line as its own.
    // The silent flag is copied now, so changing silentNewLines later leaves this line as it is.
    lines.push_back({nullptr, socket, token, silentNewLines});
    sockets_->handleConnection(socket);
}

void LoopbackAccountServer::send(QWebSocket* socket, const Json& message) {
    auto text = dumpJson(message);
    for (auto& l : lines)
        if (l.socket == socket) messageLog.push_back(l.token + " < " + text);
    socket->sendTextMessage(QString::fromStdString(text));
}

void LoopbackAccountServer::heard(QWebSocket* socket, const std::string& text) {
    auto line = std::find_if(lines.begin(), lines.end(), [socket](const Line& l) { return l.socket == socket; });
    if (line == lines.end() || line->silent) return;
    messageLog.push_back(line->token + " > " + text);
    auto message = parseJson(text);
    // Messages other than "put" are logged and get no reply.
    if (!message || message->value("t", "") != "put") return;
    std::string part = message->value("part", "");
    // A refused part is neither stored nor passed on to the other lines.
    if (refuseWith) {
        send(socket, {{"t", "no"}, {"part", part}, {"reason", *refuseWith}});
        return;
    }
    // Stored before the relay below reads it back; later greetings carry it too.
    held[part] = message->value("payload", "");
    send(socket, {{"t", "ok"}, {"part", part}, {"date", (*message)["date"]}, {"device", (*message)["device"]}});
    for (auto& other : lines)
        if (other.socket && other.socket != socket && !other.silent)
            send(other.socket, {{"t", "part"}, {"part", part}, {"payload", held[part]}});
}

// The text goes out as given, without being parsed, so a test can send malformed messages. Silent
// lines are sent it as well.
void LoopbackAccountServer::push(const std::string& text) {
    for (auto& l : lines)
        if (l.socket) {
            messageLog.push_back(l.token + " < " + text);
            l.socket->sendTextMessage(QString::fromStdString(text));
        }
}

void LoopbackAccountServer::closeAll(int code) {
    // Works on a copy because closing can run the disconnected handler, which erases from lines
    // during the loop.
    for (auto& l : std::vector<Line>(lines))
        if (l.socket) l.socket->close(static_cast<QWebSocketProtocol::CloseCode>(code));
}

void LoopbackAccountServer::dropAll() {
    // A copy for the same reason as in closeAll(). Aborting the transport also reaches lines whose
    // handshake is not finished.
    for (auto& l : std::vector<Line>(lines))
        if (l.transport) l.transport->abort();
}

}  // namespace morvane::test
