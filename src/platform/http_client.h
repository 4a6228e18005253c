#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace morvane {

// One request: GET unless said otherwise, with a body for the methods that carry one. The answer is never
// taken from a local cache.
struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::map<std::string, std::string> headers;
    std::string body;
    // Seconds the whole exchange may take; a slower answer fails with a timeout.
    double timeout = 30;
    // Bytes of body accepted; a larger body fails the request rather than being cut.
    std::size_t maximumBodySize = 1 << 20;
};

struct HttpResponse {
    // False when no complete HTTP answer arrived (no network, refused, timed out, too large, bad TLS).
    bool received = false;
    int status = 0;
    std::string body;
    std::string error;  // why it was not received, for logs; empty when received
};

// Plain HTTP(S) requests. Main thread: the completion runs on the main run loop, never before send()
// returns.
class HttpClient {
public:
    // The instance made by the back end chosen with useBackEnd(), or one that fails every request.
    static HttpClient& shared();
    // Chooses how shared() makes the instance (the application does this at start-up).
    static void useBackEnd(std::function<std::unique_ptr<HttpClient>()> make);

    virtual ~HttpClient() = default;
    virtual void send(const HttpRequest& request, std::function<void(HttpResponse)> completion) = 0;
    // The request as a GET, whatever method it names.
    void get(HttpRequest request, std::function<void(HttpResponse)> completion) {
        request.method = "GET";
        send(request, std::move(completion));
    }
};

// Answers every request with a failure: the client of programs that have no network back end.
class OfflineHttpClient : public HttpClient {
public:
    void send(const HttpRequest& request, std::function<void(HttpResponse)> completion) override;
};

}  // namespace morvane
