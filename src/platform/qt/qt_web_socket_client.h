#pragma once

#include "platform/tls_settings.h"
#include "platform/web_socket_client.h"

namespace morvane {

// WebSockets through Qt WebSockets, on the main thread's event loop. The subprotocols go into the
// handshake through QWebSocketHandshakeOptions; text and binary messages arrive whole; every callback is
// handed to the main run loop.
class QtWebSocketClient : public WebSocketClient {
public:
    explicit QtWebSocketClient(TlsSettings tls = {}) : tls_(std::move(tls)) {}

    std::shared_ptr<WebSocketConnection> open(const WebSocketRequest& request,
                                              WebSocketConnection::Handlers handlers) override;

    // Makes WebSocketClient::shared() a QtWebSocketClient (once at start-up, after the Qt application exists).
    static void useAsBackEnd();

    // The HTTP status named in Qt's description of a refused handshake; 0 when it names none.
    static int handshakeStatusIn(const std::string& description);

private:
    TlsSettings tls_;
};

}  // namespace morvane
