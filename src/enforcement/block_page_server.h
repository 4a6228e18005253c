#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The loopback HTTP/1.1 server that blocked tabs are sent to. Every request gets the block page, except
// the browser's icon requests, which get an empty answer, and those for the reason "creator", which get
// the creator gate's wall (CreatorGateWall); then the connection is closed. All its work
// runs on its own serial queue, "com.morvane.blockpage". It is never stopped: it lives with the process.
class BlockPageServer {
public:
    static constexpr std::uint16_t port = 52700;

    struct Settings {
        std::string host = "127.0.0.1";
        std::uint16_t port = BlockPageServer::port;  // tests use 0, a free port the system picks
        // A connection that has not sent a complete request this long after it opened is closed
        // unanswered, so that idle connections (a browser's pre-connections, a stuck client) cannot pile up.
        double requestTimeout = 5;
        // Connections open at once; when a new one comes at the limit, the oldest that is still waiting
        // for its request is closed to make room.
        std::size_t maximumConnections = 256;
    };

    static BlockPageServer& shared();
    BlockPageServer();
    explicit BlockPageServer(Settings settings);
    ~BlockPageServer();
    BlockPageServer(const BlockPageServer&) = delete;
    BlockPageServer& operator=(const BlockPageServer&) = delete;

    // Listens unless it already does. Callable from any thread any number of times; returns at once.
    void start();

    // The port it listens on while its listener is ready.
    std::optional<std::uint16_t> listeningPort() const;
    // Blocks until the server's queue has done the work handed to it so far (tests and tools).
    void waitUntilIdle();

    // What an answer is chosen from: the path of a raw request, "/" when it has none or is not UTF-8.
    static std::string requestPath(std::string_view request);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace morvane
