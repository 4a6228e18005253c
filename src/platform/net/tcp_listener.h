#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

class SerialQueue;

// What went wrong on a socket: the errno value (0 when none applies) and its readable description.
struct TcpError {
    int code = 0;
    std::string description;

    static TcpError fromErrno(int code);
};

// Where and how a listener listens.
struct TcpListenerParameters {
    std::string host = "127.0.0.1";     // the local address, an IPv4 or IPv6 literal
    std::uint16_t port = 0;             // 0 lets the system choose a free port
    bool allowLocalEndpointReuse = false;  // SO_REUSEADDR: bind even while old connections linger
    int backlog = 4096;                 // pending connections the system holds before accepting
};

// One accepted connection. Every completion runs on the queue its listener was started on, never
// inside the call that asked for it. The methods may be called from any thread.
class TcpConnection {
public:
    struct Received {
        std::string data;
        bool isComplete = false;          // the peer closed its sending side
        std::optional<TcpError> error;    // reset, timed out or cancelled
    };
    using ReceiveHandler = std::function<void(Received)>;
    using SendHandler = std::function<void(std::optional<TcpError>)>;

    virtual ~TcpConnection() = default;

    // Completes once at least `minimum` and at most `maximum` bytes arrived, at the end of the stream, or
    // on an error. One receive at a time.
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) = 0;
    // Completes when every byte was handed to the system, or on an error. One send at a time. With
    // `endsStream` the sending side is shut right after the last byte, so the peer reads the end of the
    // stream at once (and this side, closing first, keeps the closed connection's TIME_WAIT).
    virtual void send(std::shared_ptr<const std::string> data, bool endsStream, SendHandler handler) = 0;
    // From `seconds` from now on, pending and later receives and sends fail with ETIMEDOUT.
    virtual void setTimeout(double seconds) = 0;
    // Closes the connection. Input that already arrived unread is discarded first, so that the peer sees an
    // orderly close rather than a reset. Pending operations complete with ECANCELED. Idempotent.
    virtual void cancel() = 0;
};

// A TCP listener. It binds and listens when started; its handlers run on the queue it was started on.
// Connections it hands out stay usable after the listener itself was cancelled.
class TcpListener {
public:
    enum class State { setup, ready, failed, cancelled };
    using StateHandler = std::function<void(State, const std::optional<TcpError>&)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<TcpConnection>)>;

    virtual ~TcpListener() = default;

    // A listener made by the factory in use (tests install one that injects failures). Nothing, with
    // `error` set, when the parameters are unusable or no socket can be made.
    static std::shared_ptr<TcpListener> make(const TcpListenerParameters& parameters, TcpError& error);

    // Both handlers must be set before start().
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    // Binds and listens; reports ready or failed through the state handler. Once per listener. The queue
    // must outlive the listener and its connections, or they must be cancelled before it goes.
    virtual void start(SerialQueue& queue) = 0;
    // Stops listening and reports cancelled (when it was started). Idempotent.
    virtual void cancel() = 0;
    // The bound port once ready.
    virtual std::optional<std::uint16_t> port() const = 0;
};

// Makes listeners. `shared()` gives the POSIX sockets back end unless another factory was installed.
class TcpListenerFactory {
public:
    static TcpListenerFactory& shared();
    virtual ~TcpListenerFactory() = default;
    virtual std::shared_ptr<TcpListener> makeListener(const TcpListenerParameters& parameters,
                                                      TcpError& error) = 0;
};

}  // namespace morvane
