#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::test {

// A plain blocking TCP client on 127.0.0.1 for socket tests. Every read gives up after `timeout` seconds.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port, double timeout = 5) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{static_cast<time_t>(timeout), static_cast<suseconds_t>((timeout - static_cast<long>(timeout)) * 1e6)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected_) connectError_ = errno;
    }
    ~LoopbackClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    int connectError() const { return connectError_; }

    // Sends everything; false when the peer stopped taking it.
    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    struct Reply {
        std::string data;
        bool closed = false;  // an orderly end of the stream
        int error = 0;        // errno of the read that stopped it (EAGAIN: timed out)
    };
    // Reads until the peer closes, an error, or the timeout.
    Reply readToEnd() {
        Reply reply;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                reply.data.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) reply.closed = true;
            else reply.error = errno;
            return reply;
        }
    }
    // Whether something (data or the end of the stream) can be read within `seconds`.
    bool readable(double seconds) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(seconds * 1000)) == 1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    int connectError_ = 0;
};

}  // namespace morvane::test
