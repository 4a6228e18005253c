#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace morvane {

// What opens a WebSocket: its address ("ws://" or "wss://"), the subprotocols offered in the opening
// handshake (none: the header is not sent), extra request headers (an authorisation, say) and the most a
// message from the peer may weigh: a larger one (announced by a frame's header, or grown from fragments)
// ends the connection with close code 1009 before it is held in memory.
struct WebSocketRequest {
    static constexpr std::size_t defaultMaximumMessageSize = std::size_t(16) << 20;

    std::string url;
    std::vector<std::string> protocols;
    std::map<std::string, std::string> headers;
    std::size_t maximumMessageSize = defaultMaximumMessageSize;
};

// One message as it came: a text frame's UTF-8, or a binary frame's bytes.
struct WebSocketMessage {
    bool binary = false;
    std::string data;
};

// How a connection ended. `error` is the platform's description of the failure (a refused connection, a
// failed handshake, the peer going away); it is never empty, also after a close of our own. `closeCode` is
// the code of the closing handshake (0 when there was none) and `handshakeStatus` the HTTP status of a
// handshake the server refused (0 when it never answered, or answered with the upgrade). Code 1009
// (WebSocketConnection::tooBig) says that a message was larger than one side takes: most often the peer's
// over this side's limit, which this side then closes with; the protocol does not tell who closed first.
// Codes 1002 and 1007 (protocolError, invalidData) likewise most often say that the peer's frames broke
// the protocol (a length that cannot be, text that is not UTF-8) and this side closed: a sound client never
// gives its peer a reason for them. `handshakeFailed` says that something answered the opening, but not as
// a WebSocket server does (a wrong accept key, say), and `closeReason` is the closing handshake's reason,
// in printable ASCII.
struct WebSocketEnd {
    std::string error;
    int closeCode = 0;
    int handshakeStatus = 0;
    bool handshakeFailed = false;
    std::string closeReason;
};

// One connection. Every callback runs on the main run loop, never inside the call that caused it; none
// runs once the connection object is gone, and destroying it closes the socket with code 1001.
class WebSocketConnection {
public:
    struct Handlers {
        std::function<void()> opened;                          // the handshake succeeded
        std::function<void(const WebSocketMessage&)> message;  // each message, in order
        std::function<void(const WebSocketEnd&)> ended;        // once, after which nothing else comes
    };

    static constexpr int goingAway = 1001;
    static constexpr int protocolError = 1002;
    static constexpr int invalidData = 1007;
    static constexpr int tooBig = 1009;  // "message too big"

    virtual ~WebSocketConnection() = default;

    // Sends one text message. The completion, when given, gets the failure's description, or an empty
    // text once the message was handed to the network.
    virtual void sendText(const std::string& text, std::function<void(const std::string& error)> completion = {}) = 0;
    // Sends a ping; `pong` gets true when its answer came, false when the connection ended first.
    virtual void ping(std::function<void(bool answered)> pong) = 0;
    // Starts the closing handshake with that code (1001: going away); `ended` follows.
    virtual void close(int code = goingAway) = 0;
};

// Opens WebSocket connections. Main thread.
class WebSocketClient {
public:
    // The instance made by the back end chosen with useBackEnd(), or one whose connections all fail.
    static WebSocketClient& shared();
    static void useBackEnd(std::function<std::unique_ptr<WebSocketClient>()> make);

    virtual ~WebSocketClient() = default;
    // A connection being opened; none when the address is not a valid WebSocket address (nothing is
    // opened then and no callback runs).
    virtual std::shared_ptr<WebSocketConnection> open(const WebSocketRequest& request,
                                                      WebSocketConnection::Handlers handlers) = 0;
};

// Fails every connection at once: the client of programs without a network back end.
class OfflineWebSocketClient : public WebSocketClient {
public:
    std::shared_ptr<WebSocketConnection> open(const WebSocketRequest& request,
                                              WebSocketConnection::Handlers handlers) override;
};

}  // namespace morvane
