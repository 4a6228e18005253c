// libFuzzer target: what a program listening on the OBS port sends the creator gate's client. The input is
// a run of messages, one a line, each handed to the client as a text message of its open connection; the
// client identifies (with a password), asks for both states and reads the answers. Whatever comes, it ends
// without a crash, and everything it sends is one JSON object with an integer "op".
#include "fakes/scripted_web_socket.h"
#include "platform/json.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/web_socket_client.h"
#include "rules/creator/obs_web_socket_service.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace morvane;
using morvane::test::require;
using morvane::test::ScriptedClient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static RunLoop& loop = RunLoop::installVirtual(Date(800000000));
    SharedInstances::reset();
    auto& client = SharedInstances::install<WebSocketClient>(std::make_unique<ScriptedClient>(OBSWebSocketService::maximumMessageSize));
    {
        OBSWebSocketService obs;
        obs.start("127.0.0.1", 4455, "secret");
        loop.runPending();
        require(client.last != nullptr);
        auto connection = client.last;
        std::string_view input(reinterpret_cast<const char*>(data), size);
        while (!input.empty() && connection == client.last) {
            auto end = input.find('\n');
            std::string message(input.substr(0, end));
            input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
            if (message.size() > OBSWebSocketService::maximumMessageSize) continue;  // the socket ends those
            if (connection->handlers.message) connection->handlers.message({false, message});
            loop.runPending();
        }
        loop.advance(OBSWebSocketService::pollInterval);
        for (auto& text : connection->sent) {
            auto json = parseJson(text);
            require(json && json->is_object() && json->contains("op") && json->at("op").is_number_integer());
        }
    }
    SharedInstances::reset();
    return 0;
}
