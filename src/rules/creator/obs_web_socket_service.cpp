#include "rules/creator/obs_web_socket_service.h"

#include "platform/bytes.h"
#include "platform/json.h"
#include "platform/shared_instances.h"
#include "platform/text_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

using ObsJson = nlohmann::json;

constexpr const char* kObsProtocol = "obswebsocket.json";
// OBS closes the socket with this code when the authentication answer is wrong.
constexpr int kAuthenticationFailed = 4009;

}  // namespace

OBSWebSocketService& OBSWebSocketService::shared() { return SharedInstances::get<OBSWebSocketService>(); }

OBSWebSocketService::OBSWebSocketService() = default;

OBSWebSocketService::~OBSWebSocketService() = default;

std::string OBSWebSocketService::sha256Base64(const std::string& text) { return base64Encode(sha256(bytesOf(text))); }

std::string OBSWebSocketService::authentication(const std::string& password, const std::string& salt,
                                                const std::string& challenge) {
    return sha256Base64(sha256Base64(password + salt) + challenge);
}

std::string OBSWebSocketService::failureText(const WebSocketEnd& end, bool opened) {
    // A description set in parentheses before the sentence's own full stop loses its own.
    auto inParentheses = [](std::string text) {
        while (!text.empty() && text.back() == '.') text.pop_back();
        return " (" + text + ")";
    };
    if (end.closeCode == kAuthenticationFailed) return "OBS authentication failed: the WebSocket password is wrong.";
    if (!opened && end.handshakeFailed && end.handshakeStatus == 0)
        return "OBS connection failed: what answers there is not an OBS WebSocket server" + inParentheses(end.error) + ".";
    if (!opened && end.handshakeStatus == 0)
        return "OBS connection failed: OBS is not running or its WebSocket server is off (" + end.error + ").";
    if (!opened) return "OBS connection failed: " + end.error;
    // OBS never has a reason to say that this client broke the protocol: its frames broke it, and this side
    // closed the connection.
    if (end.closeCode == WebSocketConnection::protocolError || end.closeCode == WebSocketConnection::invalidData)
        return "OBS connection lost: OBS sent a frame that breaks the WebSocket protocol" +
               (end.closeReason.empty() ? std::string() : inParentheses(end.closeReason)) + ", so Morvane closed the connection.";
    if (end.closeCode != 0 && end.closeCode != WebSocketConnection::goingAway && end.closeCode != 1000)
        return "OBS connection lost: OBS closed the connection (code " + std::to_string(end.closeCode) + ").";
    return "OBS connection lost: " + end.error + (end.error.ends_with('.') ? "" : ".");
}

void OBSWebSocketService::start(const std::string& host, std::int64_t port, const std::string& password) {
    int clamped = static_cast<int>(std::clamp<std::int64_t>(port, 1, 65535));
    std::string trimmed(textrules::trimmedWhitespace(host, true));
    if (trimmed.empty()) trimmed = "127.0.0.1";
    bool changed = trimmed != currentHost_ || clamped != currentPort_ || password != currentPassword_;
    currentHost_ = trimmed;
    currentPort_ = clamped;
    currentPassword_ = password;
    if (changed) {
        timeOuts_ = 0;
        retryAt_ = 0;
        closeConnection(std::nullopt);
        connect();
    } else if (!connection_) {
        connect();
    }
    startPolling();
}

void OBSWebSocketService::stop() {
    pollTimer_.cancel();
    closeConnection(std::nullopt);
}

void OBSWebSocketService::reconnect() {
    closeConnection(std::nullopt);
    connect();
}

void OBSWebSocketService::refreshNow() {
    if (!isIdentified.get()) return;
    sendRequest("GetRecordStatus");
    sendRequest("GetStreamStatus");
}

void OBSWebSocketService::connect() {
    if (connection_) return;
    std::string url = "ws://" + currentHost_ + ":" + std::to_string(currentPort_);
    std::uint64_t generation = ++generation_;
    // Only the connection that is current when a callback runs is listened to.
    auto current = [this, generation] { return generation == generation_ && connection_ != nullptr; };
    WebSocketConnection::Handlers handlers;
    handlers.message = lifetime_.guard([this, current](const WebSocketMessage& m) {
        if (current()) handleMessage(m.data);
    });
    handlers.opened = lifetime_.guard([this, current] {
        if (current()) opened_ = true;
    });
    handlers.ended = lifetime_.guard([this, current](const WebSocketEnd& end) {
        if (!current()) return;
        if (end.closeCode == WebSocketConnection::tooBig) closeConnection(std::string(tooBigMessage));
        else closeConnection(failureText(end, opened_));
    });
    WebSocketRequest request{url, {kObsProtocol}, {}};
    request.maximumMessageSize = maximumMessageSize;
    auto connection = WebSocketClient::shared().open(request, std::move(handlers));
    if (!connection) {
        lastError = std::string("Invalid OBS WebSocket address.");
        return;
    }
    lastError = std::string("Connecting to OBS...");
    opened_ = false;
    connection_ = std::move(connection);
    // A peer that takes the connection and never gets as far as the identification (an opening that never
    // completes, a server that never greets) must not hold the client: it is given up, and the polling
    // tries again as after any failure.
    opening_ = RunLoop::main().after(openingTimeLimit, lifetime_.guard([this, current] {
        if (!current() || isIdentified.get()) return;
        // A peer that keeps doing this is not an OBS that just started: each time-out in a row doubles the
        // wait before the next try, up to `longestRetryWait`.
        double wait = std::min(pollInterval * std::pow(2.0, timeOuts_), longestRetryWait);
        ++timeOuts_;
        retryAt_ = RunLoop::main().uptime() + wait;
        closeConnection(std::string(openingTimedOutMessage));
    }));
}

