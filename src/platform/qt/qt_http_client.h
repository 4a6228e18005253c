#pragma once

#include "platform/http_client.h"
#include "platform/tls_settings.h"

#include <memory>

class QNetworkAccessManager;

namespace morvane {

// HTTP(S) through Qt Network, on the main thread's event loop: the back end of the morvane-fetch helper (the
// application itself sends through ProcessHttpClient, which keeps Qt Network out of its process). The deadline
// counts from the request's start to its last byte; a body over the limit aborts the transfer as soon as it is
// known to be too large.
class QtHttpClient : public HttpClient {
public:
    explicit QtHttpClient(TlsSettings tls = {});
    ~QtHttpClient() override;

    void send(const HttpRequest& request, std::function<void(HttpResponse)> completion) override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    TlsSettings tls_;
};

}  // namespace morvane
