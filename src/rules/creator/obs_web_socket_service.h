#pragma once

#include "platform/date.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/web_socket_client.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// The client side of the OBS WebSocket protocol (version 5, JSON), as the creator gate needs it: one
// connection to OBS, identified with the authentication answer when OBS asks for one, and every 2 s a
// "GetRecordStatus" and a "GetStreamStatus" request. It subscribes to no events. While polling runs, a
// missing OBS, a refused password, a bad address or a connection not identified within its time limit is
// tried again every 2 s. Main thread; the socket's
// callbacks come through the main run loop, and those of a connection that was closed or replaced are
// dropped.
class OBSWebSocketService : public ObservableObject {
public:
    static OBSWebSocketService& shared();
    // Opens nothing until start() or reconnect().
    OBSWebSocketService();
    ~OBSWebSocketService() override;

    // Every assignment publishes, also of an unchanged value.
    Published<bool> isConnected{this, false};   // a message with an integer "op" came on this connection
    Published<bool> isIdentified{this, false};  // OBS confirmed the identification on this connection
    Published<bool> isRecording{this, false};   // "outputActive" of the last successful GetRecordStatus
    Published<bool> isStreaming{this, false};   // "outputActive" of the last successful GetStreamStatus
    Published<std::optional<std::string>> lastError{this};  // one line of status for the page
    Published<std::optional<Date>> lastUpdated{this};       // the last successful response; never cleared

    // Takes the settings (the port within 1 ... 65535, a blank host as 127.0.0.1) and makes sure a
    // connection and the polling run; changed settings close the connection first.
    void start(const std::string& host, std::int64_t port, const std::string& password);
    // Stops the polling and closes the connection without a message.
    void stop();
    // Closes the connection without a message and opens a new one; the polling stays as it was.
    void reconnect();
    // While identified, asks for both states at once.
    void refreshNow();

    const std::string& currentHost() const { return currentHost_; }
    int currentPort() const { return currentPort_; }
    std::int64_t requestCounter() const { return requestCounter_; }
    bool isPolling() const { return pollTimer_.isActive(); }

    // The authentication answer of OBS WebSocket 5: B64(SHA256(B64(SHA256(password + salt)) + challenge)).
    static std::string authentication(const std::string& password, const std::string& salt, const std::string& challenge);
    // SHA-256 of the text's UTF-8 bytes in standard Base64 with padding (44 characters).
    static std::string sha256Base64(const std::string& text);
    // What the page says of a connection that ended: OBS not there (nothing accepted the connection),
    // the password refused (OBS's close code 4009), or the connection lost after it opened.
    static std::string failureText(const WebSocketEnd& end, bool opened);

    static constexpr double pollInterval = 2.0;
    // OBS runs on this computer and identifies a client within a fraction of a second; a connection not
    // identified this long after it was opened is given up.
    static constexpr double openingTimeLimit = 10.0;
    static constexpr const char* openingTimedOutMessage =
        "OBS connection failed: no answer from OBS within 10 seconds. Trying again.";
    // After a time-out the polling waits before it tries again: 2 s, then twice as long after each further
    // time-out in a row, at most this long. Any other failure is tried again at the next poll, so that an
    // OBS just started is found at once.
    static constexpr double longestRetryWait = 30;
    // While identified, when no answer to the status requests (a status, or OBS's word that it has none)
    // came for this long, the states are no longer known: both read false, and the page says why.
    static constexpr double unansweredLimit = 2 * pollInterval + 1;
    static constexpr const char* unansweredMessage = "OBS does not answer with its recording and streaming status.";
    // The answers the gate asks for are a few hundred bytes; a message over this ends the connection.
    static constexpr std::size_t maximumMessageSize = 64 * 1024;
    static constexpr const char* tooBigMessage = "OBS sent a message larger than 64 KB, so the connection was closed.";

private:
    void connect();
    void startPolling();
    void pollCycle();
    void closeConnection(std::optional<std::string> message);
    void handleMessage(const std::string& text);
    void identify(const nlohmann::json* authentication);
    void handleRequestResponse(const nlohmann::json& d);
    void sendJSON(const std::string& json);
    void sendRequest(const std::string& type);

    std::shared_ptr<WebSocketConnection> connection_;
    std::uint64_t generation_ = 0;  // of connection_: callbacks of an earlier one are dropped
    bool opened_ = false;           // connection_ got past its handshake
    ScopedTimer pollTimer_;
    ScopedTimer opening_;   // gives up a connection not identified in time
    double answeredAt_ = 0;  // uptime of the identification, or of the last usable answer to a request
    int timeOuts_ = 0;       // openings given up in a row
    double retryAt_ = 0;     // uptime before which the polling opens no connection
    std::int64_t requestCounter_ = 0;
    std::string currentHost_ = "127.0.0.1";
    int currentPort_ = 4455;
    std::string currentPassword_;
    Lifetime lifetime_;
};

}  // namespace morvane