void OBSWebSocketService::startPolling() {
    if (pollTimer_.isActive()) return;
    pollTimer_ = RunLoop::main().after(0, lifetime_.guard([this] { pollCycle(); }));
}

void OBSWebSocketService::pollCycle() {
    if (connection_) {
        if (isIdentified.get()) {
            // Answers that never come, or that are all dropped, leave no status to open the gate on.
            if (RunLoop::main().uptime() - answeredAt_ > unansweredLimit) {
                isRecording = false;
                isStreaming = false;
                lastError = std::string(unansweredMessage);
            }
            sendRequest("GetRecordStatus");
            sendRequest("GetStreamStatus");
        }
    } else if (RunLoop::main().uptime() >= retryAt_) {
        connect();
    }
    pollTimer_ = RunLoop::main().after(pollInterval, lifetime_.guard([this] { pollCycle(); }));
}

void OBSWebSocketService::closeConnection(std::optional<std::string> message) {
    opening_.cancel();
    if (auto connection = std::exchange(connection_, nullptr)) connection->close(WebSocketConnection::goingAway);
    isConnected = false;
    isIdentified = false;
    isRecording = false;
    isStreaming = false;
    if (message) lastError = std::move(message);
}

void OBSWebSocketService::handleMessage(const std::string& text) {
    // Text that is not UTF-8 JSON (a binary frame of other bytes included), or that nests deeper than any
    // message of the protocol, fails to parse and is dropped.
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) return;
    const ObsJson& message = *parsed;
    auto op = message.find("op");
    if (op == message.end() || !op->is_number_integer()) return;
    ObsJson d = ObsJson::object();
    if (auto it = message.find("d"); it != message.end() && it->is_object()) d = *it;
    opened_ = true;
    isConnected = true;
    auto code = op->get<std::int64_t>();
    if (code == 7) {
        handleRequestResponse(d);
    } else if (code == 2) {
        opening_.cancel();
        timeOuts_ = 0;
        answeredAt_ = RunLoop::main().uptime();
        isIdentified = true;
        lastError = std::nullopt;
        sendRequest("GetRecordStatus");
        sendRequest("GetStreamStatus");
    } else if (code == 0) {
        auto auth = d.find("authentication");
        identify(auth != d.end() && auth->is_object() ? &*auth : nullptr);
    }
}

void OBSWebSocketService::identify(const ObsJson* authentication) {
    ObsJson body = {{"rpcVersion", 1}, {"eventSubscriptions", 0}};
    if (authentication) {
        const ObsJson& auth = *authentication;
        auto salt = auth.find("salt");
        auto challenge = auth.find("challenge");
        if (auth.empty() || salt == auth.end() || !salt->is_string() || challenge == auth.end() || !challenge->is_string()) {
            closeConnection("OBS authentication challenge was invalid.");
            return;
        }
        if (currentPassword_.empty()) {
            closeConnection("OBS requires a WebSocket password.");
            return;
        }
        body["authentication"] =
            OBSWebSocketService::authentication(currentPassword_, salt->get<std::string>(), challenge->get<std::string>());
    }
    sendJSON(ObsJson{{"op", 1}, {"d", std::move(body)}}.dump());
}

void OBSWebSocketService::handleRequestResponse(const ObsJson& d) {
    if (d.empty()) return;
    std::optional<std::string> type;
    if (auto t = d.find("requestType"); t != d.end() && t->is_string()) type = t->get<std::string>();
    auto status = d.find("requestStatus");
    if (status == d.end() || !status->is_object()) return;
    answeredAt_ = RunLoop::main().uptime();
    auto result = status->find("result");
    if (result != status->end() && result->is_boolean() && result->get<bool>()) {
        bool active = false;
        if (auto response = d.find("responseData"); response != d.end() && response->is_object()) {
            auto output = response->find("outputActive");
            if (output != response->end() && output->is_boolean()) active = output->get<bool>();
        }
        if (type == "GetRecordStatus") isRecording = active;
        else if (type == "GetStreamStatus") isStreaming = active;
        lastError = std::nullopt;
        lastUpdated = RunLoop::main().now();
        return;
    }
    auto comment = status->find("comment");
    if (comment != status->end() && comment->is_string() && !comment->get<std::string>().empty())
        lastError = comment->get<std::string>();
}

void OBSWebSocketService::sendJSON(const std::string& json) {
    if (!connection_) return;
    std::uint64_t generation = generation_;
    // A late failure of a connection that was since closed or replaced is not the current one's.
    connection_->sendText(json, lifetime_.guard([this, generation](const std::string& error) {
        if (!error.empty() && generation == generation_ && connection_) closeConnection("OBS send failed: " + error);
    }));
}

void OBSWebSocketService::sendRequest(const std::string& type) {
    ++requestCounter_;
    sendJSON(ObsJson{{"op", 6}, {"d", {{"requestType", type}, {"requestId", type + "-" + std::to_string(requestCounter_)}}}}.dump());
}

}  // namespace morvane
