/*
 * Implements TCP listeners and connections on non-blocking sockets, with a shared reactor to wait
 * for readiness and a serial queue to run the work. The factory parses the address and opens the
 * socket; start() binds and listens on the queue, and accepted sockets become connections on that
 * same queue. Reads and writes are tried at once, and the reactor is armed when the socket would
 * block. Results are posted to the queue as separate tasks. Socket state needs no lock because it
 * is touched on the queue once start() has been called.
 */
#include "platform/net/posix_tcp_listener.h"

#include "platform/net/socket_reactor.h"
#include "platform/serial_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace morvane {

// This is the GNU strerror_r, which may return a fixed string and leave the buffer untouched, so
// the returned pointer is what counts.
TcpError TcpError::fromErrno(int code) {
    char buffer[256];
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return TcpError{code, text ? text : "Unknown error"};
}

namespace {

// Unread input discarded before a close, so that the peer reads our answer instead of a reset.
constexpr std::size_t kDiscardLimit = 256 * 1024;
// How long accepting pauses when the process runs out of descriptors or memory.
constexpr double kAcceptBackoff = 0.1;
// Connections accepted in one turn before other work on the queue gets its chance.
constexpr int kAcceptsPerTurn = 64;

// Queues the handler instead of calling it, so a handler that starts the next operation does not
// run inside the code that is still finishing the last one. An empty handler is skipped.
template <class Handler, class... Args>
void post(SerialQueue& queue, Handler handler, Args... args) {
    if (!handler) return;
    queue.async([handler = std::move(handler), args...]() mutable { handler(std::move(args)...); });
}

// Allows one receive and one send to be pending at a time, independently of each other. It owns
// the descriptor and hands the reactor a weak pointer, so a connection that nobody holds is
// destroyed, and its pending handlers are then dropped without a call. The queue is held by
// reference and must outlive the connection.
class PosixTcpConnection final : public TcpConnection,
                                 public SocketReactor::Sink,
                                 public std::enable_shared_from_this<PosixTcpConnection> {
public:
    PosixTcpConnection(int fd, SerialQueue& queue) : fd_(fd), queue_(queue) {}

    ~PosixTcpConnection() override {
        if (fd_ >= 0) {
            SocketReactor::instance().remove(token_);
            ::close(fd_);
        }
    }

    // Kept out of the constructor because weak_from_this() is empty until a shared_ptr owns the
    // object.
    void attach() { token_ = SocketReactor::instance().add(queue_, weak_from_this()); }

    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        onQueue([self = shared_from_this(), minimum, maximum, handler = std::move(handler)]() mutable {
            self->startReceive(minimum, maximum, std::move(handler));
        });
    }

    void send(std::shared_ptr<const std::string> data, bool endsStream, SendHandler handler) override {
        onQueue([self = shared_from_this(), data = std::move(data), endsStream, handler = std::move(handler)]() mutable {
            self->startSend(std::move(data), endsStream, std::move(handler));
        });
    }

    void setTimeout(double seconds) override {
        onQueue([self = shared_from_this(), seconds] {
            // One deadline for the whole connection, counted from this call; data that moves
            // meanwhile does not extend it.
            if (self->fd_ >= 0) SocketReactor::instance().setDeadline(self->token_, SocketReactor::now() + seconds);
        });
    }

    void cancel() override {
        onQueue([self = shared_from_this()] { self->close(); });
    }

    // The event mask is not needed: each pending direction is simply tried, and recv() or send()
    // tells of readiness, hang-up or error. What still waits is armed again.
    void handleEvents(std::uint32_t) override {
        if (fd_ < 0) return;
        bool waitRead = receive_.active && !readAvailable();
        bool waitWrite = send_.active && !writeAvailable();
        arm(waitRead, waitWrite);
    }

    void handleDeadline() override {
        if (fd_ < 0) return;
        // Kept, so later operations are refused with ETIMEDOUT as well. The socket itself stays
        // open until cancel() or destruction.
        failure_ = TcpError::fromErrno(ETIMEDOUT);
        failPending(*failure_);
    }

private:
    template <class F>
    void onQueue(F&& f) {
        if (queue_.isCurrent()) f();
        else queue_.async(std::forward<F>(f));
    }

