#pragma once

#include "platform/net/tcp_listener.h"

namespace morvane {

// The POSIX sockets back end: non-blocking sockets, read and written on the listener's serial queue, with
// one process-wide thread waiting in epoll for all of them (see socket_reactor.h).
class PosixTcpListenerFactory : public TcpListenerFactory {
public:
    std::shared_ptr<TcpListener> makeListener(const TcpListenerParameters& parameters, TcpError& error) override;
};

}  // namespace morvane
