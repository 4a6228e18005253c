#pragma once

#include "platform/http_client.h"
#include "platform/tls_settings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// HTTP(S) in a short-lived helper program, morvane-fetch, so that the network and TLS libraries are never
// loaded into the long-running application. Each request starts the helper on a thread of its own (several
// may be in flight at once), hands it the request on its standard input (headers and bodies may hold
// secrets: never on its command line or in its environment) and reads the answer from its standard output.
// A helper that is missing, crashes, overruns the request's timeout or answers garbage fails the request.
// A request still in flight when the client is destroyed is abandoned: its completion never runs.
class ProcessHttpClient : public HttpClient {
public:
    // Seconds the helper gets beyond the request's own timeout to start and hand over its answer.
    static constexpr double startMargin = 5;

    explicit ProcessHttpClient(std::filesystem::path program = defaultProgram(), TlsSettings tls = {});
    ~ProcessHttpClient() override;
    ProcessHttpClient(const ProcessHttpClient&) = delete;
    ProcessHttpClient& operator=(const ProcessHttpClient&) = delete;

    void send(const HttpRequest& request, std::function<void(HttpResponse)> completion) override;

    // morvane-fetch beside the running executable.
    static std::filesystem::path defaultProgram();
    // Makes HttpClient::shared() a ProcessHttpClient running defaultProgram().
    static void useAsBackEnd();

private:
    struct State;
    // Hands the answer to the main run loop, where the request's completion runs unless the client is gone.
    static void finish(const std::shared_ptr<State>& state, std::uint64_t id, HttpResponse response);

    std::filesystem::path program_;
    TlsSettings tls_;
    std::shared_ptr<State> state_;
    std::uint64_t nextRequest_ = 0;
};

// The helper's side of the exchange, shared with morvane-fetch. The request is one JSON object (the body in
// base64); the answer one JSON line (received, status, error and the body's size), then the body's raw bytes.
namespace FetchExchange {

struct Request {
    HttpRequest http;
    TlsSettings tls;
};

std::string encodeRequest(const HttpRequest& request, const TlsSettings& tls);
// Nothing when the text is not a whole, well-formed request.
std::optional<Request> decodeRequest(std::string_view text);
std::string encodeAnswer(const HttpResponse& response);
// Nothing when the output is not one whole answer (unreadable, or the body cut short or overlong).
std::optional<HttpResponse> decodeAnswer(std::string_view output);

}  // namespace FetchExchange

}  // namespace morvane
