#include "platform/qt/qt_web_socket_client.h"

#include "platform/run_loop.h"

#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <charconv>
#include <deque>

namespace morvane {

namespace {

// A closing reason as it may be shown: the peer chooses it, so only printable ASCII is kept.
std::string printableReason(const QString& reason) {
    std::string out;
    for (char c : reason.toStdString())
        if (c >= 0x20 && c < 0x7F) out += c;
    return out;
}

// The socket and what it still owes its user. Qt's signals come on the main thread; each is handed on
// through the main run loop, guarded by the state's lifetime so that nothing runs once the user let go.
class QtWebSocketConnection : public WebSocketConnection, public std::enable_shared_from_this<QtWebSocketConnection> {
public:
    explicit QtWebSocketConnection(Handlers handlers) : handlers_(std::move(handlers)) {}

    // Every callback reaches its user through the main loop, never from inside one of the socket's own
    // signals, so the socket can go at once. Qt sends a connected socket's close frame (1001) as it goes.
    ~QtWebSocketConnection() override {
        if (!socket_) return;
        socket_->disconnect();
        if (socket_->state() == QAbstractSocket::ConnectedState || socket_->state() == QAbstractSocket::ClosingState)
            socket_->flush();
        delete socket_;
    }

    void start(const QNetworkRequest& request, const QWebSocketHandshakeOptions& options, const TlsSettings& tls,
               std::size_t maximumMessageSize) {
        socket_ = new QWebSocket();
        // Qt checks a frame's announced length before it reads the payload, and a fragmented message as
        // it grows; over the limit it closes with 1009 itself.
        socket_->setMaxAllowedIncomingFrameSize(maximumMessageSize);
        socket_->setMaxAllowedIncomingMessageSize(maximumMessageSize);
        // What Qt holds unread is bounded too (a message and some room): a peer whose bytes Qt never
        // takes as frames (an opening it does not finish) would otherwise be buffered without end.
        socket_->setReadBufferSize(static_cast<qint64>(maximumMessageSize) + 64 * 1024);
        if (!tls.extraCertificatesPem.empty()) {
            auto ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(tls.extraCertificatesPem)));
            socket_->setSslConfiguration(ssl);
        }
        QObject::connect(socket_, &QWebSocket::connected, socket_, [this] {
            wasOpen_ = true;
            deliver([](QtWebSocketConnection& c) {
                if (c.handlers_.opened) c.handlers_.opened();
            });
        });
        QObject::connect(socket_, &QWebSocket::textMessageReceived, socket_, [this](const QString& text) {
            deliver([m = WebSocketMessage{false, text.toStdString()}](QtWebSocketConnection& c) {
                if (c.handlers_.message) c.handlers_.message(m);
            });
        });
        QObject::connect(socket_, &QWebSocket::binaryMessageReceived, socket_, [this](const QByteArray& bytes) {
            deliver([m = WebSocketMessage{true, bytes.toStdString()}](QtWebSocketConnection& c) {
                if (c.handlers_.message) c.handlers_.message(m);
            });
        });
        QObject::connect(socket_, &QWebSocket::pong, socket_, [this](quint64, const QByteArray&) {
            deliver([](QtWebSocketConnection& c) {
                if (c.pongs_.empty()) return;
                auto pong = std::move(c.pongs_.front());
                c.pongs_.pop_front();
                pong(true);
            });
        });
        QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket_, [this](QAbstractSocket::SocketError) {
            if (error_.empty()) error_ = socket_->errorString().toStdString();
            // A peer that answers the opening wrongly (a wrong accept key, say) leaves Qt's socket connecting
            // for good, and a peer that goes on sending then fills its buffer and is never read to its end:
            // the connection is over, so it is let go (out of Qt's signal).
            if (!wasOpen_ && socket_->state() == QAbstractSocket::ConnectingState) {
                handshakeFailed_ = true;
                QMetaObject::invokeMethod(socket_, [socket = socket_] { socket->abort(); }, Qt::QueuedConnection);
            }
        });
        // Qt says aboutToClose as a close frame goes out or comes in, never when the connection simply drops.
        QObject::connect(socket_, &QWebSocket::aboutToClose, socket_, [this] { closeFrame_ = true; });
        QObject::connect(socket_, &QWebSocket::disconnected, socket_, [this] { finish(); });
        QObject::connect(socket_, &QWebSocket::stateChanged, socket_, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState) finish();
        });
        socket_->open(request, options);
    }

    void sendText(const std::string& text, std::function<void(const std::string&)> completion) override {
        std::string failure;
        if (ended_ || !socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
            failure = "The socket is not connected";
        } else {
            auto payload = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            if (socket_->sendTextMessage(payload) < static_cast<qint64>(payload.toUtf8().size()))
                failure = socket_->errorString().toStdString();
        }
        if (completion) deliver([completion = std::move(completion), failure](QtWebSocketConnection&) { completion(failure); });
    }

    void ping(std::function<void(bool)> pong) override {
        if (ended_ || !socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
            deliver([pong = std::move(pong)](QtWebSocketConnection&) { pong(false); });
            return;
        }
        pongs_.push_back(std::move(pong));
        socket_->ping();
    }

    void close(int code) override {
        if (!socket_ || ended_) return;
        closedByUs_ = true;
        if (socket_->state() == QAbstractSocket::UnconnectedState) finish();
        else socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code));
    }

