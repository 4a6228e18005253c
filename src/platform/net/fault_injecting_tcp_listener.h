#pragma once

#include "platform/net/tcp_listener.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace morvane {

// A listener factory for tests: it makes real POSIX listeners, but fails on request, the way a listener
// fails in the field. Install it with SharedInstances::install<TcpListenerFactory>(...).
class FaultInjectingTcpListenerFactory : public TcpListenerFactory {
public:
    FaultInjectingTcpListenerFactory();

    // The next `count` creations fail with `error`.
    void failNextCreations(int count, TcpError error = TcpError::fromErrno(EMFILE));
    // The next `count` listeners to start report failed with `error` instead of ready.
    void failNextStarts(int count, TcpError error = TcpError::fromErrno(EADDRINUSE));
    // Every listener started and not yet failed or cancelled stops and reports failed with `error`.
    void failRunningListeners(TcpError error = TcpError::fromErrno(ENETDOWN));

    int creationsRequested() const;
    int listenersMade() const;
    int startsRequested() const;

    std::shared_ptr<TcpListener> makeListener(const TcpListenerParameters& parameters, TcpError& error) override;

    class Listener;
    struct Script;

private:
    std::shared_ptr<Script> script_;
};

}  // namespace morvane
