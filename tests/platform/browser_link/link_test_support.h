#pragma once

// Reading the frames a peer of the browser link sends, in the tests.

#include "platform/browser_link/link_protocol.h"

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace morvane::test {

// The frames that arrive on `fd` within `seconds`, up to `count` of them (fewer when the stream ends). The
// default only bounds a wait for frames that never come.
inline std::vector<std::string> readFrames(int fd, std::size_t count, double seconds = 60) {
    browser_link::FrameReader reader(16 * 1024 * 1024);
    std::vector<std::string> out;
    char buffer[65536];
    for (int i = 0; i < int(seconds * 20) && out.size() < count; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reader.feed(std::string_view(buffer, std::size_t(n)), out);
    }
    return out;
}

}  // namespace morvane::test