private:
    // Runs `fn` on the next turn of the main loop, while this connection still exists.
    template <class F>
    void deliver(F fn) {
        RunLoop::main().post([weak = weak_from_this(), fn = std::move(fn)]() mutable {
            if (auto self = weak.lock()) fn(*self);
        });
    }

    // How it ended is read when the news is handed on, not when the state changes: Qt tells a refused
    // connection's new state before its error, which is then known too.
    void finish() {
        if (ended_) return;
        ended_ = true;
        deliver([](QtWebSocketConnection& c) {
            WebSocketEnd end = c.howItEnded();
            for (auto& pong : std::exchange(c.pongs_, {})) pong(false);
            if (c.handlers_.ended) c.handlers_.ended(end);
        });
    }

    WebSocketEnd howItEnded() const {
        WebSocketEnd end;
        end.closeCode = static_cast<int>(socket_->closeCode());
        if (!error_.empty()) end.error = error_;
        else if (closedByUs_) end.error = "The connection was closed";
        else end.error = "The remote host closed the connection";
        end.handshakeStatus = QtWebSocketClient::handshakeStatusIn(end.error);
        end.handshakeFailed = handshakeFailed_;
        if (closeFrame_) end.closeReason = printableReason(socket_->closeReason());
        if (!closedByUs_ && closeFrame_ && end.closeCode == tooBig) end.error = "A message was too big (close code 1009)";
        if (!closedByUs_ && closeFrame_ && (end.closeCode == protocolError || end.closeCode == invalidData))
            end.error = "A frame broke the WebSocket protocol (close code " + std::to_string(end.closeCode) + ")";
        // Without a close frame either way there was no closing handshake, whatever Qt's default code (1000)
        // says: a connection that never opened, or one whose peer went away.
        if (!wasOpen_ || !closeFrame_) end.closeCode = 0;
        return end;
    }

    Handlers handlers_;
    QWebSocket* socket_ = nullptr;
    std::deque<std::function<void(bool)>> pongs_;
    std::string error_;
    bool wasOpen_ = false;
    bool closeFrame_ = false;
    bool ended_ = false;
    bool closedByUs_ = false;
    bool handshakeFailed_ = false;
};

}  // namespace

void QtWebSocketClient::useAsBackEnd() {
    WebSocketClient::useBackEnd([] { return std::make_unique<QtWebSocketClient>(); });
}

int QtWebSocketClient::handshakeStatusIn(const std::string& description) {
    static constexpr std::string_view marker = "status code: ";
    auto at = description.find(marker);
    if (at == std::string::npos) return 0;
    const char* begin = description.data() + at + marker.size();
    int status = 0;
    auto [end, ec] = std::from_chars(begin, description.data() + description.size(), status);
    if (ec != std::errc() || end == begin || status < 100 || status > 599) return 0;
    return status;
}

std::shared_ptr<WebSocketConnection> QtWebSocketClient::open(const WebSocketRequest& request,
                                                             WebSocketConnection::Handlers handlers) {
    QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    auto scheme = url.scheme();
    if (!url.isValid() || (scheme != "ws" && scheme != "wss") || url.host().isEmpty()) return nullptr;
    QNetworkRequest q(url);
    for (auto& [name, value] : request.headers) q.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    QWebSocketHandshakeOptions options;
    QStringList protocols;
    for (auto& p : request.protocols) protocols << QString::fromStdString(p);
    options.setSubprotocols(protocols);
    auto connection = std::make_shared<QtWebSocketConnection>(std::move(handlers));
    connection->start(q, options, tls_, request.maximumMessageSize);
    return connection;
}

}  // namespace morvane
