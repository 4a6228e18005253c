// libFuzzer target: what the browser host reads from a browser and from the application. The bytes are a
// stream of frames, fed in pieces of varying size; every frame is read as an extension message and as an
// application command. What passes must be written anew within the limits, without control characters,
// and read back the same.
#include "platform/browser_link/link_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace morvane::browser_link;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkTabs(const ExtensionMessage& m) {
    require(m.windows.size() <= maximumWindows);
    std::size_t tabs = 0;
    for (auto& w : m.windows) {
        require(w.id >= 0 && w.id <= maximumIdentifier);
        tabs += w.tabs.size();
        for (auto& t : w.tabs) {
            require(t.id >= 0 && t.id <= maximumIdentifier);
            require(t.url.size() <= maximumAddress && t.title.size() <= maximumTitle);
            for (unsigned char c : t.url + t.title) require(c >= 0x20 && c != 0x7F);
        }
    }
    require(tabs <= maximumTabs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte sets the size of the pieces the stream arrives in.
    std::size_t piece = size ? 1 + data[0] % 64 : 1;
    FrameReader reader(maximumIncoming);
    std::vector<std::string> frames;
    for (std::size_t at = size ? 1 : 0; at < size; at += piece)
        if (!reader.feed(input.substr(at, piece), frames)) break;
    // The whole input as one message too, unframed.
    frames.emplace_back(input);
    for (auto& payload : frames) {
        require(payload.size() <= maximumIncoming || &payload == &frames.back());
        if (auto m = parseExtensionMessage(payload)) {
            checkTabs(*m);
            std::string again = encode(*m);
            auto back = parseExtensionMessage(again);
            require(back && *back == *m);
        }
        if (auto c = parseAppCommand(payload)) {
            if (c->kind == AppCommand::show) require(isBlockPageAddress(c->url));
            std::string again = encode(*c);
            require(again.size() <= maximumOutgoing);
            auto back = parseAppCommand(again);
            require(back && *back == *c);
        }
    }
    return 0;
}
