/*
 * Makes listeners through a process-wide factory, which becomes the POSIX one on the first call to
 * shared().
 */
#include "platform/net/tcp_listener.h"

#include "platform/net/posix_tcp_listener.h"
#include "platform/shared_instances.h"

#include <mutex>

namespace morvane {

TcpListenerFactory& TcpListenerFactory::shared() {
    static std::once_flag once;
    // Concurrent first callers wait here until the factory is registered, so none reaches get()
    // too early.
    std::call_once(once, [] {
        SharedInstances::setFactory<TcpListenerFactory>([] { return std::make_unique<PosixTcpListenerFactory>(); });
    });
    return SharedInstances::get<TcpListenerFactory>();
}

std::shared_ptr<TcpListener> TcpListener::make(const TcpListenerParameters& parameters, TcpError& error) {
    return TcpListenerFactory::shared().makeListener(parameters, error);
}

}  // namespace morvane
