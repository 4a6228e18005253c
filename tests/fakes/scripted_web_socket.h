#pragma once

#include "platform/web_socket_client.h"

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::test {

// A fuzz target's check: anything but a clean crash-free end is a finding.
inline void require(bool condition) {
    if (!condition) std::abort();
}

// One connection whose peer is the fuzz input: the target hands its messages to `handlers` itself.
struct ScriptedConnection : WebSocketConnection {
    Handlers handlers;
    std::vector<std::string> sent;
    void sendText(const std::string& text, std::function<void(const std::string&)> completion) override {
        sent.push_back(text);
        if (completion) completion("");
    }
    void ping(std::function<void(bool)> pong) override { pong(true); }
    void close(int) override {}
};

// Opens ScriptedConnections, keeping the last; each request must ask for the size limit its client needs.
struct ScriptedClient : WebSocketClient {
    explicit ScriptedClient(std::size_t maximumMessageSize) : maximumMessageSize(maximumMessageSize) {}
    std::size_t maximumMessageSize;
    std::shared_ptr<ScriptedConnection> last;
    std::shared_ptr<WebSocketConnection> open(const WebSocketRequest& request, WebSocketConnection::Handlers handlers) override {
        require(request.maximumMessageSize == maximumMessageSize);
        last = std::make_shared<ScriptedConnection>();
        last->handlers = std::move(handlers);
        return last;
    }
};

}  // namespace morvane::test