    // A closed connection answers ECANCELED before an earlier failure is looked at.
    std::optional<TcpError> refusal() const {
        if (fd_ < 0) return TcpError::fromErrno(ECANCELED);
        return failure_;
    }

    void startReceive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
        if (auto error = refusal()) return post(queue_, std::move(handler), Received{{}, false, error});
        // The second request gets EBUSY and the pending one goes on undisturbed.
        if (receive_.active) return post(queue_, std::move(handler), Received{{}, false, TcpError::fromErrno(EBUSY)});
        receive_.active = true;
        // Brings the limits to 1 <= minimum <= maximum: 0 and 0 become 1 and 1, while a minimum of
        // 10 with a maximum of 4 becomes 4. readAvailable() relies on this.
        receive_.maximum = std::max<std::size_t>(maximum, 1);
        receive_.minimum = std::clamp<std::size_t>(minimum, 1, receive_.maximum);
        receive_.handler = std::move(handler);
        receive_.data.clear();
        // Interest is given for both directions together, so a waiting send has to be named again
        // here.
        if (!readAvailable()) arm(true, send_.active);
    }

    void startSend(std::shared_ptr<const std::string> data, bool endsStream, SendHandler handler) {
        if (auto error = refusal()) return post(queue_, std::move(handler), error);
        if (send_.active) return post(queue_, std::move(handler), std::optional<TcpError>(TcpError::fromErrno(EBUSY)));
        send_.active = true;
        // Missing data becomes an empty string, which lets a caller end the stream without sending
        // anything.
        send_.data = data ? std::move(data) : std::make_shared<const std::string>();
        send_.offset = 0;
        send_.endsStream = endsStream;
        send_.handler = std::move(handler);
        if (!writeAvailable()) arm(receive_.active, true);
    }

    // Reads what the socket holds. True when the receive completed, false when it must wait for more.
    bool readAvailable() {
        char buffer[16384];
        for (;;) {
            // Not zero here: the loop goes on only while the data is below the minimum, which is
            // at most the maximum. A recv() of zero bytes would return 0 and look like the end of
            // the stream.
            std::size_t want = std::min(receive_.maximum - receive_.data.size(), sizeof buffer);
            ssize_t n = ::recv(fd_, buffer, want, MSG_DONTWAIT);
            if (n > 0) {
                receive_.data.append(buffer, static_cast<std::size_t>(n));
                // Stops as soon as the minimum is there and leaves the rest in the socket. With
                // minimum 4 and maximum 10, reads of 3 and then 2 bytes complete with 5.
                if (receive_.data.size() >= receive_.minimum) return completeReceive(false, std::nullopt);
                continue;
            }
            // The peer has finished sending. What was gathered is delivered with the end mark,
            // even when it is less than the minimum.
            if (n == 0) return completeReceive(true, std::nullopt);
            if (errno == EINTR) continue;
            // The bytes read so far stay in receive_.data, and the next event carries on from
            // there.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            return completeReceive(false, TcpError::fromErrno(errno));
        }
    }

    bool completeReceive(bool isComplete, std::optional<TcpError> error) {
        // Cleared before the result is posted, so the handler can start the next receive. An error
        // still delivers the bytes that came before it.
        receive_.active = false;
        post(queue_, std::exchange(receive_.handler, nullptr),
             Received{std::exchange(receive_.data, {}), isComplete, std::move(error)});
        return true;
    }

    // Writes what the socket takes. True when the send completed, false when it must wait for room.
    bool writeAvailable() {
        const std::string& data = *send_.data;
        while (send_.offset < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that
            // would end the process. If 6 of 10 bytes are taken, the offset is 6 and the next try
            // sends the last 4.
            ssize_t n = ::send(fd_, data.data() + send_.offset, data.size() - send_.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                send_.offset += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            return completeSend(TcpError::fromErrno(errno));
        }
        // Done after the last byte was handed over, and for the write side alone, so the peer sees
        // the end while its answer can still be read.
        if (send_.endsStream) ::shutdown(fd_, SHUT_WR);
        return completeSend(std::nullopt);
    }

    bool completeSend(std::optional<TcpError> error) {
        send_.active = false;
        // Releases the caller's buffer; the reference `data` in writeAvailable() must not be used
        // after this.
        send_.data.reset();
        post(queue_, std::exchange(send_.handler, nullptr), std::move(error));
        return true;
    }

    void failPending(const TcpError& error) {
        if (receive_.active) completeReceive(false, error);
        if (send_.active) completeSend(error);
    }

    void arm(bool read, bool write) {
        std::uint32_t events = (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
        // With nothing pending there is nothing to wait for, so the reactor is left alone.
        if (events == 0) return;
        if (!SocketReactor::instance().arm(fd_, token_, events, added_)) {
            failure_ = TcpError::fromErrno(errno);
            failPending(*failure_);
        }
    }

    void close() {
        if (fd_ < 0) return;
        // Removed before the descriptor is closed, because the system may give the same number to
        // the next socket at once.
        SocketReactor::instance().remove(token_);
        char buffer[16384];
        std::size_t discarded = 0;
        // Takes what has already arrived, without waiting, since closing with unread input makes
        // Linux send a reset. The limit, 16 full buffers, stops a peer that keeps sending from
        // holding up the queue.
        while (discarded < kDiscardLimit) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) discarded += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        ::close(fd_);
        // Marked closed before the pending handlers get ECANCELED; a second close() then returns
        // at the top.
        fd_ = -1;
        if (receive_.active || send_.active) failPending(TcpError::fromErrno(ECANCELED));
    }

    struct PendingReceive {
        bool active = false;
        std::size_t minimum = 1;
        std::size_t maximum = 1;
        ReceiveHandler handler;
        std::string data;
    };
    struct PendingSend {
        bool active = false;
        // Shared ownership keeps the bytes alive while a partly written send waits for room.
        std::shared_ptr<const std::string> data;
        std::size_t offset = 0;
        bool endsStream = false;
        SendHandler handler;
    };

    // Touched on the queue only.
    int fd_;
    SerialQueue& queue_;
    SocketReactor::Token token_ = 0;
    bool added_ = false;
    PendingReceive receive_;
    PendingSend send_;
    std::optional<TcpError> failure_;
};

