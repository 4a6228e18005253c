// libFuzzer target: what an account server answers. Each line of the input is read as every answer the
// device takes from it: an HTTP refusal's body, a sign-in's and an account's answer, each part's payload,
// and a message of the account line (whose open connection gets the lines in order, a hello first when
// the first line is empty). Whatever comes, it ends without a crash; what the line hands on is a document
// that encodes, and whatever it sends is a JSON object.
#include "fakes/scripted_web_socket.h"
#include "platform/json.h"
#include "platform/path_monitor.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/web_socket_client.h"
#include "sync/account_sync.h"
#include "sync/sync_server.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace morvane;
using morvane::test::require;
using morvane::test::ScriptedClient;

namespace {

struct SilentNetwork : PathMonitor {
    void start(std::function<void(bool)>) override {}
};

// The readers of one answer, each on its own.
void readEverywhere(const std::string& text) {
    for (int status : {400, 401, 409, 500}) {
        auto failure = SyncServer::Failure::reading(status, text);
        require(failure.kind != SyncServer::Failure::Kind::unreachable);
    }
    if (auto json = parseJson(text)) {
        SyncServer::SignedIn::fromJson(*json);
        SyncServer::Details::fromJson(*json);
        SyncAccount::fromJson(*json);
    }
    for (auto part : syncpart::all) {
        SyncDocument document;
        if (syncpart::read(part, text, document)) require(syncpart::payload(part, document).has_value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static RunLoop& loop = RunLoop::installVirtual(Date(800000000));
    static bool once = [] {
        PathMonitor::useBackEnd([] { return std::make_unique<SilentNetwork>(); });
        return true;
    }();
    (void)once;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    while (!input.empty()) {
        auto end = input.find('\n');
        lines.emplace_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    for (auto& line : lines) readEverywhere(line);

    ScriptedClient client(AccountSync::maximumMessageSize);
    std::vector<SyncDocument> received;
    SyncDocument local;
    local.setRules(SharedRules{}, Date(800000000), "mac-0000aaaa");
    {
        AccountSync line(SyncServer("https://sync.example"), "tok",
                         {[&] { return local; }, [&](const SyncDocument& d) { received.push_back(d); }, {}, {}}, &client, 1);
        line.start();
        loop.runPending();
        require(client.last != nullptr);
        auto connection = client.last;
        bool first = true;
        for (auto& message : lines) {
            if (message.size() > AccountSync::maximumMessageSize) continue;  // the socket ends those
            std::string text = first && message.empty() ? std::string(R"({"t":"hello"})") : message;
            first = false;
            if (connection->handlers.message) connection->handlers.message({false, text});
            loop.runPending();
        }
        line.stop();
        for (auto& document : received) require(document.encodedText().has_value());
        for (auto& text : connection->sent) {
            auto json = parseJson(text);
            require(json && json->is_object());
        }
    }
    loop.runPending();
    return 0;
}
