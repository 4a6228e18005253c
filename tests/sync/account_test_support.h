#pragma once

#include "fakes/test_world.h"
#include "platform/qt/qt_http_client.h"
#include "platform/qt/qt_web_socket_client.h"
#include "platform/secret_store.h"
#include "sync/account_center.h"
#include "sync/loopback_account_server.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace morvane::test {

// Turns Qt's loop and the main run loop until `done`, in real time: a real server is on the other side.
inline bool pumpUntil(RunLoop& loop, const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        loop.runPending();
    }
    return done();
}

// An account center's settings for this device, "Desk", over the given clients, with an empty document.
inline AccountCenter::Config deskCenterConfig(Preferences& defaults, HttpClient& http, WebSocketClient& sockets,
                                              QueuedSecretStore& secrets) {
    AccountCenter::Config c;
    c.device = "mac-0000abcd";
    c.deviceName = "Desk";
    c.defaults = &defaults;
    c.read = [] { return SyncDocument(); };
    c.http = &http;
    c.sockets = &sockets;
    c.secrets = &secrets;
    return c;
}

// A Qt application, the loopback account server and clients that trust its certificate.
class LoopbackAccountTest : public WorldTest {
protected:
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    LoopbackAccountServer server;
    QtHttpClient http{server.tls()};
    QtWebSocketClient sockets{server.tls()};

    bool pump(const std::function<bool()>& done, double seconds = 10) { return pumpUntil(world.loop(), done, seconds); }
};

}  // namespace morvane::test
