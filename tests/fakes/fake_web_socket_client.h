#pragma once

#include "platform/run_loop.h"
#include "platform/web_socket_client.h"

#include <memory>
#include <string>
#include <vector>

namespace morvane::test {

// Connections a test drives by hand: it sees what was opened and sent, and makes the peer greet, answer,
// fail a send or go away. Callbacks go through the main run loop, as the real client's do.
class FakeWebSocketConnection : public WebSocketConnection, public std::enable_shared_from_this<FakeWebSocketConnection> {
public:
    WebSocketRequest request;
    Handlers handlers;
    std::vector<std::string> sent;
    int closedWith = 0;  // the code of close(), 0 while not closed by its user
    bool ended = false;
    // The failure the next sends report (empty: they succeed).
    std::string sendFailure;
    // Whether pings get their pong; an unanswered one waits until the connection ends.
    bool answersPings = true;
    // Seconds of the virtual clock before a pong comes (0: on the next turn).
    double pongDelay = 0;
    std::vector<std::function<void(bool)>> unansweredPings;

    void sendText(const std::string& text, std::function<void(const std::string&)> completion) override {
        sent.push_back(text);
        if (completion) post([completion = std::move(completion), failure = sendFailure](FakeWebSocketConnection&) { completion(failure); });
    }
    void ping(std::function<void(bool)> pong) override {
        if (!answersPings) {
            unansweredPings.push_back(std::move(pong));
            return;
        }
        if (pongDelay > 0) {
            RunLoop::main().after(pongDelay, [weak = weak_from_this(), pong = std::move(pong)] {
                auto self = weak.lock();
                pong(self && !self->ended);
            });
            return;
        }
        post([pong = std::move(pong)](FakeWebSocketConnection& c) { pong(!c.ended); });
    }
    void close(int code) override {
        closedWith = code;
        end({"The connection was closed", code, 0});
    }

    // The peer's side.
    void open() {
        post([](FakeWebSocketConnection& c) {
            if (c.handlers.opened) c.handlers.opened();
        });
    }
    void receive(const std::string& data, bool binary = false) {
        post([m = WebSocketMessage{binary, data}](FakeWebSocketConnection& c) {
            if (!c.ended && c.handlers.message) c.handlers.message(m);
        });
    }
    void end(WebSocketEnd how) {
        post([how](FakeWebSocketConnection& c) {
            if (c.ended) return;
            c.ended = true;
            if (c.handlers.ended) c.handlers.ended(how);
        });
    }

private:
    template <class F>
    void post(F fn) {
        RunLoop::main().post([weak = weak_from_this(), fn = std::move(fn)]() mutable {
            if (auto self = weak.lock()) fn(*self);
        });
    }
};

// Opens FakeWebSocketConnections, keeping a weak reference to each for the test. An address that does not
// start with "ws://" or "wss://", or holds a blank, is refused as the real client refuses an invalid one.
class FakeWebSocketClient : public WebSocketClient {
public:
    std::vector<std::weak_ptr<FakeWebSocketConnection>> opened;

    std::shared_ptr<WebSocketConnection> open(const WebSocketRequest& request,
                                              WebSocketConnection::Handlers handlers) override {
        bool scheme = request.url.starts_with("ws://") || request.url.starts_with("wss://");
        if (!scheme || request.url.find(' ') != std::string::npos) return nullptr;
        auto c = std::make_shared<FakeWebSocketConnection>();
        c->request = request;
        c->handlers = std::move(handlers);
        opened.push_back(c);
        return c;
    }
    // The latest connection, while its user still holds it.
    std::shared_ptr<FakeWebSocketConnection> last() const { return opened.empty() ? nullptr : opened.back().lock(); }
};

}  // namespace morvane::test
