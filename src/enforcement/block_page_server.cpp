#include "enforcement/block_page_server.h"

#include "platform/logger.h"
#include "platform/net/tcp_listener.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"
#include "enforcement/block_page_document.h"
#include "rules/creator/creator_gate_wall.h"

#include <unistd.h>

#include <atomic>
#include <list>
#include <string>

namespace morvane {

namespace {

// Bytes of a request that are read and looked at; a longer request is answered from its beginning.
constexpr std::size_t kRequestLimit = 16384;
// Restarts of a failed listener in a row without a successful start in between, and their spacing.
constexpr int kMaximumRetries = 5;
constexpr double kRetryDelay = 2;

static_assert(CreatorGateWall::defaultPort == BlockPageServer::port, "the wall is served here");

std::string htmlResponse(const std::string& page) {
    return
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " + std::to_string(page.size()) + "\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n"
        "\r\n" + page;
}

std::shared_ptr<const std::string> pageResponse() { return std::make_shared<const std::string>(htmlResponse(BlockPage::html())); }

std::shared_ptr<const std::string> noContentResponse() {
    return std::make_shared<const std::string>(
        "HTTP/1.1 204 No Content\r\n"
        "Content-Length: 0\r\n"
        "Connection: close\r\n"
        "\r\n");
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += length;
    }
    return true;
}

// The end of the request head: an empty line.
bool headIsComplete(std::string_view request) {
    return request.find("\r\n\r\n") != std::string_view::npos || request.find("\n\n") != std::string_view::npos;
}

}  // namespace

struct BlockPageServer::Core : std::enable_shared_from_this<Core> {
    struct Client {
        std::shared_ptr<TcpConnection> connection;
        std::string request;
        bool answering = false;
        bool closed = false;
        std::list<std::shared_ptr<Client>>::iterator place;
    };

    explicit Core(Settings s) : settings(std::move(s)) {}

    Settings settings;
    SerialQueue queue{"com.morvane.blockpage"};
    const std::shared_ptr<const std::string> page = pageResponse();
    const std::shared_ptr<const std::string> noContent = noContentResponse();
    std::atomic<int> readyPort{-1};

    // On the queue only.
    std::shared_ptr<TcpListener> listener;
    int retries = 0;
    std::list<std::shared_ptr<Client>> open;

    void listen() {
        if (listener) return;
        stopLegacyServer();

        TcpListenerParameters parameters;
        parameters.host = settings.host;
        parameters.port = settings.port;
        parameters.allowLocalEndpointReuse = true;
        TcpError error;
        auto made = TcpListener::make(parameters, error);
        if (!made) {
            // No retry follows: the next start() tries again.
            logProcessLine("Morvane: block page server could not start: " + error.description);
            return;
        }
        std::weak_ptr<Core> weak = weak_from_this();
        made->setNewConnectionHandler([weak](std::shared_ptr<TcpConnection> connection) {
            if (auto core = weak.lock()) core->accept(std::move(connection));
            else connection->cancel();
        });
        made->setStateHandler([weak, raw = made.get()](TcpListener::State state, const std::optional<TcpError>&) {
            if (auto core = weak.lock()) core->listenerChanged(raw, state);
        });
        listener = made;
        made->start(queue);
    }

    void listenerChanged(TcpListener* which, TcpListener::State state) {
        if (listener.get() != which) return;  // a listener given up before
        switch (state) {
            case TcpListener::State::ready:
                retries = 0;
                readyPort = listener->port() ? *listener->port() : -1;
                break;
            case TcpListener::State::failed:
                listener->cancel();
                listener.reset();
                readyPort = -1;
                if (retries < kMaximumRetries) {
                    ++retries;
                    retryLater();
                }
                break;
            default:
                break;
        }
    }

    // The delay runs on the main run loop, so that tests see it on their virtual clock.
    void retryLater() {
        std::weak_ptr<Core> weak = weak_from_this();
        RunLoop::main().post([weak] {
            RunLoop::main().after(kRetryDelay, [weak] {
                if (auto core = weak.lock())
                    core->queue.async([weak] {
                        if (auto c = weak.lock()) c->listen();
                    });
            });
        });
    }

