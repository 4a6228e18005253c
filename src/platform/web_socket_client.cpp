/*
 * Selects the WebSocket client the process uses, and supplies one whose connections fail when no
 * back end was chosen. The first call of shared() installs the offline factory unless useBackEnd()
 * has already run. Offline connections answer through posts to the main loop, so callers get their
 * callbacks after the call that caused them has returned.
 */
#include "platform/web_socket_client.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <atomic>
#include <mutex>

namespace morvane {

namespace {

std::atomic<bool> gWebSocketClientChosen{false};

// A connection that ends, on the next turn of the main loop, without ever opening.
class OfflineWebSocketConnection : public WebSocketConnection, public std::enable_shared_from_this<OfflineWebSocketConnection> {
public:
    explicit OfflineWebSocketConnection(Handlers handlers) : handlers_(std::move(handlers)) {}
    // Kept out of the constructor because weak_from_this() yields nothing until a shared_ptr owns
    // the object.
    void start() {
        // The weak pointer lets a caller drop the connection before that turn; ended then never
        // runs.
        RunLoop::main().post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->end();
        });
    }
    void sendText(const std::string&, std::function<void(const std::string&)> completion) override {
        if (completion)
            RunLoop::main().post([completion = std::move(completion)] { completion("no network back end"); });
    }
    void ping(std::function<void(bool)> pong) override {
        RunLoop::main().post([pong = std::move(pong)] { pong(false); });
    }
    // Nothing to do: start() has already queued the end, and no handshake exists to close.
    void close(int) override {}

private:
    void end() {
        if (ended_) return;
        ended_ = true;
        if (handlers_.ended) handlers_.ended({"no network back end", 0, 0});
    }
    Handlers handlers_;
    bool ended_ = false;
};

}  // namespace

WebSocketClient& WebSocketClient::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gWebSocketClientChosen)
            SharedInstances::setFactory<WebSocketClient>([] { return std::make_unique<OfflineWebSocketClient>(); });
    });
    return SharedInstances::get<WebSocketClient>();
}

void WebSocketClient::useBackEnd(std::function<std::unique_ptr<WebSocketClient>()> make) {
    // Set first, so that a later first call of shared() does not replace this factory with the
    // offline one.
    gWebSocketClientChosen = true;
    SharedInstances::setFactory<WebSocketClient>(std::move(make));
}

std::shared_ptr<WebSocketConnection> OfflineWebSocketClient::open(const WebSocketRequest&,
                                                                  WebSocketConnection::Handlers handlers) {
    auto connection = std::make_shared<OfflineWebSocketConnection>(std::move(handlers));
    connection->start();
    return connection;
}

}  // namespace morvane