// The socket exists from creation but is bound in start(), so a port already in use shows up as a
// failed state, not as a failed creation. After a failure or a cancel the listener is over and
// cannot be started again.
class PosixTcpListener final : public TcpListener,
                               public SocketReactor::Sink,
                               public std::enable_shared_from_this<PosixTcpListener> {
public:
    PosixTcpListener(int fd, const sockaddr_storage& address, socklen_t length, int backlog)
        : fd_(fd), address_(address), addressLength_(length), backlog_(backlog) {}

    ~PosixTcpListener() override { closeSocket(); }

    // Set both handlers before start(): they are stored without a lock and read on the queue.
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override { connectionHandler_ = std::move(handler); }

    void start(SerialQueue& queue) override {
        if (queue_) return;
        queue_ = &queue;
        auto self = shared_from_this();
        if (queue.isCurrent()) startOnQueue();
        else queue.async([self] { self->startOnQueue(); });
    }

    void cancel() override {
        auto self = shared_from_this();
        // Not started yet, so there is no queue and no report. A later start() finds cancelled_
        // set and does nothing.
        if (!queue_) {
            closeSocket();
            cancelled_ = true;
            return;
        }
        auto run = [self] {
            // Keeps the final state single: fail() sets the flag too, so a cancel after a failure
            // reports nothing.
            if (self->cancelled_) return;
            self->cancelled_ = true;
            self->closeSocket();
            self->report(State::cancelled, std::nullopt);
        };
        if (queue_->isCurrent()) run();
        else queue_->async(run);
    }

    std::optional<std::uint16_t> port() const override {
        // An int, because -1 can then stand for "not bound" beside the full range of 0 to 65535;
        // atomic, because callers may ask from outside the queue.
        int p = port_.load();
        if (p < 0) return std::nullopt;
        return static_cast<std::uint16_t>(p);
    }

    void handleEvents(std::uint32_t) override { acceptAvailable(); }
    void handleDeadline() override { acceptAvailable(); }  // the pause after running out of descriptors ended

private:
    void startOnQueue() {
        if (cancelled_ || fd_ < 0) return;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address_), addressLength_) != 0 ||
            ::listen(fd_, backlog_) != 0)
            return fail(errno);
        // Asks the system for the bound port, which matters when port 0 was requested and the
        // system chose one. It is stored before ready is reported, so the ready handler can
        // already read it.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                      : reinterpret_cast<sockaddr_in&>(bound).sin_port);
        token_ = SocketReactor::instance().add(*queue_, weak_from_this());
        if (!SocketReactor::instance().arm(fd_, token_, EPOLLIN, added_)) return fail(errno);
        report(State::ready, std::nullopt);
    }

    void acceptAvailable() {
        if (cancelled_ || fd_ < 0) return;
        // The limit is per turn: with 150 connections waiting, three turns take 64, 64 and 22.
        // Accepts that fail for one connection count as well.
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            // Linux does not pass the listener's flags on to accepted sockets, so both are asked
            // for again.
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client >= 0) {
                auto connection = std::make_shared<PosixTcpConnection>(client, *queue_);
                connection->attach();
                // Called directly, as this already runs on the queue. The handler must keep the
                // pointer, or the connection is destroyed and closed when this round ends.
                if (connectionHandler_) connectionHandler_(connection);
                else connection->cancel();
                if (cancelled_ || fd_ < 0) return;  // the handler may have cancelled this listener
                continue;
            }
            switch (errno) {
                case EAGAIN:
#if EAGAIN != EWOULDBLOCK
                // Compiled in where the two codes differ; where they are equal, a second label of
                // the same value would not compile.
                case EWOULDBLOCK:
#endif
                    // The break leaves the switch and not the loop, so the counter is pushed to
                    // its limit to end it. Control then reaches arm() below.
                    i = kAcceptsPerTurn;
                    break;
                // Errors of the one connection that was pending; the listener goes on.
                case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
                case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
                    continue;
                // Out of descriptors or memory: pause, then try again, instead of spinning.
                case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
                    // Returns without arming, since the connection still waiting would wake the
                    // listener at once. handleDeadline() tries again after the pause.
                    SocketReactor::instance().setDeadline(token_, SocketReactor::now() + kAcceptBackoff);
                    return;
                default:
                    return fail(errno);
            }
        }
        if (!SocketReactor::instance().arm(fd_, token_, EPOLLIN, added_)) fail(errno);
    }

    void fail(int code) {
        // The code arrives by value and the error is built first, so closing the socket cannot
        // disturb the errno it came from.
        auto error = TcpError::fromErrno(code);
        closeSocket();
        cancelled_ = true;
        report(State::failed, error);
    }

    void report(State state, std::optional<TcpError> error) {
        // The handler is copied into the task, so it remains in place for later reports.
        if (queue_) post(*queue_, stateHandler_, state, std::move(error));
    }

    void closeSocket() {
        if (fd_ < 0) return;
        // Token 0 means that the reactor does not know this socket yet, as when bind() failed or
        // the listener was not started.
        if (token_) SocketReactor::instance().remove(token_);
        ::close(fd_);
        fd_ = -1;
        port_ = -1;
    }

    int fd_;
    sockaddr_storage address_;
    socklen_t addressLength_;
    int backlog_;
    SerialQueue* queue_ = nullptr;
    SocketReactor::Token token_ = 0;
    bool added_ = false;
    bool cancelled_ = false;
    std::atomic<int> port_{-1};
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
};

}  // namespace

// Takes numeric addresses, IPv4 first and then IPv6; a name such as "localhost" gives EINVAL, as
// nothing is looked up here. Null is returned with `error` filled in.
std::shared_ptr<TcpListener> PosixTcpListenerFactory::makeListener(const TcpListenerParameters& parameters,
                                                                   TcpError& error) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, parameters.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(parameters.port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, parameters.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(parameters.port);
        length = sizeof(sockaddr_in6);
    } else {
        error = TcpError{EINVAL, "Not an IP address: " + parameters.host};
        return nullptr;
    }
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = TcpError::fromErrno(errno);
        return nullptr;
    }
    int on = 1;
    // Lets bind() succeed while old connections on the port are still in TIME_WAIT, as after a
    // quick restart.
    if (parameters.allowLocalEndpointReuse && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        // Read before close(), which may change errno.
        error = TcpError::fromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    // From here the listener owns the descriptor and closes it. A backlog of zero or less is
    // raised to 1.
    return std::make_shared<PosixTcpListener>(fd, address, length, std::max(parameters.backlog, 1));
}

}  // namespace morvane