    // Ends an older, script-based block page server that may still hold the port. Every failure is
    // ignored; a missing pkill is simply a failed run.
    // Ends an older script-based server of this user. Only this user's processes are matched: run as root,
    // the pattern alone would end other users' processes too.
    static void stopLegacyServer() {
        ProcessRequest request;
        request.program = "/usr/bin/pkill";
        request.arguments = {"-u", std::to_string(::geteuid()), "-f", "[Pp]ython[^ ]* /tmp/vx_http[.]py"};
        request.deadline = 10;
        request.outputLimit = 4096;
        ProcessRunner::shared().run(request);
    }

    void accept(std::shared_ptr<TcpConnection> connection) {
        if (open.size() >= std::max<std::size_t>(settings.maximumConnections, 1)) makeRoom();
        auto client = std::make_shared<Client>();
        client->connection = std::move(connection);
        open.push_back(client);
        client->place = std::prev(open.end());
        client->connection->setTimeout(settings.requestTimeout);
        receive(client);
    }

    void makeRoom() {
        for (auto& client : open) {
            if (!client->answering) return close(client);
        }
        if (!open.empty()) close(open.front());
    }

    void receive(const std::shared_ptr<Client>& client) {
        std::weak_ptr<Core> weak = weak_from_this();
        client->connection->receive(1, kRequestLimit - client->request.size(),
                                    [weak, client](TcpConnection::Received received) {
                                        auto core = weak.lock();
                                        if (!core) return client->connection->cancel();
                                        core->received(client, std::move(received));
                                    });
    }

    void received(const std::shared_ptr<Client>& client, TcpConnection::Received received) {
        if (client->closed) return;
        client->request += received.data;
        // Reset, timed out before the request was complete, or closed to make room: no answer.
        if (received.error) return close(client);
        if (received.isComplete || client->request.size() >= kRequestLimit || headIsComplete(client->request))
            return answer(client);
        receive(client);
    }

    void answer(const std::shared_ptr<Client>& client) {
        client->answering = true;
        std::string path = requestPath(client->request);
        std::shared_ptr<const std::string> response = page;
        if (path.starts_with("/favicon")) response = noContent;
        else if (auto wall = CreatorGateWall::pageFor(path)) response = std::make_shared<const std::string>(htmlResponse(*wall));
        std::weak_ptr<Core> weak = weak_from_this();
        client->connection->send(response, true, [weak, client](std::optional<TcpError>) {
            // Sent or not, the exchange is over.
            if (auto core = weak.lock()) core->close(client);
            else client->connection->cancel();
        });
    }

    void close(std::shared_ptr<Client> client) {
        client->connection->cancel();
        if (client->closed) return;
        client->closed = true;
        open.erase(client->place);
    }

    void stopEverything() {
        if (listener) listener->cancel();
        listener.reset();
        readyPort = -1;
        while (!open.empty()) close(open.front());
    }
};

BlockPageServer& BlockPageServer::shared() { return SharedInstances::get<BlockPageServer>(); }

BlockPageServer::BlockPageServer() : BlockPageServer(Settings{}) {}

BlockPageServer::BlockPageServer(Settings settings) : core_(std::make_shared<Core>(std::move(settings))) {}

BlockPageServer::~BlockPageServer() {
    // The queue is drained before the core goes, so the core is never released on its own queue's thread.
    auto core = core_;
    core->queue.async([core] { core->stopEverything(); });
    core->queue.drain();
}

void BlockPageServer::start() {
    std::weak_ptr<Core> weak = core_;
    core_->queue.async([weak] {
        if (auto core = weak.lock()) core->listen();
    });
}

std::optional<std::uint16_t> BlockPageServer::listeningPort() const {
    int p = core_->readyPort.load();
    if (p < 0) return std::nullopt;
    return static_cast<std::uint16_t>(p);
}

void BlockPageServer::waitUntilIdle() { core_->queue.drain(); }

std::string BlockPageServer::requestPath(std::string_view request) {
    if (!isValidUtf8(request)) return "/";
    // Split at spaces into at most three parts, empty parts dropped; the path is the second part.
    auto skipSpaces = [&](std::size_t i) {
        while (i < request.size() && request[i] == ' ') ++i;
        return i;
    };
    std::size_t start = skipSpaces(0);
    std::size_t gap = request.find(' ', start);
    if (start >= request.size() || gap == std::string_view::npos) return "/";
    std::size_t second = skipSpaces(gap);
    if (second >= request.size()) return "/";
    std::size_t end = request.find(' ', second);
    return std::string(request.substr(second, end == std::string_view::npos ? std::string_view::npos : end - second));
}

}  // namespace morvane
