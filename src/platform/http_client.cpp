/*
 * Answers shared() from the factory that useBackEnd() registered, or from an offline client whose
 * every request fails when none was chosen first.
 */
#include "platform/http_client.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <atomic>
#include <mutex>

namespace morvane {

namespace {
std::atomic<bool> gHttpClientChosen{false};
}

HttpClient& HttpClient::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Checked on the first shared() call only, so a back end chosen earlier keeps its factory.
        if (!gHttpClientChosen)
            SharedInstances::setFactory<HttpClient>([] { return std::make_unique<OfflineHttpClient>(); });
    });
    return SharedInstances::get<HttpClient>();
}

void HttpClient::useBackEnd(std::function<std::unique_ptr<HttpClient>()> make) {
    gHttpClientChosen = true;
    SharedInstances::setFactory<HttpClient>(std::move(make));
}

void OfflineHttpClient::send(const HttpRequest&, std::function<void(HttpResponse)> completion) {
    // The failure is known at once, but calling completion here would run it before send()
    // returns.
    RunLoop::main().post([completion = std::move(completion)] {
        HttpResponse r;
        // received stays false and status 0, their defaults.
        r.error = "no network back end";
        completion(std::move(r));
    });
}

}  // namespace morvane
