#pragma once

#include "platform/json.h"
#include "platform/logger.h"
#include "platform/path_monitor.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/web_socket_client.h"
#include "sync/sync_server.h"
#include "syncdoc/sync_document.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace morvane {

// The two parts of the shared document as the account line names them.
enum class SyncPart { session, rules };

template <>
struct EnumCases<SyncPart> {
    static constexpr std::array cases = {std::pair{SyncPart::session, std::string_view("session")},
                                         std::pair{SyncPart::rules, std::string_view("rules")}};
};

namespace syncpart {
inline constexpr std::array all = {SyncPart::session, SyncPart::rules};
const SyncDocument::Stamp& stamp(SyncPart part, const SyncDocument& document);
// The JSON text of the part's payload: {"session": ..., "stamp": ...} or {"rules": ..., "stamp": ...}.
std::optional<std::string> payload(SyncPart part, const SyncDocument& document);
// Overwrites that part of `document` with the payload and gives its stamp; nothing (and no change) when
// the payload does not decode. It does not merge.
std::optional<SyncDocument::Stamp> read(SyncPart part, const std::string& payload, SyncDocument& document);
}  // namespace syncpart

// The account line: one WebSocket to the account server that a signed-in account keeps open. The server
// greets each connection with the parts it holds and pushes the parts other devices change; this device
// offers its own parts when their stamps are newer than the server's, throttled per part, and obeys the
// server's refusals. Reconnects with back-off, keeps the socket alive with pings, and checks the token
// after failures. Main thread only; time through the main run loop.
class AccountSync : public ObservableObject {
public:
    struct Status {
        enum class Kind { refused, connecting, live, away };
        Kind kind = Kind::connecting;
        std::string text;  // refused: why, for the user
        bool operator==(const Status&) const = default;

        static Status refused(std::string text) { return {Kind::refused, std::move(text)}; }
        static Status live() { return {Kind::live, {}}; }
        static Status away() { return {Kind::away, {}}; }
    };

    struct Hooks {
        std::function<SyncDocument()> read;                 // the local document as it is now
        std::function<void(const SyncDocument&)> receive;   // parts heard from the server
        std::function<void()> caughtUp;                     // after each hello
        std::function<void()> signedOut;                    // once, when the server no longer takes the token
    };

    static constexpr std::array<double, 7> delays = {1, 2, 4, 8, 15, 30, 60};
    static constexpr double keepAliveInterval = 25;
    static constexpr double pongDeadline = 10;
    static constexpr double quietLimit = 37;
    // A connection not greeted within this time (a handshake that never completes, or a server that
    // upgrades and never says hello) is given up and retried with the back-off.
    static constexpr double handshakeTimeout = 60;
    static constexpr const char* clockText =
        "This device's clock is ahead of the real time, so its changes are not sent. Set the date and time "
        "automatically.";
    static constexpr const char* sizeText = "There is too much in your lists to send. Remove a few sites.";
    // Said while away after a connection was given up at handshakeTimeout: the server took it and never
    // finished setting it up (a secure connection, or the WebSocket's), or set it up and never greeted.
    static constexpr const char* silentHandshakeText =
        "The account server took the connection but did not set it up within a minute, so the line was closed. It "
        "tries again later.";
    static constexpr const char* silentGreetingText =
        "The account server did not greet this device within a minute, so the line was closed. It tries again "
        "later.";
    // The most one message of the server may weigh: a hello carries both parts, far below this. A larger
    // one ends the connection (1009, "message too big") and the line says so while it is away.
    static constexpr std::size_t maximumMessageSize = std::size_t(8) << 20;
    static constexpr const char* tooBigText =
        "The account server sent a message larger than 8 MB, so the line was closed. It tries again later.";
    static constexpr const char* dayText =
        "This device has sent more changes today than the server keeps. What it holds is sent again later.";

    // `sockets` opens the line (WebSocketClient::shared() when none); `seed` draws the back-off factors
    // (a random seed when none).
    AccountSync(SyncServer server, std::string token, Hooks hooks, WebSocketClient* sockets = nullptr,
                std::optional<std::uint64_t> seed = std::nullopt);
    ~AccountSync() override;

    // `away` carries a text when the line went away for a reason the user should hear (a message too big, a
    // greeting that could not be read).
    Published<Status> status{this, Status{}};

    // Starts the connect loop and the network watch; nothing when already running.
    void start();
    // Ends everything: the loop, waits, pings, deferred offers, the watch and the socket (1001).
    void stop();
    // Checks an open line at once, or hurries a reconnection and waits up to 5 s for it; `done` after.
    void refresh(std::function<void()> done = {});
    // Local parts got new stamps.
    void changed(bool session, bool rules);

    bool isRunning() const { return running_; }
    bool isOpen() const { return isOpen_; }
    int failures() const { return failures_; }
    // The wait in progress before the next attempt, in seconds; nothing while connected or stopped.
    std::optional<double> pendingWait() const { return pendingWait_; }

private:
    enum class Ending { closed, toldToWait, tokenGone };

    void connect();
    void ended(const std::shared_ptr<WebSocketConnection>& socket, const WebSocketEnd& end);
    void handshakeTimedOut(const std::shared_ptr<WebSocketConnection>& socket);
    void greetingUnreadable(const std::shared_ptr<WebSocketConnection>& socket, const std::string& why);
    void afterEnding(Ending ending, std::optional<double> openFor);
    void wait(double seconds, std::function<void()> then);
    void hurry();
    void keepAlive(std::shared_ptr<WebSocketConnection> socket);
    void answers(const std::shared_ptr<WebSocketConnection>& socket, double within, std::function<void(bool)> done);
    void poll(int left, std::function<void()> done);
    void watchNetwork();
    double factor(double low, double high);
    Date now() const { return RunLoop::main().now(); }

    bool heard(const std::string& text);
    void offer(SyncPart part);
    std::optional<SyncPart> absorb(const Json& wire, SyncDocument& document);
    void refused(std::optional<SyncPart> part, const std::string& reason);
    void holdBack(SyncPart part, double seconds);

    SyncServer server_;
    std::string token_;
    Hooks hooks_;
    WebSocketClient* sockets_;
    std::mt19937_64 random_;
    Logger log_;

    bool running_ = false;
    std::uint64_t run_ = 0;  // which run of the loop a callback belongs to
    int failures_ = 0;
    std::shared_ptr<WebSocketConnection> socket_;
    std::optional<double> openedAt_;  // uptime of this connection's hello
    std::optional<std::string> unreadable_;  // why the message just heard could not be read
    bool upgraded_ = false;  // this connection's handshake succeeded
    bool isOpen_ = false;
    ScopedTimer handshake_;  // gives up a connection not greeted in time
    ScopedTimer pause_;
    std::function<void()> afterPause_;
    std::optional<double> pendingWait_;
    bool isHurried_ = false;
    ScopedTimer pinger_;
    Date lastHeard_;
    std::map<SyncPart, SyncDocument::Stamp> held_;
    std::map<SyncPart, SyncDocument::Stamp> sent_;
    std::map<SyncPart, Date> lastSent_;
    std::map<SyncPart, ScopedTimer> later_;
    std::map<SyncPart, Date> heldBack_;
    // The refusal the status shows: its part (none when it named none) and reason.
    std::optional<SyncPart> refusedPart_;
    std::string refusedReason_;
    std::unique_ptr<PathMonitor> network_;
    bool hasNetwork_ = true;
    Lifetime lifetime_;
};

}  // namespace morvane
