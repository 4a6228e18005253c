#pragma once

#include "platform/http_client.h"
#include "platform/tls_settings.h"

#include <memory>

class QNetworkAccessManager;

namespace morvane {

// HTTP(S) through Qt Network, on the main thread's event loop. The deadline counts from the request's
// start to its last byte; a body over the limit aborts the transfer as soon as it is known to be too large.
class QtHttpClient : public HttpClient {
public:
    explicit QtHttpClient(TlsSettings tls = {});
    ~QtHttpClient() override;

    void send(const HttpRequest& request, std::function<void(HttpResponse)> completion) override;

    // Makes HttpClient::shared() a QtHttpClient (called once at start-up, after the Qt application exists).
    static void useAsBackEnd();

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    TlsSettings tls_;
};

}  // namespace morvane
